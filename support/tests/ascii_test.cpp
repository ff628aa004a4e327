#include "support/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, LowerChangesOnlyCapitalLetters) {
    // The neighbours of A-Z ('@', '[') stay, and so do the bytes of a UTF-8 capital.
    EXPECT_EQ(support::ascii::lower("@AZ[`az{09._"), "@az[`az{09._");
    EXPECT_EQ(support::ascii::lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(support::ascii::lower(std::string_view("A\0B", 3)), std::string("a\0b", 3));
    EXPECT_EQ(support::ascii::lower(""), "");
    static_assert(support::ascii::to_lower('Q') == 'q' && support::ascii::to_lower('\xC0') == '\xC0');
}

}  // namespace
