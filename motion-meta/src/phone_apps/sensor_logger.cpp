/*
 * Reads a CSV log of three sensors in one pass and builds the sample's tags itself. read_rows
 * fills the three series through pointers and advances the clock; the series are then moved into
 * the tag map, and the clock gives the sample its time and duration.
 */
#include "motion-meta/src/phone_apps/sensor_logger.h"

#include "motion-meta/src/phone_apps/column_table.h"
#include "motion-meta/src/util/text_log.h"

#include <array>
#include <string_view>

namespace motion_meta::phone_apps::sensor_logger {

namespace {

// Each sensor takes three adjacent columns, which gives kGyroX = 4, kMagnX = 7 and kNames = 10.
enum Name : std::size_t { kTime, kAccelX, kGyroX = kAccelX + 3, kMagnX = kGyroX + 3, kNames = kMagnX + 3 };

constexpr std::array<std::string_view, kNames> kColumns = {
    "SamplingTime",   "AccelerationX",  "AccelerationY",  "AccelerationZ", "GyroX", "GyroY", "GyroZ",
    "MagneticFieldX", "MagneticFieldY", "MagneticFieldZ",
};

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options) {
    using namespace util;
    CsvReader reader(stream, text_log_csv());
    TimeOrigin clock;
    Series accel, gyro, magn;
    const std::array<SensorColumns, 3> sensors = {{{kAccelX, &accel}, {kGyroX, &gyro}, {kMagnX, &magn}}};
    if (auto r = read_rows(reader, ColumnTable{kColumns}, sensors, clock); !r) {
        return support::unexpected(std::move(r.error()));
    }
    GroupedTagMap tags;
    // Moving empties the local series into the tags, so this must come after read_rows, and the
    // pointers in `sensors` are of no use from here on.
    insert_tag(tags, imu_data_tag(ImuSensor::Accelerometer, std::move(accel)), options);
    insert_tag(tags, imu_unit_tag(ImuSensor::Accelerometer, kUnitMetresPerSecond2), options);
    insert_tag(tags, imu_data_tag(ImuSensor::Gyroscope, std::move(gyro)), options);
    insert_tag(tags, imu_unit_tag(ImuSensor::Gyroscope, kUnitRadPerSecond), options);
    insert_tag(tags, imu_orientation_tag(ImuSensor::Accelerometer, "XYZ"), options);
    insert_tag(tags, imu_orientation_tag(ImuSensor::Gyroscope, "XYZ"), options);
    insert_tag(tags, imu_data_tag(ImuSensor::Magnetometer, std::move(magn)), options);
    insert_tag(tags, imu_unit_tag(ImuSensor::Magnetometer, kUnitMicroTesla), options);
    std::vector<SampleInfo> out;
    out.push_back(whole_log_sample(std::move(tags), clock));
    return out;
}

}  // namespace motion_meta::phone_apps::sensor_logger
