/*
 * Payload functions append fields one by one to an `InstaBytes` and return its buffer, so struct
 * padding never reaches the output. A caller puts those buffers into `InstaRecord` values and
 * hands them to `insta_file`, which frames each one, adds an optional index and closes with the
 * footer. The metadata message takes a separate path through `ProtobufWriter`, but it too ends as
 * plain bytes that can serve as a payload. Counts, ids and field values are written as given,
 * without checks.
 */
#pragma once
// Writes Insta360 trailer pieces for tests, fuzz seeds and benchmarks: record payloads
// (little-endian entries), the extra-metadata message through the protobuf writer with
// its field numbers, and whole files (media bytes, payloads each followed by its 6-byte
// header, the 72-byte footer with the trailer size and the marker).

#include "motion-meta/tests/writers/protobuf_writer.h"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::test {

// Append-only buffer whose methods return the object itself, so calls chain in file order. `out`
// is public because callers read its size for offsets and return it directly.
class InstaBytes {
public:
    std::vector<std::uint8_t> out;

    InstaBytes& u8(std::uint8_t v) {
        out.push_back(v);
        return *this;
    }
    // Low byte first: le(0x0102, 2) appends 02 01. `bytes` must not exceed 8, as a larger shift of
    // a 64-bit value is undefined; value bits beyond the width are dropped.
    InstaBytes& le(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    InstaBytes& u16(std::uint16_t v) { return le(v, 2); }
    InstaBytes& u32(std::uint32_t v) { return le(v, 4); }
    InstaBytes& u64(std::uint64_t v) { return le(v, 8); }
    InstaBytes& f32(float v) { return le(std::bit_cast<std::uint32_t>(v), 4); }
    InstaBytes& f64(double v) { return le(std::bit_cast<std::uint64_t>(v), 8); }
    // Writes the characters alone, with no length and no terminator.
    InstaBytes& text(std::string_view s) {
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }
    InstaBytes& raw(const std::vector<std::uint8_t>& b) {
        out.insert(out.end(), b.begin(), b.end());
        return *this;
    }
};

// ---- record payloads -------------------------------------------------------------

struct InstaRawImu {
    std::uint64_t t;
    std::array<std::uint16_t, 6> v;  // accelerometer x, y, z, gyroscope x, y, z
};
struct InstaImu {
    std::uint64_t t;  // ms
    std::array<double, 6> v;  // accelerometer (g), gyroscope (rad/s)
};

// 20 bytes per sample: an 8-byte time and six 16-bit values.
inline std::vector<std::uint8_t> insta_raw_imu(const std::vector<InstaRawImu>& samples) {
    InstaBytes b;
    for (const auto& s : samples) {
        b.u64(s.t);
        for (auto x : s.v) b.u16(x);
    }
    return b.out;
}

// 56 bytes per sample, since the six values are doubles here; nothing in the payload itself tells
// it from the raw form.
inline std::vector<std::uint8_t> insta_imu(const std::vector<InstaImu>& samples) {
    InstaBytes b;
    for (const auto& s : samples) {
        b.u64(s.t);
        for (auto x : s.v) b.f64(x);
    }
    return b.out;
}

inline std::vector<std::uint8_t> insta_exposure(const std::vector<std::pair<std::uint64_t, double>>& entries) {
    InstaBytes b;
    for (const auto& [t, v] : entries) b.u64(t).f64(v);
    return b.out;
}

struct InstaGps {
    std::uint64_t seconds = 0;
    std::uint16_t ms = 0;
    char fix = 'A';
    double lat = 0;
    char ns = 'N';
    double lon = 0;
    char ew = 'E';
    double speed = 0;
    double track = 0;
    double altitude = 0;
};

// 53 bytes per entry: 8 + 2 + 1 + 8 + 1 + 8 + 1 + 24. The one-byte letters leave the doubles after
// them unaligned.
inline std::vector<std::uint8_t> insta_gps(const std::vector<InstaGps>& entries) {
    InstaBytes b;
    for (const auto& g : entries) {
        b.u64(g.seconds).u16(g.ms).u8(static_cast<std::uint8_t>(g.fix)).f64(g.lat);
        b.u8(static_cast<std::uint8_t>(g.ns)).f64(g.lon).u8(static_cast<std::uint8_t>(g.ew));
        b.f64(g.speed).f64(g.track).f64(g.altitude);
    }
    return b.out;
}

// One 48-byte entry: five 4-byte fields, then seven zero words.
inline std::vector<std::uint8_t> insta_aaa(std::uint32_t t, float ev, float exp, std::uint32_t stat,
                                           std::uint32_t packed) {
    InstaBytes b;
    b.u32(t).f32(ev).f32(exp).u32(stat).u32(packed);
    for (int i = 0; i < 7; ++i) b.u32(0);
    return b.out;
}

// Appends to the caller's buffer, so several groups can follow each other. `count` is independent
// of `values.size()`, which lets a group claim more or fewer values than it holds.
inline InstaBytes& insta_anchor_group(InstaBytes& b, std::uint8_t type, const std::vector<std::uint64_t>& values,
                                      std::uint32_t count) {
    b.u8(type).u32(count);
    for (auto v : values) b.u64(v);
    return b;
}

// The pairs start at byte 24 + 32 * m: a 16-byte head, m * 4 counting 64-bit values and one zero
// value. With m = 2 that is byte 88. The number of pairs is not stored.
inline std::vector<std::uint8_t> insta_time_map(std::uint32_t m, const std::vector<std::pair<double, double>>& pairs) {
    InstaBytes b;
    b.u32(0).u32(m).u32(0).u32(0);
    for (std::uint32_t i = 0; i < m * 4; ++i) b.u64(i);
    b.u64(0);
    for (const auto& [t, v] : pairs) b.f64(t).f64(v);
    return b.out;
}

// ---- the extra-metadata message ----------------------------------------------------

struct InstaExtraFields {
    std::optional<std::string> camera_type;
    std::optional<std::string> offset_v3;
    std::optional<std::array<std::int32_t, 2>> dimension;           // x, y
    std::optional<std::array<std::uint32_t, 4>> window_crop_info;   // src w, h, dst w, h
    std::optional<std::int64_t> first_frame_timestamp;              // ms
    std::optional<double> rolling_shutter_time;
    std::optional<double> gyro_timestamp;                           // ms
    // A false flag is left out of the message, so it can't be told from one never set.
    bool is_has_gyro_timestamp = false;
    bool is_raw_gyro = false;
    std::optional<std::array<std::uint32_t, 2>> gyro_cfg_info;      // acc_range, gyro_range
};

// Fields go out in ascending number order, and an empty optional writes nothing. Doubles are
// passed as their bit patterns.
inline std::vector<std::uint8_t> insta_extra_metadata(const InstaExtraFields& f) {
    ProtobufWriter w;
    if (f.camera_type) w.string(2, *f.camera_type);
    if (f.dimension) w.message(19, ProtobufWriter().sint(1, (*f.dimension)[0]).sint(2, (*f.dimension)[1]));
    if (f.first_frame_timestamp) w.sint(24, *f.first_frame_timestamp);
    if (f.rolling_shutter_time) w.fixed64(25, std::bit_cast<std::uint64_t>(*f.rolling_shutter_time));
    if (f.window_crop_info) {
        const auto& c = *f.window_crop_info;
        w.message(27, ProtobufWriter().uint(1, c[0]).uint(2, c[1]).uint(3, c[2]).uint(4, c[3]));
    }
    if (f.gyro_timestamp) w.fixed64(28, std::bit_cast<std::uint64_t>(*f.gyro_timestamp));
    if (f.is_has_gyro_timestamp) w.uint(29, 1);
    if (f.offset_v3) w.string(54, *f.offset_v3);
    if (f.is_raw_gyro) w.uint(62, 1);
    if (f.gyro_cfg_info) w.message(65, ProtobufWriter().uint(1, (*f.gyro_cfg_info)[0]).uint(2, (*f.gyro_cfg_info)[1]));
    return w.out;
}

// ---- whole files ---------------------------------------------------------------

inline constexpr std::string_view kInstaMarker = "8db42d694ccc418790edff439fe026bf";

struct InstaRecord {
    std::uint8_t id;
    std::vector<std::uint8_t> payload;
    std::uint8_t format = 0;
};

// Filled by `insta_file` so that a caller can find or alter bytes in the result. Offsets here
// count from the start of the file, unlike those in the index.
struct InstaFileLayout {
    std::size_t media_size = 0;  // bytes in front of the trailer
    std::vector<std::pair<std::uint64_t, std::uint64_t>> payloads;  // (offset in file, size) per record
    std::uint64_t trailer_start = 0;
};

// Records in the given order, then the footer. With `index`, a record index (id 0)
// listing every record is written last, in front of the footer.
inline std::vector<std::uint8_t> insta_file(const std::vector<InstaRecord>& records, bool index = false,
                                            std::size_t media_size = 16, InstaFileLayout* layout = nullptr) {
    InstaBytes b;
    // Filler that wraps at 256: byte 36 is 252, byte 37 is 3.
    for (std::size_t i = 0; i < media_size; ++i) b.u8(static_cast<std::uint8_t>(i * 7));
    const std::size_t start = b.out.size();
    InstaBytes entries;
    for (const auto& r : records) {
        // Must be taken before the payload is appended. It counts from the trailer start, so the
        // first record has offset 0 whatever the media size.
        const auto offset = static_cast<std::uint32_t>(b.out.size() - start);
        // Entries are added without clearing, so a layout used for a second file keeps the first
        // one's.
        if (layout) layout->payloads.emplace_back(b.out.size(), r.payload.size());
        b.raw(r.payload).u8(r.format).u8(r.id).u32(static_cast<std::uint32_t>(r.payload.size()));
        // Id comes before format here, the reverse of the record's own header. Each index entry
        // takes 10 bytes.
        entries.u8(r.id).u8(r.format).u32(static_cast<std::uint32_t>(r.payload.size())).u32(offset);
    }
    if (index) {
        // The index is listed in the layout but has no entry for itself.
        if (layout) layout->payloads.emplace_back(b.out.size(), entries.out.size());
        b.raw(entries.out).u8(0).u8(0).u32(static_cast<std::uint32_t>(entries.out.size()));
    }
    // The footer isn't written yet, hence the added 72. One 20-byte record without an index gives
    // 20 + 6 + 72 = 98.
    const auto trailer_size = static_cast<std::uint32_t>(b.out.size() - start + 72);
    // 32 zeros, two 4-byte values and the 32-character marker make up the 72 bytes counted above;
    // change them together.
    for (int i = 0; i < 32; ++i) b.u8(0);
    b.u32(trailer_size).u32(0).text(kInstaMarker);
    if (layout) {
        layout->media_size = media_size;
        layout->trailer_start = start;
    }
    return b.out;
}

}  // namespace motion_meta::test
