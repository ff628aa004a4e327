#include "motion-meta/src/phone_apps/sensor_record.h"

#include "motion-meta/src/util/text_log.h"

#include <array>
#include <string_view>

namespace motion_meta::phone_apps::sensor_record {

namespace {

enum Name : std::size_t { kTime, kAccelX, kGyroX = kAccelX + 3, kMagnX = kGyroX + 3, kNames = kMagnX + 3 };

constexpr std::array<std::string_view, kNames> kColumns = {
    "Milliseconds", "AccelerationX", "AccelerationY",  "AccelerationZ",  "X", "Y", "Z",
    "MagneticFieldX", "MagneticFieldY", "MagneticFieldZ",
};

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options) {
    using namespace util;
    CsvReader reader(stream, text_log_csv());
    auto header = reader.header();
    if (!header) return support::unexpected(csv_io_error(header.error()));
    const Columns columns(*header, kColumns);
    TimeOrigin clock;
    Series accel, gyro, magn;
    for (;;) {
        auto next = reader.next();
        if (!next) return support::unexpected(csv_io_error(next.error()));
        if (!*next) break;
        const CsvRecord& row = **next;
        const double t = clock.relative(columns.number(row, kTime).value_or(0.0)) * 0.001;
        if (auto v = columns.vector(row, kAccelX, t)) accel.push_back(*v);
        if (auto v = columns.vector(row, kGyroX, t)) gyro.push_back(*v);
        if (auto v = columns.vector(row, kMagnX, t)) magn.push_back(*v);
    }
    GroupedTagMap tags;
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

}  // namespace motion_meta::phone_apps::sensor_record
