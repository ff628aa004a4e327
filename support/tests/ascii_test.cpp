#include "support/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace ascii = support::ascii;

TEST(Ascii, LowerChangesOnlyCapitalLetters) {
    // The neighbours of A-Z ('@', '[') stay, and so do the bytes of a UTF-8 capital.
    EXPECT_EQ(ascii::lower("@AZ[`az{09._"), "@az[`az{09._");
    EXPECT_EQ(ascii::lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(ascii::lower(std::string_view("A\0B", 3)), std::string("a\0b", 3));
    EXPECT_EQ(ascii::lower(""), "");
    static_assert(ascii::to_lower('Q') == 'q' && ascii::to_lower('\xC0') == '\xC0');
}

TEST(Ascii, LettersAreTheFiftyTwo) {
    // No byte past 0x7F is a letter, as a Latin-1 locale's isalpha would have 0xC9.
    int letters = 0;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        EXPECT_EQ(ascii::is_alpha(c), letter) << b;
        EXPECT_EQ(ascii::is_alpha(static_cast<char32_t>(b)), letter) << b;
        EXPECT_EQ(ascii::to_lower(static_cast<char32_t>(b)), static_cast<char32_t>(ascii::to_lower(c) & 0xFF)) << b;
        letters += letter;
    }
    EXPECT_EQ(letters, 52);
    // Code points past ASCII: 'É' and its lower case are not letters and do not change.
    static_assert(!ascii::is_alpha(U'\u00C9') && ascii::to_lower(U'\u00C9') == U'\u00C9');
    static_assert(!ascii::is_alpha(U'\U0001F600') && ascii::to_lower(U'Z') == U'z');
}

TEST(Ascii, ComparisonsIgnoreOnlyAsciiCase) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"Infinity", "iNFINITY", true},
        {"nan", "nan", true},
        {"nan", "nanx", false},
        {"nanx", "nan", false},
        {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: UTF-8 case is not folded
        {"\xC3\x89", "\xC3\x89", true},
        {std::string_view("a\0", 2), std::string_view("A\0", 2), true},
        {std::string_view("a\0", 2), "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii::equals_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ascii::equals_ignoring_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }

    EXPECT_TRUE(ascii::starts_with_ignoring_case("FILE:///a", "file://"));
    EXPECT_TRUE(ascii::starts_with_ignoring_case("file://", "FILE://"));
    EXPECT_FALSE(ascii::starts_with_ignoring_case("file:/", "file://"));
    EXPECT_FALSE(ascii::starts_with_ignoring_case("xfile://", "file://"));
    EXPECT_TRUE(ascii::starts_with_ignoring_case("", ""));

    EXPECT_TRUE(ascii::contains_ignoring_case("GoPro Hero6 Black", "HERO6"));
    EXPECT_TRUE(ascii::contains_ignoring_case("hero7 silver", "HERO7 Silver"));
    EXPECT_TRUE(ascii::contains_ignoring_case("HERO6", "hero6"));  // the whole text
    EXPECT_TRUE(ascii::contains_ignoring_case("xxHERO6", "hero6"));  // at the very end
    EXPECT_FALSE(ascii::contains_ignoring_case("HERO", "HERO6"));
    EXPECT_FALSE(ascii::contains_ignoring_case("HER06", "HERO6"));
    EXPECT_TRUE(ascii::contains_ignoring_case("", ""));
    EXPECT_TRUE(ascii::contains_ignoring_case("abc", ""));
    EXPECT_FALSE(ascii::contains_ignoring_case("", "a"));
}

}  // namespace
