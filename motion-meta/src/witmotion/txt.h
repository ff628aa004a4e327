#pragma once
// WitMotion text layout Txt: a TAB-separated table (RFC 4180 quotes, any row length, a
// byte-order mark skipped), read as a stream of records. The first record with four or
// more fields names the columns; each later row is timed by its "ChipTime"
// ("%Y-%m-%d %H:%M:%S%.3f", UTC; empty: 5 ms after the row before) and adds to each of
// the five lists whose columns all read. A row without a readable ChipTime is passed
// over. Logs nothing.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <vector>

namespace motion_meta::witmotion::txt {

// One sample, absolute times in seconds. Errors: the stream's, as kind Other.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options);

}  // namespace motion_meta::witmotion::txt
