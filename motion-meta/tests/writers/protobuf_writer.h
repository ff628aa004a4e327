/*
 * Appends each value to one growing byte buffer, so the order of calls is the order of the bytes,
 * and each writing call returns the writer for chaining. A length comes before its payload on the
 * wire, so a nested message is first finished in a writer of its own and then copied in whole. The
 * DJI builders work the same way from the inside out: the clip and frame parts are built
 * separately and dji_sample wraps them in its top-level fields.
 */
#pragma once
// Writes protobuf wire bytes for tests, fuzz seeds and benchmarks: varints, keys,
// fixed-width values, length-delimited payloads and groups, with no schema compiler.
// Below it, DJI metadata samples built with the DJI message's field numbers.

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::test {

class ProtobufWriter {
public:
    std::vector<std::uint8_t> out;

    // Seven bits per byte, lowest first, with the top bit set on all but the last: 300 gives AC
    // 02. Zero still takes one byte, and the largest values take ten.
    ProtobufWriter& varint(std::uint64_t v) {
        while (v >= 0x80) {
            // The cast keeps only the low eight bits, so the higher bits of v need no masking.
            out.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Wire types: 0 varint, 1 64-bit, 2 length-delimited, 3/4 groups, 5 32-bit.
    ProtobufWriter& key(std::uint32_t field, std::uint8_t wire) {
        // Widened before the shift so that a large field number keeps its top bits. Field 3 with
        // wire type 2 gives 0x1A.
        return varint((std::uint64_t{field} << 3) | wire);
    }
    ProtobufWriter& uint(std::uint32_t field, std::uint64_t v) { return key(field, 0).varint(v); }
    // Plain two's complement, not zigzag: -1 becomes nine FF bytes and 01.
    ProtobufWriter& sint(std::uint32_t field, std::int64_t v) { return uint(field, static_cast<std::uint64_t>(v)); }
    // Writes no key, so that f32 can put one before it and packed_floats can lay values end to
    // end.
    ProtobufWriter& fixed32_bits(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ProtobufWriter& f32(std::uint32_t field, float v) { return key(field, 5).fixed32_bits(std::bit_cast<std::uint32_t>(v)); }
    ProtobufWriter& fixed64(std::uint32_t field, std::uint64_t v) {
        key(field, 1);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ProtobufWriter& bytes(std::uint32_t field, std::span<const std::uint8_t> b) {
        key(field, 2).varint(b.size());
        out.insert(out.end(), b.begin(), b.end());
        return *this;
    }
    ProtobufWriter& string(std::uint32_t field, std::string_view s) {
        key(field, 2).varint(s.size());
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }
    // Copies the inner bytes as they are now; an empty inner message still writes its key and a
    // zero length.
    ProtobufWriter& message(std::uint32_t field, const ProtobufWriter& inner) { return bytes(field, inner.out); }
    ProtobufWriter& packed_floats(std::uint32_t field, std::span<const float> values) {
        ProtobufWriter p;
        for (const float v : values) p.fixed32_bits(std::bit_cast<std::uint32_t>(v));
        return bytes(field, p.out);
    }
    // A group carries no length: its fields go straight into this writer until end_group is called
    // with the same field number.
    ProtobufWriter& start_group(std::uint32_t field) { return key(field, 3); }
    ProtobufWriter& end_group(std::uint32_t field) { return key(field, 4); }
    ProtobufWriter& raw(std::span<const std::uint8_t> b) {
        out.insert(out.end(), b.begin(), b.end());
        return *this;
    }
};

// ---- DJI metadata samples ------------------------------------------------------

struct DjiClipFields {
    std::optional<std::string> product_name;  // a clip_meta_header with this name
    std::optional<std::uint64_t> readout_ns;
    std::optional<std::vector<float>> coefficients;
    std::optional<float> focal_length;
    std::optional<float> sensor_fps;
    std::optional<float> video_fps;  // stream_meta, beside the clip metadata
};

struct DjiFrameFields {
    bool header = true;
    std::uint64_t timestamp_us = 0;
    // When false, attitude and offset are left out too.
    bool fused = true;  // imu_frame_meta with imu_attitude_after_fusion
    std::vector<std::array<float, 4>> attitude;  // w, x, y, z
    float offset = 0.0f;
};

// Presence decides, not value: a field set to zero is still written. video_fps is not handled
// here, since dji_sample puts it outside this message.
inline ProtobufWriter dji_clip_meta(const DjiClipFields& c) {
    ProtobufWriter clip;
    if (c.product_name) clip.message(1, ProtobufWriter().string(10, *c.product_name));
    if (c.coefficients) clip.message(3, ProtobufWriter().packed_floats(1, *c.coefficients));
    if (c.readout_ns) clip.message(4, ProtobufWriter().uint(1, *c.readout_ns));
    if (c.focal_length) clip.message(8, ProtobufWriter().f32(1, *c.focal_length));
    if (c.sensor_fps) clip.message(11, ProtobufWriter().f32(1, *c.sensor_fps));
    return clip;
}

inline ProtobufWriter dji_frame_meta(const DjiFrameFields& f) {
    ProtobufWriter frame;
    if (f.header) frame.message(1, ProtobufWriter().uint(1, 7).uint(2, f.timestamp_us));
    if (f.fused) {
        ProtobufWriter att;
        att.uint(1, 1).uint(2, 2);
        // One field 3 message per quaternion, in the order given.
        for (const auto& q : f.attitude) {
            att.message(3, ProtobufWriter().f32(1, q[0]).f32(2, q[1]).f32(3, q[2]).f32(4, q[3]));
        }
        att.f32(4, f.offset);
        frame.message(3, ProtobufWriter().message(2, att));
    }
    return frame;
}

// With neither part the sample is empty.
inline std::vector<std::uint8_t> dji_sample(const std::optional<DjiClipFields>& clip,
                                            const std::optional<DjiFrameFields>& frame) {
    ProtobufWriter top;
    if (clip) {
        top.message(1, dji_clip_meta(*clip));
        if (clip->video_fps) top.message(2, ProtobufWriter().message(3, ProtobufWriter().f32(3, *clip->video_fps)));
    }
    if (frame) top.message(3, dji_frame_meta(*frame));
    return top.out;
}

}  // namespace motion_meta::test
