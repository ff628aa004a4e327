/*
 * Walks a byte buffer from packet to packet: `parse` looks at the letter under the cursor, hands
 * the cursor to the matching decoder and goes on from where that decoder left it. A decoder must
 * therefore move the cursor past what it read, a closing mark included, or the next letter is
 * taken from the wrong place. `read_record` serves both the `d` packet and the lens data inside
 * the `i` packet, so it expects a cursor already past the packet letter. A decoder that fails, or
 * a letter with no decoder, ends the walk with a log line and drops the records gathered so far.
 */
#include "motion-meta/src/cooke/bin.h"

#include "motion-meta/src/util/hex.h"
#include "motion-meta/src/util/numbers.h"
#include "motion-meta/src/util/utf8_text.h"
#include "support/endian.h"
#include "support/log.h"
#include "support/number_text.h"
#include "support/utf8.h"

#include <string>
#include <string_view>

namespace motion_meta::cooke::bin {

namespace {

using support::load_be;

constexpr std::string_view kTarget = "motion_meta::cooke::bin";

// Why the walk ended without a result; each has its log line.
enum class Stop { Unknown, NotImplemented, UnknownD, Invalid };

constexpr std::string_view prefix(Stop s) {
    switch (s) {
    case Stop::Unknown: return "Unknown Cooke data: ";
    case Stop::NotImplemented: return "Cooke data not implemented: ";
    case Stop::UnknownD: return "Unknown Cooke d: ";
    case Stop::Invalid: return "Invalid data: ";
    }
    return "";
}

void log_stop(Stop s, std::span<const std::uint8_t> from_packet) {
    // The dump of a large buffer is built only when it will be written.
    if (!support::logger(kTarget).should_log(spdlog::level::err)) return;
    support::log_error(kTarget, "{}{}", prefix(s), util::hex_dump(from_packet));
}

// Line feed first, then carriage return, the reverse of the usual pair. The size test comes first,
// so a position at or past the end gives false and callers may ask about an empty remainder.
constexpr bool is_end_mark(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 1 < b.size() && b[at] == 0x0A && b[at + 1] == 0x0D;
}

// The division in 32-bit floats, the result widened.
Json f32_ratio(std::uint32_t numerator, float denominator) {
    // 28 over 10 gives about 2.79999995 here, not the 2.8 of a division in doubles, so changing
    // the precision changes the exported numbers.
    return Json(static_cast<double>(static_cast<float>(numerator) / denominator));
}

// The top two bits are dropped: 0x45 and 0x05 both give 5.
std::uint32_t six(std::uint8_t b) { return b & 0x3Fu; }

// Big-endian six-bit payloads of four bytes.
std::uint32_t six_bit_group(std::span<const std::uint8_t> b, std::size_t at) {
    // The bytes 40 40 41 42 (hex) carry 0, 0, 1 and 2, which makes 1 * 64 + 2 = 66. The largest
    // result is 2^24 - 1, so the sum fits 32 bits. The caller makes sure that four bytes are
    // there.
    return (six(b[at]) << 18) | (six(b[at + 1]) << 12) | (six(b[at + 2]) << 6) | six(b[at + 3]);
}

// Bit 6 of the second byte stands in for bit 7 of the number, hence the doubling: 0x38 and 0x43
// give 56 + 128 = 184, a TNumber of 18.4, and the low four bits give Tenths 3.
Json aperture_ring(std::uint8_t b0, std::uint8_t b1) {
    Json o = Json::object();
    o["TNumber"] = f32_ratio((b0 & 0x7Fu) + (b1 & 0x40u) * 2, 10.0f);
    o["Tenths"] = Json(static_cast<std::uint64_t>(b1 & 0x0Fu));
    return o;
}

// Sign and magnitude, not two's complement: bit 5 of the first byte is the sign, and ten bits from
// both bytes are the magnitude, at most 1023. 0x61 and 0x45 give -(1 * 64 + 5) = -69.
Json entrance_pupil(std::uint8_t b0, std::uint8_t b1) {
    const auto magnitude = static_cast<std::int64_t>((b0 & 0x0Fu) * 64 + six(b1));
    return util::integer((b0 & 0x20u) != 0 ? -magnitude : magnitude);
}

// Reads 2 * count bytes from `at`; the caller has checked that they are there.
Json i16_array(std::span<const std::uint8_t> b, std::size_t at, std::size_t count) {
    Json a = Json::array();
    for (std::size_t i = 0; i < count; ++i) a.push_back(util::integer(load_be<std::int16_t>(b, at + 2 * i)));
    return a;
}

Json xyz(std::span<const std::uint8_t> b, std::size_t at) {
    Json o = Json::object();
    o["X"] = util::integer(load_be<std::int16_t>(b, at));
    o["Y"] = util::integer(load_be<std::int16_t>(b, at + 2));
    o["Z"] = util::integer(load_be<std::int16_t>(b, at + 4));
    return o;
}

// UTF-8 text trimmed of white space; nothing when the bytes are not UTF-8.
std::optional<std::string> text_field(std::span<const std::uint8_t> b) {
    const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
    if (!support::utf8::is_valid(s)) return std::nullopt;
    return std::string(util::trim_white_space(s));
}

// Three ASCII digits; "000" is 0.
std::optional<std::uint64_t> focal_length(std::span<const std::uint8_t> b) {
    std::uint64_t v = 0;
    for (std::uint8_t c : b) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The static lens header from its `N`; the cursor ends after the packet and its "\n\r".
bool static_header(support::ByteCursor& c, std::vector<Json>& out) {
    (void)c.skip(1);
    Json record = Json::object();
    record["RecordType"] = "rt.header.lens.info";
    // Fields may come in any order and number. A letter that is not a field leaves the length at 0
    // and ends the header unconsumed, so `parse` sees it as the next packet's letter.
    for (;;) {
        const auto rest = c.rest();
        if (rest.empty()) break;
        std::size_t length = 0;
        switch (rest[0]) {
        case 'B':
        case 'T': length = 5; break;
        case 'L':
        case 'U': length = 2; break;
        case 'M':
        case 'N':
        case 'f': length = 4; break;
        case 'O': length = 32; break;
        case 'S': length = 10; break;
        default: break;
        }
        if (length == 0) break;
        // A known field cut off by the end of the buffer makes the whole header malformed.
        if (rest.size() < length) return false;
        const auto payload = rest.subspan(1, length - 1);
        switch (rest[0]) {
        case 'B':
        case 'O':
        case 'S': {
            auto text = text_field(payload);
            if (!text) return false;
            record[rest[0] == 'B' ? "FirmwareVersion" : rest[0] == 'O' ? "Owner" : "SerialNumber"] = std::move(*text);
            break;
        }
        // Any letter other than the tested ones falls to the second choice, here and for the
        // units.
        case 'L': record["LensType"] = payload[0] == 'Z' ? "zoom" : "prime"; break;
        case 'U': record["Units"] = payload[0] == 'B' || payload[0] == 'I' ? "imperial" : "metric"; break;
        case 'M':
        case 'N':
        case 'f': {
            auto v = focal_length(payload);
            if (!v) return false;
            // `N` and `f` share one key, so the later of the two in the header wins.
            record[rest[0] == 'M' ? "MaxFocalLength" : "MinFocalLength"] = *v;
            break;
        }
        case 'T': {
            // Two of the four bytes carry the value.
            auto v = support::parse_decimal(std::string_view(reinterpret_cast<const char*>(payload.data()), 2));
            if (!v) return false;
            record["TransmissionFactor"] = Json(static_cast<double>(static_cast<float>(*v) / 100.0f));
            break;
        }
        default: break;
        }
        (void)c.skip(length);
    }
    out.push_back(std::move(record));
    if (is_end_mark(c.rest(), 0)) (void)c.skip(2);
    return true;
}

// The ZEISS extended record; the caller checked that its 35 bytes are there.
void zeiss_record(support::ByteCursor& c, std::vector<Json>& out) {
    // Without the letter 34 bytes remain, and the last array ends exactly there: 22 + 2 * 6 = 34.
    const auto b = c.rest().subspan(1, 34);
    Json record = Json::object();
    record["RecordType"] = "rt.temporal.zeiss.extended.data";
    record["FocusDistance"] = six_bit_group(b, 0);
    record["ApertureRingTPosition"] = aperture_ring(b[4], b[5]);
    record["HorizontalFov"] = f32_ratio(six(b[6]) * 64 + six(b[7]), 10.0f);
    record["EntrancePupilPosition"] = entrance_pupil(b[8], b[9]);
    record["ShadingData"] = i16_array(b, 10, 6);
    record["DistortionData"] = i16_array(b, 22, 6);
    (void)c.skip(35);
    if (is_end_mark(c.rest(), 0)) (void)c.skip(2);
    out.push_back(std::move(record));
}

// The common form of the raw motion records: the magnetometer passes a list of one reading, a
// motion block a list of eight.
Json raw_record(const char* type, std::uint16_t timestamp, Json datavals) {
    Json record = Json::object();
    record["RecordType"] = type;
    record["Timestamp"] = timestamp;
    record["Datavals"] = std::move(datavals);
    return record;
}

// The inertial packet: lens data, the magnetometer and up to floor((L - 52) / 51)
// motion blocks, L counted from the `i` to the end of the buffer.
bool inertial_packet(support::ByteCursor& c, std::vector<Json>& out) {
    constexpr std::size_t kFixed = 50;
    constexpr std::size_t kBlock = 51;
    const auto b = c.rest();
    const std::size_t length = b.size();
    // Covers every fixed offset read below: the lens data at 4 to 41, the magnetometer's time at
    // 42 and its three values at 44 to 49.
    if (length < kFixed) return false;

    // The lens data gets its own cursor over 38 bytes, the longest form of the record. Whichever
    // form it has, the offsets after it stay the same and `c` does not move.
    support::ByteCursor window(b.subspan(4, 38));
    auto lens = read_record(window);
    if (!lens) return false;
    if (*lens) out.push_back(std::move(**lens));

    Json magnetometer = Json::array();
    magnetometer.push_back(xyz(b, 44));
    out.push_back(
        raw_record("rt.temporal.lens.magnetometer.raw", load_be<std::uint16_t>(b, 42), std::move(magnetometer)));

    std::size_t pos = kFixed;
    // The last two bytes are left for the closing "\n\r"; fewer than 52 hold no block.
    const std::size_t blocks = length >= 52 && length - 52 > 50 ? (length - 52) / kBlock : 0;
    // The count is an upper bound, since L also takes in packets that follow this one. A length of
    // 154 allows (154 - 52) / 51 = 2 blocks, which end at 152, just before the mark.
    for (std::size_t k = 0; k < blocks; ++k, pos += kBlock) {
        // Must come before the type test: the mark's 0x0A is no block type and would make the
        // packet malformed.
        if (is_end_mark(b, pos)) break;
        const std::uint8_t type = b[pos];
        if (type != 1 && type != 2) return false;
        Json samples = Json::array();
        // One type byte, two bytes of time and eight readings of six bytes make up the 51 bytes of
        // a block.
        for (std::size_t s = 0; s < 8; ++s) samples.push_back(xyz(b, pos + 3 + 6 * s));
        out.push_back(raw_record(type == 1 ? "rt.temporal.lens.gyro.raw" : "rt.temporal.lens.accelerometer.raw",
                                 load_be<std::uint16_t>(b, pos + 1), std::move(samples)));
    }
    (void)c.skip(pos);
    if (is_end_mark(c.rest(), 0)) (void)c.skip(2);
    return true;
}

// The `K` packets: none is decoded; the bytes after the letter say which log line.
Stop k_packet(std::span<const std::uint8_t> b) {
    // Each size test stands before the read of the byte it guards, so a packet cut short is
    // reported as invalid.
    if (b.size() < 2) return Stop::Invalid;
    switch (b[1]) {
    case '3':
    case '4':
    case '8': return Stop::NotImplemented;
    case '6':
    case '9':
        if (b.size() < 3) return Stop::Invalid;
        return b[2] == '1' ? Stop::NotImplemented : Stop::UnknownD;
    case 'K':
        if (b.size() < 3) return Stop::Invalid;
        if (b[2] != 'd' && b[2] != 'i') return Stop::UnknownD;
        return b.size() < 4 ? Stop::Invalid : Stop::NotImplemented;
    default: return Stop::UnknownD;
    }
}

}  // namespace

support::Expected<std::optional<Json>, MalformedRecord> read_record(support::ByteCursor& cursor) {
    // The shortest accepted input is 36 bytes even for the 28-byte form, so the reads up to b[35]
    // below need no further test.
    if (cursor.remaining() <= 35) return std::optional<Json>{};
    const auto b = cursor.rest();
    Json record = Json::object();
    record["RecordType"] = "rt.temporal.lens.general";
    record["FocusDistance"] = six_bit_group(b, 0);
    record["ApertureValue"] = f32_ratio(six(b[4]) * 64 + six(b[5]), 100.0f);
    record["ApertureRingTPosition"] = aperture_ring(b[6], b[7]);
    record["FocalLength"] = Json(static_cast<double>((b[8] & 0x0Fu) * 64 + six(b[9])));
    record["HyperfocalDistance"] = six_bit_group(b, 10);
    record["NearFocusDistance"] = six_bit_group(b, 14);
    record["FarFocusDistance"] = six_bit_group(b, 18);
    record["HorizontalFov"] = f32_ratio(six(b[22]) * 64 + six(b[23]), 10.0f);
    record["EntrancePupilPosition"] = entrance_pupil(b[24], b[25]);

    std::size_t length = 28;
    std::size_t serial_at = 0;
    // An `S` at 26 means there is no zoom position and the serial number follows at once, in bytes
    // 27 to 35. Otherwise 26 and 27 hold the zoom position, and an `S` at 28 puts the serial
    // number in bytes 29 to 37.
    if (b[26] == 'S') {
        serial_at = 27;
        length = 36;
    } else {
        record["NormalizedZoomPosition"] = f32_ratio((b[26] & 0x0Fu) * 64 + six(b[27]), 1000.0f);
        // The size is tested again because this form needs 38 bytes, two more than the entry check
        // assures.
        if (b.size() > 37 && b[28] == 'S') {
            serial_at = 29;
            length = 38;
        }
    }
    if (serial_at != 0) {
        auto serial = text_field(b.subspan(serial_at, 9));
        // Returns before the skip, so the cursor still stands at the start of the record.
        if (!serial) return support::unexpected(MalformedRecord{});
        record["SerialNumber"] = std::move(*serial);
    }
    (void)cursor.skip(length);
    if (is_end_mark(cursor.rest(), 0)) (void)cursor.skip(2);
    return std::optional<Json>(std::move(record));
}

std::optional<std::vector<Json>> parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 3) return std::nullopt;
    std::vector<Json> out;
    support::ByteCursor c(bytes);
    // Captured by reference in `stop`, and set at the top of each pass, so the dump begins at the
    // failing packet even when its decoder has already moved the cursor.
    std::size_t start = 0;
    auto stop = [&](Stop s) {
        log_stop(s, bytes.subspan(start));
        return std::nullopt;
    };
    // Every branch that stays in the loop consumes at least the packet letter, so the walk ends.
    for (;;) {
        start = c.position();
        const auto rest = c.rest();
        if (rest.empty() || (rest.size() == 2 && is_end_mark(rest, 0))) break;
        const std::uint8_t letter = rest[0];
        if (letter == 0x00) break;
        switch (letter) {
        case 'N':
            if (rest.size() < 2) return stop(Stop::Invalid);
            // Tested before the header decoder, which would otherwise take the second `N` for a
            // focal length field.
            if (rest[1] == 'N') return stop(Stop::NotImplemented);
            if (!static_header(c, out)) return stop(Stop::Invalid);
            break;
        case 'd': {
            // Works on a copy of the cursor. When too few bytes remain for a record, `read_record`
            // leaves the copy just past the letter, and the walk goes on from there without a new
            // record.
            support::ByteCursor after = c;
            (void)after.skip(1);
            auto record = read_record(after);
            if (!record) return stop(Stop::Invalid);
            if (*record) out.push_back(std::move(**record));
            c = after;
            break;
        }
        case 'z':
            if (rest.size() < 35) return stop(Stop::Invalid);
            zeiss_record(c, out);
            break;
        case 'i':
            if (!inertial_packet(c, out)) return stop(Stop::Invalid);
            break;
        case 'B':
        case 'D':
        case 'O':
        case 'P': return stop(Stop::NotImplemented);
        case 'K': return stop(k_packet(rest));
        default: return stop(Stop::Unknown);
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace motion_meta::cooke::bin
