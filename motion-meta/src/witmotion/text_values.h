#pragma once
// What the four WitMotion text layouts share: their two date-time forms read as UTC,
// the decimal-comma float and the whole-number reads, lines cut at LF, cells cut at TAB,
// columns resolved once from the header, and the whole-file byte read of the layouts
// that hold the file in memory. Nothing here allocates per row.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/witmotion/mod.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::witmotion::detail {

// "%Y-%m-%d %H:%M:%S%.3f": a four-digit year, month, day, hour, minute and second of one
// or two digits, then optionally '.' and at least one digit (the first three give the
// milliseconds; digits past the ninth are skipped). Whole milliseconds since 1970 UTC;
// none unless the whole text matches and names a real date and time of day.
std::optional<std::int64_t> parse_point_time_ms(std::string_view text) noexcept;
// The same text given as its date and its time of day, without the space between them
// (neither holds a space).
std::optional<std::int64_t> parse_point_time_ms(std::string_view date, std::string_view clock) noexcept;

// "%Y-%m-%d %-H:%-M:%-S:%3f": as above, but the milliseconds are exactly three digits
// after a colon.
std::optional<std::int64_t> parse_colon_time_ms(std::string_view text) noexcept;

// Milliseconds to the seconds that the lists carry.
inline double seconds(std::int64_t ms) noexcept { return static_cast<double>(ms) / 1000.0; }

// A decimal number with ',' read as '.'; the words for infinity and not-a-number are no
// numbers here.
std::optional<double> read_float(std::string_view text);

// A signed 64-bit whole number in base 10, optional '+' or '-'.
std::optional<std::int64_t> read_int(std::string_view text) noexcept;

// The line at `pos` without its LF and a CR just before it; `pos` moves past the LF.
// None at the end of the text: nothing after a final LF is a line.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& pos) noexcept;

// The text without Unicode white space at its ends. Most cells start and end with a
// printable ASCII byte, which no trim can move: those come back as they are.
std::string_view trim_cell(std::string_view text) noexcept;

// The line cut at every TAB, each cell trimmed of Unicode white space, empty ones kept.
void split_tabs(std::string_view line, std::vector<std::string_view>& cells);

// Each wanted name's columns in the header, resolved once: a row's cell for a name is
// its rightmost column that the row reaches.
class ColumnIndex {
public:
    ColumnIndex() = default;
    ColumnIndex(std::span<const std::string> header, std::span<const std::string_view> names);

    std::optional<std::string_view> cell(std::span<const std::string_view> row, std::size_t name) const noexcept {
        for (const std::size_t i : positions_[name]) {
            if (i < row.size()) return row[i];
        }
        return std::nullopt;
    }

private:
    std::vector<std::vector<std::size_t>> positions_;  // per name, rightmost first
};

// The value columns of every layout, in this order from `first`: acceleration,
// angular velocity and angle (x, y, z), magnetic field (x, y, z), quaternion (0 to 3).
inline constexpr std::size_t kValueColumns = 16;

// Adds one row's elements at time t to each list whose columns all read; a group stops
// at its first cell that is missing or no number. `field(name)` gives the row's cell.
template <class Field>
void add_row(const Field& field, std::size_t first, double t, Readings& out, std::vector<TimeArray4>& quaternions) {
    auto real = [&](std::size_t name) -> std::optional<double> {
        const std::optional<std::string_view> c = field(name);
        return c ? read_float(*c) : std::nullopt;
    };
    auto whole = [&](std::size_t name) -> std::optional<std::int64_t> {
        const std::optional<std::string_view> c = field(name);
        return c ? read_int(*c) : std::nullopt;
    };
    auto vector = [&](std::size_t name, std::vector<TimeVector3<double>>& list) {
        const auto x = real(name);
        if (!x) return;
        const auto y = real(name + 1);
        if (!y) return;
        const auto z = real(name + 2);
        if (!z) return;
        list.push_back({t, *x, *y, *z});
    };
    vector(first, out.acceleration);
    vector(first + 3, out.angular_velocity);
    vector(first + 6, out.angle);
    if (const auto x = whole(first + 9)) {
        if (const auto y = whole(first + 10)) {
            if (const auto z = whole(first + 11)) out.magnetic_field.push_back({t, *x, *y, *z});
        }
    }
    TimeArray4 q{t, {}};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto c = real(first + 12 + i);
        if (!c) return;
        q.v[i] = *c;
    }
    quaternions.push_back(q);
}

// A whole-text layout of TAB-separated cells: the first line longer than 40 bytes (and,
// with `skip_start_time`, not starting "Start time") is the header; each later line is
// timed by its `time` cell in the colon form and skipped when that does not read.
struct TabLayout {
    std::span<const std::string_view> names;
    std::size_t time = 0;  // the time column's name
    std::size_t first_value = 0;  // the first of the kValueColumns names
    bool skip_start_time = false;
};

// The one sample: the first time not 0.0 and the span to the last row's time.
std::vector<SampleInfo> read_tab_table(std::string_view text, const TabLayout& layout, const InputOptions& options);

// The stream from its position to its end. At most min(size, 256 MiB) is reserved ahead,
// the rest grows as read; a file that does not fit gives OutOfMemory.
support::Expected<std::string, IoError> read_bytes_to_end(filesystem::ReadSeek& stream, std::uint64_t size);

}  // namespace motion_meta::witmotion::detail
