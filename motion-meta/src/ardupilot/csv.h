#pragma once
// ArduPilot text logs: one message a line, its fields separated by commas, read as bytes.
// Only VSTB, IMU, GYR and ACC rows are read, at the fixed columns of ArduPilot's layouts;
// the FMT rows are not consulted.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <vector>

namespace motion_meta::ardupilot::csv {

// The one sample of the log's gyroscope and accelerometer rows, in row order. Errors:
// InvalidData without a message for a field that a used row needs and that is no number;
// the CSV reader's error as kind Other.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options);

}  // namespace motion_meta::ardupilot::csv
