#pragma once
// Sensor Record's CSV log: a header row with Milliseconds and the X, Y, Z rotation
// rates, optionally acceleration and magnetic field columns, one reading per row. Read
// into one sample; values are stored as read, in rad/s, m/s² and μT.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <vector>

namespace motion_meta::phone_apps::sensor_record {

// Times in seconds from the first non-zero Milliseconds value; the sample's time and
// duration stay in the log's milliseconds. A row of another length than the header, text
// that is not UTF-8 or a stream error fails with kind Other.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options);

}  // namespace motion_meta::phone_apps::sensor_record
