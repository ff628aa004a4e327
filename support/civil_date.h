#pragma once
// Calendar dates on the proleptic Gregorian calendar, counted in days from 1970-01-01,
// all in 64-bit integers: the one date computation of the readers whose files store a
// date and time as fields (GoPro, Sony, WitMotion) and of their texts.

#include <cstdint>
#include <optional>
#include <string>

namespace support {

struct CivilDate {
    std::int64_t year = 1970;  // astronomical numbering: year 0 is 1 BC
    unsigned month = 1;        // 1 to 12
    unsigned day = 1;          // 1 to the month's length
    bool operator==(const CivilDate&) const = default;
};

bool is_leap_year(std::int64_t year) noexcept;
// 0 for a month outside 1 to 12.
unsigned days_in_month(std::int64_t year, unsigned month) noexcept;
bool is_valid_date(std::int64_t year, unsigned month, unsigned day) noexcept;

// Days from 1970-01-01 (day 0) to the date, negative before it. Exact for valid dates
// of years within +-2^40 (beyond, the 64-bit products could overflow).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;
// The inverse, exact for day counts within +-2^50.
CivilDate civil_from_days(std::int64_t days) noexcept;

// "YYYY-MM-DD HH:MM:SS" of a count of seconds since 1970-01-01 00:00:00 UTC, leap
// seconds ignored. Years 0 to 9999 have four digits; others a sign and at least four
// ("+10000", "-0001"), as ISO 8601 writes expanded years. Nothing outside the years
// -32767 to 32767.
std::optional<std::string> utc_date_time_text(std::int64_t seconds);

}  // namespace support
