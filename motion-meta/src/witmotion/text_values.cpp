/*
 * Turns table text into times, numbers and cells, and runs the row loop for layouts cut at TAB.
 * The date-time readers fill a DateTime through a Scan cursor, accept a text only when the cursor
 * reaches its end, and leave the range checks to unix_ms. read_tab_table takes lines from
 * next_line, resolves the header into a ColumnIndex, then times each later row and passes its
 * cells to add_row. Lines and cells are views, so the text must outlive them.
 */
#include "motion-meta/src/witmotion/text_values.h"

#include "motion-meta/src/util/utf8_text.h"
#include "support/civil_date.h"
#include "support/number_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <stdexcept>

namespace motion_meta::witmotion::detail {

namespace {

// A size the caller claims is not trusted further than this for one allocation.
constexpr std::uint64_t kMaxReserve = std::uint64_t{256} << 20;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads the fields of a date-time text left to right.
struct Scan {
    std::string_view s;
    // Never passes s.size(), since each step forward is guarded; at_end relies on that by testing
    // for equality.
    std::size_t i = 0;

    bool at_end() const noexcept { return i == s.size(); }
    bool take(char c) noexcept {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // Between `min` and `max` digits, as many as there are.
    std::optional<unsigned> digits(std::size_t min, std::size_t max) noexcept {
        // Callers ask for at most four digits, so the value cannot overflow.
        unsigned v = 0;
        std::size_t n = 0;
        while (n < max && i < s.size() && is_digit(s[i])) {
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
            ++i;
            ++n;
        }
        // The digits already passed are not given back; callers drop the whole text at this point.
        if (n < min) return std::nullopt;
        return v;
    }
};

struct DateTime {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "YYYY-M-D", the fields after the year one or two digits.
bool scan_date(Scan& sc, DateTime& d) noexcept {
    // Exactly four digits: "12024-1-5" reads 1202, then finds '4' where '-' must stand and fails.
    const auto year = sc.digits(4, 4);
    if (!year || !sc.take('-')) return false;
    const auto month = sc.digits(1, 2);
    if (!month || !sc.take('-')) return false;
    const auto day = sc.digits(1, 2);
    if (!day) return false;
    d.year = *year;
    d.month = *month;
    d.day = *day;
    return true;
}

// "H:M:S", each one or two digits.
bool scan_clock(Scan& sc, DateTime& d) noexcept {
    const auto hour = sc.digits(1, 2);
    if (!hour || !sc.take(':')) return false;
    const auto minute = sc.digits(1, 2);
    if (!minute || !sc.take(':')) return false;
    const auto second = sc.digits(1, 2);
    if (!second) return false;
    d.hour = *hour;
    d.minute = *minute;
    d.second = *second;
    return true;
}

// An optional '.' and at least one digit, as milliseconds (truncated).
std::optional<unsigned> scan_point_fraction(Scan& sc) noexcept {
    unsigned ms = 0;
    if (!sc.take('.')) return ms;
    std::size_t n = 0;
    while (!sc.at_end() && is_digit(sc.s[sc.i])) {
        // Digits past the third are passed over without rounding: ".1239" gives 123.
        if (n < 3) ms = ms * 10 + static_cast<unsigned>(sc.s[sc.i] - '0');
        ++n;
        ++sc.i;
    }
    if (n == 0) return std::nullopt;
    // Pads short fractions to thousandths: ".5" leaves the loop as 5 and becomes 50, then 500.
    for (; n < 3; ++n) ms *= 10;
    return ms;
}

// The scanners only count digits, so month 13 or hour 24 is refused here. Second 60 is refused
// too.
std::optional<std::int64_t> unix_ms(const DateTime& d, unsigned ms) noexcept {
    if (!support::is_valid_date(d.year, d.month, d.day) || d.hour > 23 || d.minute > 59 || d.second > 59) {
        return std::nullopt;
    }
    const std::int64_t days = support::days_from_civil(d.year, d.month, d.day);
    // The 64-bit signed days widen the whole sum, and dates before 1970 come out negative.
    // 1970-01-02 00:00:01 with 500 ms gives (86400 + 1) * 1000 + 500 = 86401500.
    return ((days * 86400 + d.hour * 3600 + d.minute * 60 + d.second) * 1000) + ms;
}

}  // namespace

std::optional<std::int64_t> parse_point_time_ms(std::string_view text) noexcept {
    Scan sc{text};
    DateTime d;
    if (!scan_date(sc, d) || !sc.take(' ') || !scan_clock(sc, d)) return std::nullopt;
    const auto ms = scan_point_fraction(sc);
    if (!ms || !sc.at_end()) return std::nullopt;
    return unix_ms(d, *ms);
}

// Both scans fill the same DateTime, and each text must be used up on its own.
std::optional<std::int64_t> parse_point_time_ms(std::string_view date, std::string_view clock) noexcept {
    Scan a{date};
    DateTime d;
    if (!scan_date(a, d) || !a.at_end()) return std::nullopt;
    Scan b{clock};
    if (!scan_clock(b, d)) return std::nullopt;
    const auto ms = scan_point_fraction(b);
    if (!ms || !b.at_end()) return std::nullopt;
    return unix_ms(d, *ms);
}

std::optional<std::int64_t> parse_colon_time_ms(std::string_view text) noexcept {
    Scan sc{text};
    DateTime d;
    // scan_clock stops after the seconds, so the third colon is taken here: "2024-1-5 9:03:07:250"
    // leaves "250" for the milliseconds.
    if (!scan_date(sc, d) || !sc.take(' ') || !scan_clock(sc, d) || !sc.take(':')) return std::nullopt;
    const auto ms = sc.digits(3, 3);
    if (!ms || !sc.at_end()) return std::nullopt;
    return unix_ms(d, *ms);
}

std::optional<double> read_float(std::string_view text) {
    // Numbers are short: the copy with points stays on the stack unless the field is long.
    std::array<char, 64> copy;
    // Declared outside the branch, like the array, because text may point into either one when it
    // is parsed below.
    std::string long_copy;
    if (text.find(',') != std::string_view::npos) {
        char* out = copy.data();
        if (text.size() > copy.size()) {
            long_copy.assign(text);
            out = long_copy.data();
        }
        std::replace_copy(text.begin(), text.end(), out, ',', '.');
        text = std::string_view(out, text.size());
    }
    const std::size_t body = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // The first character after a sign must be a digit or a point, which keeps out "inf", "-nan",
    // a lone sign and an empty cell before the parser sees them.
    if (body >= text.size() || !(is_digit(text[body]) || text[body] == '.')) return std::nullopt;
    return support::parse_decimal(text);
}

std::optional<std::int64_t> read_int(std::string_view text) noexcept {
    const auto v = support::parse_i64(text, /*allow_plus=*/true);
    if (!v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

// An empty line comes back as an empty view, not as none, so it does not end a caller's loop.
// "a\r\nb" gives "a" with pos at 3, then "b" with pos at 4, then none.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& pos) noexcept {
    if (pos >= text.size()) return std::nullopt;
    const std::size_t lf = text.find('\n', pos);
    std::string_view line;
    // A last line without LF is returned whole, a trailing CR included.
    if (lf == std::string_view::npos) {
        line = text.substr(pos);
        pos = text.size();
        return line;
    }
    line = text.substr(pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view trim_cell(std::string_view text) noexcept {
    // Bytes from 0x80 up fail this test whether char is signed or not, so cells that start or end
    // with them take the full trim.
    auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
    if (text.empty() || (printable(text.front()) && printable(text.back()))) return text;
    return util::trim_white_space(text);
}

// "a\t\tb" gives three cells, the middle one empty, and an empty line gives one empty cell.
// Keeping the empty ones holds each cell under its header's position.
void split_tabs(std::string_view line, std::vector<std::string_view>& cells) {
    cells.clear();
    for (;;) {
        const std::size_t tab = line.find('\t');
        cells.push_back(trim_cell(line.substr(0, tab)));
        if (tab == std::string_view::npos) return;
        line.remove_prefix(tab + 1);
    }
}

ColumnIndex::ColumnIndex(std::span<const std::string> header, std::span<const std::string_view> names)
    : positions_(names.size()) {
    // Walking from the right puts the rightmost column first in each list. With the header x, y, x
    // the name x gets {2, 0}, so a row of two cells still finds its x in column 0. A name not in
    // the header keeps an empty list and gives no cell.
    for (std::size_t i = header.size(); i-- > 0;) {
        for (std::size_t n = 0; n < names.size(); ++n) {
            if (header[i] == names[n]) positions_[n].push_back(i);
        }
    }
}

std::vector<SampleInfo> read_tab_table(std::string_view text, const TabLayout& layout, const InputOptions& options) {
    constexpr std::size_t kTitleLength = 40;  // lines before the header this long or shorter are titles
    std::optional<ColumnIndex> columns;
    std::vector<std::string_view> cells;
    double first = 0.0;
    double last = 0.0;
    Readings readings;
    std::vector<TimeArray4> quaternions;

    std::size_t pos = 0;
    while (const auto line = next_line(text, pos)) {
        if (!columns) {
            if (line->size() <= kTitleLength || (layout.skip_start_time && line->starts_with("Start time"))) continue;
            split_tabs(*line, cells);
            const std::vector<std::string> header(cells.begin(), cells.end());
            columns.emplace(header, layout.names);
            continue;
        }
        split_tabs(*line, cells);
        const auto when = columns->cell(cells, layout.time);
        // A row too short to have the time cell reads as empty text and is skipped like an
        // unreadable one.
        const auto ms = parse_colon_time_ms(when.value_or(std::string_view{}));
        if (!ms) continue;
        const double t = seconds(*ms);
        // Set even when the row then adds to no list, so the span covers timed rows, not only
        // those with values.
        last = t;
        // 0.0 stands for "not set yet"; a row at exactly 1970-01-01 00:00:00 leaves it so, and the
        // next time is taken.
        if (first == 0.0) first = t;
        add_row([&](std::size_t name) { return columns->cell(cells, name); }, layout.first_value, t, readings,
                quaternions);
    }
    // Without a timed row the start and the span are both 0.0 and the lists are empty.
    return witmotion_sample(std::move(readings), quaternion_value(std::move(quaternions)), options, first,
                            last - first);
}

support::Expected<std::string, IoError> read_bytes_to_end(filesystem::ReadSeek& stream, std::uint64_t size) {
    std::string out;
    try {
        // The minimum is taken before the cast, so a huge size cannot be cut down by a narrower
        // size_t.
        out.reserve(static_cast<std::size_t>(std::min(size, kMaxReserve)));
        std::array<std::uint8_t, 64 * 1024> chunk;
        for (;;) {
            auto n = stream.read(chunk);
            if (!n) {
                // An interrupted read is tried again; another error drops the bytes gathered so
                // far.
                if (n.error().kind == IoErrorKind::Interrupted) continue;
                return support::unexpected(std::move(n.error()));
            }
            if (*n == 0) break;
            out.append(reinterpret_cast<const char*>(chunk.data()), *n);
        }
    } catch (const std::bad_alloc&) {
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        // Growing a string past its max_size throws length_error, not bad_alloc.
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    }
    return out;
}

}  // namespace motion_meta::witmotion::detail
