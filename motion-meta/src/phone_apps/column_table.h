#pragma once
// The one read loop of the phone apps' CSV logs: a table names the time column and each
// sensor's three columns, says how a row's time is placed, and which rows count; the
// loop runs every app's rows through it, so the apps differ only in their tables. The
// tags every app publishes from its lists are made here too.

#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/util/csv.h"
#include "motion-meta/src/util/text_log.h"
#include "support/expected.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::phone_apps {

// A sensor's x, y and z columns (names x, x + 1 and x + 2 of the table) and its list.
struct SensorColumns {
    std::size_t x = 0;
    util::Series* list = nullptr;
};

struct ColumnTable {
    std::span<const std::string_view> names;  // names[0] is the time column
    // The columns of a log without a header row, named in their order; empty: the
    // reader's header row names them.
    std::span<const std::string> positions = {};
    // A row's time is clock.relative(read / time_divisor) * time_factor; unit values
    // leave the time as read.
    double time_divisor = 1.0;
    double time_factor = 1.0;
    std::size_t row_width = 0;  // rows of another width are passed over; 0 takes every row
};

// Reads the header row (unless the table names the positions) and every row after it:
// a row's time, 0 when it is missing or no number, moves the clock; a sensor's list
// takes the row when its three fields are numbers. A CSV error fails as the readers'
// CSV errors do (kind Other with its text).
support::Expected<void, IoError> read_rows(util::CsvReader& reader, const ColumnTable& table,
                                           std::span<const SensorColumns> sensors, util::TimeOrigin& clock);

// A sensor as the apps publish it: its list (moved out) and whether its axes are named.
struct SensorTags {
    util::ImuSensor sensor = util::ImuSensor::Gyroscope;
    util::Series* list = nullptr;
    bool axes = true;
};

// Per sensor its data, its unit (rad/s, m/s² or μT, alike in every app) and, when
// named, its axes "XYZ", each stored subject to the options.
GroupedTagMap sensor_tags(std::span<const SensorTags> sensors, const InputOptions& options);

// The result of an app whose log is read whole: one sample of those tags over the clock.
std::vector<SampleInfo> whole_log_result(std::span<const SensorTags> sensors, const util::TimeOrigin& clock,
                                         const InputOptions& options);

}  // namespace motion_meta::phone_apps
