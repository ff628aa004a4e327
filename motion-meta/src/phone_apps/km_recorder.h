#pragma once
// KM Recorder's motion log: a header row naming Time, Xg, Yg, Zg, Pitch, Roll and Yaw,
// columns separated by blanks or commas, one row per sample. The log is read whole and
// runs of white space are squeezed before the rows are split.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <span>
#include <vector>

namespace motion_meta::phone_apps::km_recorder {

// True when each of the seven column names occurs in the probe's first min(200, n - 1)
// bytes, in any order.
bool detect(std::span<const std::uint8_t> probe);

// The log up to `size` bytes as one sample: rows of any length, times relative to the
// first non-zero Time in the column's unit. A stream ending before `size` fails with
// its error (UnexpectedEof when it just ends), a buffer that cannot be had with
// OutOfMemory, and text that is not UTF-8 with kind Other.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const InputOptions& options);

}  // namespace motion_meta::phone_apps::km_recorder
