/*
 * Converts between calendar dates and day counts, and writes a count of seconds as text. Both
 * conversions move day 0 to 1 March of year 0, which is 719468 days before 1970-01-01, split off
 * whole 400-year eras with floor_div and then work on a remainder that is never negative. The text
 * function splits the seconds into a day and a time of day, and checks the range before it
 * converts and formats.
 */
#include "support/civil_date.h"

#include <fmt/format.h>

namespace support {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMinTextYear = -32'767;
constexpr std::int64_t kMaxTextYear = 32'767;

// Floor division, so that days before 1970 fall into the right day.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    // Division truncates toward zero, so an inexact quotient of mixed signs is one too high: -1 /
    // 86400 gives 0, corrected here to -1, which leaves second 86399 of 1969-12-31.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

bool is_leap_year(std::int64_t year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
    constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap_year(year)) return 29;
    return kDays[month - 1];
}

bool is_valid_date(std::int64_t year, unsigned month, unsigned day) noexcept {
    // A month out of range has 0 days, so no day passes for it.
    return day >= 1 && day <= days_in_month(year, month);
}

// Counted in 400-year eras that begin on 1 March, so that the leap day ends each year
// of the era (H. Hinnant's civil-date algorithms).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept {
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;                                         // 0 to 399
    const std::int64_t mp = month > 2 ? month - 3 : month + 9;                      // March is 0
    // The first term counts the days before month mp: 31 for April (mp 1), 61 for May (mp 2).
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;  // 0 to 365
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                // 0 to 146096
    return era * 146'097 + doe - 719'468;
}

CivilDate civil_from_days(std::int64_t days) noexcept {
    const std::int64_t z = days + 719'468;
    const std::int64_t era = floor_div(z, 146'097);
    const std::int64_t doe = z - era * 146'097;                                   // 0 to 146096
    // Takes the leap days out before dividing by 365. On the era's last day this gives (146096 -
    // 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // 0 to 399
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // 0 to 365
    const std::int64_t mp = (5 * doy + 2) / 153;                                  // 0 to 11
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

std::optional<std::string> utc_date_time_text(std::int64_t seconds) {
    const std::int64_t days = floor_div(seconds, kSecondsPerDay);
    if (days < days_from_civil(kMinTextYear, 1, 1) || days > days_from_civil(kMaxTextYear, 12, 31)) {
        return std::nullopt;
    }
    const std::int64_t in_day = seconds - days * kSecondsPerDay;
    const CivilDate date = civil_from_days(days);
    std::string out;
    if (date.year < 0) {
        // The sign is written apart because the padded width would count it: -1 would come out as
        // -001.
        out = fmt::format("-{:04}", -date.year);
    } else if (date.year > 9999) {
        out = fmt::format("+{}", date.year);
    } else {
        out = fmt::format("{:04}", date.year);
    }
    fmt::format_to(std::back_inserter(out), "-{:02}-{:02} {:02}:{:02}:{:02}", date.month, date.day, in_day / 3600,
                   in_day / 60 % 60, in_day % 60);
    return out;
}

}  // namespace support
