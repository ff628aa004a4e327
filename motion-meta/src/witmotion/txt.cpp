/*
 * Reads the table one record at a time, so only the value lists grow with the file. Records pass
 * by until the header fixes the columns; after that each row gets a time, from its own cell or
 * from the row before, and add_row spreads its cells over the lists. A read error ends the run
 * without a sample, whatever was gathered.
 */
#include "motion-meta/src/witmotion/txt.h"

#include "motion-meta/src/util/csv.h"
#include "motion-meta/src/util/text_log.h"
#include "motion-meta/src/witmotion/mod.h"
#include "motion-meta/src/witmotion/text_values.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace motion_meta::witmotion::txt {

namespace {

// Indexes into kColumns. add_row reaches the groups by offsets 0, 3, 6, 9 and 12 from kAccel, so
// this order must match both.
enum Name : std::size_t {
    kChipTime,
    kAccel,
    kGyro = kAccel + 3,
    kAngle = kGyro + 3,
    kMagnetic = kAngle + 3,
    kQuat = kMagnetic + 3,
    kNames = kQuat + 4,
};
static_assert(kNames - kAccel == detail::kValueColumns);

// Must follow Name entry by entry; a name left out would still compile and leave an empty one at
// the end.
constexpr std::array<std::string_view, kNames> kColumns = {
    "ChipTime",    "ax(g)", "ay(g)", "az(g)", "wx(deg/s)", "wy(deg/s)", "wz(deg/s)", "AngleX(deg)", "AngleY(deg)",
    "AngleZ(deg)", "hx",    "hy",    "hz",    "q0",        "q1",        "q2",        "q3",
};

// An empty ChipTime follows the row before it by 5 ms.
constexpr double kStep = 0.005;

constexpr std::size_t kHeaderFields = 4;

util::CsvOptions table_options() {
    util::CsvOptions o;
    o.delimiter = '\t';
    o.trim = true;
    o.unicode_white_space = true;
    // Title records and short rows differ in length from the header and must still get through.
    o.field_count = util::CsvFieldCount::Any;
    o.invalid_utf8 = util::CsvInvalidUtf8::Keep;
    o.skip_byte_order_mark = true;
    return o;
}

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options) {
    util::CsvReader reader(stream, table_options());
    std::optional<util::Columns> columns;
    double previous = 0.0;
    double first = 0.0;
    Readings readings;
    std::vector<TimeArray4> quaternions;

    for (;;) {
        auto next = reader.next();
        if (!next) return support::unexpected(util::csv_io_error(next.error()));
        if (!*next) break;
        const util::CsvRecord& record = **next;
        if (!columns) {
            if (record.size() < kHeaderFields) continue;  // preamble
            const std::vector<std::string> header(record.begin(), record.end());
            columns.emplace(header, kColumns);
            continue;
        }
        // A row without a readable ChipTime cannot be placed: it is passed over.
        const auto chip = columns->field(record, kChipTime);
        // A missing cell skips the row, while an empty one is timed below.
        if (!chip) continue;
        // After a row at 10.000 s, two rows with an empty cell get 10.005 and 10.010. Before a
        // timed row it counts from 0.0.
        double t = previous + kStep;
        if (!chip->empty()) {
            const auto ms = detail::parse_point_time_ms(*chip);
            // Leaves previous as it was, so a later empty cell counts from the last accepted row.
            if (!ms) continue;
            t = detail::seconds(*ms);
        }
        if (first == 0.0) first = t;
        previous = t;

        detail::add_row([&](std::size_t name) { return columns->field(record, name); }, kAccel, t, readings,
                        quaternions);
    }
    // previous now holds the last accepted row's time, or 0.0 if there was none.
    return witmotion_sample(std::move(readings), quaternion_value(std::move(quaternions)), options, first,
                            previous - first);
}

}  // namespace motion_meta::witmotion::txt
