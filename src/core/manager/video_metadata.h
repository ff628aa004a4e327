#pragma once
// A video's picture size, frame rate, duration and rotation, read from the container's
// own headers (MP4/QuickTime boxes or MXF header metadata) before and without its motion
// data. Opens the file only for reading and changes no manager state.

#include "motion-meta/src/filesystem/stream.h"
#include "src/core/error/core_error.h"
#include "support/expected.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelon_core {

struct VideoLoadServices;  // loading.h
const VideoLoadServices& default_video_load_services();

struct VideoMetadata {
    std::uint64_t width = 0;   // pixels
    std::uint64_t height = 0;  // pixels
    double fps = 0.0;
    double duration_s = 0.0;
    std::int32_t rotation = 0;  // degrees as the container states it: 0, 90, 180 or 270

    bool operator==(const VideoMetadata&) const = default;
};

// "VideoMetadata { width: 1920, height: 1080, fps: 25.0, duration_s: 10.0, rotation: 0 }"
std::string debug_text(const VideoMetadata& metadata);

// Whether the name (as get_filename gives it) ends, in any letter case, with one of the
// video endings read here; no dot is needed.
bool is_video_file_name(std::string_view name);

// The metadata of the video at a URL or path: UnsupportedFormat (with the file name)
// for another name ending, FilesystemError when it cannot be opened, IOError for a read,
// seek or container failure.
support::Expected<VideoMetadata, CoreError> read_video_metadata(
    std::string_view location, const VideoLoadServices& services = default_video_load_services());

// The same over an open stream of `size` bytes named `name`; the route (MXF or
// MP4/QuickTime) is chosen by the first bytes alone.
support::Expected<VideoMetadata, CoreError> read_video_metadata_from(motion_meta::filesystem::ReadSeek& stream,
                                                                     std::uint64_t size, std::string_view name,
                                                                     const VideoLoadServices& services);

namespace detail {
// Bytes read from the end of a file to look for the Blackmagic marker.
inline constexpr std::size_t kTailBytes = 16384;
// The MXF walk's read buffer.
inline constexpr std::size_t kMxfReadBuffer = std::size_t{128} << 10;
// A header set the walk reads whole is a few kilobytes; one claiming more than this is
// skipped like an unknown packet rather than allocated.
inline constexpr std::uint64_t kMaxMxfSetBytes = std::uint64_t{16} << 20;
}  // namespace detail

}  // namespace tarvelon_core
