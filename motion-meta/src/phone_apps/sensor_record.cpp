/*
 * Turns a CSV phone log into accelerometer, gyroscope and magnetometer series by binding each
 * triple of columns to a series, letting read_rows fill the series and the clock, and only then
 * building the result from both in whole_log_result.
 */
#include "motion-meta/src/phone_apps/sensor_record.h"

#include "motion-meta/src/phone_apps/column_table.h"
#include "motion-meta/src/util/text_log.h"

#include <array>
#include <string_view>

namespace motion_meta::phone_apps::sensor_record {

namespace {

// Positions in kColumns: time at 0, the X columns at 1, 4 and 7, and the size 10. Only X is named
// for each sensor, so its Y and Z must follow directly in kColumns.
enum Name : std::size_t { kTime, kAccelX, kGyroX = kAccelX + 3, kMagnX = kGyroX + 3, kNames = kMagnX + 3 };

constexpr std::array<std::string_view, kNames> kColumns = {
    "Milliseconds", "AccelerationX", "AccelerationY",  "AccelerationZ",  "X", "Y", "Z",
    "MagneticFieldX", "MagneticFieldY", "MagneticFieldZ",
};

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options) {
    using namespace util;
    CsvReader reader(stream, text_log_csv());
    TimeOrigin clock;
    Series accel, gyro, magn;
    const std::array<SensorColumns, 3> sensors = {{{kAccelX, &accel}, {kGyroX, &gyro}, {kMagnX, &magn}}};
    if (auto r = read_rows(reader, ColumnTable{.names = kColumns, .time_factor = 0.001}, sensors, clock); !r) {
        return support::unexpected(std::move(r.error()));
    }
    const std::array<SensorTags, 3> published = {{{ImuSensor::Accelerometer, &accel},
                                                   {ImuSensor::Gyroscope, &gyro},
                                                   {ImuSensor::Magnetometer, &magn, false}}};
    return whole_log_result(published, clock, options);
}

}  // namespace motion_meta::phone_apps::sensor_record
