/*
 * Checks conversions between calendar dates and day counts from 1970-01-01, date validity, and the
 * text form of UTC seconds. Fixed tables pin known values, including leap days and the ends of the
 * supported years, and a day-by-day walk shows that the two conversions undo each other and skip
 * nothing. Years are counted with a year 0, so the year before it is -1.
 */
#include "support/civil_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using support::CivilDate;

TEST(CivilDate, KnownDayCounts) {
    struct Case {
        CivilDate date;
        std::int64_t days;
    };
    // Each row is tried in both directions. Year 0 is a leap year: its March 1 is day -719468, and
    // going back 29 + 31 days reaches January 1 at -719528, so the last day of year -1 is -719529.
    const Case cases[] = {
        {{1970, 1, 1}, 0},         {{1969, 12, 31}, -1},      {{2000, 3, 1}, 11'017},
        {{2021, 8, 15}, 18'854},   {{2000, 2, 29}, 11'016},   {{1600, 1, 1}, -135'140},
        {{0, 3, 1}, -719'468},     {{-1, 12, 31}, -719'529},  {{32'767, 12, 31}, 11'248'737},
        {{-32'767, 1, 1}, -12'687'428},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::days_from_civil(c.date.year, c.date.month, c.date.day), c.days) << c.date.year;
        EXPECT_EQ(support::civil_from_days(c.days), c.date) << c.days;
    }
}

TEST(CivilDate, RoundTripsEveryDayAcrossEras) {
    // Four centuries either side of the epoch and either side of year 0.
    for (std::int64_t start : {std::int64_t{-146'097}, std::int64_t{-719'468 - 146'097}}) {
        // Seeded with the day before the range, so the first pass of the loop already has a
        // neighbour to compare with.
        CivilDate prev = support::civil_from_days(start - 1);
        // The Gregorian calendar repeats after 146097 days, which is 400 years, so two such spans
        // take in every kind of leap and century year twice.
        for (std::int64_t d = start; d < start + 2 * 146'097; ++d) {
            const CivilDate c = support::civil_from_days(d);
            ASSERT_TRUE(support::is_valid_date(c.year, c.month, c.day)) << d;
            ASSERT_EQ(support::days_from_civil(c.year, c.month, c.day), d);
            // The round trip alone would accept dates in a wrong order. These three forms are the
            // only ways a date may follow the previous one.
            const bool next_day = c.year == prev.year && c.month == prev.month && c.day == prev.day + 1;
            const bool next_month = c.year == prev.year && c.month == prev.month + 1 && c.day == 1;
            const bool next_year = c.year == prev.year + 1 && c.month == 1 && c.day == 1 && prev.month == 12;
            ASSERT_TRUE(next_day || next_month || next_year) << d;
            prev = c;
        }
    }
}

TEST(CivilDate, Validity) {
    EXPECT_TRUE(support::is_valid_date(2020, 2, 29));
    EXPECT_FALSE(support::is_valid_date(2021, 2, 29));
    // A century year is a leap year only if 400 divides it, so 1900 has no February 29 and 2000
    // has one.
    EXPECT_FALSE(support::is_valid_date(1900, 2, 29));
    EXPECT_TRUE(support::is_valid_date(2000, 2, 29));
    EXPECT_FALSE(support::is_valid_date(2021, 4, 31));
    EXPECT_FALSE(support::is_valid_date(2021, 13, 1));
    EXPECT_FALSE(support::is_valid_date(2021, 0, 1));
    EXPECT_FALSE(support::is_valid_date(2021, 1, 0));
    // A month outside 1 to 12 has no days instead of being an error.
    EXPECT_EQ(support::days_in_month(2021, 13), 0u);
}

TEST(CivilDate, UtcText) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // Seconds before the epoch must round down to the earlier day: -1 is the last second of
    // 1969-12-31, not a negative time on January 1. Years have at least four digits, with a minus
    // below 0 and a plus above 9999.
    const Case cases[] = {
        {0, "1970-01-01 00:00:00"},
        {1'629'022'830, "2021-08-15 10:20:30"},
        {1'705'321'845, "2024-01-15 12:30:45"},
        {-1, "1969-12-31 23:59:59"},
        {-62'135'596'800, "0001-01-01 00:00:00"},
        {-62'167'219'200, "0000-01-01 00:00:00"},
        {-62'167'219'201, "-0001-12-31 23:59:59"},
        {253'402'300'800, "+10000-01-01 00:00:00"},
        {11'248'737 * std::int64_t{86'400} + 86'399, "+32767-12-31 23:59:59"},
        {-12'687'428 * std::int64_t{86'400}, "-32767-01-01 00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(support::utc_date_time_text(c.seconds), c.text) << c.seconds;

    // One second past either end of the supported years gives no text. The extreme 64-bit values
    // must end the same way, without overflowing on the path there.
    EXPECT_EQ(support::utc_date_time_text(11'248'738 * std::int64_t{86'400}), std::nullopt);
    EXPECT_EQ(support::utc_date_time_text(-12'687'428 * std::int64_t{86'400} - 1), std::nullopt);
    EXPECT_EQ(support::utc_date_time_text(std::numeric_limits<std::int64_t>::max()), std::nullopt);
    EXPECT_EQ(support::utc_date_time_text(std::numeric_limits<std::int64_t>::min()), std::nullopt);
}

}  // namespace
