/*
 * Checks the base91 encoder and decoder against fixed pairs, against each other on data of 0 to
 * 299 bytes, and the decoder alone on text with characters it must skip.
 */
#include "support/base91.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base91, KnownTexts) {
    struct Case {
        std::string_view data, text;
    };
    // "test" is the published example; the others pin the one- and two-character tails.
    for (const Case& c : {Case{"", ""}, Case{"test", "fPNKd"}, Case{"a", "GB"},
                          Case{"Hello, World!", ">OwJh>}AQ;r@@Y?F"}}) {
        EXPECT_EQ(support::base91::encode(bytes_of(c.data)), c.text) << c.data;
        EXPECT_EQ(support::base91::decode(c.text), bytes_of(c.data)) << c.text;
    }
}

TEST(Base91, RoundTripsEveryLengthAndByte) {
    // The seed is fixed and the generator's sequence is set by the standard, so a failing length
    // fails again on the next run.
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 300; ++n) {
        std::vector<std::uint8_t> data(n);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        if (n == 299) std::fill(data.begin(), data.end(), 0);  // the 14-bit branch throughout
        const std::string text = support::base91::encode(data);
        EXPECT_EQ(text.find_first_of(" '-\\\n"), std::string::npos);
        EXPECT_EQ(support::base91::decode(text), data) << n;
    }
}

TEST(Base91, DecodeSkipsCharactersOutsideTheAlphabet) {
    // Without the blanks, line feed, tab, hyphen, apostrophe and backslash this is fPNKd, the text
    // of "test" above.
    EXPECT_EQ(support::base91::decode(" fP\n\tNK-d' \\"), bytes_of("test"));
    EXPECT_TRUE(support::base91::decode(" -'\\\x80\xff").empty());
    // A lone last character still gives one byte.
    EXPECT_EQ(support::base91::decode("B"), std::vector<std::uint8_t>{1});
}

}  // namespace
