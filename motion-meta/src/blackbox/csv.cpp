/*
 * Reads the CSV export row by row and turns it into a single sample. Two-cell rows collect in a
 * HeaderTable, a names row builds the field mapping and its list of fed slots, and later data rows
 * push their cells through those slots into the mapping's series. After the last row the two
 * scales leave the table, the remaining entries become header tags, and the filled field tags are
 * moved in behind them.
 */
#include "motion-meta/src/blackbox/csv.h"

#include "motion-meta/src/blackbox/field_mapping.h"
#include "motion-meta/src/blackbox/header_tags.h"
#include "motion-meta/src/util/csv.h"
#include "motion-meta/src/util/text_log.h"
#include "support/number_text.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace motion_meta::blackbox {

namespace {

// Header entries in the order of their first row, each with its last value.
class HeaderTable {
public:
    void put(std::string_view name, std::string_view text) {
        // The size before the append is the place a new name will get; for a known name
        // try_emplace changes nothing and yields the old place.
        const auto [it, fresh] = index_.try_emplace(std::string(name), entries_.size());
        if (fresh) {
            entries_.emplace_back(std::string(name), std::string(text));
        } else {
            entries_[it->second].second = std::string(text);
        }
    }
    // The entry's text, taken out of the table.
    std::optional<std::string> take(const std::string& name) {
        const auto it = index_.find(name);
        if (it == index_.end()) return std::nullopt;
        const std::size_t place = it->second;
        std::string text = std::move(entries_[place].second);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(place));
        index_.erase(it);
        // Places behind the erased entry move down by one: with A, B, C at 0, 1, 2, taking B
        // leaves C at 1.
        for (auto& [key, p] : index_) {
            if (p > place) --p;
        }
        return text;
    }
    detail::HeaderEntries views() const {
        detail::HeaderEntries out;
        out.reserve(entries_.size());
        for (const auto& [name, text] : entries_) out.emplace_back(name, text);
        return out;
    }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse_csv(filesystem::ReadSeek& stream, const CancelFlag& cancel,
                                                              const InputOptions& options) {
    const bool imu_only = options.engine_read;
    util::CsvReader reader(stream, util::text_log_csv(',', util::CsvFieldCount::Any, false));
    HeaderTable header;
    std::optional<FieldMapping> mapping;
    std::vector<FedSlot> active;
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        auto next = reader.next();
        if (!next) return support::unexpected(util::csv_io_error(next.error()));
        if (!*next) break;
        const util::CsvRecord& row = **next;
        if (row.size() == 2) {
            header.put(row[0], row[1]);
            continue;
        }
        if (!row.empty() && row[0] == "loopIteration") {
            const std::vector<std::string_view> names(row.begin(), row.end());
            // The fed slots point into the old mapping's tags, so they go before the assignment
            // releases those.
            active.clear();
            mapping = map_field_to_tag(names);  // what the previous names row collected goes
            active = fed_slots(*mapping, imu_only);
            continue;
        }
        if (!mapping || row.size() < 2) continue;
        const auto time_us = support::parse_i64(row[1], true);
        if (!time_us) continue;
        const double t = static_cast<double>(*time_us) / 1000000.0;
        const std::size_t n = std::min(row.size(), mapping->slots.size());
        for (const FedSlot& s : active) {
            // Positions ascend, so the first one past a short row ends the loop; vector components
            // not reached keep their 0.0, and scalars there get no element.
            if (s.position >= n) break;
            const double value = util::number(row[s.position]).value_or(std::numeric_limits<double>::quiet_NaN());
            push_field_value(s, imu_only, t, value);
        }
        // Rows without a valid time were skipped above, so they do not count as the first sample.
        if (options.first_sample_only) break;
    }

    // Both scales are taken before views() is called, since an erase would invalidate its string
    // views.
    const std::optional<std::string> acc_1g = header.take("acc_1G");
    const std::optional<std::string> gyro_scale = header.take("gyro_scale");
    GroupedTagMap tags;
    auto inserted = detail::insert_header_tags(tags, header.views(), detail::csv_gyro_scale(gyro_scale),
                                               detail::accelerometer_scale(acc_1g), options);
    if (!inserted) return support::unexpected(std::move(inserted.error()));
    if (!mapping) return support::unexpected(IoError(IoErrorKind::InvalidInput));

    // The slots' series pointers are dropped before the descriptions they point into are moved
    // out.
    active.clear();
    mapping->slots.clear();
    for (const SharedTag& tag : mapping->tags) insert_tag(tags, std::move(tag->description), options);
    std::vector<SampleInfo> out(1);
    out[0].tag_map = std::move(tags);
    return out;
}

}  // namespace motion_meta::blackbox
