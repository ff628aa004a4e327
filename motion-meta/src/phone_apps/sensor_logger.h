#pragma once
// Sensor Logger's CSV log: a header row naming SamplingTime and the x, y, z columns of
// the accelerometer, gyroscope and magnetometer, one row per sampling instant. Read into
// one sample; values are stored as read, in m/s², rad/s and μT.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <vector>

namespace motion_meta::phone_apps::sensor_logger {

// Times relative to the first non-zero SamplingTime, in the column's unit; the sample's
// time and duration are in that unit too. A row of another length than the header, text
// that is not UTF-8 or a stream error fails with kind Other.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options);

}  // namespace motion_meta::phone_apps::sensor_logger
