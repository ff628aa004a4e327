/*
 * Turns a flight log in CSV form into one sample holding accelerometer, gyroscope, magnetometer
 * and quaternion series. The first row with at least four cells is taken as the header and fixes
 * where the wanted columns lie; later rows are read through those positions. Each series collects
 * its own complete readings, and after the last row they are moved into tags with their units and
 * axis orientation.
 */
#include "motion-meta/src/dji/csv.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/csv.h"
#include "support/number_text.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace motion_meta::dji::csv {

namespace {

// The X, Y, Z order within each sensor matters: add_vector gets the first column and reaches the
// others by adding 1 and 2. kColumns must stay last, as it sizes the arrays.
enum Column : std::size_t {
    kTime,
    kAccelX, kAccelY, kAccelZ,
    kGyroX, kGyroY, kGyroZ,
    kMagX, kMagY, kMagZ,
    kQuatW, kQuatX, kQuatY, kQuatZ,
    kColumns,
};

// Indexed by Column, so the two lists must change together. A forgotten entry would be an empty
// name and would match blank header cells.
constexpr std::array<std::string_view, kColumns> kNames = {
    "Clock:offsetTime",
    "IMU_ATTI(0):accelX", "IMU_ATTI(0):accelY", "IMU_ATTI(0):accelZ",
    "IMU_ATTI(0):gyroX", "IMU_ATTI(0):gyroY", "IMU_ATTI(0):gyroZ",
    "IMU_ATTI(0):magX", "IMU_ATTI(0):magY", "IMU_ATTI(0):magZ",
    "IMU_ATTI(0):quatW:D", "IMU_ATTI(0):quatX:D", "IMU_ATTI(0):quatY:D", "IMU_ATTI(0):quatZ:D",
};

// The header positions of each wanted name, rightmost first: a row is paired with the
// header up to the shorter of the two, and the rightmost paired column of a name wins.
using Positions = std::array<std::vector<std::size_t>, kColumns>;

// Walking from the right makes each list descend: a name at cells 3 and 7 gives {7, 3}. A name the
// header lacks keeps an empty list, which number turns into nothing.
Positions map_columns(const util::CsvRecord& header) {
    Positions p;
    for (std::size_t i = header.size(); i-- > 0;) {
        for (std::size_t c = 0; c < kColumns; ++c) {
            if (header[i] == kNames[c]) p[c].push_back(i);
        }
    }
    return p;
}

// The first position that lies inside the row is final, whatever its cell holds. With {7, 3}, a
// row of 8 cells reads cell 7 and a row of 5 reads cell 3.
std::optional<double> number(const util::CsvRecord& row, const std::vector<std::size_t>& positions) {
    for (const std::size_t i : positions) {
        if (i < row.size()) return support::parse_decimal(row[i]);
    }
    return std::nullopt;
}

using Series = std::vector<TimeVector3<double>>;

// A reading is added whole or not at all, so a row without magnetometer values still feeds the
// other series, and their lengths may differ.
void add_vector(const util::CsvRecord& row, const Positions& p, Column first, double t, Series& out) {
    const auto x = number(row, p[first]);
    const auto y = number(row, p[first + 1]);
    const auto z = number(row, p[first + 2]);
    if (x && y && z) out.push_back({t, *x, *y, *z});
}

TagDescription series_tag(GroupId group, std::string description, Series values) {
    return TagDescription{group, TagId::Data, std::nullopt, std::move(description),
                          TagValue::ready<TagKind::Vec_TimeVector3_f64>(std::move(values), &format_debug_value<Series>)};
}

TagDescription text_tag(GroupId group, TagId id, std::string description, std::string_view text) {
    return TagDescription{group, id, std::nullopt, std::move(description),
                          TagValue::ready<TagKind::String>(std::string(text), &format_string)};
}

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options) {
    util::CsvReader reader(stream);
    std::optional<Positions> columns;
    Series accel, gyro, magn;
    std::vector<TimeQuaternion> quats;
    // With row times 0, 0, 0.02 and 0.05, the start becomes 0.02 and the duration 0.03.
    double first_time = 0.0;
    double last_time = 0.0;

    for (;;) {
        auto next = reader.next();
        // A reader error discards the rows gathered so far; an empty record is the normal end.
        if (!next) return support::unexpected(util::to_io_error(next.error()));
        if (!*next) break;
        const util::CsvRecord& row = **next;
        if (!columns) {
            // Title and blank lines come before the header.
            if (row.size() >= 4) columns = map_columns(row);
            continue;
        }
        const Positions& p = *columns;
        const double t = number(row, p[kTime]).value_or(0.0);
        // Leading rows at time 0 leave the start open.
        if (first_time == 0.0) first_time = t;
        last_time = t;
        add_vector(row, p, kAccelX, t, accel);
        add_vector(row, p, kGyroX, t, gyro);
        add_vector(row, p, kMagX, t, magn);
        const auto w = number(row, p[kQuatW]);
        const auto x = number(row, p[kQuatX]);
        const auto y = number(row, p[kQuatY]);
        const auto z = number(row, p[kQuatZ]);
        // The fixed factor has length 1, so the turn keeps the quaternion's length: (1, 0, 0, 0)
        // becomes (0.5, -0.5, -0.5, 0.5).
        if (w && x && y && z) {
            // q * (1 - i - j + k) / 2: the controller's axes turned into the camera's.
            const motion_meta::Quaternion<double> r{0.5 * (*w + *x + *y - *z), 0.5 * (-*w + *x + *y + *z),
                                       0.5 * (-*w - *x + *y - *z), 0.5 * (*w - *x + *y + *z)};
            // Quaternion times are in milliseconds, unlike the vector series: a row at 2.5 s gives
            // 2500 here and 2.5 there.
            quats.push_back(TimeQuaternion{t * 1000.0, r});
        }
    }

    GroupedTagMap map;
    insert_tag(map, series_tag(GroupId::Accelerometer, "Accelerometer data", std::move(accel)), options);
    insert_tag(map, series_tag(GroupId::Gyroscope, "Gyroscope data", std::move(gyro)), options);
    insert_tag(map, text_tag(GroupId::Accelerometer, TagId::Unit, "Accelerometer unit", "g"), options);
    insert_tag(map, text_tag(GroupId::Gyroscope, TagId::Unit, "Gyroscope unit", "deg/s"), options);
    insert_tag(map, text_tag(GroupId::Gyroscope, TagId::Orientation, "IMU orientation", "zyx"), options);
    insert_tag(map, text_tag(GroupId::Accelerometer, TagId::Orientation, "IMU orientation", "zyx"), options);
    insert_tag(map, series_tag(GroupId::Magnetometer, "Magnetometer data", std::move(magn)), options);
    // The escapes are the UTF-8 bytes of the Greek mu; T is no hex digit, so the second escape
    // ends before it.
    insert_tag(map, text_tag(GroupId::Magnetometer, TagId::Unit, "Magnetometer unit", "\xCE\xBCT"), options);
    insert_tag(map,
               TagDescription{GroupId::Quaternion, TagId::Data, std::nullopt, "Quaternion data",
                              TagValue::ready<TagKind::Vec_TimeQuaternion_f64>(std::move(quats),
                                                                               &format_time_quaternions)},
               options);

    std::vector<SampleInfo> out(1);
    out[0].tag_map = std::move(map);
    // In the log's own unit, seconds, as the log's times are.
    out[0].timestamp_ms = first_time;
    // A log without data rows still yields one sample, with start and duration 0.
    out[0].duration_ms = last_time - first_time;
    return out;
}

}  // namespace motion_meta::dji::csv
