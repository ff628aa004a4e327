#pragma once
// DJI flight-log CSV exports: one row per time step, columns named after the flight
// controller's signals. The whole log becomes one sample with the accelerometer,
// gyroscope and magnetometer series, their units and axis order, and the attitude.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <vector>

namespace motion_meta::dji::csv {

// The first row of at least 4 fields names the columns (the rightmost of equal names
// counts); values are stored as read, IMU times in the log's seconds and quaternion
// times in milliseconds. The sample's time and duration stay in seconds. Fails with
// the stream's error or on a row that is not UTF-8 (kind Other).
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options);

}  // namespace motion_meta::dji::csv
