#pragma once
// The MP4 files the tests are built on, also written out as fuzz seeds: small, each
// showing one layout the readers meet.

#include "motion-meta/tests/writers/mp4_writer.h"

#include <string>
#include <utility>
#include <vector>

namespace motion_meta::test {

// n bytes counting up from `first`.
inline Bytes counting(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

inline Mp4Track video_track(int a = 1, int b = 0, int c = 0, int d = 1) {
    Mp4Track v;
    v.handler = "vide";
    v.name = "GoPro AVC";
    v.timescale = 30000;
    v.width = 1920;
    v.height = 1080;
    v.matrix = rotation_matrix(a, b, c, d);
    v.sample_entry = "avc1";
    for (int i = 0; i < 3; ++i) v.samples.push_back(sample(counting(40, 0xA0)));
    return v;
}

inline Mp4Track metadata_track(std::size_t samples = 3, std::size_t bytes = 24) {
    Mp4Track m;
    for (std::size_t i = 0; i < samples; ++i) m.samples.push_back(sample(counting(bytes, static_cast<std::uint8_t>(16 * i))));
    return m;
}

// A GoPro-like clip: a rotated video track, then the telemetry track, and user data.
inline Mp4Writer gopro_clip() {
    Mp4Writer w;
    w.tracks = {video_track(0, 1, -1, 0), metadata_track()};
    w.udta = box("GPMF", counting(20));
    return w;
}

// Composition offsets, two samples per chunk, 64-bit chunk offsets, a 64-bit media box
// size and the movie box last.
inline Mp4Writer ctts_clip() {
    Mp4Writer w;
    Mp4Track m = metadata_track(5, 12);
    m.timescale = 100;
    m.name = "Sony meta";
    m.counted_name = false;
    m.sample_entry = "meta";
    m.ctts = true;
    m.co64 = true;
    m.samples_per_chunk = 2;
    for (std::size_t i = 0; i < m.samples.size(); ++i) m.samples[i].composition_offset = static_cast<std::int32_t>(i % 2);
    m.mdhd_version = 1;
    w.tracks = {m};
    w.moov_first = false;
    w.mdat_wide = true;
    return w;
}

// An Insta360-style file: the movie box last, then a trailer without box structure.
inline Mp4Writer trailer_clip() {
    Mp4Writer w;
    w.tracks = {video_track(-1, 0, 0, -1), metadata_track(2, 30)};
    w.moov_first = false;
    w.tail = counting(100, 7);
    const Bytes end = insta360_trailer_end(172);
    w.tail.insert(w.tail.end(), end.begin(), end.end());
    return w;
}

inline std::vector<std::pair<std::string, Bytes>> mp4_fixtures() {
    return {{"gopro_clip", gopro_clip().bytes()}, {"ctts_clip", ctts_clip().bytes()}, {"trailer_clip", trailer_clip().bytes()}};
}

}  // namespace motion_meta::test
