#pragma once
// ESP32-based gyro logger files: the magic "EspLog0", then typed records (decoder
// settings, compressed gyroscope blocks, raw accelerometer samples, span durations,
// time gaps, the axis orientation) walked once from front to back into one sample of
// gyroscope data in deg/s and accelerometer data in g. Runs on the caller's thread;
// warnings and one error go to motion_meta::esplog.

#include "motion-meta/src/esplog/esplog_record.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <vector>

namespace motion_meta::esplog {

inline constexpr std::string_view kTarget = "motion_meta::esplog";

// Gyroscope samples decoded per parse, pending and emitted together: about nine hours at
// 1 kHz. A block costs far less than a byte per sample, so without it a few KB of file
// could claim gigabytes.
inline constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 25;

// Exactly one sample. Fails with the stream's error when the magic cannot be read, and
// with "Could not decode any samples in this log file" when no gyroscope sample was
// emitted. A damaged record ends the walk (logged as a warning, a bad block silently)
// and keeps what was emitted; the cancel flag, read once per record, does the same.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          InputOptions options);

// The same with another sample cap (tests).
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          InputOptions options, std::uint64_t max_samples);

}  // namespace motion_meta::esplog
