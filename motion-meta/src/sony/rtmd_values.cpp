/*
 * Decodes the values of single RTMD items: each public function takes a cursor over one value and
 * returns a number, text, list or JSON object, or an error. Fixed-size fields mostly go through
 * RTMD_READ, which needs the cursor to be named c and returns from the enclosing function on a
 * short read. Counted values start with an array header, whose element size is compared with the
 * expected width before elements are read. Lists claim their whole byte range in one step and then
 * decode from that range. The larger JSON readers build on the same pieces and assemble their
 * object only after every field has been read.
 */
#include "motion-meta/src/sony/rtmd_values.h"

#include "motion-meta/src/cooke/bin.h"
#include "support/json.h"
#include "support/civil_date.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

namespace motion_meta::sony {

using support::ByteCursor;
using support::load_be;
using support::unexpected;

namespace {

ParseError other(std::string message) { return ParseError(ParseErrorKind::Other, std::move(message)); }

// Each helper reads one big-endian field or ends the parse with the short-read error.
#define RTMD_READ(var, expr)                            \
    auto var##_read = (expr);                           \
    if (!var##_read) return unexpected(short_parse(c)); \
    const auto var = *var##_read

template <class T, std::size_t N>
Json json_array(const std::array<T, N>& values) {
    Json a = Json::array();
    for (const T& v : values) a.push_back(v);
    return a;
}

// The MXF array header: element count (signed), element size.
struct ArrayHeader {
    // Signed, so a negative count can occur; read_elements treats it like zero.
    std::int32_t count;
    // Callers compare this with their own fixed width, so the stored number never sets the stride.
    std::uint32_t size;
};

// Consumes eight bytes, count first. Judging the two numbers is left to the caller, since each
// block type accepts different ones.
Parsed<ArrayHeader> array_header(ByteCursor& c) {
    RTMD_READ(count, c.i32_be());
    RTMD_READ(size, c.u32_be());
    return ArrayHeader{count, size};
}

// `count` elements of `width` bytes, each decoded by `load` from its bytes. The bytes
// are claimed before the list is made, so a count the value cannot hold fails without
// reserving anything.
template <class Element, class Load>
Parsed<std::vector<Element>> read_elements(ByteCursor& c, std::int32_t count, std::size_t width, Load load) {
    std::vector<Element> out;
    // A zero or negative count is an empty list, not an error. Returning here also keeps a
    // negative count from turning into a huge unsigned size on the next line.
    if (count <= 0) return out;
    auto bytes = c.bytes(static_cast<std::size_t>(count) * width);
    if (!bytes) return unexpected(short_parse(c));
    out.resize(static_cast<std::size_t>(count));
    const std::uint8_t* p = bytes->data();
    for (Element& e : out) {
        e = load(p);
        p += width;
    }
    return out;
}

// Shared by the gyro and accelerometer readers, which differ only in their error text. The element
// size is checked before the count is looked at, so even an empty block must state 6. A block with
// count 2 takes 8 header bytes and 12 data bytes.
Parsed<std::vector<Vector3<std::int16_t>>> imu_block(ByteCursor& c, const char* bad_format) {
    auto h = array_header(c);
    if (!h) return unexpected(std::move(h).error());
    if (h->size != 6) return unexpected(other(bad_format));
    return read_elements<Vector3<std::int16_t>>(c, h->count, 6, [](const std::uint8_t* p) {
        return Vector3<std::int16_t>{load_be<std::int16_t>(p), load_be<std::int16_t>(p + 2),
                                     load_be<std::int16_t>(p + 4)};
    });
}

// Both table layouts yield the same element type. The long form has four 32-bit fields (16 bytes);
// the short form has one 32-bit field and three 16-bit ones (10 bytes), which are widened with
// their sign. The width check keeps a table of one form from being read with the other's offsets.
template <bool Short>
Parsed<std::vector<TimeVector3<std::int32_t>>> offset_table(ByteCursor& c, const char* bad_size) {
    constexpr std::size_t kWidth = Short ? 10 : 16;
    auto h = array_header(c);
    if (!h) return unexpected(std::move(h).error());
    if (h->size != kWidth) return unexpected(other(bad_size));
    return read_elements<TimeVector3<std::int32_t>>(c, h->count, kWidth, [](const std::uint8_t* p) {
        if constexpr (Short) {
            return TimeVector3<std::int32_t>{load_be<std::int32_t>(p), load_be<std::int16_t>(p + 4),
                                             load_be<std::int16_t>(p + 6), load_be<std::int16_t>(p + 8)};
        } else {
            return TimeVector3<std::int32_t>{load_be<std::int32_t>(p), load_be<std::int32_t>(p + 4),
                                             load_be<std::int32_t>(p + 8), load_be<std::int32_t>(p + 12)};
        }
    });
}

// high nibble x 10 + low nibble, the nibbles unchecked.
int bcd(std::uint8_t b) noexcept { return (b >> 4) * 10 + (b & 0x0F); }

}  // namespace

Parsed<std::uint8_t> rtmd_read_u8(ByteCursor& c) {
    RTMD_READ(v, c.u8());
    return v;
}

Parsed<bool> rtmd_read_bool(ByteCursor& c) {
    RTMD_READ(v, c.u8());
    return v != 0;
}

// Stricter than rtmd_read_bool: a byte of 2 is true there and false here.
Parsed<bool> rtmd_read_macro(ByteCursor& c) {
    RTMD_READ(v, c.u8());
    return v == 1;
}

Parsed<bool> rtmd_read_stabilizer(ByteCursor& c) {
    RTMD_READ(v, c.u8());
    return v == 0;
}

// Computes 2^(8 x (1 - v/65536)), so larger stored values give smaller results: 0 gives 256,
// 0x8000 gives 2^4 = 16 and 0xE000 gives 2^1 = 2.
Parsed<float> rtmd_read_iris(ByteCursor& c) {
    RTMD_READ(v, c.u16_be());
    return std::exp2(8.0f * (1.0f - static_cast<float>(v) / 65536.0f));
}

// A 16-bit decimal float: the low 12 bits are an unsigned mantissa, the top 4 bits a
// two's-complement power of ten from -8 to 7. For 0xD023 the mantissa is 35 and the exponent 13 -
// 16 = -3, which gives 0.035.
Parsed<float> rtmd_read_focus_position(ByteCursor& c) {
    RTMD_READ(v, c.u16_be());
    const int mantissa = v & 0x0FFF;
    const int exponent = (v >> 12) >= 8 ? (v >> 12) - 16 : (v >> 12);
    // Dividing by the exact power of ten for negative exponents keeps 35e-3 the nearest
    // double to 0.035.
    const double value = exponent >= 0 ? mantissa * std::pow(10.0, exponent) : mantissa / std::pow(10.0, -exponent);
    return static_cast<float>(value);
}

// Same encoding as the focus position, scaled by 1000, so 0xD023 comes out as about 35.
Parsed<float> rtmd_read_lens_zoom(ByteCursor& c) {
    auto v = rtmd_read_focus_position(c);
    if (!v) return v;
    return *v * 1000.0f;
}

// Maps the 16-bit range to a percentage: 0x8000 gives 50, and 0xFFFF stays just below 100 because
// the divisor is 65536.
Parsed<float> rtmd_read_ring_position(ByteCursor& c) {
    RTMD_READ(v, c.u16_be());
    return static_cast<float>(v) * (1.0f / 65536.0f) * 100.0f;
}

// The stored integer counts thousandths, so 35900 gives 35.9.
Parsed<float> rtmd_read_imager_dimension(ByteCursor& c) {
    RTMD_READ(v, c.u16_be());
    return static_cast<float>(v) / 1000.0f;
}

Parsed<float> rtmd_read_hundredths(ByteCursor& c) {
    RTMD_READ(v, c.u16_be());
    return static_cast<float>(v) / 100.0f;
}

Parsed<float> rtmd_read_tenths(ByteCursor& c) {
    RTMD_READ(v, c.u16_be());
    return static_cast<float>(v) / 10.0f;
}

// The stored integer counts sixtieths and is signed: 10800 gives 180.
Parsed<float> rtmd_read_shutter_angle(ByteCursor& c) {
    RTMD_READ(v, c.i32_be());
    return static_cast<float>(v) / 60.0f;
}

// Signed thousandths, kept in double because a float cannot hold every 32-bit integer exactly:
// -1500 gives -1.5.
Parsed<double> rtmd_read_millis(ByteCursor& c) {
    RTMD_READ(v, c.i32_be());
    return static_cast<double>(v) / 1000.0;
}

Parsed<U32x2> rtmd_read_u32_pair(ByteCursor& c) {
    RTMD_READ(a, c.u32_be());
    RTMD_READ(b, c.u32_be());
    return U32x2{a, b};
}

// Takes four bytes, not the eight of rtmd_read_u32_pair, although both return the same pair type.
Parsed<U32x2> rtmd_read_pixel_size(ByteCursor& c) {
    RTMD_READ(a, c.u16_be());
    RTMD_READ(b, c.u16_be());
    return U32x2{a, b};
}

// The fields are signed but the result type is not. Each is sign-extended to 32 bits before the
// cast, so -1 becomes 0xFFFFFFFF and not 0x0000FFFF.
Parsed<U32x2> rtmd_read_pixel_pitch(ByteCursor& c) {
    RTMD_READ(a, c.i16_be());
    RTMD_READ(b, c.i16_be());
    return U32x2{static_cast<std::uint32_t>(std::int32_t{a}), static_cast<std::uint32_t>(std::int32_t{b})};
}

// Integers above 2^24 may be rounded by the conversion to float.
Parsed<F32x2> rtmd_read_crop_area(ByteCursor& c) {
    RTMD_READ(a, c.u32_be());
    RTMD_READ(b, c.u32_be());
    return F32x2{static_cast<float>(a), static_cast<float>(b)};
}

Parsed<Vector3<std::int16_t>> rtmd_read_vector3_i16(ByteCursor& c) {
    RTMD_READ(x, c.i16_be());
    RTMD_READ(y, c.i16_be());
    RTMD_READ(z, c.i16_be());
    return Vector3<std::int16_t>{x, y, z};
}

Parsed<Vector3<std::int32_t>> rtmd_read_vector3_i32(ByteCursor& c) {
    RTMD_READ(x, c.i32_be());
    RTMD_READ(y, c.i32_be());
    RTMD_READ(z, c.i32_be());
    return Vector3<std::int32_t>{x, y, z};
}

// Reads the numeric vector first and joins its parts with single spaces, for example "1 -2 3".
Parsed<std::string> rtmd_read_vector3_i16_text(ByteCursor& c) {
    auto v = rtmd_read_vector3_i16(c);
    if (!v) return unexpected(std::move(v).error());
    return fmt::format("{} {} {}", v->x, v->y, v->z);
}

Parsed<std::string> rtmd_read_vector3_i32_text(ByteCursor& c) {
    auto v = rtmd_read_vector3_i32(c);
    if (!v) return unexpected(std::move(v).error());
    return fmt::format("{} {} {}", v->x, v->y, v->z);
}

// Fills the words in stream order. A short read part-way drops the words already read and returns
// the error alone.
Parsed<Uuid> rtmd_read_ul(ByteCursor& c) {
    Uuid out{};
    for (auto& word : out) {
        RTMD_READ(w, c.u32_be());
        word = w;
    }
    return out;
}

// Both fields are signed, and a zero or negative denominator is an error, so the division can
// neither be by zero nor flip the sign. The cursor has already passed both fields when that error
// is returned.
Parsed<double> rtmd_read_rational(ByteCursor& c) {
    RTMD_READ(numerator, c.i32_be());
    RTMD_READ(denominator, c.i32_be());
    if (denominator <= 0) return unexpected(other("Invalid rational"));
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// One bad rational fails the whole triple; no partial result is returned.
Parsed<F64x3> rtmd_read_rational3(ByteCursor& c) {
    F64x3 out{};
    for (double& v : out) {
        auto r = rtmd_read_rational(c);
        if (!r) return unexpected(std::move(r).error());
        v = *r;
    }
    return out;
}

// Takes all remaining bytes as text, and an empty value gives an empty string. The cursor moves to
// the end before the validity check, so it stands there whether the text is accepted or not.
Parsed<std::string> rtmd_read_utf8(ByteCursor& c) {
    const auto rest = c.rest();
    std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());
    (void)c.skip(rest.size());
    if (!support::utf8::is_valid(text)) return unexpected(other("Invalid UTF-8"));
    return text;
}

Parsed<std::string> rtmd_read_gain_type(ByteCursor& c) {
    RTMD_READ(v, c.u8());
    return std::string(v == 0 ? "dB" : "ISO");
}

Parsed<void> rtmd_read_nothing(ByteCursor&) { return {}; }

// The top nibble is ignored. For 0x0420 the nibbles are 0, 2 and 4 from the lowest up, which gives
// "XYZ"; an odd index picks the lower-case letter. Repeated axes are not rejected, but a nibble of
// 6 or more fails the value.
Parsed<std::string> rtmd_read_imu_orientation(ByteCursor& c) {
    static constexpr std::array<char, 6> kAxes = {'X', 'x', 'Y', 'y', 'Z', 'z'};
    RTMD_READ(v, c.u16_be());
    std::string out;
    for (int shift : {0, 4, 8}) {
        const unsigned nibble = (v >> shift) & 0x0F;
        if (nibble >= kAxes.size()) {
            return unexpected(other(fmt::format("Invalid orientation data! {} {:#x} {:#b}", nibble, nibble, nibble)));
        }
        out.push_back(kAxes[nibble]);
    }
    return out;
}

// Eight bytes, of which the first is skipped. The century and the year within it are separate BCD
// bytes, so 0x20 0x24 is 2024. An impossible date still succeeds with 0, the same result as the
// epoch itself; only a short value is an error.
Parsed<std::uint64_t> rtmd_read_bcd_datetime(ByteCursor& c) {
    RTMD_READ(b, c.bytes(8));
    const std::int64_t year = std::int64_t{bcd(b[1])} * 100 + bcd(b[2]);
    const int month = bcd(b[3]);
    const int day = bcd(b[4]);
    const int hour = bcd(b[5]);
    const int minute = bcd(b[6]);
    const int second = bcd(b[7]);
    // bcd lets nibbles above 9 through, so this check has to catch what they produce: a month byte
    // 0x1F becomes 25 and is refused, while 0x0C becomes 12 and passes. Lower bounds for the time
    // are not needed, as bcd cannot return a negative number.
    if (!support::is_valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::uint64_t{0};
    }
    const std::int64_t days = support::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t seconds = days * 86'400 + hour * 3'600 + minute * 60 + second;
    return static_cast<std::uint64_t>(seconds);
}

Parsed<std::vector<Vector3<std::int16_t>>> rtmd_read_gyro_block(ByteCursor& c) {
    return imu_block(c, "Invalid gyro data format");
}

Parsed<std::vector<Vector3<std::int16_t>>> rtmd_read_accel_block(ByteCursor& c) {
    return imu_block(c, "Invalid accel data format");
}

Parsed<std::vector<TimeVector3<std::int32_t>>> rtmd_read_ibis_table(ByteCursor& c) {
    return offset_table<false>(c, "Invalid OSS table");
}

Parsed<std::vector<TimeVector3<std::int32_t>>> rtmd_read_ibis_table_short(ByteCursor& c) {
    return offset_table<true>(c, "Invalid table");
}

Parsed<std::vector<TimeVector3<std::int32_t>>> rtmd_read_oss_table(ByteCursor& c) {
    return offset_table<false>(c, "Invalid table");
}

// Layout is 1 sign bit, 5 exponent bits with bias 15 and 10 fraction bits. 0x3E00 has exponent 15
// and fraction 512, so it is 1.5 x 2^0 = 1.5; 0xC000 is -2.
Parsed<float> read_f16_be(ByteCursor& c) {
    RTMD_READ(v, c.u16_be());
    const unsigned exponent = (v >> 10) & 0x1F;
    const unsigned fraction = v & 0x3FF;
    // With exponents 0 and 31 refused, each remaining value is normal, which is why the implied
    // leading 1 can be added below without a special case.
    if (exponent == 0 || exponent == 31) return unexpected(other("Invalid f16"));
    const auto magnitude =
        static_cast<float>(std::ldexp(1.0 + fraction / 1024.0, static_cast<int>(exponent) - 15));
    return (v & 0x8000) != 0 ? -magnitude : magnitude;
}

// Ten half floats in fixed order: three each for slope, offset and power, then saturation at index
// 9. One value that read_f16_be refuses fails the whole object.
Parsed<Json> rtmd_read_asc_cdl(ByteCursor& c) {
    auto h = array_header(c);
    if (!h) return unexpected(std::move(h).error());
    if (h->count != 10 || h->size != 2) return unexpected(other("Invalid"));
    std::array<float, 10> v{};
    for (float& x : v) {
        auto f = read_f16_be(c);
        if (!f) return unexpected(std::move(f).error());
        x = *f;
    }
    // Takes the index of the red value; green and blue follow it directly.
    auto rgb = [&](std::size_t first) {
        Json o = Json::object();
        o["r"] = support::json::real(v[first]);
        o["g"] = support::json::real(v[first + 1]);
        o["b"] = support::json::real(v[first + 2]);
        return o;
    };
    Json out = Json::object();
    out["slope"] = rgb(0);
    out["offset"] = rgb(3);
    out["power"] = rgb(6);
    out["saturation"] = support::json::real(v[9]);
    return out;
}

// Nine unsigned 32-bit fractions of 8 bytes each. Their stored order is the order of kKeys, so
// reordering the keys would relabel the coefficients.
Parsed<Json> rtmd_read_color_matrix(ByteCursor& c) {
    static constexpr std::array<const char*, 9> kKeys = {"RR", "RG", "RB", "GR", "GG", "GB", "BR", "BG", "BB"};
    auto h = array_header(c);
    if (!h) return unexpected(std::move(h).error());
    if (h->count != 9 || h->size != 8) return unexpected(other("Invalid"));
    std::array<float, 9> coefficients{};
    for (float& k : coefficients) {
        RTMD_READ(numerator, c.u32_be());
        RTMD_READ(denominator, c.u32_be());
        k = static_cast<float>(numerator) / static_cast<float>(denominator);
    }
    Json out = Json::object();
    for (std::size_t i = 0; i < kKeys.size(); ++i) out[kKeys[i]] = support::json::real(coefficients[i]);
    return out;
}

Parsed<Json> rtmd_read_lens_distortion(ByteCursor& c) {
    RTMD_READ(focal_length, c.u32_be());
    RTMD_READ(sensor_height, c.u32_be());
    RTMD_READ(unk1, c.u8());
    RTMD_READ(scale, c.f32_be());
    RTMD_READ(stored_count, c.u32_be());
    // Read only to move the cursor past the field. The coefficients below are taken as two bytes
    // each whatever it says.
    RTMD_READ(element_size, c.u32_be());
    (void)element_size;
    // All bits set stands for an empty list; taken literally it would ask for almost 8 GiB and end
    // in a short read.
    const std::uint32_t count = stored_count == 0xFFFF'FFFFu ? 0 : stored_count;
    // The count is widened before it is multiplied, and the bytes are claimed before the JSON
    // array grows, so a count too large for the value fails here.
    auto bytes = c.bytes(std::size_t{count} * 2);
    if (!bytes) return unexpected(short_parse(c));
    Json coeffs = Json::array();
    for (std::size_t i = 0; i < count; ++i) coeffs.push_back(load_be<std::uint16_t>(bytes->data() + 2 * i));
    Json out = Json::object();
    out["focal_length_nm"] = focal_length;
    out["effective_sensor_height_nm"] = sensor_height;
    out["unk1"] = unk1;
    out["coeff_scale"] = support::json::real(scale);
    out["coeffs"] = std::move(coeffs);
    return out;
}

Parsed<Json> rtmd_read_focal_plane_distortion(ByteCursor& c) {
    RTMD_READ(unk1, c.i32_be());
    RTMD_READ(unk2, c.i16_be());
    RTMD_READ(divisor, c.i16_be());
    RTMD_READ(count, c.u32_be());
    RTMD_READ(element_size, c.u32_be());
    (void)element_size;
    // Counts from 2^31 up fail as InvalidData, not as a short read. This includes all bits set,
    // which rtmd_read_lens_distortion accepts as empty.
    if (count >= 0x8000'0000u) return unexpected(ParseError(ParseErrorKind::InvalidData));
    auto bytes = c.bytes(std::size_t{count} * 4);
    if (!bytes) return unexpected(short_parse(c));
    Json pairs = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = bytes->data() + 4 * i;
        pairs.push_back(Json::array({load_be<std::int16_t>(p), load_be<std::int16_t>(p + 2)}));
    }
    Json out = Json::object();
    out["unk1"] = unk1;
    out["unk2"] = unk2;
    // The stored number is a divisor of 32768: 16384 gives 2.0. Zero gives a neutral 1.0 and
    // avoids the division.
    out["scale"] = divisor == 0 ? 1.0 : 32768.0 / divisor;
    out["unk4"] = std::move(pairs);
    return out;
}

// Both grids take up all 81 slots in the value, however many the column and row counts use, so
// those counts are found at a fixed position after them. The result carries the scaled mesh as
// well as the raw slots.
Parsed<Json> rtmd_read_mesh_correction(ByteCursor& c) {
    constexpr std::size_t kEntries = 81;
    RTMD_READ(unk1, c.i16_be());
    RTMD_READ(offset_a, c.i32_be());
    RTMD_READ(offset_b, c.i32_be());
    RTMD_READ(size_a, c.u16_be());
    RTMD_READ(size_b, c.u16_be());
    RTMD_READ(grid_x, c.bytes(2 * kEntries));
    RTMD_READ(grid_y, c.bytes(2 * kEntries));
    RTMD_READ(sx, c.u8());
    RTMD_READ(sy, c.u8());
    RTMD_READ(nc, c.u8());
    RTMD_READ(nr, c.u8());
    const std::size_t n = std::size_t{nc} * nr;
    // Keeps the indexes computed below inside the two 81-entry grids. Zero columns or rows pass
    // and give an empty mesh, as the loops then never compute an index.
    if (n > kEntries) return unexpected(ParseError(ParseErrorKind::InvalidData));
    auto x_at = [&](std::size_t k) { return load_be<std::int16_t>(grid_x.data() + 2 * k); };
    auto y_at = [&](std::size_t k) { return load_be<std::int16_t>(grid_y.data() + 2 * k); };

    Json mesh = Json::array();
    for (std::size_t j = 0; j < nr; ++j) {
        for (std::size_t i = 0; i < nc; ++i) {
            // The used slots are walked backwards: in a 9 x 9 mesh the first point comes from slot
            // 80 and the last from slot 0.
            const std::size_t k = n - 1 - (j * nc + i);
            // The stored number divided by 2^sx is added to a regular grid position whose step is
            // an eighth of the size. With size_a 4000, sx 4, raw value 64 and column 2, x is 4 +
            // 1000 = 1004.
            const double x = std::ldexp(static_cast<double>(x_at(k)), -int{sx}) + static_cast<double>(i) * (size_a / 8.0);
            const double y = std::ldexp(static_cast<double>(y_at(k)), -int{sy}) + static_cast<double>(j) * (size_b / 8.0);
            mesh.push_back(Json::array({x, y}));
        }
    }
    Json raw_mesh = Json::array();
    // All 81 slots in stored order and unscaled, including those beyond the used columns and rows.
    for (std::size_t k = 0; k < kEntries; ++k) raw_mesh.push_back(Json::array({x_at(k), y_at(k)}));
    // 2^shift without shifting by the type's width or more.
    auto power = [](std::uint8_t shift) -> std::int64_t {
        // Shifts of 31 and more are reported as 2^31 - 1. The mesh scaling above uses the real
        // shift through ldexp, so this cap affects only the reported divisions.
        return shift >= 31 ? std::int64_t{2'147'483'647} : std::int64_t{1} << shift;
    };

    Json out = Json::object();
    out["unk1"] = unk1;
    out["offset"] = Json::array({offset_a, offset_b});
    out["size"] = Json::array({size_a, size_b});
    out["mesh"] = std::move(mesh);
    out["raw_mesh"] = std::move(raw_mesh);
    out["divisions_2d"] = Json::array({power(sx), power(sy)});
    out["divisions"] = Json::array({nc, nr});
    return out;
}

// Hands the rest of the value to the Cooke parser in one piece and moves the cursor to the end
// first, so it stands there on failure too.
Parsed<Json> rtmd_read_cooke_binary(ByteCursor& c) {
    const auto rest = c.rest();
    (void)c.skip(rest.size());
    auto records = cooke::bin::parse(rest);
    if (!records) return unexpected(ParseError(ParseErrorKind::InvalidData));
    Json out = Json::array();
    for (auto& r : *records) out.push_back(std::move(r));
    return out;
}

#undef RTMD_READ

}  // namespace motion_meta::sony
