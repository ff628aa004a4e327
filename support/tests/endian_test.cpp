#include "support/endian.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>

namespace {

// Bytes that differ from each other and have the top bit set in some, so that a swap,
// a wrong width or a sign extension shows.
struct Bytes {
    std::uint8_t b[17];
    Bytes() {
        for (std::size_t i = 0; i < sizeof b; ++i) b[i] = static_cast<std::uint8_t>(0x81 + 37 * i);
    }
    std::uint64_t assembled(std::size_t at, std::size_t n, bool big) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{b[at + i]} << (8 * (big ? n - 1 - i : i));
        return v;
    }
};

TEST(Endian, FixedWidthLoadsInBothOrdersAtAnyOffset) {
    const Bytes d;
    const std::span<const std::uint8_t> s(d.b);
    for (std::size_t at = 0; at + 8 <= sizeof d.b; ++at) {
        SCOPED_TRACE(at);
        const std::uint8_t* p = d.b + at;
        EXPECT_EQ(support::load_be<std::uint8_t>(p), d.b[at]);
        EXPECT_EQ(support::load_be<std::uint16_t>(p), d.assembled(at, 2, true));
        EXPECT_EQ(support::load_le<std::uint16_t>(p), d.assembled(at, 2, false));
        EXPECT_EQ(support::load_be<std::uint32_t>(p), d.assembled(at, 4, true));
        EXPECT_EQ(support::load_le<std::uint32_t>(p), d.assembled(at, 4, false));
        EXPECT_EQ(support::load_be<std::uint64_t>(p), d.assembled(at, 8, true));
        EXPECT_EQ(support::load_le<std::uint64_t>(p), d.assembled(at, 8, false));
        // Signed types keep the bits: no sign extension beyond their own width.
        EXPECT_EQ(support::load_be<std::int16_t>(p), static_cast<std::int16_t>(d.assembled(at, 2, true)));
        EXPECT_EQ(support::load_le<std::int32_t>(p), static_cast<std::int32_t>(d.assembled(at, 4, false)));
        EXPECT_EQ(support::load_be<std::int64_t>(p), static_cast<std::int64_t>(d.assembled(at, 8, true)));
        // Reals are the IEEE values of the bits.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(support::load_be<float>(p)), d.assembled(at, 4, true));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(support::load_le<double>(p)), d.assembled(at, 8, false));
        // The span form reads at the offset.
        EXPECT_EQ(support::load_be<std::uint32_t>(s, at), d.assembled(at, 4, true));
        EXPECT_EQ(support::load_le<std::uint64_t>(s, at), d.assembled(at, 8, false));
    }
    const std::uint8_t one[] = {0x3f, 0x80, 0x00, 0x00};
    EXPECT_EQ(support::load_be<float>(one), 1.0f);
}

TEST(Endian, StatedWidthLoads) {
    const Bytes d;
    for (std::size_t n = 0; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const std::span<const std::uint8_t> s(d.b + 3, n);
        EXPECT_EQ(support::load_be_uint(s), d.assembled(3, n, true));
        EXPECT_EQ(support::load_le_uint(s), d.assembled(3, n, false));
    }
    // Past 8 bytes only the low 64 bits count.
    const std::span<const std::uint8_t> wide(d.b, 11);
    EXPECT_EQ(support::load_be_uint(wide), d.assembled(3, 8, true));
    EXPECT_EQ(support::load_le_uint(wide), d.assembled(0, 8, false));
    static_assert(support::load_be_uint({}) == 0);
}

}  // namespace
