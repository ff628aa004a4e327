/*
 * Feeds hand-built binary lens packets to bin::parse and bin::read_record and compares the JSON
 * records that come back. parse() walks the buffer packet by packet, choosing by the leading
 * letters, and collects records in stream order. A packet it rejects makes the whole call return
 * no value and log one error with a dump from that packet on, which the parameterised Stops cases
 * pin down. read_record() is also driven directly through a ByteCursor, because the cursor shows
 * how many bytes each form of lens record takes.
 */
#include "motion-meta/src/cooke/bin.h"

#include "motion-meta/src/util/hex.h"
#include "motion-meta/tests/writers/cooke_writer.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace bin = motion_meta::cooke::bin;
namespace ck = motion_meta::test::cooke;
using ck::Bytes;
using motion_meta::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kTarget = "motion_meta::cooke::bin";

std::vector<std::string> keys(const Json& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
}

// Decoded reals are floats widened to double. 1.38f widened is not equal to the literal 1.38, so
// expected values must take the same way.
double f32(float v) { return static_cast<double>(v); }

Json ring(double t_number, std::uint64_t tenths) {
    Json o = Json::object();
    o["TNumber"] = t_number;
    o["Tenths"] = tenths;
    return o;
}

// The fields every record made from ck::lens_state() holds, after RecordType.
Json lens_general(std::int64_t pupil) {
    Json o = Json::object();
    o["RecordType"] = "rt.temporal.lens.general";
    o["FocusDistance"] = 270532u;
    o["ApertureValue"] = f32(1.38f);
    o["ApertureRingTPosition"] = ring(f32(15.6f), 5);
    o["FocalLength"] = 114.0;
    o["HyperfocalDistance"] = 1056u;
    o["NearFocusDistance"] = 16777215u;
    o["FarFocusDistance"] = 1u;
    o["HorizontalFov"] = f32(6.8f);
    o["EntrancePupilPosition"] = pupil;
    return o;
}

Json xyz(std::int64_t x, std::int64_t y, std::int64_t z) {
    Json o = Json::object();
    o["X"] = x;
    o["Y"] = y;
    o["Z"] = z;
    return o;
}

// ---- the packet walk

TEST(CookeBin, FewerThanThreeBytesGiveNothing) {
    support::LogCapture logs;
    // Anything below three bytes is turned away silently, whatever its letters; unlike the
    // failures further down, it leaves no log line.
    for (const Bytes& b : {Bytes{}, Bytes{'N'}, Bytes{'N', 0x0A}, Bytes{'z', 'z'}, Bytes{0x0A, 0x0D}}) {
        EXPECT_FALSE(bin::parse(b).has_value()) << b.size();
    }
    EXPECT_THAT(logs.texts(kTarget), IsEmpty());
}

TEST(CookeBin, StaticPacketWithLensTypeAndUnits) {
    // static_packet() puts 'N' before the fields and the end mark after them. A field is a letter
    // and its value: 'LZ' is zoom, 'UM' metric.
    auto r = bin::parse(ck::static_packet("LZUM"));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    Json want = Json::object();
    want["RecordType"] = "rt.header.lens.info";
    want["LensType"] = "zoom";
    want["Units"] = "metric";
    EXPECT_EQ((*r)[0], want);
    EXPECT_THAT(keys((*r)[0]), ElementsAre("RecordType", "LensType", "Units"));
}

TEST(CookeBin, StaticFieldsDecodeByTheirLetters) {
    // The owner: a no-break space, the name, blanks up to 31 bytes.
    const std::string owner = "\xC2\xA0" "Cooke Optics" + std::string(17, ' ');
    // Each letter is followed by a fixed width: four characters for B and T, three digits for M, f
    // and N, 31 bytes for O, nine for S and one for L and U. The owner fills its 31 with 2 + 12 +
    // 17, as the no-break space takes two bytes. In 'T95xx' only the two digits count.
    auto r = bin::parse(ck::static_packet("B 1.2M085f018N000T95xxO" + owner + "S  1234567LPUI"));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    const Json& o = (*r)[0];
    EXPECT_THAT(keys(o), ElementsAre("RecordType", "FirmwareVersion", "MaxFocalLength", "MinFocalLength", "TransmissionFactor",
                                     "Owner", "SerialNumber", "LensType", "Units"));
    EXPECT_EQ(o["FirmwareVersion"], "1.2");
    EXPECT_EQ(o["MaxFocalLength"], 85u);
    // "000" is 0; the later N/f field replaced the earlier one in its place.
    EXPECT_EQ(o["MinFocalLength"], 0u);
    EXPECT_TRUE(o["MaxFocalLength"].is_number_unsigned());
    // 95 hundredths is held as a float, and the nearest float to 0.95 widens to 0.949999988079071.
    EXPECT_EQ(support::json::write(o["TransmissionFactor"]), "0.949999988079071");
    EXPECT_EQ(o["TransmissionFactor"].get<double>(), f32(0.95f));
    // Unicode white space is trimmed as well.
    EXPECT_EQ(o["Owner"], "Cooke Optics");
    EXPECT_EQ(o["SerialNumber"], "1234567");
    EXPECT_EQ(o["LensType"], "prime");
    EXPECT_EQ(o["Units"], "imperial");
}

TEST(CookeBin, AFieldGivenTwiceKeepsItsPlaceWithTheLaterValue) {
    // Reads as 'UB', 'LZ', 'UM': the B is the value of the first U and does not start a firmware
    // field.
    auto r = bin::parse(ck::static_packet("UBLZUM"));
    ASSERT_TRUE(r.has_value());
    EXPECT_THAT(keys((*r)[0]), ElementsAre("RecordType", "Units", "LensType"));
    EXPECT_EQ((*r)[0]["Units"], "metric");
}

TEST(CookeBin, StaticPacketWithoutFields) {
    auto r = bin::parse(ck::static_packet(""));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0], Json({{"RecordType", "rt.header.lens.info"}}));
}

TEST(CookeBin, StaticPacketThenLensData) {
    auto r = bin::parse(ck::cat({ck::static_packet("LZ"), ck::lens_packet(ck::lens_with_serial())}));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0]["RecordType"], "rt.header.lens.info");
    Json want = lens_general(-645);
    want["SerialNumber"] = "AB12345";
    EXPECT_EQ((*r)[1], want);
    EXPECT_THAT(keys((*r)[1]), ElementsAre("RecordType", "FocusDistance", "ApertureValue", "ApertureRingTPosition",
                                           "FocalLength", "HyperfocalDistance", "NearFocusDistance", "FarFocusDistance",
                                           "HorizontalFov", "EntrancePupilPosition", "SerialNumber"));
}

TEST(CookeBin, AStaticPacketEndsAtTheFirstByteThatIsNoField) {
    // No "\n\r" after the fields: the walk goes on at the lens-data letter.
    auto r = bin::parse(ck::cat({ck::text("NLZ"), ck::lens_packet(ck::lens_with_serial())}));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[1]["SerialNumber"], "AB12345");
}

TEST(CookeBin, ZoomFormsAndThePupilSign) {
    // The middle packet has no serial number but is followed by a whole packet. Enough bytes are
    // left for one, so only the absence of 'S' after the zoom position can tell the forms apart.
    auto r = bin::parse(ck::cat({ck::lens_packet(ck::lens_with_zoom_and_serial()), ck::text("d"),
                                 ck::lens_with_zoom(), ck::end_mark(), ck::lens_packet(ck::lens_with_serial())}));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 3u);
    Json zoom_serial = lens_general(-645);
    zoom_serial["NormalizedZoomPosition"] = f32(0.069f);
    zoom_serial["SerialNumber"] = "SN-000042";
    EXPECT_EQ((*r)[0], zoom_serial);
    Json zoom = lens_general(-645);
    zoom["NormalizedZoomPosition"] = f32(0.069f);
    EXPECT_EQ((*r)[1], zoom);
    EXPECT_EQ(keys((*r)[1]).back(), "NormalizedZoomPosition");
}

struct LengthCase {
    const char* name;
    Bytes record;
    std::size_t length;
};

class RecordLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RecordLength, ByItsForm) {
    // Enough bytes after any form, none of them 'S' or "\n\r".
    const Bytes b = ck::cat({GetParam().record, Bytes(12, 0x20)});
    support::ByteCursor c(b);
    auto r = bin::read_record(c);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(c.position(), GetParam().length);
}

// The common state takes 26 bytes, a zoom position two more and a serial number ten, the letter
// 'S' and nine characters. So the forms are 26 + 10 = 36, 26 + 2 + 10 = 38 and 26 + 2 = 28.
INSTANTIATE_TEST_SUITE_P(CookeBin, RecordLength,
                         ::testing::Values(LengthCase{"serial", ck::lens_with_serial(), 36},
                                           LengthCase{"zoom_and_serial", ck::lens_with_zoom_and_serial(), 38},
                                           LengthCase{"zoom", ck::lens_with_zoom(), 28}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CookeBinRecord, ThirtyFiveBytesOrFewerLeaveTheCursor) {
    const Bytes b = ck::lens_with_serial();
    support::ByteCursor c(std::span<const std::uint8_t>(b).first(35));
    // The result has two levels: the outer value is missing on a failure, the inner one when there
    // are too few bytes for a record. In the second case the caller can go on from an untouched
    // cursor.
    auto r = bin::read_record(c);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(c.position(), 0u);
}

TEST(CookeBinRecord, SkipsTheEndMarkAfterIt) {
    // Only one end mark belongs to the record: 36 + 2 = 38, and the second stays unread.
    const Bytes b = ck::cat({ck::lens_with_serial(), ck::end_mark(), ck::end_mark()});
    support::ByteCursor c(b);
    ASSERT_TRUE(bin::read_record(c).has_value());
    EXPECT_EQ(c.position(), 38u);
}

TEST(CookeBinRecord, TheZoomSerialNeedsMoreThan37Bytes) {
    // 37 bytes: byte 28 is 'S' but the serial number would run one byte past the end.
    const Bytes b = ck::lens_with_zoom_and_serial();
    support::ByteCursor c(std::span<const std::uint8_t>(b).first(37));
    auto r = bin::read_record(c);
    ASSERT_TRUE(r.has_value() && r->has_value());
    // Instead of failing, the record falls back to the form without a serial number, and the
    // cursor stops at 28, before the 'S'.
    EXPECT_FALSE((**r).contains("SerialNumber"));
    EXPECT_EQ(c.position(), 28u);
}

TEST(CookeBinRecord, EntrancePupilSign) {
    // The bit 0x20 of the first byte is the sign. The 0xA in its low bits counts 64 each and the
    // second byte adds 5, so 0x2A gives -(10 * 64 + 5) = -645 and 0x0A gives 645. 0xEA differs
    // from 0x2A in the two top bits, which change nothing.
    for (auto [b0, want] : {std::pair<std::uint8_t, std::int64_t>{0x2A, -645}, {0x0A, 645}, {0xEA, -645}, {0x00, 5}}) {
        const Bytes b = ck::cat({ck::lens_state(b0, 0x05), ck::text("S123456789")});
        support::ByteCursor c(b);
        auto r = bin::read_record(c);
        ASSERT_TRUE(r.has_value() && r->has_value());
        EXPECT_EQ((**r)["EntrancePupilPosition"], want) << int(b0);
        // Values from zero up are stored as unsigned, negative ones as signed, so the JSON number
        // type is checked along with the value.
        EXPECT_EQ((**r)["EntrancePupilPosition"].is_number_unsigned(), want >= 0);
    }
}

TEST(CookeBin, ZeissExtendedRecord) {
    // 32767 and -32768 are the ends of the signed 16-bit range, so an unsigned or narrower reading
    // of the tables would show.
    auto r = bin::parse(ck::zeiss_packet({1, -2, 3, -4, 5, 32767}, {-32768, 0, 7, 8, 9, 10}));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    Json want = Json::object();
    want["RecordType"] = "rt.temporal.zeiss.extended.data";
    want["FocusDistance"] = 270532u;
    want["ApertureRingTPosition"] = ring(f32(15.6f), 5);
    want["HorizontalFov"] = f32(6.8f);
    want["EntrancePupilPosition"] = 645u;
    want["ShadingData"] = Json::array({1, -2, 3, -4, 5, 32767});
    want["DistortionData"] = Json::array({-32768, 0, 7, 8, 9, 10});
    EXPECT_EQ((*r)[0], want);
}

TEST(CookeBin, InertialPacketWithOneBlockGivesThreeRecords) {
    const Bytes packet = ck::inertial_packet(700, -1, 2, -3, {ck::motion_block(1, 4321, -10)});
    // 50 fixed bytes and the two of the end mark make 52. A block is a type byte, a two-byte
    // timestamp and eight readings of three 16-bit values: 1 + 2 + 48 = 51.
    ASSERT_EQ(packet.size(), 52u + 51u);
    auto r = bin::parse(packet);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0]["RecordType"], "rt.temporal.lens.general");
    EXPECT_EQ((*r)[0]["SerialNumber"], "SN-000042");

    Json magnetometer = Json::object();
    magnetometer["RecordType"] = "rt.temporal.lens.magnetometer.raw";
    magnetometer["Timestamp"] = 700u;
    magnetometer["Datavals"] = Json::array({xyz(-1, 2, -3)});
    EXPECT_EQ((*r)[1], magnetometer);

    Json gyro = Json::object();
    gyro["RecordType"] = "rt.temporal.lens.gyro.raw";
    gyro["Timestamp"] = 4321u;
    gyro["Datavals"] = Json::array();
    // motion_block() counts up by one from its last argument, so the eighth reading is (11, 12,
    // 13).
    for (int k = 0; k < 8; ++k) gyro["Datavals"].push_back(xyz(-10 + 3 * k, -9 + 3 * k, -8 + 3 * k));
    EXPECT_EQ((*r)[2], gyro);
}

TEST(CookeBin, InertialBlocksInOrderUntilTheEndMark) {
    // Two blocks, then "\n\r" where a third would start (the packets after it make room
    // for three), then two lens-data packets.
    const Bytes b = ck::cat({ck::inertial_packet(1, 0, 0, 0, {ck::motion_block(2, 10, 0), ck::motion_block(1, 11, 0)}),
                             ck::lens_packet(ck::lens_with_serial()), ck::lens_packet(ck::lens_with_serial())});
    // The buffer holds 52 + 2 * 51 + 2 * 39 = 232 bytes, and (232 - 52) / 51 is 3. Going by the
    // space left alone, the bytes that follow would be read as a third block, so the end mark has
    // to be looked for first.
    ASSERT_GE((b.size() - 52) / 51, 3u);
    auto r = bin::parse(b);
    ASSERT_TRUE(r.has_value());
    std::vector<std::string> types;
    for (const Json& o : *r) types.push_back(o["RecordType"]);
    // Block type 2 gives accelerometer records and type 1 gyroscope records; they keep their order
    // in the packet.
    EXPECT_THAT(types, ElementsAre("rt.temporal.lens.general", "rt.temporal.lens.magnetometer.raw",
                                   "rt.temporal.lens.accelerometer.raw", "rt.temporal.lens.gyro.raw",
                                   "rt.temporal.lens.general", "rt.temporal.lens.general"));
}

TEST(CookeBin, InertialPacketWithoutBlocks) {
    // 50 fixed bytes and the end mark; and 50 bytes alone, where L - 52 must not wrap.
    for (bool mark : {true, false}) {
        Bytes b = ck::inertial_packet(5, 1, 1, 1, {});
        if (!mark) b.resize(50);
        auto r = bin::parse(b);
        ASSERT_TRUE(r.has_value());
        // Lens data and magnetometer come from the fixed 50 bytes, so both records exist without
        // any block.
        EXPECT_EQ(r->size(), 2u);
    }
}

TEST(CookeBin, ZeroByteEndsTheWalk) {
    const Bytes b = ck::cat({ck::static_packet("LZ"), Bytes{0x00}, ck::text("garbage")});
    support::LogCapture logs;
    auto r = bin::parse(b);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 1u);
    EXPECT_THAT(logs.texts(kTarget), IsEmpty());
}

TEST(CookeBin, AShortLensPacketSkipsOnlyItsLetter) {
    // "d" then "N" and a field: the walk resumes at the static packet.
    auto r = bin::parse(ck::cat({ck::text("d"), ck::static_packet("UI")}));
    // Only five bytes follow the 'd', too few for a lens record. Taking this as a failure would
    // lose the static packet behind it.
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0]["Units"], "imperial");
}

TEST(CookeBin, TrailingEndMarkAndNoRecord) {
    // A walk that finds no record returns no value rather than an empty list.
    EXPECT_FALSE(bin::parse(Bytes{'d', 0x0A, 0x0D}).has_value());
}

// ---- failures: nothing back, one error line

struct StopCase {
    const char* name;
    Bytes bytes;
    std::string prefix;
    std::size_t dumped_from;  // where in the buffer the logged packet starts
};

class Stops : public ::testing::TestWithParam<StopCase> {};

// Where a valid packet comes first, the missing value shows that records already collected are
// dropped too, and the dump shows that logging starts at the failing packet and runs to the end of
// the buffer.
TEST_P(Stops, DropEverythingAndLogThePacket) {
    const auto& c = GetParam();
    support::LogCapture logs;
    EXPECT_FALSE(bin::parse(c.bytes).has_value());
    const std::string want = c.prefix + motion_meta::util::hex_dump(std::span(c.bytes).subspan(c.dumped_from));
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error), ElementsAre(want));
    EXPECT_THAT(logs.records(), ::testing::SizeIs(1));
}

const Bytes kValid = ck::static_packet("LZ");  // 5 bytes
// Must equal the size of kValid: 'N', 'L', 'Z' and the two bytes of the end mark.
const std::size_t kAfter = 5;
Bytes after_valid(const Bytes& b) { return ck::cat({kValid, b}); }

Bytes zeiss_cut(std::size_t n) {
    Bytes b = ck::zeiss_packet({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0});
    b.resize(n);
    return b;
}

Bytes inertial_with_block_type(std::uint8_t type) {
    Bytes b = ck::inertial_packet(1, 0, 0, 0, {ck::motion_block(1, 0, 0)});
    // Byte 50 is the first block's type, right after the fixed part. For 0x0A the byte behind it
    // comes from a zero timestamp, so the pair is no end mark.
    b[50] = type;
    return b;
}

// The prefix sorts the failures: 'not implemented' for letters that are recognised but not
// decoded, 'Unknown' for letters that fit nothing, 'Invalid data' for packets that are cut short
// or hold malformed values. A case name becomes part of a test name, so it must be unique and keep
// to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CookeBin, Stops,
    ::testing::Values(
        StopCase{"B", after_valid(ck::text("Bxx")), "Cooke data not implemented: ", kAfter},
        StopCase{"D", after_valid(ck::text("Dxx")), "Cooke data not implemented: ", kAfter},
        StopCase{"O", after_valid(ck::text("Oxx")), "Cooke data not implemented: ", kAfter},
        StopCase{"P", after_valid(ck::text("P")), "Cooke data not implemented: ", kAfter},
        StopCase{"NN", after_valid(ck::text("NNxx")), "Cooke data not implemented: ", kAfter},
        StopCase{"K3", after_valid(ck::text("K3")), "Cooke data not implemented: ", kAfter},
        StopCase{"K4", ck::text("K4x"), "Cooke data not implemented: ", 0},
        StopCase{"K8", ck::text("K8x"), "Cooke data not implemented: ", 0},
        StopCase{"K61", ck::text("K61"), "Cooke data not implemented: ", 0},
        StopCase{"K91", ck::text("K91x"), "Cooke data not implemented: ", 0},
        StopCase{"KKd", ck::text("KKdx"), "Cooke data not implemented: ", 0},
        StopCase{"KKi", ck::text("KKi\n"), "Cooke data not implemented: ", 0},
        StopCase{"K_other", ck::text("KAxx"), "Unknown Cooke d: ", 0},
        StopCase{"K62", ck::text("K62"), "Unknown Cooke d: ", 0},
        StopCase{"K9x", ck::text("K9x"), "Unknown Cooke d: ", 0},
        StopCase{"KKx", ck::text("KKx"), "Unknown Cooke d: ", 0},
        StopCase{"unknown_letter", after_valid(ck::text("A")), "Unknown Cooke data: ", kAfter},
        StopCase{"line_feed_not_last", after_valid(Bytes{0x0A, 0x0D, 0x0A}), "Unknown Cooke data: ", kAfter},
        StopCase{"lone_N", after_valid(ck::text("N")), "Invalid data: ", kAfter},
        StopCase{"lone_K", after_valid(ck::text("K")), "Invalid data: ", kAfter},
        StopCase{"K6_at_end", after_valid(ck::text("K6")), "Invalid data: ", kAfter},
        StopCase{"KKd_at_end", ck::text("KKd"), "Invalid data: ", 0},
        StopCase{"field_past_end", ck::text("NLZO short"), "Invalid data: ", 0},
        StopCase{"T_short", ck::text("NT95x"), "Invalid data: ", 0},
        StopCase{"T_not_a_number", ck::static_packet("Tx5xx"), "Invalid data: ", 0},
        StopCase{"focal_not_digits", ck::static_packet("M08a"), "Invalid data: ", 0},
        StopCase{"text_not_utf8", ck::static_packet("B\xFF\x31\x32\x33"), "Invalid data: ", 0},
        StopCase{"serial_not_utf8", after_valid(ck::lens_packet(ck::lens_with_serial("\xC0\x80       "))),
                 "Invalid data: ", kAfter},
        StopCase{"zeiss_34_bytes", after_valid(zeiss_cut(34)), "Invalid data: ", kAfter},
        StopCase{"inertial_49_bytes", ck::cat({ck::text("i"), Bytes(48, 0x41)}), "Invalid data: ", 0},
        StopCase{"block_type_3", inertial_with_block_type(3), "Invalid data: ", 0},
        StopCase{"block_line_feed_alone", inertial_with_block_type(0x0A), "Invalid data: ", 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(CookeBin, EveryPrefixOfAStreamGivesAResultOrNothing) {
    const Bytes b = ck::cat({ck::static_packet("B1.00LZM085N018T95xxUMS123456789"),
                             ck::lens_packet(ck::lens_with_serial()), ck::zeiss_packet({1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}),
                             ck::inertial_packet(3, 4, 5, 6, {ck::motion_block(1, 9, 1), ck::motion_block(2, 9, 1)}),
                             ck::lens_packet(ck::lens_with_zoom_and_serial())});
    auto whole = bin::parse(b);
    ASSERT_TRUE(whole.has_value());
    // One static, one lens and one extended record, four from the inertial packet (lens,
    // magnetometer and two blocks) and the last lens record make 8.
    EXPECT_EQ(whole->size(), 8u);
    // Cuts at every length, the empty buffer and the full one included. A cut may give no value or
    // fewer records, but not more than the whole stream does.
    for (std::size_t n = 0; n <= b.size(); ++n) {
        auto r = bin::parse(std::span(b).first(n));
        if (r) {
            EXPECT_LE(r->size(), whole->size()) << n;
        }
    }
}

}  // namespace
