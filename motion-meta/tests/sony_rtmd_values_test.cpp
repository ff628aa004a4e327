// RTMD value parsers: what each makes of an item's bytes, and how each fails.

#include "motion-meta/src/sony/rtmd_values.h"
#include "motion-meta/tests/writers/cooke_writer.h"
#include "motion-meta/tests/writers/rtmd_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using namespace motion_meta::sony;
using writers::rtmd::array_header;
using writers::rtmd::be;
using writers::rtmd::Bytes;
using writers::rtmd::cat;

// Gives each call a fresh cursor at position 0, so one check cannot affect the next. Tests that
// dereference the result directly rely on the parse succeeding; where failure should be reported
// cleanly, they ASSERT has_value() first.
template <class F>
auto run(F f, const Bytes& bytes) {
    support::ByteCursor c(bytes);
    return f(c);
}

// Runs `f` and reports the error, or none for a success; the cursor's position after
// a failure is the second member.
template <class F>
std::pair<std::optional<ParseError>, std::size_t> error_of(F f, const Bytes& bytes) {
    support::ByteCursor c(bytes);
    auto r = f(c);
    // The position is returned for a success as well; the half float test uses it to check that
    // both outcomes consume two bytes.
    if (r) return {std::nullopt, c.position()};
    return {r.error(), c.position()};
}

// The error expected wherever the bytes run out. Comparing with it checks kind and message
// together, which keeps a short read apart from a rejected value.
const ParseError kShort(ParseErrorKind::UnexpectedEof, "failed to fill whole buffer");
ParseError other(std::string m) { return ParseError(ParseErrorKind::Other, std::move(m)); }

TEST(RtmdValues, ScaledLensAndImagerNumbers) {
    struct Case {
        const char* name;
        Parsed<float> (*fn)(support::ByteCursor&);
        Bytes bytes;
        float expected;
    };
    // Iris fits 2^(8 * (1 - v / 65536)): 0 gives 2^8 = 256 and 0x8000 gives 2^4 = 16. Focus and
    // zoom hold a signed power of ten in the top nibble and a 12-bit number below it: 0xF064 is
    // 100 * 10^-1 = 10, and 0xD023 is 35 * 10^-3 = 0.035, which zoom scales by 1000 to 35. Ring is
    // v / 65536 * 100, so 0xFFFF stays below 100. Imager dimension divides by 1000 (0x5DC0 is
    // 24000) and shutter angle by 60 (10800 gives 180).
    const std::vector<Case> cases = {
        {"iris 0", rtmd_read_iris, {0x00, 0x00}, 256.0f},
        {"iris 0x8000", rtmd_read_iris, {0x80, 0x00}, 16.0f},
        {"iris max", rtmd_read_iris, {0xFF, 0xFF}, 1.0000846f},
        {"focus 10 m", rtmd_read_focus_position, {0xF0, 0x64}, 10.0f},
        {"focus 35 mm", rtmd_read_focus_position, {0xD0, 0x23}, 0.035f},
        {"focus positive exponent", rtmd_read_focus_position, {0x20, 0x07}, 700.0f},
        {"zoom", rtmd_read_lens_zoom, {0xD0, 0x23}, 35.0f},
        {"ring", rtmd_read_ring_position, {0xFF, 0xFF}, 99.99847f},
        {"imager dimension", rtmd_read_imager_dimension, {0x5D, 0xC0}, 24.0f},
        {"hundredths", rtmd_read_hundredths, {0x01, 0x2C}, 3.0f},
        {"tenths", rtmd_read_tenths, {0x00, 0x19}, 2.5f},
        {"shutter angle", rtmd_read_shutter_angle, be<std::int32_t>({10800}), 180.0f},
        {"shutter angle negative", rtmd_read_shutter_angle, be<std::int32_t>({-60}), -1.0f},
        {"f32 bits", rtmd_read_u32<float>, {0x3F, 0x80, 0x00, 0x00}, 1.0f},
    };
    for (const auto& c : cases) {
        auto v = run(c.fn, c.bytes);
        ASSERT_TRUE(v.has_value()) << c.name;
        // Compared within a few units in the last place, since the scaling goes through powers and
        // divisions that need not be exact in f32.
        EXPECT_FLOAT_EQ(*v, c.expected) << c.name;
        // One byte short of the value: the unexpected end, the cursor at the end.
        const Bytes cut(c.bytes.begin(), c.bytes.end() - 1);
        auto [error, pos] = error_of(c.fn, cut);
        EXPECT_EQ(error, kShort) << c.name;
        EXPECT_EQ(pos, cut.size()) << c.name;
    }
}

TEST(RtmdValues, IntegersFlagsPairsAndVectors) {
    // The parser takes the one byte it needs and a trailing byte is no error.
    EXPECT_EQ(*run(rtmd_read_u8, {0xAB, 0x01}), 0xAB);
    // The template argument decides the sign: the bytes FF FE are -2 as int16_t and 0xFFFE as
    // uint16_t.
    EXPECT_EQ(*run(rtmd_read_u16<std::int16_t>, {0xFF, 0xFE}), -2);
    EXPECT_EQ(*run(rtmd_read_u16<std::uint16_t>, {0xFF, 0xFE}), 0xFFFE);
    EXPECT_EQ(*run(rtmd_read_u32<std::int32_t>, {0xFF, 0xFF, 0xFF, 0xFF}), -1);
    EXPECT_EQ(*run(rtmd_read_millis, be<std::int32_t>({-16500})), -16.5);

    EXPECT_TRUE(*run(rtmd_read_bool, {0x02}));
    EXPECT_FALSE(*run(rtmd_read_bool, {0x00}));
    // The stabilizer flag is inverted compared with the plain one: 0 means on.
    EXPECT_TRUE(*run(rtmd_read_stabilizer, {0x00}));
    EXPECT_FALSE(*run(rtmd_read_stabilizer, {0x01}));
    EXPECT_TRUE(*run(rtmd_read_macro, {0x01}));
    // Macro is on for 1 but off for 2, whereas the plain flag above takes 2 as true.
    EXPECT_FALSE(*run(rtmd_read_macro, {0x02}));
    EXPECT_EQ(*run(rtmd_read_gain_type, {0x00}), "dB");
    EXPECT_EQ(*run(rtmd_read_gain_type, {0x07}), "ISO");

    const Bytes pitch = {0xFF, 0xFF, 0x00, 0x10};
    // The same four bytes differ by parser: pitch extends the sign of each 16-bit half, so FFFF
    // becomes 0xFFFFFFFF, while size extends with zeros and gives 65535.
    EXPECT_EQ(*run(rtmd_read_pixel_pitch, pitch), (U32x2{0xFFFFFFFFu, 16}));
    EXPECT_EQ(*run(rtmd_read_pixel_size, pitch), (U32x2{65535, 16}));
    EXPECT_EQ(*run(rtmd_read_u32_pair, be<std::uint32_t>({1, 50})), (U32x2{1, 50}));
    // 2^24 + 1 has no f32: the nearest one.
    EXPECT_EQ(*run(rtmd_read_crop_area, be<std::uint32_t>({16777217, 3})), (F32x2{16777216.0f, 3.0f}));

    EXPECT_EQ(*run(rtmd_read_vector3_i16, be<std::int16_t>({-3, 0, 12})), (Vector3<std::int16_t>{-3, 0, 12}));
    EXPECT_EQ(*run(rtmd_read_vector3_i32, be<std::int32_t>({-70000, 1, 2})), (Vector3<std::int32_t>{-70000, 1, 2}));
    EXPECT_EQ(*run(rtmd_read_vector3_i16_text, be<std::int16_t>({-3, 0, 12})), "-3 0 12");
    EXPECT_EQ(*run(rtmd_read_vector3_i32_text, be<std::int32_t>({-70000, 1, 2})), "-70000 1 2");
    // Two of three components are present, so the whole vector fails and no partial value comes
    // back.
    EXPECT_EQ(error_of(rtmd_read_vector3_i32, be<std::int32_t>({1, 2})).first, kShort);

    EXPECT_EQ(*run(rtmd_read_ul, be<std::uint32_t>({0x060e2b34, 0x04010101, 0x04010101, 0x01020000})),
              (Uuid{0x060e2b34, 0x04010101, 0x04010101, 0x01020000}));
    EXPECT_TRUE(run(rtmd_read_nothing, {}).has_value());
}

// A rational is a signed numerator followed by a denominator that must be above zero. Both 1/0 and
// 1/-1 are rejected, while a negative numerator is fine: -3/2 gives -1.5.
TEST(RtmdValues, Rationals) {
    EXPECT_DOUBLE_EQ(*run(rtmd_read_rational, be<std::int32_t>({30000, 1001})), 30000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(*run(rtmd_read_rational, be<std::int32_t>({-3, 2})), -1.5);
    EXPECT_EQ(error_of(rtmd_read_rational, be<std::int32_t>({1, 0})).first, other("Invalid rational"));
    EXPECT_EQ(error_of(rtmd_read_rational, be<std::int32_t>({1, -1})).first, other("Invalid rational"));
    // Three pairs in a row, each divided on its own: 35/1, 41/1 and 125/10 = 12.5.
    EXPECT_EQ(*run(rtmd_read_rational3, be<std::int32_t>({35, 1, 41, 1, 125, 10})), (F64x3{35, 41, 12.5}));
    // The bad second pair fails the value as soon as it is read, however short the rest.
    EXPECT_EQ(error_of(rtmd_read_rational3, be<std::int32_t>({35, 1, 41, 0})).first, other("Invalid rational"));
    // The last numerator has no denominator behind it, so this is a short read and not an invalid
    // rational.
    EXPECT_EQ(error_of(rtmd_read_rational3, be<std::int32_t>({35, 1, 41, 1, 125})).first, kShort);
}

TEST(RtmdValues, Texts) {
    EXPECT_EQ(*run(rtmd_read_utf8, {}), "");
    // Spaces and the NUL are kept, not trimmed. The expected string needs its explicit length 5,
    // because building it from the literal alone would stop at the NUL.
    EXPECT_EQ(*run(rtmd_read_utf8, {' ', 'F', 'E', ' ', 0x00}), std::string(" FE \0", 5));
    EXPECT_EQ(*run(rtmd_read_utf8, {0xC3, 0xA9}), "\xC3\xA9");
    EXPECT_EQ(error_of(rtmd_read_utf8, {0xFF}).first, other("Invalid UTF-8"));
    // 0xC3 opens a two-byte sequence that never ends. The text is refused as a whole, without
    // returning the "a" before it, and the error is the UTF-8 one, not the short read.
    EXPECT_EQ(error_of(rtmd_read_utf8, {'a', 0xC3}).first, other("Invalid UTF-8"));
}

// Letters come from the nibbles of the 16-bit value, lowest first: 0 to 5 stand for X, x, Y, y, Z,
// z. So 0x0042 reads 2, 4, 0 and gives YZX. An odd code is the lowercase letter.
TEST(RtmdValues, ImuOrientation) {
    EXPECT_EQ(*run(rtmd_read_imu_orientation, {0x04, 0x20}), "XYZ");
    EXPECT_EQ(*run(rtmd_read_imu_orientation, {0x00, 0x42}), "YZX");
    // Nibbles 0, 1, 2 use the X axis twice; the parser checks each nibble alone and does not ask
    // for three different axes.
    EXPECT_EQ(*run(rtmd_read_imu_orientation, {0x02, 0x10}), "XxY");
    EXPECT_EQ(*run(rtmd_read_imu_orientation, {0x10, 0x42}), "YZX");  // top nibble ignored
    EXPECT_EQ(*run(rtmd_read_imu_orientation, {0x05, 0x31}), "xyz");
    // The message repeats the bad nibble in decimal, hex and binary.
    EXPECT_EQ(error_of(rtmd_read_imu_orientation, {0x00, 0x06}).first, other("Invalid orientation data! 6 0x6 0b110"));
    // The first bad nibble in letter order is the one named.
    EXPECT_EQ(error_of(rtmd_read_imu_orientation, {0x0F, 0x70}).first, other("Invalid orientation data! 7 0x7 0b111"));
    EXPECT_EQ(error_of(rtmd_read_imu_orientation, {0x0F, 0x00}).first,
              other("Invalid orientation data! 15 0xf 0b1111"));
    EXPECT_EQ(error_of(rtmd_read_imu_orientation, {0x04}).first, kShort);
}

TEST(RtmdValues, BcdDates) {
    struct Case {
        Bytes bytes;
        std::int64_t seconds;
    };
    // Bytes 1 and 2 hold the year, followed by month, day, hour, minute and second, one byte each.
    // A date or time that does not exist is not an error but gives 0, the same result as
    // 1970-01-01, so a caller cannot tell the two apart. With both year bytes 0xFF the year is 165
    // * 100 + 165 = 16665.
    const std::vector<Case> cases = {
        {{0x00, 0x20, 0x24, 0x01, 0x15, 0x12, 0x30, 0x45}, 1705321845},
        {{0xEE, 0x19, 0x70, 0x01, 0x01, 0x00, 0x00, 0x00}, 0},           // byte 0 not used
        {{0x00, 0x19, 0x69, 0x12, 0x31, 0x23, 0x59, 0x59}, -1},          // before 1970
        {{0x00, 0x20, 0x24, 0x02, 0x29, 0x00, 0x00, 0x00}, 1709164800},  // leap day
        {{0x00, 0x20, 0x23, 0x02, 0x29, 0x00, 0x00, 0x00}, 0},           // no such day
        {{0x00, 0x20, 0x24, 0x02, 0x30, 0x00, 0x00, 0x00}, 0},
        {{0x00, 0x20, 0x24, 0x13, 0x01, 0x00, 0x00, 0x00}, 0},
        {{0x00, 0x20, 0x24, 0x01, 0x01, 0x24, 0x00, 0x00}, 0},
        {{0x00, 0x20, 0x24, 0x01, 0x01, 0x00, 0x60, 0x00}, 0},
        {{0x00, 0x20, 0x24, 0x01, 0x01, 0x00, 0x00, 0x60}, 0},
        // Nibbles are not checked: 0xFF is 165, the latest year 16665.
        {{0x00, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00}, 463729449600},
    };
    for (const auto& c : cases) {
        auto v = run(rtmd_read_bcd_datetime, c.bytes);
        ASSERT_TRUE(v.has_value());
        // The parser returns the seconds unsigned, so they are cast back to signed before the date
        // of 1969 can compare equal to -1.
        EXPECT_EQ(static_cast<std::int64_t>(*v), c.seconds) << ::testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(error_of(rtmd_read_bcd_datetime, {0x00, 0x20, 0x24, 0x01, 0x15, 0x12, 0x30}).first, kShort);
}

TEST(RtmdValues, ImuBlocksAndOffsetTables) {
    // Six 16-bit numbers make two samples of three axes, 6 bytes each, which is the item size
    // given in the headers below.
    const Bytes samples = be<std::int16_t>({1, -2, 3, 4, 5, -32768});
    auto two = run(rtmd_read_gyro_block, cat({array_header(2, 6), samples}));
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(*two, (std::vector<Vector3<std::int16_t>>{{1, -2, 3}, {4, 5, -32768}}));
    // The count in the header decides: with 1 the second sample is left unread, without an error.
    EXPECT_EQ(*run(rtmd_read_accel_block, cat({array_header(1, 6), samples})),
              (std::vector<Vector3<std::int16_t>>{{1, -2, 3}}));

    EXPECT_EQ(error_of(rtmd_read_gyro_block, cat({array_header(3, 6), samples})).first, kShort);
    // 2^31 - 1 samples claimed by a few bytes: a short read, nothing reserved.
    EXPECT_EQ(error_of(rtmd_read_gyro_block, cat({array_header(0x7FFFFFFF, 6), samples})).first, kShort);
    // The item size is checked even when the count is 0, so a wrong format is reported before the
    // list could count as empty.
    EXPECT_EQ(error_of(rtmd_read_gyro_block, cat({array_header(0, 8), samples})).first,
              other("Invalid gyro data format"));
    EXPECT_EQ(error_of(rtmd_read_accel_block, cat({array_header(2, 8), samples})).first,
              other("Invalid accel data format"));
    // The count is read as signed, and a negative one gives an empty list just as 0 does.
    EXPECT_TRUE(run(rtmd_read_gyro_block, array_header(-1, 6))->empty());
    EXPECT_TRUE(run(rtmd_read_gyro_block, array_header(0, 6))->empty());
    EXPECT_EQ(error_of(rtmd_read_gyro_block, {}).first, kShort);
    // The count is complete here but the item size behind it is cut after two bytes.
    EXPECT_EQ(error_of(rtmd_read_gyro_block, {0, 0, 0, 1, 0, 0}).first, kShort);

    using Table = std::vector<TimeVector3<std::int32_t>>;
    // A wide entry is 16 bytes: a 32-bit time and three 32-bit components. 70000 does not fit 16
    // bits, so it shows that the full width is read.
    const Bytes wide = be<std::int32_t>({10, -1, 2, 70000});
    EXPECT_EQ(*run(rtmd_read_ibis_table, cat({array_header(1, 16), wide})), (Table{{10, -1, 2, 70000}}));
    EXPECT_EQ(*run(rtmd_read_oss_table, cat({array_header(1, 16), wide})), (Table{{10, -1, 2, 70000}}));
    // A narrow entry is 10 bytes: a 32-bit time and three 16-bit components, widened with their
    // sign into the same result type.
    const Bytes narrow = cat({be<std::int32_t>({-5}), be<std::int16_t>({-1, 2, 3})});
    EXPECT_EQ(*run(rtmd_read_ibis_table_short, cat({array_header(1, 10), narrow})), (Table{{-5, -1, 2, 3}}));

    // The table parsers accept either 10 or 16 as item size, so wrong_size is the one of the two
    // that the parser must refuse, and the checks below derive the right one from it.
    struct Bad {
        Parsed<Table> (*fn)(support::ByteCursor&);
        std::uint32_t wrong_size;
        const char* message;
    };
    // The messages differ per parser and are matched exactly; "Invalid OSS table" belongs to
    // rtmd_read_ibis_table.
    for (const Bad& b : {Bad{rtmd_read_ibis_table, 10, "Invalid OSS table"}, Bad{rtmd_read_ibis_table_short, 16, "Invalid table"},
                         Bad{rtmd_read_oss_table, 10, "Invalid table"}}) {
        EXPECT_EQ(error_of(b.fn, cat({array_header(0, b.wrong_size), wide})).first, other(b.message));
        // Two entries are claimed over 16 bytes. With size 16 the second has nothing left; with
        // size 10 it finds 6 bytes. Both are short reads.
        EXPECT_EQ(error_of(b.fn, cat({array_header(2, b.wrong_size == 10 ? 16 : 10), wide})).first, kShort);
        EXPECT_TRUE(run(b.fn, array_header(-7, b.wrong_size == 10 ? 16 : 10))->empty());
    }
}

TEST(RtmdValues, HalfFloats) {
    struct Case {
        Bytes bytes;
        std::optional<float> value;
    };
    // Normal numbers are the ones accepted: 0x0400 is the smallest, 2^-14, and 0x7BFF the largest,
    // 65504. Zero, the subnormal 0x8001, infinity (0x7C00) and NaN (0xFE00) are all refused.
    const std::vector<Case> cases = {
        {{0x3C, 0x00}, 1.0f},     {{0xC0, 0x00}, -2.0f},  {{0x3E, 0x00}, 1.5f},  {{0x7B, 0xFF}, 65504.0f},
        {{0x04, 0x00}, 0x1p-14f}, {{0x00, 0x00}, std::nullopt}, {{0x80, 0x01}, std::nullopt},
        {{0x7C, 0x00}, std::nullopt}, {{0xFE, 0x00}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto [error, pos] = error_of(read_f16_be, c.bytes);
        // A refused value has still been consumed, so the cursor is past both bytes either way.
        EXPECT_EQ(pos, 2u);
        if (c.value) {
            EXPECT_EQ(*run(read_f16_be, c.bytes), *c.value);
        } else {
            EXPECT_EQ(error, other("Invalid f16"));
        }
    }
    auto [error, pos] = error_of(read_f16_be, {0x3C});
    EXPECT_EQ(error, kShort);
    EXPECT_EQ(pos, 1u);
}

// Ten half floats: slope 1 1.5 2, offset -2 1 1, power 1 1 1, saturation 1.5.
Bytes cdl(std::uint16_t offset_r = 0xC000) {
    // The header is 8 bytes, count first and item size second, both big-endian. Byte 3 is
    // therefore the low byte of the count and byte 7 that of the size, which the test below
    // overwrites.
    return cat({array_header(10, 2), be<std::uint16_t>({0x3C00, 0x3E00, 0x4000, offset_r, 0x3C00, 0x3C00, 0x3C00,
                                                         0x3C00, 0x3C00, 0x3E00})});
}

TEST(RtmdValues, AscCdlAndColourMatrix) {
    auto v = run(rtmd_read_asc_cdl, cdl());
    ASSERT_TRUE(v.has_value());
    // Comparing the written text also pins the order of the keys.
    EXPECT_EQ(support::json::write(*v),
              R"({"slope":{"r":1.0,"g":1.5,"b":2.0},"offset":{"r":-2.0,"g":1.0,"b":1.0},)"
              R"("power":{"r":1.0,"g":1.0,"b":1.0},"saturation":1.5})");
    // One refused half float fails the whole value; here it is the red offset with all bits zero.
    EXPECT_EQ(error_of(rtmd_read_asc_cdl, cdl(0x0000)).first, other("Invalid f16"));
    Bytes wrong_count = cdl();
    wrong_count[3] = 9;
    EXPECT_EQ(error_of(rtmd_read_asc_cdl, wrong_count).first, other("Invalid"));
    Bytes wrong_size = cdl();
    wrong_size[7] = 4;
    EXPECT_EQ(error_of(rtmd_read_asc_cdl, wrong_size).first, other("Invalid"));
    const Bytes full = cdl();
    EXPECT_EQ(error_of(rtmd_read_asc_cdl, Bytes(full.begin(), full.end() - 1)).first, kShort);

    Bytes matrix = array_header(9, 8);
    // Each pair is numerator and denominator, both unsigned. A zero denominator gives null, for
    // 1/0 as for 0/0. 4294967295 has no exact f32 and comes out as 4294967296.0.
    const std::uint32_t pairs[9][2] = {{1, 1}, {1, 0}, {0, 0}, {1, 2}, {3, 4}, {5, 1}, {4294967295u, 1}, {7, 7}, {8, 4}};
    for (const auto& p : pairs) matrix = cat({matrix, be<std::uint32_t>({p[0], p[1]})});
    auto m = run(rtmd_read_color_matrix, matrix);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(support::json::write(*m),
              R"({"RR":1.0,"RG":null,"RB":null,"GR":0.5,"GG":0.75,"GB":5.0,"BR":4294967296.0,"BG":1.0,"BB":2.0})");
    Bytes eight = matrix;
    eight[3] = 8;
    EXPECT_EQ(error_of(rtmd_read_color_matrix, eight).first, other("Invalid"));
    // Without its last four bytes the ninth pair lacks a denominator.
    EXPECT_EQ(error_of(rtmd_read_color_matrix, Bytes(matrix.begin(), matrix.end() - 4)).first, kShort);
}

Bytes lens_distortion_head(std::uint32_t count) {
    // The two lengths fill bytes 0 to 7, the single 0x07 is byte 8, the scale starts at byte 9,
    // and count and item size follow. Changing this layout would also move the bytes that the NaN
    // case below overwrites.
    Bytes b = cat({be<std::uint32_t>({24000000, 15600000}), Bytes{0x07}, be<float>({0.5f}), be<std::uint32_t>({count, 2})});
    return b;
}

TEST(RtmdValues, LensAndFocalPlaneDistortion) {
    auto v = run(rtmd_read_lens_distortion, cat({lens_distortion_head(3), be<std::uint16_t>({1, 65535, 300})}));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(support::json::write(*v), R"({"focal_length_nm":24000000,"effective_sensor_height_nm":15600000,)"
                                        R"("unk1":7,"coeff_scale":0.5,"coeffs":[1,65535,300]})");
    // A count of 0xFFFFFFFF, which is -1 as a signed number, gives an empty list and not a short
    // read, although nothing follows the head.
    auto none = run(rtmd_read_lens_distortion, lens_distortion_head(0xFFFFFFFF));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ((*none)["coeffs"], Json::array());
    EXPECT_EQ(error_of(rtmd_read_lens_distortion, cat({lens_distortion_head(2), be<std::uint16_t>({1})})).first, kShort);
    Bytes nan_scale = lens_distortion_head(0);
    // 0.5f is 3F 00 00 00, so these two bytes turn it into 7F C0 00 00, a NaN. JSON has no number
    // for that, hence the null.
    nan_scale[9] = 0x7F;
    nan_scale[10] = 0xC0;
    EXPECT_TRUE((*run(rtmd_read_lens_distortion, nan_scale))["coeff_scale"].is_null());

    auto plane = [](std::int16_t divisor, std::uint32_t count, const Bytes& pairs) {
        return cat({be<std::int32_t>({-9}), be<std::int16_t>({3, divisor}), be<std::uint32_t>({count, 4}), pairs});
    };
    const Bytes two_pairs = be<std::int16_t>({1, -2, 3, 4});
    // The scale is 32768 divided by the stored divisor: 16384 gives 2.0, and -32768 further down
    // gives -1.0. A divisor of 0 cannot be used that way and gives 1.0.
    auto fp = run(rtmd_read_focal_plane_distortion, plane(16384, 2, two_pairs));
    ASSERT_TRUE(fp.has_value());
    EXPECT_EQ(support::json::write(*fp), R"({"unk1":-9,"unk2":3,"scale":2.0,"unk4":[[1,-2],[3,4]]})");
    EXPECT_EQ((*run(rtmd_read_focal_plane_distortion, plane(0, 0, {})))["scale"], 1.0);
    EXPECT_EQ((*run(rtmd_read_focal_plane_distortion, plane(-32768, 0, {})))["scale"], -1.0);
    EXPECT_EQ(error_of(rtmd_read_focal_plane_distortion, plane(1, 3, two_pairs)).first, kShort);
    // A count with the top bit set is invalid data here, unlike the IMU blocks, where a negative
    // count means an empty list.
    EXPECT_EQ(error_of(rtmd_read_focal_plane_distortion, plane(1, 0x80000000u, two_pairs)).first,
              ParseError(ParseErrorKind::InvalidData));
}

// A mesh record whose grid entry k holds X = k and Y = -k.
Bytes mesh(std::uint8_t sx, std::uint8_t sy, std::uint8_t nc, std::uint8_t nr) {
    // The record has a fixed size of 342 bytes: 14 of head, 81 X values, 81 Y values and four
    // closing bytes. The grids are always stored as 9 by 9, whatever column and row counts the
    // last two bytes give.
    Bytes b = cat({be<std::int16_t>({-1}), be<std::int32_t>({10, -20}), be<std::uint16_t>({800, 400})});
    for (int k = 0; k < 81; ++k) b = cat({b, be<std::int16_t>({static_cast<std::int16_t>(k)})});
    for (int k = 0; k < 81; ++k) b = cat({b, be<std::int16_t>({static_cast<std::int16_t>(-k)})});
    return cat({b, Bytes{sx, sy, nc, nr}});
}

TEST(RtmdValues, MeshCorrection) {
    // Shifts 1 and 2 divide X by 2 and Y by 4, as divisions_2d shows. Entries are taken in
    // reverse, so point 0 uses entry 80: 80 / 2 = 40 and -80 / 4 = -20. The stored offset is
    // reported but not added to the points.
    auto full = run(rtmd_read_mesh_correction, mesh(1, 2, 9, 9));
    ASSERT_TRUE(full.has_value());
    const Json& j = *full;
    EXPECT_EQ(j["unk1"], -1);
    EXPECT_EQ(j["offset"], Json::array({10, -20}));
    EXPECT_EQ(j["size"], Json::array({800, 400}));
    ASSERT_EQ(j["mesh"].size(), 81u);
    // Point 0 takes entry 80; the last (column 8, row 8) takes entry 0.
    EXPECT_EQ(j["mesh"][0], Json::array({40.0, -20.0}));
    // Each column adds 800 / 8 = 100 and each row 400 / 8 = 50, eight steps spanning nine points.
    // Entry 0 is zero, so the last point shows the grid position alone.
    EXPECT_EQ(j["mesh"][80], Json::array({8 * 100.0, 8 * 50.0}));
    // Point 10 (column 1, row 1) takes entry 70.
    EXPECT_EQ(j["mesh"][10], Json::array({35.0 + 100.0, -17.5 + 50.0}));
    ASSERT_EQ(j["raw_mesh"].size(), 81u);
    // The raw mesh keeps the stored order, in contrast to the reversed points above.
    EXPECT_EQ(j["raw_mesh"][80], Json::array({80, -80}));
    EXPECT_EQ(j["divisions_2d"], Json::array({2, 4}));
    EXPECT_EQ(j["divisions"], Json::array({9, 9}));
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"unk1", "offset", "size", "mesh", "raw_mesh", "divisions_2d", "divisions"}));

    EXPECT_EQ(error_of(rtmd_read_mesh_correction, mesh(0, 0, 10, 9)).first, ParseError(ParseErrorKind::InvalidData));
    // Zero columns are valid and yield no points, while the raw mesh still has its 81 entries.
    auto empty = run(rtmd_read_mesh_correction, mesh(0, 0, 0, 9));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE((*empty)["mesh"].empty());
    EXPECT_EQ((*empty)["raw_mesh"].size(), 81u);
    // Shifts of 31 and more: the power is capped, the division stays exact.
    auto steep = run(rtmd_read_mesh_correction, mesh(31, 255, 1, 1));
    ASSERT_TRUE(steep.has_value());
    EXPECT_EQ((*steep)["divisions_2d"], Json::array({2147483647, 2147483647}));
    // A mesh of one column and one row takes entry 0, not entry 80, since the reversal runs over
    // the points in use.
    EXPECT_EQ((*steep)["mesh"][0], Json::array({0.0, 0.0}));
    const Bytes record = mesh(0, 0, 9, 9);
    // The byte cut off is the row count at the very end, so a record with both grids complete
    // still fails.
    EXPECT_EQ(error_of(rtmd_read_mesh_correction, Bytes(record.begin(), record.end() - 1)).first, kShort);
}

TEST(RtmdValues, CookeBinary) {
    namespace ck = motion_meta::test::cooke;
    auto v = run(rtmd_read_cooke_binary, ck::cat({ck::static_packet("LZ"), ck::lens_packet(ck::lens_with_serial())}));
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(v->is_array());
    EXPECT_FALSE(v->empty());
    // Two bytes that form no packet are reported as invalid data, not as the short read that the
    // other parsers give.
    EXPECT_EQ(error_of(rtmd_read_cooke_binary, {0x01, 0x02}).first, ParseError(ParseErrorKind::InvalidData));
}

// Every vector above cut at every byte: a value or an error, never a read past the end.
TEST(RtmdValues, EveryCutValueParsesOrFails) {
    // The parsers return different types, so each lambda reduces its result to whether a value
    // came back, and one table can hold them all.
    const std::vector<std::pair<std::function<bool(support::ByteCursor&)>, Bytes>> cases = {
        {[](auto& c) { return rtmd_read_mesh_correction(c).has_value(); }, mesh(3, 3, 9, 9)},
        {[](auto& c) { return rtmd_read_asc_cdl(c).has_value(); }, cdl()},
        {[](auto& c) { return rtmd_read_lens_distortion(c).has_value(); },
         cat({lens_distortion_head(3), be<std::uint16_t>({1, 2, 3})})},
        {[](auto& c) { return rtmd_read_gyro_block(c).has_value(); }, cat({array_header(2, 6), be<std::int16_t>({1, 2, 3, 4, 5, 6})})},
        {[](auto& c) { return rtmd_read_ibis_table_short(c).has_value(); },
         cat({array_header(1, 10), be<std::int32_t>({1}), be<std::int16_t>({1, 2, 3})})},
        {[](auto& c) { return rtmd_read_rational3(c).has_value(); }, be<std::int32_t>({1, 1, 2, 1, 3, 1})},
        {[](auto& c) { return rtmd_read_bcd_datetime(c).has_value(); }, Bytes{0, 0x20, 0x24, 1, 1, 0, 0, 0}},
        {[](auto& c) { return rtmd_read_cooke_binary(c).has_value(); },
         motion_meta::test::cooke::lens_packet(motion_meta::test::cooke::lens_with_serial())},
    };
    for (const auto& [fn, bytes] : cases) {
        // Both ends are included: 0 bytes tests empty input and the full size the intact value.
        for (std::size_t n = 0; n <= bytes.size(); ++n) {
            const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            support::ByteCursor c(cut);
            const bool ok = fn(c);
            EXPECT_LE(c.position(), cut.size());
            // Success is demanded for the full length alone. A shorter cut may give either result,
            // as long as the cursor stays within the bytes.
            if (n == bytes.size()) {
                EXPECT_TRUE(ok);
            }
        }
    }
}

}  // namespace
