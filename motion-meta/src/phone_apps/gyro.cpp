#include "motion-meta/src/phone_apps/gyro.h"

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
    auto header = reader.header();
    if (!header) return support::unexpected(csv_io_error(header.error()));
    const Columns columns(*header, kColumns);
    TimeOrigin clock;
    Series gyro;
    for (;;) {
        auto next = reader.next();
        if (!next) return support::unexpected(csv_io_error(next.error()));
        if (!*next) break;
        const CsvRecord& row = **next;
        const double t = clock.relative(columns.number(row, kTime).value_or(0.0));
        if (auto v = columns.vector(row, kRateX, t)) gyro.push_back(*v);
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
