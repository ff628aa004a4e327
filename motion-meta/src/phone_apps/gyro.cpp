/*
 * Reads a four-column CSV log into one series of x, y, z rates: read_rows fills the series and
 * advances the clock, and whole_log_result then turns both into the result.
 */
#include "motion-meta/src/phone_apps/gyro.h"

#include "motion-meta/src/phone_apps/column_table.h"
#include "motion-meta/src/util/text_log.h"

#include <array>
#include <string_view>

namespace motion_meta::phone_apps::gyro {

namespace {

// kRateX heads three adjacent columns, so kNames is 1 + 3 = 4 and kColumns must list its names in
// this order.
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
    const std::array<SensorTags, 1> published = {{{ImuSensor::Gyroscope, &gyro}}};
    return whole_log_result(published, clock, options);
}

}  // namespace motion_meta::phone_apps::gyro
