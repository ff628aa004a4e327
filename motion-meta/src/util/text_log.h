#pragma once
// What every text-log reader shares on top of the CSV reader: its settings, columns
// found by header name once per file, numbers of fields, the time origin of the logs
// whose first non-zero time starts the clock, and the tags of the IMU groups with their
// descriptions and unit texts. Readers split, trim and convert nothing on their own.

#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tags_impl/value_records.h"
#include "motion-meta/src/util/csv.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::util {

// Unit texts of the IMU groups' Unit tags.
inline constexpr std::string_view kUnitDegPerSecond = "deg/s";
inline constexpr std::string_view kUnitRadPerSecond = "rad/s";
inline constexpr std::string_view kUnitG = "g";
inline constexpr std::string_view kUnitMetresPerSecond2 = "m/s\xC2\xB2";
inline constexpr std::string_view kUnitMicroTesla = "\xCE\xBC" "T";

// The text logs' CSV settings: Unicode white space trimmed from every field, records
// that are not UTF-8 an error, and a header row with a fixed field count unless asked
// otherwise.
CsvOptions text_log_csv(char delimiter = ',', CsvFieldCount count = CsvFieldCount::Fixed, bool header = true);

// A CSV reader's error as a reader's I/O error: kind Other with the error's text.
IoError csv_io_error(const CsvError& e);

// A number is the whole field as support::parse_decimal reads it; the field is trimmed
// by the CSV reader already.
std::optional<double> number(std::string_view field) noexcept;

// The columns of a list of names, resolved once per file: header names compared whole
// and case-sensitive; the rightmost column of a name wins. In a row shorter than the
// header a name reads its rightmost column inside the row.
class Columns {
public:
    Columns(std::span<const std::string> header, std::span<const std::string_view> names);

    bool has(std::size_t name) const noexcept { return !positions_[name].empty(); }
    std::optional<std::string_view> field(const CsvRecord& row, std::size_t name) const noexcept;
    // The field as a number; none when the column is missing or the field is no number.
    std::optional<double> number(const CsvRecord& row, std::size_t name) const noexcept;
    // Names first, first + 1 and first + 2 as {t, x, y, z} when all three are numbers.
    std::optional<TimeVector3<double>> vector(const CsvRecord& row, std::size_t first, double t) const noexcept;

private:
    std::vector<std::vector<std::size_t>> positions_;  // per name, rightmost first
};

// The clock of logs that start it at their first non-zero time (-0.0 counts as zero):
// every row's time moves `last`, and rows are placed relative to the origin.
struct TimeOrigin {
    double origin = 0.0;
    double last = 0.0;

    // The row's time relative to the origin, fixing the origin first when still zero.
    double relative(double time) noexcept {
        if (origin == 0.0) origin = time;
        last = time;
        return time - origin;
    }
};

enum class ImuSensor { Gyroscope, Accelerometer, Magnetometer };

using Series = std::vector<TimeVector3<double>>;

// "Gyroscope data", "Accelerometer unit", "Magnetometer scale", "IMU orientation":
// ready values without raw bytes or native ids.
TagDescription imu_data_tag(ImuSensor sensor, Series values);
TagDescription imu_unit_tag(ImuSensor sensor, std::string_view unit);
TagDescription imu_scale_tag(ImuSensor sensor, double scale);
TagDescription imu_orientation_tag(ImuSensor sensor, std::string_view orientation);
TagDescription text_tag(GroupId group, TagId id, std::string description, std::string text);

// The one sample of a whole-log reader: the tags, with the log's start and length in the
// unit of its time column.
SampleInfo whole_log_sample(GroupedTagMap tags, const TimeOrigin& clock);

}  // namespace motion_meta::util
