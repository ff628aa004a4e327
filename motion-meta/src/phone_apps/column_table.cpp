#include "motion-meta/src/phone_apps/column_table.h"

namespace motion_meta::phone_apps {

support::Expected<void, IoError> read_rows(util::CsvReader& reader, const ColumnTable& table,
                                           std::span<const SensorColumns> sensors, util::TimeOrigin& clock) {
    using namespace util;
    std::span<const std::string> header = table.positions;
    if (header.empty()) {
        auto read = reader.header();
        if (!read) return support::unexpected(csv_io_error(read.error()));
        header = *read;
    }
    const Columns columns(header, table.names);
    constexpr std::size_t kTime = 0;
    for (;;) {
        auto next = reader.next();
        if (!next) return support::unexpected(csv_io_error(next.error()));
        if (!*next) break;
        const CsvRecord& row = **next;
        if (table.row_width != 0 && row.size() != table.row_width) continue;
        const double t =
            clock.relative(columns.number(row, kTime).value_or(0.0) / table.time_divisor) * table.time_factor;
        for (const SensorColumns& s : sensors) {
            if (auto v = columns.vector(row, s.x, t)) s.list->push_back(*v);
        }
    }
    return {};
}

}  // namespace motion_meta::phone_apps
