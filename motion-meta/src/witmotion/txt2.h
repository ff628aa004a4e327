#pragma once
// WitMotion text layout Txt2: UTF-8 lines whose columns are runs of white space apart.
// Lines before the header shorter than 41 bytes or starting "Start time" are passed
// over; each row is timed by its "Date" and "Time" joined by a space
// ("%Y-%m-%d %H:%M:%S%.3f", UTC) and skipped when that does not read. Logs nothing.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <vector>

namespace motion_meta::witmotion::txt2 {

// One sample, absolute times in seconds. The file is read whole, at most 256 MiB of it
// reserved ahead from the stream's own size (the same as `size` at the file's start).
// Errors: the stream's, InvalidData "stream did not
// contain valid UTF-8", OutOfMemory.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const InputOptions& options);

}  // namespace motion_meta::witmotion::txt2
