#pragma once
// WitMotion text layout Txt4: TAB-separated cells under long names ("Chip Time()",
// "Acceleration X(g)", "Angular velocity X(°/s)", "Quaternions 0()"). The recording
// software writes the degree sign in GBK (A1 E3, A1 E6) and "uT" as "?t"; those are
// mended in place before the bytes are checked as UTF-8. The first line longer than 40
// bytes is the header; each row is timed by its "Chip Time()" ("%Y-%m-%d
// %-H:%-M:%-S:%3f", UTC) and skipped when that does not read. Logs nothing.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <string>
#include <vector>

namespace motion_meta::witmotion::txt4 {

// One sample, absolute times in seconds. The file is read whole (`size` presizes the
// buffer, at most 256 MiB of it). Errors: the stream's, OutOfMemory, and InvalidData
// naming where the bytes stop being UTF-8 after the repair.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const InputOptions& options);

// The GBK degree signs to U+00B0 and "?t" to "uT", in place; the length is kept.
void repair(std::string& bytes) noexcept;

}  // namespace motion_meta::witmotion::txt4
