/*
 * Checks how an address range is narrowed to the whole large pages inside it, and that advising on
 * real memory leaves its bytes alone. The span tests are tables of made-up addresses run through
 * large_page_span and large_page_advice_span; only the last test allocates a block.
 */
#include "support/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The addresses have no memory behind them, so the functions given them must only calculate.
const void* at(std::uintptr_t a) { return reinterpret_cast<const void*>(a); }

// The expected range runs from first up to but not including last; 0, 0 means no usable page.
struct SpanCase {
    const char* name;
    std::uintptr_t p;
    std::size_t bytes;
    std::uintptr_t first, last;
};

class LargePageSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(LargePageSpan, CoversOnlyWholePagesInside) {
    const auto& c = GetParam();
    const auto [first, last] = support::large_page_span(at(c.p), c.bytes);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
}

constexpr std::uintptr_t M2 = support::kLargePageBytes;

// In the second row the start 4*M2+1 rounds up to 5*M2 and the end 7*M2+1 rounds down to 7*M2. In
// the third both meet at 5*M2, leaving nothing.
INSTANTIATE_TEST_SUITE_P(Support, LargePageSpan, ::testing::Values(
    SpanCase{"aligned_exact", 4 * M2, M2, 4 * M2, 5 * M2},
    SpanCase{"unaligned_start_rounds_up", 4 * M2 + 1, 3 * M2, 5 * M2, 7 * M2},
    SpanCase{"less_than_one_whole_page", 4 * M2 + 1, 2 * M2 - 2, 0, 0},
    SpanCase{"smaller_than_a_page", 4 * M2, M2 - 1, 0, 0},
    SpanCase{"null", 0, 8 * M2, 0, 0},
    SpanCase{"would_wrap", UINTPTR_MAX - M2, 4 * M2, 0, 0},
    SpanCase{"start_in_last_page", UINTPTR_MAX - 10, M2, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

constexpr std::size_t kMinBlock = support::kLargePageMinBlockBytes;

class LargePageAdvice : public ::testing::TestWithParam<SpanCase> {};

TEST_P(LargePageAdvice, OnlyForBlocksOfTheMinimumSize) {
    const auto& c = GetParam();
    const auto [first, last] = support::large_page_advice_span(at(c.p), c.bytes);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
}

// The expected ends are page-aligned only while kMinBlock is a multiple of M2.
INSTANTIATE_TEST_SUITE_P(Support, LargePageAdvice, ::testing::Values(
    SpanCase{"one_byte_short", 4 * M2, kMinBlock - 1, 0, 0},
    SpanCase{"smallest_block", 4 * M2, kMinBlock, 4 * M2, 4 * M2 + kMinBlock},
    SpanCase{"unaligned_block", 4 * M2 + 1, kMinBlock + M2, 5 * M2, 5 * M2 + kMinBlock},
    SpanCase{"null", 0, 2 * kMinBlock, 0, 0},
    SpanCase{"would_wrap", UINTPTR_MAX - M2, kMinBlock, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(AdviseLargePages, KeepsContents) {
    // The extra 17 bytes leave a tail that fills no large page, which must survive too.
    std::vector<unsigned char> v(kMinBlock + 3 * M2 + 17);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 31);
    support::advise_large_pages(v.data(), v.size());
    support::advise_large_pages(nullptr, v.size());
    for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], static_cast<unsigned char>(i * 31)) << i;
}

}  // namespace
