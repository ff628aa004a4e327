#pragma once
// GoPro files for tests, fuzz seeds and benchmarks: device blocks with orientation
// streams, raw GPMF files, "SETT" boxes and MP4 files whose "GoPro MET" track holds one
// device block per sample.

#include "motion-meta/tests/writers/gpmf_writer.h"
#include "motion-meta/tests/writers/mp4_fixtures.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace motion_meta::writers {

// One camera- or image-orientation stream: its timing, scale and quaternions (w, x, y, z
// per quaternion).
struct OrientationStream {
    std::optional<std::uint64_t> stmp;
    std::optional<std::uint32_t> tick;
    std::optional<std::int16_t> scale;
    std::vector<std::int16_t> quaternions;
};

// `key` is "CORI" or "IORI".
inline GpmfWriter orientation_stream(std::string_view key, const OrientationStream& s) {
    GpmfWriter w;
    if (s.stmp) w.values<std::uint64_t>("STMP", 'J', 1, {*s.stmp});
    if (s.tick) w.values<std::uint32_t>("TICK", 'L', 1, {*s.tick});
    if (s.scale) w.values<std::int16_t>("SCAL", 's', 1, {*s.scale});
    w.values<std::int16_t>(key, 's', 4, s.quaternions);
    return w;
}

// Device contents with a camera-orientation stream and, when given, an image one.
inline GpmfWriter orientation_contents(const OrientationStream& cori, const std::optional<OrientationStream>& iori) {
    GpmfWriter devc;
    devc.nest("STRM", orientation_stream("CORI", cori));
    if (iori) devc.nest("STRM", orientation_stream("IORI", *iori));
    return devc;
}

inline GpmfWriter device_block(const GpmfWriter& contents) {
    GpmfWriter w;
    w.nest("DEVC", contents);
    return w;
}

// Device blocks back to back: a raw GPMF file.
inline Bytes raw_gpmf(const std::vector<GpmfWriter>& contents) {
    Bytes out;
    for (const auto& c : contents) {
        const Bytes b = device_block(c).bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// The payload of a "SETT" box: `length` bytes with the stabilisation byte at 5 and the
// lens byte at 7.
inline Bytes sett_payload(std::uint8_t stab, std::uint8_t lens, std::size_t length = 9) {
    Bytes p(length, 0xEE);
    if (length > 5) p[5] = stab;
    if (length > 7) p[7] = lens;
    return p;
}

}  // namespace motion_meta::writers

namespace motion_meta::test {

// A GoPro clip: a video track rotated by 90 degrees, then the "GoPro MET" track with one
// sample per given sample's bytes (1001 ticks of 1000 each).
inline Mp4Writer gopro_mp4(const std::vector<Bytes>& samples, std::uint32_t timescale = 1000,
                           std::uint32_t duration = 1001) {
    Mp4Writer w;
    Mp4Track meta = metadata_track(0);
    meta.timescale = timescale;
    for (const auto& s : samples) meta.samples.push_back(sample(s, duration));
    w.tracks = {video_track(0, 1, -1, 0), std::move(meta)};
    return w;
}

// Three samples of the worked device block.
inline Mp4Writer small_gopro_mp4() {
    const Bytes block = writers::worked_device_block().bytes();
    Mp4Writer w = gopro_mp4({block, block, block});
    w.udta = box("SETT", writers::sett_payload(0x10, 0x63));
    return w;
}

}  // namespace motion_meta::test
