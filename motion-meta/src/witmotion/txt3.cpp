/*
 * Supplies the column names and the title rule, and leaves the rows to read_tab_table once the
 * whole text is in memory.
 */
#include "motion-meta/src/witmotion/txt3.h"

#include "motion-meta/src/util/utf8_text.h"
#include "motion-meta/src/witmotion/text_values.h"

#include <array>
#include <string_view>

namespace motion_meta::witmotion::txt3 {

namespace {

// kColumns must keep this order, with the sixteen value names straight after the time.
enum Name : std::size_t { kTime, kAccel, kNames = kAccel + detail::kValueColumns };

// "\xC2\xB0" is the degree sign; the u of "uT" is ASCII.
constexpr std::array<std::string_view, kNames> kColumns = {
    "time",
    "AccX(g)",
    "AccY(g)",
    "AccZ(g)",
    "AsX(\xC2\xB0/s)",
    "AsY(\xC2\xB0/s)",
    "AsZ(\xC2\xB0/s)",
    "AngleX(\xC2\xB0)",
    "AngleY(\xC2\xB0)",
    "AngleZ(\xC2\xB0)",
    "HX(uT)",
    "HY(uT)",
    "HZ(uT)",
    "Q0()",
    "Q1()",
    "Q2()",
    "Q3()",
};

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t /*size*/,
                                                          const InputOptions& options) {
    auto text = util::read_utf8_to_end(stream);
    // Text that cannot be read as a whole gives no sample, not even from its good lines.
    if (!text) return support::unexpected(std::move(text.error()));
    // The layout only points at kColumns, which has static storage and so outlives it.
    const detail::TabLayout layout{kColumns, kTime, kAccel, /*skip_start_time=*/true};
    return detail::read_tab_table(*text, layout, options);
}

}  // namespace motion_meta::witmotion::txt3
