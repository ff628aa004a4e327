#include "motion-meta/src/phone_apps/gyro.h"

#include "motion-meta/src/phone_apps/column_table.h"
#include "motion-meta/src/util/text_log.h"

#include <array>
#include <string_view>

namespace motion_meta::phone_apps::gyro {

namespace {

enum Name : std::size_t { kTime, kRateX, kNames = kRateX + 3 };

constexpr std::array<std::string_view, kNames> kColumns = {
    "Time", "Rotation Rate (X)", "Rotation Rate (Y)", "Rotation Rate (Z)"};

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options) {
    using namespace util;
    CsvReader reader(stream, text_log_csv());
    TimeOrigin clock;
    Series gyro;
    const std::array<SensorColumns, 1> sensors = {{{kRateX, &gyro}}};
    if (auto r = read_rows(reader, ColumnTable{kColumns}, sensors, clock); !r) {
        return support::unexpected(std::move(r.error()));
    }
    GroupedTagMap tags;
    insert_tag(tags, imu_data_tag(ImuSensor::Gyroscope, std::move(gyro)), options);
    insert_tag(tags, imu_unit_tag(ImuSensor::Gyroscope, kUnitRadPerSecond), options);
    insert_tag(tags, imu_orientation_tag(ImuSensor::Gyroscope, "XYZ"), options);
    std::vector<SampleInfo> out;
    out.push_back(whole_log_sample(std::move(tags), clock));
    return out;
}

}  // namespace motion_meta::phone_apps::gyro
