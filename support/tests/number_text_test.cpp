/*
 * Pins how support turns numbers into text and back. Each test walks a table of cases, and
 * SCOPED_TRACE names the row that failed. The writing side covers plain_decimal, which never uses
 * an exponent, debug_real and json_real, which switch to one for very large and very small values,
 * and fixed_decimal with its appending form. The reading side covers parse_decimal, parse_i64 and
 * parse_u64, which take the entire text or give nullopt.
 */
#include "support/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RealCase {
    double value;
    // Is nullptr where the plain form is too long for the table; the checks after the loop cover
    // those values.
    const char* plain;
    const char* debug;
    const char* json;  // nullptr: not finite, no JSON form
};

TEST(NumberText, RealForms) {
    // The rows sit on both sides of each switch to an exponent. Both forms write 1e15 out and use
    // an exponent at 1e16. At the small end they differ: debug_real still writes 0.0001 but gives
    // 9.9e-5, while json_real writes 0.00001 and first uses an exponent at 1e-6. Comparing text
    // also tells -0.0 from 0.0, which a numeric comparison would not.
    const RealCase cases[] = {
        {0.0, "0", "0.0", "0.0"},
        {-0.0, "-0", "-0.0", "-0.0"},
        {1.0, "1", "1.0", "1.0"},
        {2.0, "2", "2.0", "2.0"},
        {-2.5, "-2.5", "-2.5", "-2.5"},
        {0.1, "0.1", "0.1", "0.1"},
        {123.5, "123.5", "123.5", "123.5"},
        {0.3, "0.3", "0.3", "0.3"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
        {1e-4, "0.0001", "0.0001", "0.0001"},
        {9.9e-5, "0.000099", "9.9e-5", "0.000099"},
        {1e-5, "0.00001", "1e-5", "0.00001"},
        {1e-6, "0.000001", "1e-6", "1e-6"},
        {1e-7, "0.0000001", "1e-7", "1e-7"},
        {1.5e-7, "0.00000015", "1.5e-7", "1.5e-7"},
        {1e15, "1000000000000000", "1000000000000000.0", "1000000000000000.0"},
        {1e16, "10000000000000000", "1e16", "1e16"},
        {1.25e16, "12500000000000000", "1.25e16", "1.25e16"},
        {9007199254740993.0, "9007199254740992", "9007199254740992.0", "9007199254740992.0"},
        {1e21, "1000000000000000000000", "1e21", "1e21"},
        {-1e300, nullptr, "-1e300", "-1e300"},
        {5e-324, nullptr, "5e-324", "5e-324"},
        {1.7976931348623157e308, nullptr, "1.7976931348623157e308", "1.7976931348623157e308"},
        {kNaN, "NaN", "NaN", nullptr},
        {kInf, "inf", "inf", nullptr},
        {-kInf, "-inf", "-inf", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        if (c.plain) {
            EXPECT_EQ(support::plain_decimal(c.value), c.plain);
        }
        EXPECT_EQ(support::debug_real(c.value), c.debug);
        if (c.json) {
            EXPECT_EQ(support::json_real(c.value), c.json);
        }
    }
    // Long plain forms: digits padded with zeros, never an exponent.
    EXPECT_EQ(support::plain_decimal(-1e300), "-1" + std::string(300, '0'));
    // The 5 stands in decimal place 324, after 323 zeros.
    EXPECT_EQ(support::plain_decimal(5e-324), "0." + std::string(323, '0') + "5");
    // 17 significant digits and 292 zeros give the 309 digits of the largest double.
    EXPECT_EQ(support::plain_decimal(1.7976931348623157e308),
              "17976931348623157" + std::string(292, '0'));
}

TEST(NumberText, FloatFormsUseTheShortestDigitsOfTheFloat) {
    struct Case {
        float value;
        const char* plain;
        const char* debug;
    };
    // The float must not be widened before its digits are chosen: 0.1f as a double has the
    // shortest form 0.10000000149011612, which would fail the first row.
    const Case cases[] = {
        {0.1f, "0.1", "0.1"},
        {1.0f, "1", "1.0"},
        {-0.0f, "-0", "-0.0"},
        {1e-7f, "0.0000001", "1e-7"},
        {1e-4f, "0.0001", "0.0001"},
        {16777216.0f, "16777216", "16777216.0"},
        {1e16f, "10000000000000000", "1e16"},
        {3.4028235e38f, "340282350000000000000000000000000000000", "3.4028235e38"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN", "NaN"},
        {-std::numeric_limits<float>::infinity(), "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(support::plain_decimal(c.value), c.plain);
        EXPECT_EQ(support::debug_real(c.value), c.debug);
    }
}

TEST(NumberText, FixedDecimalRoundsTheExactBinaryValue) {
    struct Case {
        double value;
        int decimals;
        const char* want;
    };
    // Ties are settled on the exact stored value: 0.125 lies midway between 0.12 and 0.13 and goes
    // to the even 0.12, and 0.375 goes to 0.38 by the same rule. A negative number of places acts
    // like 0, so 1.5 with -1 gives "2". A value that rounds to zero keeps its minus sign, as in
    // "-0.00".
    const Case cases[] = {
        {1.005, 2, "1.00"},  // 1.005 is stored just below
        {0.125, 2, "0.12"},  // an exact tie goes to even
        {0.375, 2, "0.38"},
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {1.0, 0, "1"},
        {1.0, 3, "1.000"},
        {-0.001, 2, "-0.00"},
        {-0.0, 1, "-0.0"},
        {1e21, 1, "1000000000000000000000.0"},
        {0.1, 20, "0.10000000000000000555"},
        {1.5, -1, "2"},
        {kNaN, 2, "NaN"},
        {kInf, 2, "inf"},
        {-kInf, 0, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(support::fixed_decimal(c.value, c.decimals), c.want);
    }
    // Past the last binary digit every place is zero.
    const std::string many = support::fixed_decimal(0.5, 2000);
    EXPECT_EQ(many, "0.5" + std::string(1999, '0'));
    // The appending form gives the same text after what is there, on either side of its
    // stack buffer (the largest double with 60 places fits it, 61 places do not).
    for (const auto& c : cases) {
        // Text already in the string shows that the call appends and does not overwrite.
        std::string out = "x;";
        support::append_fixed_decimal(out, c.value, c.decimals);
        EXPECT_EQ(out, "x;" + support::fixed_decimal(c.value, c.decimals));
    }
    for (int decimals : {60, 61, 2000}) {
        std::string out = "-";
        support::append_fixed_decimal(out, -1.7976931348623157e308, decimals);
        // The sum is the dash already there, the sign, 309 integer digits, the point and the
        // places: 372 characters for 60 places.
        EXPECT_EQ(out.size(), 1 + 1 + 309 + 1 + static_cast<std::size_t>(decimals));
        // The first dash is the earlier content and the second is the sign of the number.
        EXPECT_EQ(out.substr(0, 8), "--179769");
    }
}

TEST(NumberText, ParseDecimalAcceptsTheStrictGrammar) {
    struct Case {
        const char* text;
        double want;
    };
    // Out of range is not a failure: too large gives a signed infinity and too small gives zero.
    // Digits beyond the precision of a double are accepted and rounded, so the long 0.3000...1 row
    // equals 0.3.
    const Case cases[] = {
        {"1", 1.0},
        {"-1", -1.0},
        {"+1", 1.0},
        {"1.", 1.0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"007", 7.0},
        {"1e5", 1e5},
        {"1E-5", 1e-5},
        {"1.e5", 1e5},
        {"2.5e+3", 2500.0},
        {"0.1", 0.1},
        {"0.30000000000000000000000000000000000000001", 0.3},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0.0},
        {"inf", kInf},
        {"INF", kInf},
        {"-Infinity", -kInf},
        {"+iNfInItY", kInf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = support::parse_decimal(c.text);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.want);
    }
    // Checked apart from the table because -0.0 == 0.0 holds, so a lost sign would pass there.
    const auto neg_zero = support::parse_decimal("-0");
    ASSERT_TRUE(neg_zero.has_value());
    EXPECT_TRUE(*neg_zero == 0.0 && std::signbit(*neg_zero));
    // NaN is unequal to itself, so these rows need isnan instead of the table's comparison.
    for (const char* t : {"nan", "NaN", "+nan", "-NAN"}) {
        SCOPED_TRACE(t);
        const auto got = support::parse_decimal(t);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(std::isnan(*got));
    }
}

TEST(NumberText, ParseDecimalRejectsEverythingElse) {
    // Covers missing digits, an exponent without digits, spaces at either end, doubled signs, and
    // words that are cut short or run on. The last entry is a decimal digit outside ASCII, which
    // must not count as one.
    for (const char* t : {"", ".", "-", "+", "-.", "e5", ".e5", "1e", "1e+", "1e-", " 1", "1 ", "\t1",
                          "0x10", "1_000", "1,5", "nan(1)", "infinit", "infinityy", "in", "++1", "+-1",
                          "1.2.3", "1e5.0", "1e5e5", "inf ", "--1", "1f", "١"}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(support::parse_decimal(t).has_value());
    }
}

TEST(NumberText, ParseIntegers) {
    struct Case {
        const char* text;
        bool allow_plus;
        // In both result columns nullopt means that the parser must refuse the text.
        std::optional<long long> i64;
        std::optional<unsigned long long> u64;
    };
    // The long rows stand at the edges of the ranges: 2^63-1 fits both types, 2^63 only the
    // unsigned one, and 2^64 neither. parse_u64 refuses a minus sign even for "-0", which
    // parse_i64 reads as 0. A leading plus is refused unless allow_plus is set, and even then only
    // a single sign may stand there.
    const Case cases[] = {
        {"123", false, 123, 123u},
        {"0", false, 0, 0u},
        {"-5", false, -5, std::nullopt},
        {"-0", false, 0, std::nullopt},
        {"+5", false, std::nullopt, std::nullopt},
        {"+5", true, 5, 5u},
        {"+-5", true, std::nullopt, std::nullopt},
        {"-+5", true, std::nullopt, std::nullopt},
        {"++5", true, std::nullopt, std::nullopt},
        {"+", true, std::nullopt, std::nullopt},
        {"-", false, std::nullopt, std::nullopt},
        {"", false, std::nullopt, std::nullopt},
        {" 1", false, std::nullopt, std::nullopt},
        {"1 ", false, std::nullopt, std::nullopt},
        {"1.0", false, std::nullopt, std::nullopt},
        {"9223372036854775807", false, 9223372036854775807LL, 9223372036854775807ULL},
        {"9223372036854775808", false, std::nullopt, 9223372036854775808ULL},
        {"-9223372036854775808", false, std::numeric_limits<long long>::min(), std::nullopt},
        {"-9223372036854775809", false, std::nullopt, std::nullopt},
        {"+9223372036854775808", true, std::nullopt, 9223372036854775808ULL},
        {"18446744073709551615", false, std::nullopt, 18446744073709551615ULL},
        {"18446744073709551616", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // "+5" appears twice with different flags, so the trace has to show the flag as well.
        SCOPED_TRACE(std::string(c.text) + (c.allow_plus ? " (plus allowed)" : ""));
        EXPECT_EQ(support::parse_i64(c.text, c.allow_plus), c.i64);
        EXPECT_EQ(support::parse_u64(c.text, c.allow_plus), c.u64);
    }
}

}  // namespace
