#pragma once
// The CSV export of a Blackbox log: rows of two cells (a header name and its value),
// a row of field names beginning with the cell "loopIteration", then one row per main
// frame with the time in microseconds in its second cell. The whole export is one
// sample.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <vector>

namespace motion_meta::blackbox {

// Exactly one sample. A two-cell row anywhere is a header entry (a later one replaces
// the value of an earlier one of the same name, which keeps its place); a second names
// row drops what the first collected. A data row with fewer than two cells, or whose
// time is no decimal integer, is passed over; a value cell that is no number is NaN.
// The cancel flag, read before each row, ends the rows without an error. Errors: the
// CSV reader's (a row that is not UTF-8 among them) as kind Other; kind InvalidInput
// when no names row was seen.
support::Expected<std::vector<SampleInfo>, IoError> parse_csv(filesystem::ReadSeek& stream, const CancelFlag& cancel,
                                                              const InputOptions& options);

}  // namespace motion_meta::blackbox
