/*
 * Turns the rows of a delimited text log into tags that normalized_imu can read. A Columns built
 * from the header finds fields by name and parses them into timed vectors; the tag builders wrap
 * the collected series with its unit, scale and orientation under the sensor's group.
 * whole_log_sample then puts the finished tag map into a single sample spanning the log.
 */
#include "motion-meta/src/util/text_log.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "support/number_text.h"

#include <utility>

namespace motion_meta::util {

namespace {

GroupId group_of(ImuSensor s) {
    switch (s) {
    case ImuSensor::Gyroscope: return GroupId::Gyroscope;
    case ImuSensor::Accelerometer: return GroupId::Accelerometer;
    case ImuSensor::Magnetometer: return GroupId::Magnetometer;
    }
    return GroupId::Gyroscope;  // unreachable
}

std::string name_of(ImuSensor s) {
    switch (s) {
    case ImuSensor::Gyroscope: return "Gyroscope";
    case ImuSensor::Accelerometer: return "Accelerometer";
    case ImuSensor::Magnetometer: return "Magnetometer";
    }
    return "";  // unreachable
}

}  // namespace

CsvOptions text_log_csv(char delimiter, CsvFieldCount count, bool header) {
    CsvOptions o;
    o.delimiter = delimiter;
    o.trim = true;
    o.header = header;
    o.field_count = count;
    o.invalid_utf8 = CsvInvalidUtf8::Error;
    o.unicode_white_space = true;
    return o;
}

IoError csv_io_error(const CsvError& e) { return IoError(IoErrorKind::Other, e.text()); }

std::optional<double> number(std::string_view field) noexcept { return support::parse_decimal(field); }

Columns::Columns(std::span<const std::string> header, std::span<const std::string_view> names)
    : positions_(names.size()) {
    // Walking backwards puts the last of several equally named columns first. With header "t,x,x"
    // and name "x" the positions are 2, 1.
    for (std::size_t i = header.size(); i-- > 0;) {
        for (std::size_t n = 0; n < names.size(); ++n) {
            if (header[i] == names[n]) positions_[n].push_back(i);
        }
    }
}

// A row too short for the last duplicate falls back to an earlier one, but a present empty field
// is returned as it is. The index must be below the number of names given to the constructor.
std::optional<std::string_view> Columns::field(const CsvRecord& row, std::size_t name) const noexcept {
    for (const std::size_t i : positions_[name]) {
        if (i < row.size()) return row[i];
    }
    return std::nullopt;
}

std::optional<double> Columns::number(const CsvRecord& row, std::size_t name) const noexcept {
    const auto f = field(row, name);
    if (!f) return std::nullopt;
    // Qualified because the member of the same name hides the free function.
    return util::number(*f);
}

// The x, y and z names must be adjacent in the constructor's list, starting at first. One missing
// or unparsable component drops the whole vector.
std::optional<TimeVector3<double>> Columns::vector(const CsvRecord& row, std::size_t first, double t) const noexcept {
    const auto x = number(row, first);
    if (!x) return std::nullopt;
    const auto y = number(row, first + 1);
    if (!y) return std::nullopt;
    const auto z = number(row, first + 2);
    if (!z) return std::nullopt;
    return TimeVector3<double>{t, *x, *y, *z};
}

// normalized_imu multiplies each vector's t by 1000 to get milliseconds, so t has to be in
// seconds.
TagDescription imu_data_tag(ImuSensor sensor, Series values) {
    return TagDescription{group_of(sensor), TagId::Data, std::nullopt, name_of(sensor) + " data",
                          TagValue::ready<TagKind::Vec_TimeVector3_f64>(std::move(values), &format_debug_value<Series>)};
}

TagDescription imu_unit_tag(ImuSensor sensor, std::string_view unit) {
    return text_tag(group_of(sensor), TagId::Unit, name_of(sensor) + " unit", std::string(unit));
}

// normalized_imu divides by this value, so 2 halves each component, and 0 drops the vectors.
TagDescription imu_scale_tag(ImuSensor sensor, double scale) {
    return TagDescription{group_of(sensor), TagId::Scale, std::nullopt, name_of(sensor) + " scale",
                          TagValue::ready<TagKind::f64>(scale, &format_debug_value<double>)};
}

TagDescription imu_orientation_tag(ImuSensor sensor, std::string_view orientation) {
    return text_tag(group_of(sensor), TagId::Orientation, "IMU orientation", std::string(orientation));
}

TagDescription text_tag(GroupId group, TagId id, std::string description, std::string text) {
    return TagDescription{std::move(group), std::move(id), std::nullopt, std::move(description),
                          TagValue::ready<TagKind::String>(std::move(text), &format_string)};
}

// Origin 100 and last 350 give a start of 100 and a duration of 250.
SampleInfo whole_log_sample(GroupedTagMap tags, const TimeOrigin& clock) {
    SampleInfo s;
    s.tag_map = std::move(tags);
    s.timestamp_ms = clock.origin;
    s.duration_ms = clock.last - clock.origin;
    return s;
}

}  // namespace motion_meta::util
