#pragma once
// OpenCamera Sensors: a video VID_<n>.mp4 with one headerless CSV file per sensor,
// <base>gyro.csv, <base>accel.csv and <base>magnetic.csv, in a sub-folder <n> of the
// video's folder or beside it; each row is x, y, z and a time in nanoseconds. Files are
// reached only through the file-access hooks.

#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::phone_apps::opencamera_sensors {

// The recording's sensor files, as the folder listing gives their paths, for a sensor
// file (or its "_imu_timestamps.csv") or for the video. A sensor file is one whose first
// 200 bytes are all digits, blanks, line ends, ',', '-', '.', 'e' or 'E'; anything else,
// a shorter file, a name that fits no rule (compared case-sensitively) or missing
// siblings give an empty or shorter list. Never fails.
std::vector<std::string> find_files(std::string_view path);

// The files find_files gives (with `no_other_files`, only the input when it is a sensor
// file that passes the same test), read in its order into one sample of nine tags, every t
// in seconds from the first non-zero time read; the sample's time is that reference and
// its duration the last four-field row's t. Rows not four fields wide are passed over.
// A file that does not open fails with its error; a row of another length than the
// file's first, text that is not UTF-8 or a stream error with kind Other.
support::Expected<std::vector<SampleInfo>, IoError> parse(std::string_view path, const InputOptions& options);

}  // namespace motion_meta::phone_apps::opencamera_sensors
