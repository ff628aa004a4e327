/*
 * Turns comma-separated log rows into one gyroscope and one accelerometer series and hands both to
 * log_sample. parse pulls records one at a time, picks the row kind from field 0 through kRows,
 * scales field 1 to seconds and lets vector_at read three neighbouring columns per sensor. Rows of
 * different kinds that feed the same sensor share one series, whereas the binary reader settles on
 * one source per sensor.
 */
#include "motion-meta/src/ardupilot/csv.h"

#include "motion-meta/src/ardupilot/sample_pvt.h"
#include "motion-meta/src/util/csv.h"
#include "motion-meta/src/util/text_log.h"
#include "support/log.h"

#include <array>
#include <optional>
#include <string_view>

namespace motion_meta::ardupilot::csv {

namespace {

// Where a message keeps its columns: field 1 is TimeUS in all four.
struct Row {
    std::string_view name;
    // Counts the name in field 0, so it is one more than the last column read: IMU takes its
    // accelerometer from fields 6, 7 and 8 and needs 9. This keeps the unchecked r[first + k] in
    // vector_at inside the record.
    std::size_t min_fields;
    std::optional<std::size_t> gyro;  // first of x, y, z
    std::optional<std::size_t> accel;
};

constexpr std::array<Row, 4> kRows = {{
    {"VSTB", 8, 2, 5},
    {"IMU", 9, 3, 6},
    {"GYR", 7, 4, std::nullopt},
    {"ACC", 7, std::nullopt, 4},
}};

// The binary reader divides by 1000000.0 instead, which can round differently in the last bit.
constexpr double kSecondsPerMicrosecond = 0.000001;

std::optional<TimeVector3<double>> vector_at(const util::CsvRecord& r, std::size_t first, double t) {
    std::array<double, 3> v{};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto n = util::number(r[first + k]);
        if (!n) return std::nullopt;
        v[k] = *n;
    }
    return TimeVector3<double>{t, v[0], v[1], v[2]};
}

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options) {
    util::CsvOptions settings;
    settings.invalid_utf8 = util::CsvInvalidUtf8::Keep;  // fields are bytes; numbers are checked one by one
    util::CsvReader reader(stream, settings);
    util::Series gyro;
    util::Series accel;
    for (;;) {
        auto next = reader.next();
        if (!next) return support::unexpected(util::csv_io_error(next.error()));
        if (!*next) break;
        const util::CsvRecord& r = **next;
        const std::optional<std::string_view> name = r.get(0);
        const Row* row = nullptr;
        for (const Row& candidate : kRows) {
            // An empty optional equals no name, so a record without field 0 leaves row null.
            if (name == candidate.name) row = &candidate;
        }
        // A short row is skipped, but a long enough row with a bad number ends the whole parse
        // with an error.
        if (row == nullptr || r.size() < row->min_fields) continue;
        const auto time = util::number(r[1]);
        if (!time) return support::unexpected(IoError(IoErrorKind::InvalidData));
        const double t = *time * kSecondsPerMicrosecond;
        if (row->gyro) {
            auto v = vector_at(r, *row->gyro, t);
            if (!v) return support::unexpected(IoError(IoErrorKind::InvalidData));
            gyro.push_back(*v);
        }
        if (row->accel) {
            auto v = vector_at(r, *row->accel, t);
            if (!v) return support::unexpected(IoError(IoErrorKind::InvalidData));
            accel.push_back(*v);
        }
    }
    if (gyro.empty() && accel.empty()) {
        support::log_warn(pvt::kTarget, "No samples read: no VSTB, IMU, GYR or ACC rows with all their fields");
    }
    // nullopt leaves the quaternion tag out; an empty list would still insert one.
    return pvt::log_sample(std::move(gyro), std::move(accel), std::nullopt, options);
}

}  // namespace motion_meta::ardupilot::csv
