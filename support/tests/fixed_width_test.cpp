/*
 * Checks the byte form that FixedWidthWriter appends to a vector and that ByteCursor, read_bool,
 * read_text and read_count take back. One test compares written bytes with a literal list and then
 * reads them again. The others feed hand-made bytes and expect a FixedWidthError, except for one
 * count that just fits.
 */
#include "support/fixed_width.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using support::ByteCursor;
using support::FixedWidthError;
using support::FixedWidthWriter;

TEST(FixedWidth, WritesLittleEndianAtFixedWidths) {
    std::vector<std::uint8_t> out;
    FixedWidthWriter w(out);
    w.u16(1);
    w.u32(0x01020304);
    w.i32(-2);
    w.u64(5);
    w.boolean(true);
    w.text("ab");
    w.f64(1.0);
    // Text is an eight-byte length and then its bytes with no terminator, so "ab" takes ten bytes.
    const std::vector<std::uint8_t> want{1, 0, 4, 3, 2, 1, 0xfe, 0xff, 0xff, 0xff, 5, 0, 0, 0, 0, 0, 0, 0, 1,
                                         2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0, 0xf0, 0x3f};
    EXPECT_EQ(out, want);
    // The bytes carry no type tags, so these reads must follow the order of the writes above.
    ByteCursor c(out);
    EXPECT_EQ(*c.u16_le(), 1);
    EXPECT_EQ(*c.u32_le(), 0x01020304u);
    EXPECT_EQ(*c.i32_le(), -2);
    EXPECT_EQ(*c.u64_le(), 5u);
    EXPECT_EQ(*support::read_bool(c), true);
    EXPECT_EQ(*support::read_text(c), "ab");
    EXPECT_EQ(*c.f64_le(), 1.0);
    EXPECT_TRUE(c.empty());
}

struct Bad {
    const char* name;
    std::vector<std::uint8_t> bytes;
    FixedWidthError want;
};
class FixedWidthText : public ::testing::TestWithParam<Bad> {};

TEST_P(FixedWidthText, RejectsMalformed) {
    ByteCursor c(GetParam().bytes);
    auto r = support::read_text(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GetParam().want);
}
// The top length byte 0x10 in huge_length means 2^60, far more than the one byte left.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedWidthText,
    ::testing::Values(Bad{"short_length", {1, 0, 0}, FixedWidthError::Truncated},
                      Bad{"length_past_end", {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}, FixedWidthError::Truncated},
                      Bad{"huge_length", {0, 0, 0, 0, 0, 0, 0, 0x10, 'a'}, FixedWidthError::Truncated},
                      Bad{"bad_utf8", {1, 0, 0, 0, 0, 0, 0, 0, 0xff}, FixedWidthError::BadUtf8}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(FixedWidth, BoolAndCountChecks) {
    const std::vector<std::uint8_t> two{2};
    ByteCursor b(two);
    EXPECT_EQ(support::read_bool(b).error(), FixedWidthError::BadBool);
    // 2^60 entries of 4 bytes cannot be in 4 remaining bytes.
    const std::vector<std::uint8_t> count{0, 0, 0, 0, 0, 0, 0, 0x10, 1, 2, 3, 4};
    // A count is checked against the bytes after it, given the entry size: here 4 remain, while
    // one entry passes below.
    ByteCursor c(count);
    EXPECT_EQ(support::read_count(c, 4).error(), FixedWidthError::Truncated);
    const std::vector<std::uint8_t> one{1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    ByteCursor d(one);
    EXPECT_EQ(*support::read_count(d, 4), 1u);
}

}  // namespace
