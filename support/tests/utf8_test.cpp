/*
 * Pins the UTF-8 functions and the CRC-32 to fixed byte strings. The table feeds each input to
 * both lossy and is_valid, so the two are held to the same verdict. The plain tests then cover
 * what the table can't show: position within a long text, decoded lengths, and encoding from code
 * points.
 */
#include "support/crc32.h"
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

struct LossyCase {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

class Utf8Lossy : public testing::TestWithParam<LossyCase> {};

// Each maximal ill-formed part is one U+FFFD.
TEST_P(Utf8Lossy, ReplacesEachIllFormedPart) {
    EXPECT_EQ(support::utf8::lossy(GetParam().in), GetParam().out);
    // Valid must mean the same as left unchanged by lossy, so a case needs no separate flag.
    EXPECT_EQ(support::utf8::is_valid(GetParam().in), GetParam().in == GetParam().out);
}

const std::string R = "\xEF\xBF\xBD";

// The number of R in an expected text counts the parts: in ED A0 80 the second byte is out of
// range after ED, so each of the three bytes stands alone. The literal before "b" is split because
// b would otherwise be read as another hex digit of \x82.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Lossy,
    testing::Values(LossyCase{"ascii", "abc", "abc"}, LossyCase{"empty", "", ""},
                    LossyCase{"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    LossyCase{"truncated_three_in_middle", "a\xE2\x82" "b", "a" + R + "b"},
                    LossyCase{"truncated_four_at_end", "a\xF0\x9F\x98", "a" + R},
                    LossyCase{"lone_continuations", "\x80\xBF", R + R},
                    LossyCase{"overlong_two", "\xC0\xAF", R + R},
                    LossyCase{"overlong_three", "\xE0\x80\xAF", R + R + R},
                    LossyCase{"overlong_four", "\xF0\x8F\xBF\xBF", R + R + R + R},
                    LossyCase{"surrogate", "\xED\xA0\x80", R + R + R},
                    LossyCase{"above_max", "\xF4\x90\x80\x80", R + R + R + R},
                    LossyCase{"lead_f5", "\xF5\x80", R + R},
                    LossyCase{"lead_then_ascii", "\xE9Pro", R + "Pro"},
                    LossyCase{"max_scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                    LossyCase{"nul_kept", "a\0b"s, "a\0b"s}),
    [](const auto& info) { return std::string(info.param.name); });

// The check takes ASCII eight bytes at a time: a non-ASCII byte at any offset of a long
// text, well formed or cut, must still be judged byte by byte.
TEST(Utf8, ValidityDoesNotDependOnWhereInALongTextTheByteSits) {
    for (std::size_t at = 0; at < 20; ++at) {
        // Up to 24 bytes spans three words, so the odd byte falls in full words as well as in the
        // tail.
        for (std::size_t total = at + 1; total <= 24; ++total) {
            std::string good(total, 'x');
            good.replace(at, 1, "\xC3\xA9");
            EXPECT_TRUE(support::utf8::is_valid(good)) << at << " " << total;
            std::string cut(total, 'x');
            // C3 is followed by x or by the end of the text, and both leave it incomplete.
            cut[at] = '\xC3';
            EXPECT_FALSE(support::utf8::is_valid(cut)) << at << " " << total;
        }
    }
}

TEST(Utf8, DecodeGivesCodePointsAndLengths) {
    const std::string s = "\xE2\x82\xAC\xE2\x82";
    const auto euro = support::utf8::decode(s, 0);
    EXPECT_TRUE(euro.valid);
    EXPECT_EQ(euro.code_point, U'\u20AC');
    EXPECT_EQ(euro.length, 3u);
    const auto cut = support::utf8::decode(s, 3);
    EXPECT_FALSE(cut.valid);
    EXPECT_EQ(cut.length, 2u);
    EXPECT_EQ(support::utf8::sequence_length(s, 3), 0u);
}

TEST(Utf8, AppendEncodesScalarsAndReplacesTheRest) {
    std::string out;
    // The last two are built from numbers because a character literal cannot name a surrogate or a
    // value past U+10FFFF.
    for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t{0xD800}, char32_t{0x110000}}) {
        support::utf8::append(out, c);
    }
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + R + R);
}

TEST(Crc32, MatchesTheCheckValue) {
    EXPECT_EQ(support::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(support::crc32(""), 0u);
}

}  // namespace
