#pragma once
// Writes Cooke /i lens data for tests, fuzz seeds and benchmarks: the binary packets
// (static header, lens data, ZEISS extended data, inertial packets with motion blocks)
// and the YAML export's records.

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::test::cooke {

using Bytes = std::vector<std::uint8_t>;

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// What follows most packets.
inline Bytes end_mark() { return {0x0A, 0x0D}; }

inline void put_i16(Bytes& b, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    b.push_back(static_cast<std::uint8_t>(u >> 8));
    b.push_back(static_cast<std::uint8_t>(u));
}
inline void put_u16(Bytes& b, std::uint16_t v) { put_i16(b, static_cast<std::int16_t>(v)); }

// The 26 bytes every lens-data record starts with. The upper bits of the six-bit bytes
// are set where they are not data, so that a missing mask shows. Decoded:
//   FocusDistance 270532 (payloads 1, 2, 3, 4), ApertureValue 138 / 100,
//   ApertureRingTPosition TNumber 156 / 10, Tenths 5, FocalLength 114,
//   HyperfocalDistance 1056, NearFocusDistance 16777215, FarFocusDistance 1,
//   HorizontalFov 68 / 10, EntrancePupilPosition from the two given bytes.
inline Bytes lens_state(std::uint8_t pupil0 = 0x2A, std::uint8_t pupil1 = 0x05) {
    return {0x41, 0x42, 0x43, 0x44,  // focus distance
            0x42, 0x4A,              // aperture value
            0x9C, 0x45,              // T number 0x1C + 0x40 * 2, tenths 5
            0x31, 0x72,              // focal length 1 * 64 + 50
            0xC0, 0x80, 0x50, 0x60,  // hyperfocal 16 * 64 + 32
            0x7F, 0xFF, 0xBF, 0x3F,  // near: every payload bit
            0x40, 0x40, 0x40, 0x41,  // far
            0x41, 0x44,              // horizontal field of view 64 + 4
            pupil0, pupil1};
}

// 36 bytes: the state, then 'S' and a 9-byte serial number.
inline Bytes lens_with_serial(std::string_view serial9 = " AB12345 ") {
    return cat({lens_state(), text("S"), text(serial9)});
}
// 28 bytes: the state and a zoom position of 69 / 1000.
inline Bytes lens_with_zoom() { return cat({lens_state(), Bytes{0x31, 0x45}}); }
// 38 bytes: zoom position, then 'S' and the serial number.
inline Bytes lens_with_zoom_and_serial(std::string_view serial9 = "SN-000042") {
    return cat({lens_with_zoom(), text("S"), text(serial9)});
}

// The static packet: `N`, the fields as given (letter and payload), "\n\r".
inline Bytes static_packet(std::string_view fields) { return cat({text("N"), text(fields), end_mark()}); }

// A lens-data packet; fewer than 36 bytes after the letter need padding to be decoded.
inline Bytes lens_packet(const Bytes& record) { return cat({text("d"), record, end_mark()}); }

// The ZEISS packet: 35 bytes with its letter, then "\n\r".
inline Bytes zeiss_packet(std::initializer_list<std::int16_t> shading, std::initializer_list<std::int16_t> distortion) {
    Bytes b = cat({text("z"), Bytes{0x41, 0x42, 0x43, 0x44, 0x9C, 0x45, 0x41, 0x44, 0x0A, 0x05}});
    for (std::int16_t v : shading) put_i16(b, v);
    for (std::int16_t v : distortion) put_i16(b, v);
    return cat({b, end_mark()});
}

// A motion block: type (1 gyroscope, 2 accelerometer), timestamp, eight samples with
// X = first + 3k, Y = first + 3k + 1, Z = first + 3k + 2.
inline Bytes motion_block(std::uint8_t type, std::uint16_t timestamp, std::int16_t first) {
    Bytes b{type};
    put_u16(b, timestamp);
    for (int k = 0; k < 24; ++k) put_i16(b, static_cast<std::int16_t>(first + k));
    return b;
}

// An inertial packet: 50 fixed bytes (lens data in a 38-byte window, the magnetometer),
// the blocks, "\n\r" (52 bytes and 51 per block).
inline Bytes inertial_packet(std::uint16_t magnetometer_timestamp, std::int16_t mx, std::int16_t my, std::int16_t mz,
                             std::initializer_list<Bytes> blocks) {
    Bytes b = cat({text("i"), Bytes{0x07, 0x00, 0x00}, lens_with_zoom_and_serial()});
    put_u16(b, magnetometer_timestamp);
    put_i16(b, mx);
    put_i16(b, my);
    put_i16(b, mz);
    for (const Bytes& block : blocks) b.insert(b.end(), block.begin(), block.end());
    return cat({b, end_mark()});
}

// ---- the YAML export

// "Timecode:" with its four entries, for a record's text.
inline std::string timecode(int hh, int mm, int ss, int ff) {
    return fmt::format("Timecode:\n  hh: {}\n  mm: {}\n  ss: {}\n  ff: {}\n", hh, mm, ss, ff);
}

// A header or lens-state record: the type line, then the given lines.
inline std::string record(std::string_view type, std::string_view rest = {}) {
    return fmt::format("RecordType: {}\n{}", type, rest);
}

struct Xyz {
    double x, y, z;
};

// A raw motion record ("gyro", "accelerometer", "magnetometer") with its timestamp and
// readings, optionally with a timecode.
inline std::string raw_record(std::string_view kind, std::optional<std::int64_t> timestamp, const std::vector<Xyz>& values,
                              std::string_view timecode_lines = {}) {
    std::string s = fmt::format("RecordType: rt.temporal.lens.{}.raw\n{}", kind, timecode_lines);
    if (timestamp) s += fmt::format("Timestamp: {}\n", *timestamp);
    s += "Datavals:\n";
    for (const Xyz& v : values) s += fmt::format("  - X: {}\n    Y: {}\n    Z: {}\n", v.x, v.y, v.z);
    return s;
}

// Records joined by blank lines, as the export writes them.
inline std::string file(std::initializer_list<std::string> records) {
    std::string out;
    for (const std::string& r : records) {
        out += r;
        out += "\n";
    }
    return out;
}

}  // namespace motion_meta::test::cooke
