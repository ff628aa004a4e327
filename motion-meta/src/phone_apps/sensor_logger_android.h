#pragma once
// Sensor Logger on Android: a recording is a folder of CSV files, one per sensor, each
// with a header row naming "time" (nanoseconds) and "x", "y", "z". Any file of the
// folder is the input; the gyroscope, accelerometer and magnetometer files beside it
// are found by their exact names through the file-access hooks and read onto the time
// base of the input's first non-zero time.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/util/text_log.h"
#include "support/expected.h"

#include <string_view>
#include <vector>

namespace motion_meta::phone_apps::sensor_logger_android {

// What the files of one call gather; times in seconds from the clock's origin, which
// with the clock's last time is kept in nanoseconds as read.
struct SensorLoggerAndroidState {
    util::Series gyroscope;
    util::Series accelerometer;
    util::Series magnetometer;
    util::TimeOrigin clock;
};

// Appends the rows of one file to the list its name picks (the first of "Gyroscope",
// "Accelerometer", "Magnetometer" that it contains; none, and the rows only move the
// clock). An "...Uncalibrated" file with a header row first empties its sensor's list.
// A row of another length than the header, text that is not UTF-8 or a stream error
// fails with kind Other.
support::Expected<void, IoError> parse_file(SensorLoggerAndroidState& state, std::string_view name,
                                            filesystem::ReadSeek& stream);

// The input, then the six sensor files of its folder in the listing's order (none when
// the options forbid other files). A calibrated file whose uncalibrated twin is the
// input or listed is passed over, so each list holds one pass through the recording; a
// file that cannot be opened is passed over too. One sample: nine tags, the clock's
// origin as its time and the span to the last row as its duration, in nanoseconds.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::string_view path,
                                                          const InputOptions& options);

}  // namespace motion_meta::phone_apps::sensor_logger_android
