#pragma once
// Writes RED R3D pieces for tests, fuzz seeds and benchmarks: metadata items and
// records, the 4096-aligned blocks (clip header with its rdx record, frame blocks with
// the record length at 94, motion and text blocks), IMU records, and folders of part
// files with an RMD sidecar.

#include "motion-meta/tests/writers/mp4_writer.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::test {

// One item: its length (the two length bytes included), type, key id and data.
inline Bytes red_item(std::uint8_t type, std::uint8_t key, const Bytes& data) {
    Bytes b;
    put16(b, static_cast<std::uint16_t>(data.size() + 4));
    put8(b, type);
    put8(b, key);
    put(b, data);
    return b;
}
inline Bytes red_text_item(std::uint8_t key, std::string_view text) { return red_item(0x10, key, bytes_of(text)); }

inline Bytes red_record(const std::vector<Bytes>& items) {
    Bytes r;
    for (const auto& i : items) put(r, i);
    return r;
}

// A block of `size` bytes (its header's size field) laid out over its rounded length.
inline Bytes red_block(const std::uint8_t (&type)[4], std::uint32_t size) {
    const std::uint64_t length = (std::uint64_t{size} + 4095) / 4096 * 4096;
    Bytes b(static_cast<std::size_t>(length), 0);
    b[0] = static_cast<std::uint8_t>(size >> 24), b[1] = static_cast<std::uint8_t>(size >> 16);
    b[2] = static_cast<std::uint8_t>(size >> 8), b[3] = static_cast<std::uint8_t>(size);
    std::copy(type, type + 4, b.begin() + 4);
    return b;
}

inline constexpr std::uint8_t kRed2[] = {'R', 'E', 'D', '2'};
inline constexpr std::uint8_t kRdi[] = {'R', 'D', 'I', 1};
inline constexpr std::uint8_t kRdxMotion[] = {'R', 'D', 'X', 2};
inline constexpr std::uint8_t kRdxText[] = {'R', 'D', 'X', 1};

// The clip header: its record after the "rdx" marker (or the "REDT" one) at byte 200.
inline Bytes red_clip_header(const Bytes& record, bool text_marker = false, std::uint32_t size = 4096) {
    Bytes b = red_block(kRed2, size);
    const Bytes marker = text_marker ? Bytes{'r', 'd', 'x', 1, 0, 0, 0, 0, 0, 0, 0, 5, 'R', 'E', 'D', 'T'}
                                     : Bytes{'r', 'd', 'x', 2, 0, 0, 0, 0, 0, 0, 0, 1, 'R', 'E', 'D', ' '};
    std::size_t at = 200;
    std::copy(marker.begin(), marker.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    at += marker.size();
    b[at] = static_cast<std::uint8_t>(record.size() >> 8), b[at + 1] = static_cast<std::uint8_t>(record.size());
    std::copy(record.begin(), record.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 2));
    return b;
}

// A frame block: the record's length at 94, the record at 96.
inline Bytes red_frame(const Bytes& record, std::uint32_t size = 8192, std::optional<std::uint16_t> claimed = {}) {
    Bytes b = red_block(kRdi, size);
    const std::uint16_t m = claimed.value_or(static_cast<std::uint16_t>(record.size()));
    b[94] = static_cast<std::uint8_t>(m >> 8), b[95] = static_cast<std::uint8_t>(m);
    std::copy(record.begin(), record.end(), b.begin() + 96);
    return b;
}

inline Bytes imu_record(std::uint64_t ts, std::int16_t ax, std::int16_t ay, std::int16_t az, std::int16_t gx,
                        std::int16_t gy, std::int16_t gz) {
    Bytes b;
    put64(b, ts);
    for (std::int16_t v : {ax, ay, az, gx, gy, gz}) put16(b, static_cast<std::uint16_t>(v));
    return b;
}

// Motion or text block: the payload from byte 4096 to the block's size.
inline Bytes red_payload_block(const std::uint8_t (&type)[4], const Bytes& payload) {
    Bytes b = red_block(type, static_cast<std::uint32_t>(4096 + payload.size()));
    std::copy(payload.begin(), payload.end(), b.begin() + 4096);
    return b;
}

inline Bytes red_file(const std::vector<Bytes>& blocks) {
    Bytes f;
    for (const auto& b : blocks) put(f, b);
    return f;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "r3d_test_XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const Bytes& bytes) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::string path_;
};

}  // namespace motion_meta::test
