#pragma once
// Reading MP4 and QuickTime files that can be hundreds of GiB, nearly all of it one
// media box: the structure is parsed from a head and a tail of the file joined into one
// buffer that is made a well-formed file again. Also the head-and-tail read that format
// detection probes with, and the small helpers the metadata readers share.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/util/isobmff.h"
#include "support/expected.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::util {

// The first n bytes and then the last n bytes of the stream when 2n < size, else its
// bytes from the start, up to 2n. Each half is read until n bytes or the end; nothing
// is reserved beyond what the stream holds. The stream is left at its start.
support::Expected<std::vector<std::uint8_t>, IoError> read_beginning_and_end(filesystem::ReadSeek& stream,
                                                                             std::uint64_t size, std::uint64_t n);

// MiB read from each end of a file of `size` bytes by parse_mp4, before an Insta360
// trailer is added: 15, then 40, 180, 220 and 500 past 5, 30, 60 and 100 GiB.
std::uint64_t head_and_tail_budget_mib(std::uint64_t size);

// The box structure of an MP4/MOV stream of `size` bytes. Up to 10 MiB the whole
// stream is parsed; a larger one from a head and a tail whose length grows with the
// size (and an Insta360 trailer), its media box shrunk to what the buffer holds,
// trailing garbage cut and zero time scales of GoPro tracks patched. When the media box
// is too small for that, the stream itself is parsed through a PatchedReader. The
// stream is left at its start, on success and on failure.
support::Expected<Mp4File, BoxError> parse_mp4(filesystem::ReadSeek& stream, std::uint64_t size);

// The end of the last whole top-level box at or below `total`, walking from the
// stream's current position (the stream is left at its start) or from the start of the
// bytes. A box of size 0, an unusable type or a box past `total` ends the walk.
support::Expected<std::uint64_t, IoError> valid_mp4_length(filesystem::ReadSeek& stream, std::uint64_t total);
support::Expected<std::uint64_t, IoError> valid_mp4_length(std::span<const std::uint8_t> bytes, std::uint64_t total);

// Zero time scales of "GoPro MET" and "GoPro AAC" tracks become 1000 and 48000, in
// place, with a warning for every zero time scale found.
void patch_mdhd_timescale(std::span<std::uint8_t> bytes);

// A stream over another, positioned at its start, that ends at `limit` and passes every
// block it reads through patch_mdhd_timescale. Reads go through a 512 KiB buffer; a
// seek drops it and moves the inner stream, so a parse through it skips what it skips.
class PatchedReader final : public filesystem::ReadSeek {
public:
    static constexpr std::size_t kBufferSize = 512 * 1024;

    PatchedReader(filesystem::ReadSeek& inner, std::uint64_t limit) : inner_(inner), limit_(limit) {}

    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;
    support::Expected<std::uint64_t, IoError> seek(filesystem::SeekFrom whence, std::int64_t offset) override;

private:
    filesystem::ReadSeek& inner_;
    std::uint64_t limit_;
    std::uint64_t pos_ = 0;  // of the next byte handed out
    std::vector<std::uint8_t> buffer_;  // allocated on the first buffered read
    std::size_t buffer_len_ = 0;        // bytes of buffer_ that hold data
    std::size_t buffer_pos_ = 0;        // next of them to hand out
};

struct VideoTrackInfo {
    std::uint64_t width = 0;   // pixels
    std::uint64_t height = 0;  // pixels
    double fps = 0.0;
    double duration_s = 0.0;
    std::int32_t rotation = 0;  // degrees: 0, 90, 180 or 270
    bool operator==(const VideoTrackInfo&) const = default;
};

// Size, rotation, frame rate and duration of a track; fails without a track header.
support::Expected<VideoTrackInfo, IoError> video_track_info(const Track& track);

// The text between the first `marker` (moved by `offset`, which may be negative) and
// the next `end` byte after it, UTF-8 with bad sequences replaced; none when either is
// missing or the start falls outside [0, end].
std::optional<std::string> find_between(std::span<const std::uint8_t> bytes, std::string_view marker, std::uint8_t end,
                                        std::int32_t offset);

}  // namespace motion_meta::util
