#pragma once
// Writes Blackmagic RAW pieces for tests, fuzz seeds and benchmarks: the QuickTime
// metadata box (hdlr, keys, ilst), per-frame "bmdf" records, 20-byte motion samples,
// and whole clips with a video track and timed-metadata tracks.

#include "motion-meta/tests/writers/mp4_writer.h"

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace motion_meta::test {

// One item of the item list; the data atom's size covers its value unless `atom_size`
// says otherwise.
struct BrawItem {
    BrawItem(std::uint32_t k, std::uint32_t c, Bytes v, std::optional<std::uint32_t> atom = std::nullopt)
        : key_index(k), code(c), value(std::move(v)), atom_size(atom) {}
    std::uint32_t key_index;  // from 1
    std::uint32_t code;
    Bytes value;
    std::optional<std::uint32_t> atom_size;
};

inline Bytes braw_text(std::string_view s) { return bytes_of(s); }
inline Bytes be32(std::uint32_t v) {
    Bytes b;
    put32(b, v);
    return b;
}
inline Bytes be_f32(float v) { return be32(std::bit_cast<std::uint32_t>(v)); }
inline Bytes be_f32_pair(float x, float y) {
    Bytes b = be_f32(x);
    put(b, be_f32(y));
    return b;
}

inline Bytes braw_keys(const std::vector<std::string>& names) {
    Bytes p;
    put32(p, 0);  // version and flags
    put32(p, static_cast<std::uint32_t>(names.size()));
    for (const auto& n : names) {
        put32(p, static_cast<std::uint32_t>(n.size() + 8));
        put(p, "mdta");
        put(p, n);
    }
    return box("keys", p);
}

inline Bytes braw_ilst(const std::vector<BrawItem>& items) {
    Bytes p;
    for (const auto& it : items) {
        // Room first, as in box(): g++ 12 at -O3 warns of an overflow on the append.
        Bytes item;
        item.reserve(it.value.size() + 16);
        put32(item, it.atom_size.value_or(static_cast<std::uint32_t>(it.value.size() + 16)));
        put(item, "data");
        put32(item, it.code);
        put32(item, 0);  // locale
        put(item, it.value);
        put32(p, static_cast<std::uint32_t>(item.size() + 8));
        put32(p, it.key_index);
        put(p, item);
    }
    return box("ilst", p);
}

// The QuickTime form: no version and flags, the handler first.
inline Bytes braw_meta(const Bytes& children) {
    Bytes p;
    Bytes h(8, 0);
    put(h, "mdta");
    h.resize(h.size() + 13, 0);
    put(p, box("hdlr", h));
    put(p, children);
    return box("meta", p);
}

inline Bytes braw_meta(const std::vector<std::string>& keys, const std::vector<BrawItem>& items) {
    Bytes c = braw_keys(keys);
    put(c, braw_ilst(items));
    return braw_meta(c);
}

// A "bmdf" record of (type, payload) children, padded with `picture` zero bytes after it
// as the frame's picture.
inline Bytes bmdf(const std::vector<std::pair<std::string, Bytes>>& children, std::size_t picture = 0) {
    Bytes p;
    for (const auto& [type, payload] : children) put(p, box(type, payload));
    Bytes r = box("bmdf", p);
    r.resize(r.size() + picture, 0);
    return r;
}

// A motion sample: 4 unread bytes, the kind, x, y, z little-endian, then `extra` bytes.
inline Bytes motion_sample(std::string_view kind, float x, float y, float z, std::size_t extra = 0) {
    Bytes b = {0, 0, 0, 20};
    put(b, kind);
    for (float v : {x, y, z}) {
        const auto u = std::bit_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    b.resize(b.size() + extra, 0xEE);
    return b;
}

inline Mp4Track braw_video_track(std::vector<Mp4Sample> frames, std::uint32_t timescale = 24000) {
    Mp4Track t;
    t.handler = "vide";
    t.name = "Video";
    t.timescale = timescale;
    t.width = 4096;
    t.height = 2160;
    t.sample_entry = "brxq";
    t.samples = std::move(frames);
    return t;
}

inline Mp4Track braw_motion_track(std::vector<Mp4Sample> samples, std::uint32_t timescale = 1000) {
    Mp4Track t;
    t.handler = "meta";
    t.name = "Motion";
    t.timescale = timescale;
    t.sample_entry = "mebx";
    t.samples = std::move(samples);
    return t;
}

// The clip metadata that detection looks for, with the given members added.
inline Bytes braw_clip_meta(const std::string& camera_type = "Blackmagic Pocket Cinema Camera 6K",
                            const std::string& firmware = "7.2") {
    return braw_meta({"manufacturer", "camera_type", "firmware_version", "braw_codec_bitrate", "crop_origin",
                      "sensor_area_captured", "sensor_line_time"},
                     {{1, 1, braw_text("Blackmagic Design")},
                      {2, 1, braw_text(camera_type)},
                      {3, 1, braw_text(firmware)},
                      {4, 77, be32(1000)},
                      {5, 70, be_f32_pair(-8.0f, 4.5f)},
                      {6, 71, be_f32_pair(3840.0f, 2160.0f)},
                      {7, 77, be32(10)}});
}

// A small clip: three frames at 24000/1001 with a 35mm focal length, and one motion
// track of a gyroscope and an accelerometer sample per frame.
inline Mp4Writer braw_clip(std::size_t picture = 64) {
    Mp4Writer w;
    std::vector<Mp4Sample> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(sample(bmdf({{"srte", Bytes{0, 0, 0x5D, 0xC0, 0, 0, 0x03, 0xE9}}, {"fcln", braw_text("35mm")}},
                                     picture),
                                1001));
    }
    std::vector<Mp4Sample> motion;
    for (int i = 0; i < 3; ++i) {
        motion.push_back(sample(motion_sample("mogy", 0.5f * static_cast<float>(i), 1.0f, -1.0f), 21));
        motion.push_back(sample(motion_sample("moac", 1.0f, -2.0f, 9.5f), 21));
    }
    w.tracks = {braw_video_track(std::move(frames)), braw_motion_track(std::move(motion))};
    w.moov_extra = braw_clip_meta();
    return w;
}

}  // namespace motion_meta::test
