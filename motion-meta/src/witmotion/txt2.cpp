/*
 * Reads the whole text, then walks it line by line, cutting at runs of white space instead of at
 * single TABs. The first line that passes the title tests becomes the header; each later row is
 * timed from two cells and handed to add_row. The start and the span come from the timed rows
 * alone, and a failed read returns its error before a line is looked at.
 */
#include "motion-meta/src/witmotion/txt2.h"

#include "motion-meta/src/util/utf8_text.h"
#include "motion-meta/src/witmotion/mod.h"
#include "motion-meta/src/witmotion/text_values.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace motion_meta::witmotion::txt2 {

namespace {

// Indexes into kColumns. The two time columns come first, and the sixteen from kAccel on keep the
// order that add_row expects.
enum Name : std::size_t {
    kDate,
    kTime,
    kAccel,
    kGyro = kAccel + 3,
    kAngle = kGyro + 3,
    kMagnetic = kAngle + 3,
    kQuat = kMagnetic + 3,
    kNames = kQuat + 4,
};
static_assert(kNames - kAccel == detail::kValueColumns);

constexpr std::array<std::string_view, kNames> kColumns = {
    "Date",   "Time",   "ax", "ay", "az", "wx", "wy", "wz", "AngleX",
    "AngleY", "AngleZ", "hx", "hy", "hz", "q0", "q1", "q2", "q3",
};

// Lines before the header shorter than this are titles.
constexpr std::size_t kHeaderLength = 41;
// Catches start-time lines long enough to pass the length test, which would otherwise be taken for
// the header.
constexpr std::string_view kStartTime = "Start time";

// The separators are ASCII white space without the vertical tab.
constexpr bool is_separator(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The line's non-empty pieces between separators, each trimmed of Unicode white space.
void tokens(std::string_view line, std::vector<std::string_view>& out) {
    // Separator runs collapse: "a\t\tb" gives two tokens here, where split_tabs gives three cells.
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_separator(line[i])) ++i;
        const std::size_t begin = i;
        while (i < line.size() && !is_separator(line[i])) ++i;
        // Separators at the end of the line leave nothing after them, so the last pass adds no
        // token.
        if (i > begin) out.push_back(detail::trim_cell(line.substr(begin, i - begin)));
    }
}

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t /*size*/,
                                                          const InputOptions& options) {
    // The cells are views into this text, so it has to stay unchanged until the loop is done.
    auto text = util::read_utf8_to_end(stream);
    if (!text) return support::unexpected(std::move(text.error()));

    std::optional<detail::ColumnIndex> columns;
    std::vector<std::string_view> cells;
    double first = 0.0;
    double last = 0.0;
    Readings readings;
    std::vector<TimeArray4> quaternions;

    std::size_t pos = 0;
    while (const auto line = detail::next_line(*text, pos)) {
        if (!columns) {
            if (line->size() < kHeaderLength || line->starts_with(kStartTime)) continue;
            tokens(*line, cells);
            const std::vector<std::string> header(cells.begin(), cells.end());
            columns.emplace(header, kColumns);
            continue;
        }
        tokens(*line, cells);
        // Tokens hold no space, so the date and the time read apart as their joined text would.
        const auto ms = detail::parse_point_time_ms(columns->cell(cells, kDate).value_or(std::string_view{}),
                                                    columns->cell(cells, kTime).value_or(std::string_view{}));
        // A missing date or time cell was passed as empty text, which fails here too.
        if (!ms) continue;
        const double t = detail::seconds(*ms);
        // Rows are not sorted: the span runs to the last timed row in the file, not to the latest
        // time.
        last = t;
        detail::add_row([&](std::size_t name) { return columns->cell(cells, name); }, kAccel, t, readings, quaternions);
        // Stays 0.0 until a row has another time.
        if (first == 0.0) first = t;
    }
    return witmotion_sample(std::move(readings), quaternion_value(std::move(quaternions)), options, first,
                            last - first);
}

}  // namespace motion_meta::witmotion::txt2
