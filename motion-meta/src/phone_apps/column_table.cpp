/*
 * Turns rows of a phone app's CSV log into per-sensor lists, then into tags. read_rows appends to
 * the caller's lists and moves the caller's clock; sensor_tags then empties those lists into a tag
 * map, and whole_log_result wraps that map and the clock into one sample. The reading must
 * therefore come first, and the tags can be made only once from the same lists.
 */
#include "motion-meta/src/phone_apps/column_table.h"

namespace motion_meta::phone_apps {

support::Expected<void, IoError> read_rows(util::CsvReader& reader, const ColumnTable& table,
                                           std::span<const SensorColumns> sensors, util::TimeOrigin& clock) {
    using namespace util;
    // When positions are given, header() is not called and the first row counts as data.
    std::span<const std::string> header = table.positions;
    if (header.empty()) {
        auto read = reader.header();
        if (!read) return support::unexpected(csv_io_error(read.error()));
        header = *read;
    }
    const Columns columns(header, table.names);
    constexpr std::size_t kTime = 0;
    for (;;) {
        auto next = reader.next();
        if (!next) return support::unexpected(csv_io_error(next.error()));
        if (!*next) break;
        const CsvRecord& row = **next;
        // Stands before the clock is used, so a row of the wrong width does not move it.
        if (table.row_width != 0 && row.size() != table.row_width) continue;
        // The divisor acts before the clock and the factor after it: with a divisor of 1000, a
        // field of 2500 reaches the clock as 2.5.
        const double t =
            clock.relative(columns.number(row, kTime).value_or(0.0) / table.time_divisor) * table.time_factor;
        for (const SensorColumns& s : sensors) {
            // Each sensor is judged alone, so a row may fill one list and not another, and the
            // lists can differ in length.
            if (auto v = columns.vector(row, s.x, t)) s.list->push_back(*v);
        }
    }
    return {};
}

namespace {

std::string_view unit_of(util::ImuSensor sensor) {
    switch (sensor) {
    case util::ImuSensor::Gyroscope: return util::kUnitRadPerSecond;
    case util::ImuSensor::Accelerometer: return util::kUnitMetresPerSecond2;
    case util::ImuSensor::Magnetometer: return util::kUnitMicroTesla;
    }
    return {};
}

}  // namespace

GroupedTagMap sensor_tags(std::span<const SensorTags> sensors, const InputOptions& options) {
    using namespace util;
    GroupedTagMap tags;
    for (const SensorTags& s : sensors) {
        insert_tag(tags, imu_data_tag(s.sensor, std::move(*s.list)), options);
        insert_tag(tags, imu_unit_tag(s.sensor, unit_of(s.sensor)), options);
        if (s.axes) insert_tag(tags, imu_orientation_tag(s.sensor, "XYZ"), options);
    }
    return tags;
}

std::vector<SampleInfo> whole_log_result(std::span<const SensorTags> sensors, const util::TimeOrigin& clock,
                                         const InputOptions& options) {
    std::vector<SampleInfo> out;
    out.push_back(util::whole_log_sample(sensor_tags(sensors, options), clock));
    return out;
}

}  // namespace motion_meta::phone_apps
