#pragma once
// WitMotion text layout Txt3: UTF-8 lines of TAB-separated cells under unit-suffixed
// names ("AccX(g)", "AsX(°/s)", "HX(uT)", "Q0()"). The first line longer than 40 bytes
// that does not start "Start time" is the header; each row is timed by its "time"
// ("%Y-%m-%d %-H:%-M:%-S:%3f", UTC) and skipped when that does not read. Logs nothing.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <vector>

namespace motion_meta::witmotion::txt3 {

// One sample, absolute times in seconds. The file is read whole, at most 256 MiB of it
// reserved ahead from the stream's own size (the same as `size` at the file's start).
// Errors: the stream's, InvalidData "stream did not
// contain valid UTF-8", OutOfMemory.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const InputOptions& options);

}  // namespace motion_meta::witmotion::txt3
