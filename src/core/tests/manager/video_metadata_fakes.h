/*
 * Byte builders and fake parsers here form matching pairs: what LocalSet, rtmd_f64, rtmd_f32 and
 * anc encode, read_local_set, parse_rtmd and read_anc decode again. A test joins packets made by
 * klv into a file image, sets Fakes::tracks or Fakes::braw_answer if the MP4 route is involved,
 * and hands the table from Fakes::services() to the code under test. The call counts then tell
 * which parsers that code reached. Changing an encoding on one side means changing it on the
 * other.
 */
#pragma once
// Stand-ins for the container readers the video-metadata reading calls, and builders of
// small MXF files. The stand-ins keep their answers and call counts in one static record
// (the services are plain function pointers); a test fixture resets it.

#include "src/core/manager/loading.h"
#include "src/core/manager/video_metadata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon_core::testing {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
inline void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
// Writes the low n bytes of v, highest first: v = 250 with n = 2 gives 00 FA. Bits above those n
// bytes are dropped, and n must not exceed 8, because a shift by 64 is undefined.
inline void append_be(Bytes& out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

using Key = std::array<std::uint8_t, 16>;
inline constexpr Key kPartitionKey{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                   0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
inline constexpr Key kSourceClipKey{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                    0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x11, 0x00};
inline constexpr Key kAncKey{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                             0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};
inline constexpr Key kEssenceKey{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
// A picture descriptor of the kind 0x27, 0x28, 0x29, 0x51 or 0x5F.
inline Key descriptor_key(std::uint8_t kind = 0x28) {
    // The kind lands in the second to last byte. That byte is also the sole difference from
    // kSourceClipKey, so kind 0x11 would build a source clip's key.
    return {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, kind, 0x00};
}

// Key, BER length (short form below 0x80, else four length bytes), value.
inline Bytes klv(const Key& key, const Bytes& value) {
    Bytes out(key.begin(), key.end());
    // 127 value bytes give the single length byte 7F, while 128 give 84 00 00 00 80. Four length
    // bytes limit a value to below 4 GiB.
    if (value.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(value.size()));
    } else {
        out.push_back(0x84);
        append_be(out, value.size(), 4);
    }
    append(out, value);
    return out;
}

// The local tags the stand-in set reader knows.
inline constexpr std::uint16_t kDurationTag = 0x0202;
inline constexpr std::uint16_t kSampleRateTag = 0x3001;
inline constexpr std::uint16_t kContainerDurationTag = 0x3002;
inline constexpr std::uint16_t kDisplayHeightTag = 0x3208;
inline constexpr std::uint16_t kDisplayWidthTag = 0x3209;
// An item the stand-in refuses: the set fails to parse.
inline constexpr std::uint16_t kBrokenTag = 0xFFFF;

// Items of a local set: big-endian tag, big-endian length, value.
class LocalSet {
public:
    // The setters return the set itself so that items can be chained; they end up in the bytes in
    // call order, and no tag is checked for repeats.
    LocalSet& u64(std::uint16_t tag, std::uint64_t v) { return item(tag, v, 8); }
    LocalSet& u32(std::uint16_t tag, std::uint32_t v) { return item(tag, v, 4); }
    LocalSet& rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
        append_be(bytes_, tag, 2);
        // The two halves share one item, so the length is 8 and not 4 twice.
        append_be(bytes_, 8, 2);
        append_be(bytes_, num, 4);
        append_be(bytes_, den, 4);
        return *this;
    }
    LocalSet& broken() { return item(kBrokenTag, 0, 1); }
    // The reference lives as long as the set. For a temporary LocalSet that is the end of the full
    // expression, which suffices for passing it to klv, since klv copies the value.
    const Bytes& bytes() const { return bytes_; }

private:
    LocalSet& item(std::uint16_t tag, std::uint64_t v, int n) {
        // A width of 1920 through u32 becomes 32 09, 00 04, 00 00 07 80.
        append_be(bytes_, tag, 2);
        append_be(bytes_, static_cast<std::uint64_t>(n), 2);
        append_be(bytes_, v, n);
        return *this;
    }
    Bytes bytes_;
};

inline Bytes descriptor(std::uint32_t width, std::uint32_t height) {
    return klv(descriptor_key(), LocalSet().u32(kDisplayWidthTag, width).u32(kDisplayHeightTag, height).bytes());
}
inline Bytes source_clip(std::uint64_t duration) {
    return klv(kSourceClipKey, LocalSet().u64(kDurationTag, duration).bytes());
}
// 57 bytes in all: 16 of key, one of length, 40 of filler. Tests that check offsets build on this
// size.
inline Bytes partition() { return klv(kPartitionKey, Bytes(40, 0x11)); }

// RTMD payloads the stand-in understands: 'D' + a big-endian f64 frame rate, 'F' + an
// f32 one (bits), 'X' fails to parse, anything else gives no frame rate.
inline Bytes rtmd_f64(double fps) {
    std::uint64_t bits = 0;
    // Copying the bit pattern avoids converting the number; parse_rtmd reverses it, so the rate
    // comes back exactly.
    std::memcpy(&bits, &fps, 8);
    Bytes out{'D'};
    append_be(out, bits, 8);
    return out;
}
inline Bytes rtmd_f32(float fps) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &fps, 4);
    Bytes out{'F'};
    append_be(out, bits, 4);
    return out;
}
// An ANC element whose first byte is 0xEE fails; otherwise its bytes are the payload.
inline Bytes anc(const Bytes& payload) { return klv(kAncKey, payload); }

struct Fakes {
    static inline int local_set_calls = 0;
    static inline int braw_calls = 0;
    static inline int parse_mp4_calls = 0;
    static inline std::optional<support::json::Value> braw_answer;  // none: an error
    // Tracks parse_mp4 answers: video tracks carry their VideoMetadata; a video track
    // without one has no track header.
    static inline std::optional<std::vector<Mp4Track>> tracks;  // none: an error

    // Both answers return to none, so a test that sets nothing sees parse_mp4 and braw fail, not
    // answer with values left by an earlier test.
    static void reset() {
        local_set_calls = braw_calls = parse_mp4_calls = 0;
        braw_answer.reset();
        tracks.reset();
    }

    static support::Expected<MxfLocalSet, motion_meta::IoError> read_local_set(std::span<const std::uint8_t> b) {
        // Counted before any parsing, so a set that fails counts too.
        ++local_set_calls;
        using motion_meta::IoError;
        using motion_meta::IoErrorKind;
        MxfLocalSet out;
        std::size_t i = 0;
        // Does no bounds check of its own; the loop compares the remaining size with what it needs
        // before each use.
        auto be = [&](std::size_t at, std::size_t n) {
            std::uint64_t v = 0;
            for (std::size_t k = 0; k < n; ++k) v = (v << 8) | b[at + k];
            return v;
        };
        while (i < b.size()) {
            // i is below b.size() here, so the subtraction cannot wrap. One to three stray bytes
            // after the last item fail the whole set, and the items gathered so far are dropped.
            if (b.size() - i < 4) return support::unexpected(IoError(IoErrorKind::UnexpectedEof, "item header"));
            const auto tag = static_cast<std::uint16_t>(be(i, 2));
            const std::size_t len = be(i + 2, 2);
            i += 4;
            if (b.size() - i < len) return support::unexpected(IoError(IoErrorKind::UnexpectedEof, "item value"));
            if (tag == kBrokenTag) return support::unexpected(IoError(IoErrorKind::InvalidData, "broken set"));
            if (tag == kSampleRateTag && len == 8) {
                const auto num = be(i, 4);
                const auto den = be(i + 4, 4);
                // A zero denominator stores a default Value instead of dividing, which lets a test
                // present a sample rate that is not a number.
                out[tag] = den == 0 ? support::json::Value() : support::json::Value(double(num) / double(den));
            } else if (len == 8 || len == 4) {
                out[tag] = support::json::Value(be(i, len));
            }
            i += len;
        }
        return out;
    }
    static support::Expected<std::vector<std::uint8_t>, motion_meta::IoError> read_anc(
        std::span<const std::uint8_t> b) {
        // The emptiness test has to come first, as b[0] does not exist in an empty span.
        if (!b.empty() && b[0] == 0xEE) {
            return support::unexpected(motion_meta::IoError(motion_meta::IoErrorKind::InvalidData, "bad ANC"));
        }
        return std::vector<std::uint8_t>(b.begin(), b.end());
    }
    static support::Expected<motion_meta::GroupedTagMap, motion_meta::IoError> parse_rtmd(
        std::span<const std::uint8_t> b) {
        using namespace motion_meta;
        GroupedTagMap tags;
        if (b.empty()) return tags;
        if (b[0] == 'X') return support::unexpected(IoError(IoErrorKind::InvalidData, "bad RTMD"));
        std::uint64_t bits = 0;
        // Gathers whatever follows the marker byte, big-endian. The size checks below decide
        // whether the result is used: 9 bytes for 'D', 5 for 'F'.
        for (std::size_t k = 1; k < b.size(); ++k) bits = (bits << 8) | b[k];
        // Indexing creates the default group even when no rate follows, so a payload such as '-'
        // parses to a group without a frame rate, which differs from a failed parse.
        TagMap& group = tags[GroupId::Default];
        if (b[0] == 'D' && b.size() == 9) {
            double v = 0;
            std::memcpy(&v, &bits, 8);
            group.emplace(TagId::FrameRate, TagDescription{GroupId::Default, TagId::FrameRate, std::nullopt,
                                                           "Capture Frame Rate", TagValue::ready<TagKind::f64>(v, nullptr)});
        } else if (b[0] == 'F' && b.size() == 5) {
            float v = 0;
            // Narrowing to 32 bits before the copy picks the right four bytes on either byte
            // order.
            const auto b32 = static_cast<std::uint32_t>(bits);
            std::memcpy(&v, &b32, 4);
            group.emplace(TagId::FrameRate, TagDescription{GroupId::Default, TagId::FrameRate, std::nullopt,
                                                           "Capture Frame Rate", TagValue::ready<TagKind::f32>(v, nullptr)});
        }
        return tags;
    }
    static support::Expected<support::json::Value, motion_meta::IoError> braw(motion_meta::filesystem::ReadSeek&,
                                                                              std::uint64_t) {
        // Failed reads are counted as well; the stream itself is left untouched.
        ++braw_calls;
        if (!braw_answer) return support::unexpected(motion_meta::IoError(motion_meta::IoErrorKind::InvalidData));
        return *braw_answer;
    }
    static support::Expected<std::vector<Mp4Track>, motion_meta::IoError> parse_mp4(motion_meta::filesystem::ReadSeek& s,
                                                                                    std::uint64_t) {
        ++parse_mp4_calls;
        // The box reader is handed the stream at its start.
        auto at = s.stream_position();
        // Code that has looked at the file's bytes beforehand must seek back to 0. A miss marks
        // the running test as failed but still returns the answer below.
        EXPECT_TRUE(at.has_value() && *at == 0);
        if (!tracks) return support::unexpected(motion_meta::IoError(motion_meta::IoErrorKind::InvalidData, "no moov"));
        return *tracks;
    }
    static support::Expected<VideoMetadata, motion_meta::IoError> track_info(const Mp4Track& t) {
        // The pointer form of any_cast gives null for an empty or differently typed value instead
        // of throwing, and this is how Mp4Track{true, {}} comes to stand for a track without a
        // header.
        if (const auto* m = std::any_cast<VideoMetadata>(&t.track)) return *m;
        return support::unexpected(motion_meta::IoError(motion_meta::IoErrorKind::Other, "no track header"));
    }

    static VideoLoadServices services() {
        // Starting from the defaults keeps a working entry for any service not replaced below. The
        // functions look up the static answers when called, so a test may change them after taking
        // the table.
        VideoLoadServices s = default_video_load_services();
        s.mxf_read_local_set = &read_local_set;
        s.mxf_read_anc_packets = &read_anc;
        s.parse_rtmd = &parse_rtmd;
        s.braw_read_metadata = &braw;
        s.parse_mp4 = &parse_mp4;
        s.video_track_info = &track_info;
        return s;
    }
};

inline Mp4Track video_track(VideoMetadata m) { return Mp4Track{true, m}; }
inline Mp4Track other_track() { return Mp4Track{false, {}}; }

}  // namespace tarvelon_core::testing
