#pragma once
// Freefly cameras' frame-metadata track in MOV and MP4 files: every sample a block of
// GPMF items (frame and IMU timestamps, calibration scales, batches of raw readings),
// turned into gyroscope (rad/s) and accelerometer (m/s²) series per sample, with a
// frame rate measured from the frame timestamps in front. Runs on the caller's thread
// and logs nothing.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/freefly/freefly_record.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace motion_meta::freefly {

// The maker's reversed domain and ".frame-metadata": the identifier under which the
// cameras register the track.
inline constexpr std::string_view kFrameMetadataKey = "com.freeflysystems.frame-metadata";

// A reader (both fields empty) when the key occurs anywhere in the probe; the path is
// not used.
std::optional<FreeflyReader> detect(std::span<const std::uint8_t> probe, std::string_view path);

// One sample per decoded metadata sample of the file's first timed-metadata track with a
// time scale and a sample table, and the frame-rate sample first when a video track was
// found before it and the rate is finite. Errors: the box structure unreadable, a time
// that does not convert (time scale 0, overflow), a sample past the end of the file or
// a failed read. The cancel flag, read before each sample, ends the walk with a result;
// with the first-sample-only option the reader raises it after the first sample.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          InputOptions options);

}  // namespace motion_meta::freefly
