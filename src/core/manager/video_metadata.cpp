/*
 * Works out a video's size, frame rate, duration and rotation from its container metadata. A
 * location is checked by name and opened, then its stream is routed by its first four bytes: the
 * MXF label prefix leads to MxfWalk, anything else to read_mp4. MxfWalk collects a clip duration
 * and a frame rate packet by packet until a picture descriptor that parses ends the walk, and
 * those collected values fill in what the descriptor lacks. read_mp4 takes the first video track
 * and lets a Blackmagic crop replace its size. Both need the stream rewound to the start, and
 * their I/O errors are converted to CoreError on the way out.
 */
#include "src/core/manager/video_metadata.h"

#include "motion-meta/src/util/buffered_reader.h"
#include "motion-meta/src/util/hex.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/manager/loading.h"
#include "support/ascii.h"
#include "support/cast.h"
#include "support/endian.h"
#include "support/log.h"
#include "support/number_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

namespace tarvelon_core {

using motion_meta::IoError;
using motion_meta::IoErrorKind;
using motion_meta::filesystem::ReadSeek;
using motion_meta::filesystem::SeekFrom;
using support::unexpected;

namespace {

constexpr std::string_view kMxfTarget = "motion_meta::sony::mxf";

using Key = std::array<std::uint8_t, 16>;

// The SMPTE universal-label prefix every MXF key starts with.
constexpr std::array<std::uint8_t, 4> kLabelPrefix{0x06, 0x0E, 0x2B, 0x34};
// Shares its first 14 bytes with the picture descriptors, but byte 14 is 0x11, which is not in
// kDescriptorKinds, so no key counts as both.
constexpr Key kSourceClip{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                          0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x11, 0x00};
// Picture descriptors share these 14 bytes; byte 14 tells the kind, byte 15 is 0.
constexpr std::array<std::uint8_t, 14> kDescriptorStem{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01,
                                                       0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01};
constexpr std::array<std::uint8_t, 5> kDescriptorKinds{0x27, 0x28, 0x29, 0x51, 0x5F};
// Compared over all 16 bytes, so a key that differs only in its last byte is skipped like any
// unwanted packet.
constexpr Key kAncDataElement{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                              0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};

constexpr std::uint16_t kDuration = 0x0202;
constexpr std::uint16_t kSampleRate = 0x3001;
constexpr std::uint16_t kContainerDuration = 0x3002;
constexpr std::uint16_t kDisplayHeight = 0x3208;
constexpr std::uint16_t kDisplayWidth = 0x3209;

constexpr std::string_view kBlackmagicMarker = "Blackmagic Design";

CoreError io(IoError e) { return to_core_error(std::move(e)); }

bool is_descriptor(const Key& key) {
    return std::equal(kDescriptorStem.begin(), kDescriptorStem.end(), key.begin()) && key[15] == 0x00 &&
           std::find(kDescriptorKinds.begin(), kDescriptorKinds.end(), key[14]) != kDescriptorKinds.end();
}

// The first of the tags whose value is an unsigned integer.
std::optional<std::uint64_t> first_unsigned(const MxfLocalSet& set, std::initializer_list<std::uint16_t> tags) {
    for (std::uint16_t tag : tags) {
        auto it = set.find(tag);
        if (it == set.end()) continue;
        // A tag that is present but not an unsigned integer does not end the search; the next tag
        // still gets its turn.
        if (auto v = support::json::as_u64(it->second)) return *v;
    }
    return std::nullopt;
}

// Gives nothing both for an absent tag and for a value that is not numeric, so the caller's
// fallback covers either case.
std::optional<double> number(const MxfLocalSet& set, std::uint16_t tag) {
    auto it = set.find(tag);
    if (it == set.end()) return std::nullopt;
    auto v = support::json::as_f64(it->second);
    return v ? std::optional<double>(*v) : std::nullopt;
}

// The KLV packets of an MXF file from its start, read through one buffer; packets that
// are not wanted are skipped by seeking.
class MxfWalk {
public:
    MxfWalk(ReadSeek& stream, std::uint64_t size, const VideoLoadServices& services)
        : in_(stream, detail::kMxfReadBuffer), size_(size), services_(services) {}

    // Success comes only from a descriptor whose set parses. A file without one is walked to its
    // end, where the failing read of the next key becomes the result.
    support::Expected<VideoMetadata, IoError> run() {
        for (;;) {
            Key key{};
            if (auto r = next_key(key); !r) return unexpected(std::move(r.error()));
            auto length = ber_length();
            if (!length) return unexpected(std::move(length.error()));

            const bool source_clip = key == kSourceClip;
            const bool descriptor = is_descriptor(key);
            const bool anc = key == kAncDataElement;
            // The size cap applies to wanted packets too: an oversized one is skipped, not treated
            // as an error, which bounds what read_value allocates.
            if (!(source_clip || descriptor || anc) || *length > detail::kMaxMxfSetBytes) {
                if (auto r = skip(*length); !r) return unexpected(std::move(r.error()));
                continue;
            }
            auto value = read_value(*length);
            if (!value) return unexpected(std::move(value.error()));
            const std::span<const std::uint8_t> bytes(*value);

            if (source_clip) {
                if (auto set = services_.mxf_read_local_set(bytes)) {
                    auto d = first_unsigned(*set, {kContainerDuration, kDuration});
                    // The largest duration is kept, whatever the packet order: 0, 250, 100 leaves
                    // 250.
                    if (d && (!clip_duration_ || *d > *clip_duration_)) clip_duration_ = d;
                }
            } else if (descriptor) {
                // A descriptor that does not parse is passed over, and the walk goes on to look
                // for another.
                if (auto set = services_.mxf_read_local_set(bytes)) return result(*set);
            } else {
                auto payload = services_.mxf_read_anc_packets(bytes);
                // Failure to unpack the ancillary data ends the walk with an error, whereas a
                // payload without readable tags merely leaves the frame rate unchanged.
                if (!payload) return unexpected(std::move(payload.error()));
                if (auto tags = services_.parse_rtmd(*payload)) frame_rate_from(*tags);
            }
        }
    }

private:
    support::Expected<void, IoError> read(std::span<std::uint8_t> buf) {
        auto r = in_.read_exact(buf);
        // Advances only after a full read. remaining() and the logged positions depend on offset_
        // matching the stream, so reads in this class go through here.
        if (r) offset_ += buf.size();
        return r;
    }

    // The next key, after resynchronising on the label prefix when the one at hand does
    // not start with it (logged once per bad key).
    support::Expected<void, IoError> next_key(Key& key) {
        // Taken before the read moves offset_, so the warning shows where the bad key starts.
        const std::uint64_t at = offset_;
        if (auto r = read(key); !r) return r;
        if (std::equal(kLabelPrefix.begin(), kLabelPrefix.end(), key.begin())) return {};
        support::log_warn(kMxfTarget, "Unknown ID {} at 0x{:x}", motion_meta::util::to_hex(key), at);
        std::array<std::uint8_t, 4> window{};
        std::size_t seen = 0;
        // The window slides one byte at a time, so the prefix is found at any alignment: 00 06 06
        // 0E 2B 34 matches on the sixth byte. The search begins after the 16 bytes already
        // consumed, and running out of file ends it with the read error.
        while (seen < window.size() || window != kLabelPrefix) {
            std::uint8_t b = 0;
            if (auto r = read(std::span(&b, 1)); !r) return r;
            std::copy(window.begin() + 1, window.end(), window.begin());
            window.back() = b;
            ++seen;
        }
        // The scan has consumed the prefix, so it is put back by hand and only the other 12 bytes
        // of the key are read.
        std::copy(kLabelPrefix.begin(), kLabelPrefix.end(), key.begin());
        return read(std::span(key).subspan(kLabelPrefix.size()));
    }

    // A BER length: below 0x80 the length itself, else the count (at most 8) of
    // big-endian length bytes that follow.
    support::Expected<std::uint64_t, IoError> ber_length() {
        std::uint8_t first = 0;
        if (auto r = read(std::span(&first, 1)); !r) return unexpected(std::move(r.error()));
        if (first < 0x80) return first;
        // The low seven bits are the count: 83 00 10 00 means three length bytes, giving 0x1000 =
        // 4096. The limit of 8 is what fits in 64 bits and in the buffer below.
        const std::size_t count = first & 0x7F;
        if (count > 8) {
            // The length byte has been read by now, hence the minus one to report its own
            // position.
            return unexpected(IoError(IoErrorKind::InvalidData,
                                      fmt::format("BER length of {} bytes at 0x{:x}", count, offset_ - 1)));
        }
        std::array<std::uint8_t, 8> bytes{};
        if (auto r = read(std::span(bytes).first(count)); !r) return unexpected(std::move(r.error()));
        return support::load_be_uint(std::span(bytes).first(count));
    }

    // Gives zero once the offset reaches or passes the size, where a plain unsigned subtraction
    // would wrap to a huge number.
    std::uint64_t remaining() const { return offset_ < size_ ? size_ - offset_ : 0; }

    // A value the file cannot hold fails as the short read would, before any allocation.
    support::Expected<std::vector<std::uint8_t>, IoError> read_value(std::uint64_t length) {
        if (length > remaining()) return unexpected(motion_meta::short_read());
        std::vector<std::uint8_t> value(static_cast<std::size_t>(length));
        if (auto r = read(value); !r) return unexpected(std::move(r.error()));
        return value;
    }

    // Skipping past the end would only make the next key's read fail the same way.
    support::Expected<void, IoError> skip(std::uint64_t length) {
        if (length > remaining()) return unexpected(motion_meta::short_read());
        if (auto r = in_.skip(length); !r) return r;
        // The skip goes to the buffered reader directly and not through read(), so the offset has
        // to be moved here.
        offset_ += length;
        return {};
    }

    // Looks for a double first and then a float. With neither, the earlier rate stays; otherwise a
    // later packet overrides an earlier one.
    void frame_rate_from(const motion_meta::GroupedTagMap& tags) {
        const motion_meta::TagMap* group = motion_meta::grouped_tag_map_get(tags, motion_meta::GroupId::Default);
        if (group == nullptr) return;
        if (const double* v = motion_meta::get_t<motion_meta::TagKind::f64>(*group, motion_meta::TagId::FrameRate)) {
            frame_rate_ = *v;
        } else if (const float* f =
                       motion_meta::get_t<motion_meta::TagKind::f32>(*group, motion_meta::TagId::FrameRate)) {
            frame_rate_ = static_cast<double>(*f);
        }
    }

    VideoMetadata result(const MxfLocalSet& set) const {
        VideoMetadata m;
        // The descriptor's own sample rate wins over the rate from the ancillary data, which in
        // turn has replaced the 25.0 default if it was found.
        m.fps = number(set, kSampleRate).value_or(frame_rate_);
        const std::uint64_t units =
            first_unsigned(set, {kContainerDuration, kDuration}).value_or(clip_duration_.value_or(0));
        m.width = first_unsigned(set, {kDisplayWidth}).value_or(0);
        m.height = first_unsigned(set, {kDisplayHeight}).value_or(0);
        // The duration counts units at the rate chosen above: 250 units at 25 fps are 10 s. With
        // no duration anywhere the count is 0.
        m.duration_s = static_cast<double>(units) / m.fps;
        m.rotation = 0;
        return m;
    }

    motion_meta::util::BufferedReader in_;
    std::uint64_t size_;
    // Held by reference, so the services must outlive the walk.
    const VideoLoadServices& services_;
    std::uint64_t offset_ = 0;  // of the next byte the walk reads
    double frame_rate_ = 25.0;  // until the file says otherwise
    std::optional<std::uint64_t> clip_duration_;  // the largest Source Clip duration so far
};

// [width, height] of a Blackmagic clip's crop_size, when it is exactly two numbers.
std::optional<std::array<std::uint64_t, 2>> crop_size(const support::json::Value& metadata) {
    if (!metadata.is_object()) return std::nullopt;
    auto it = metadata.find("crop_size");
    if (it == metadata.end() || !it->is_array() || it->size() != 2) return std::nullopt;
    std::array<std::uint64_t, 2> out{};
    for (std::size_t i = 0; i < 2; ++i) {
        auto v = support::json::as_f64((*it)[i]);
        // One entry that is not a number discards the whole crop, so a track never gets only one
        // of its two sides replaced.
        if (!v) return std::nullopt;
        out[i] = support::saturating_cast<std::uint64_t>(*v);
    }
    return out;
}

support::Expected<VideoMetadata, CoreError> read_mp4(ReadSeek& stream, std::uint64_t size,
                                                     std::span<const std::uint8_t> tail,
                                                     const VideoLoadServices& services) {
    std::optional<std::array<std::uint64_t, 2>> crop;
    // Views the raw bytes with an explicit length, so zero bytes in the tail do not cut the search
    // short.
    const std::string_view tail_text(reinterpret_cast<const char*>(tail.data()), tail.size());
    if (tail_text.find(kBlackmagicMarker) != std::string_view::npos) {
        // A failed metadata read is not an error: crop stays empty and the track's own size
        // stands.
        if (auto metadata = services.braw_read_metadata(stream, size)) crop = crop_size(*metadata);
        // The box reader starts where the probe left the stream.
        if (auto r = stream.seek(SeekFrom::Start, 0); !r) return unexpected(io(std::move(r.error())));
    }
    auto tracks = services.parse_mp4(stream, size);
    if (!tracks) return unexpected(io(std::move(tracks.error())));
    for (const Mp4Track& track : *tracks) {
        if (!track.video) continue;
        // The first video track decides the outcome; if its info cannot be read, the error is
        // returned and later tracks are not tried.
        auto info = services.video_track_info(track);
        if (!info) return unexpected(io(std::move(info.error())));
        if (crop) {
            info->width = (*crop)[0];
            info->height = (*crop)[1];
        }
        return *info;
    }
    // Reached when the file parsed but holds no video track.
    return unexpected(io(IoError(IoErrorKind::Other)));
}

}  // namespace

std::string debug_text(const VideoMetadata& m) {
    return fmt::format("VideoMetadata {{ width: {}, height: {}, fps: {}, duration_s: {}, rotation: {} }}", m.width,
                       m.height, support::debug_real(m.fps), support::debug_real(m.duration_s), m.rotation);
}

// Compares bare endings without a dot and ignores ASCII case, so both "A.MP4" and "clip360" pass.
bool is_video_file_name(std::string_view name) {
    const std::string lower = support::ascii::lower(name);
    for (std::string_view ending : {"mp4", "mov", "braw", "insv", "360", "mxf"}) {
        if (lower.ends_with(ending)) return true;
    }
    return false;
}

support::Expected<VideoMetadata, CoreError> read_video_metadata_from(ReadSeek& stream, std::uint64_t size,
                                                                     std::string_view name,
                                                                     const VideoLoadServices& services) {
    if (!is_video_file_name(name)) return unexpected(CoreError(CoreError::UnsupportedFormat{std::string(name)}));

    std::array<std::uint8_t, 4> head{};
    if (auto r = stream.read_exact(head); !r) return unexpected(io(std::move(r.error())));
    // Stays all zeros when the file is no larger than kTailBytes. The Blackmagic marker is then
    // not found, and no crop is looked up.
    std::vector<std::uint8_t> tail(detail::kTailBytes, 0);
    if (size > detail::kTailBytes) {
        if (auto r = stream.seek(SeekFrom::Start, static_cast<std::int64_t>(size - detail::kTailBytes)); !r) {
            return unexpected(io(std::move(r.error())));
        }
        if (auto r = stream.read_exact(tail); !r) return unexpected(io(std::move(r.error())));
    }
    // Reading the head and tail moved the stream, while MxfWalk counts its offset from 0 and the
    // box reader starts from the beginning.
    if (auto r = stream.seek(SeekFrom::Start, 0); !r) return unexpected(io(std::move(r.error())));

    // The content decides here, not the name: a file ending in mp4 that starts with the label
    // prefix is read as MXF.
    if (head == kLabelPrefix) {
        auto m = MxfWalk(stream, size, services).run();
        if (!m) return unexpected(io(std::move(m.error())));
        return *m;
    }
    return read_mp4(stream, size, tail, services);
}

support::Expected<VideoMetadata, CoreError> read_video_metadata(std::string_view location,
                                                                const VideoLoadServices& services) {
    const std::string name = filesystem::get_filename(location);
    // Checked before opening, so an unsupported name costs no file access.
    // read_video_metadata_from checks again because it can also be called with a stream directly.
    if (!is_video_file_name(name)) return unexpected(CoreError(CoreError::UnsupportedFormat{name}));
    auto file = filesystem::open_file(location, false, false);
    if (!file) return unexpected(to_core_error(std::move(file.error())));
    return read_video_metadata_from(*file, file->size(), name, services);
}

}  // namespace tarvelon_core
