#pragma once
// Parsing a motion file (a video with embedded motion metadata, or a log) into the
// record the gyro track installs: the file is opened through the file-access layer, the
// format detection reads it, and the reader's tag maps are walked for the camera's own
// orientations, lens and sensor data, timing and extra metadata; Sony and Insta360 files
// get their per-frame steps. Logs under "tarvelon_core::gyro_source".
//
// Successful parses are kept in a process-wide cache keyed by the arguments (not by the
// file's state: an equal request is answered from it after the file changed or
// vanished). The cache is never evicted; its lock is held only for a lookup or an
// insertion, never while a file is read. Any thread may parse; parses run in parallel.

#include "motion-meta/src/motion_input.h"
#include "src/core/error/core_error.h"
#include "src/core/gyro_source/file_load_options.h"
#include "src/core/gyro_source/gyro_file_data.h"
#include "support/expected.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelon_core::gyro_source {

// The record of the file at `url`, from the cache when an equal request came before.
// FilesystemError when the file cannot be opened, IOError when its format is not
// recognised; anything else wrong inside only leaves fields at their defaults. A parse
// whose cancel flag is set when it ends is returned but not cached.
support::Expected<GyroFileData, CoreError> parse_motion_file(std::string_view url, const FileLoadOptions& options,
                                                             std::uint64_t width, std::uint64_t height, double fps,
                                                             motion_meta::ProgressCallback progress,
                                                             motion_meta::CancelFlag cancel);

// The part of the parse after detection, on a detected input (also for tests that
// build their tag maps by hand). Never fails.
GyroFileData motion_file_data(motion_meta::MotionInput input, const FileLoadOptions& options, std::uint64_t width,
                              std::uint64_t height, double fps);

namespace detail {
// The first pass over the samples' tag maps and the pairing of what it collected with
// the quaternion keys, on their own so that benchmarks can weigh them against the rest
// of the parse. `camera_type` is the input's.
void read_tag_maps(GyroFileData& data, const motion_meta::MotionInput& input, const std::string& camera_type,
                   std::uint64_t width, std::uint64_t height);
}  // namespace detail

}  // namespace tarvelon_core::gyro_source
