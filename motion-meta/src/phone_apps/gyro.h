#pragma once
// The Gyro app's CSV log: a header row "Time, Rotation Rate (X), Rotation Rate (Y),
// Rotation Rate (Z)" and one row per reading, the rates in rad/s. Read into one sample.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <vector>

namespace motion_meta::phone_apps::gyro {

// Times in seconds from the first non-zero Time; the sample's time and duration stay in
// seconds. A row of another length than the header, text that is not UTF-8 or a stream
// error fails with kind Other.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options);

}  // namespace motion_meta::phone_apps::gyro
