#include "support/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Message of the test vectors: the bytes 0, 1, 2, ... n-1.
std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> m(n);
    std::iota(m.begin(), m.end(), std::uint8_t{0});
    return m;
}

constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL;  // key bytes 00..0f
constexpr std::uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;

struct Vector {
    std::size_t length;
    std::uint64_t want;
};

// The published SipHash-2-4 vectors (key 00..0f, message 00..len-1), among them the
// 15-byte example of the paper; they pin the shared rounds, padding and finalisation.
TEST(Siphash24, ReferenceVectors) {
    const Vector vectors[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {2, 0x0d6c8009d9a94f5aULL},
        {3, 0x85676696d7fb7e2dULL}, {4, 0xcf2794e0277187b7ULL}, {5, 0x18765564cd99a68dULL},
        {6, 0xcbc9466e58fee3ceULL}, {7, 0xab0200f58b01d137ULL}, {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(support::siphash24(counting(v.length), kRefK0, kRefK1), v.want) << "length " << v.length;
    }
}

// SipHash-1-3 with both keys zero, as parameter hashes use it; values from an
// independent implementation. Lengths cover a partial word, whole words, one past a
// word and the 50-byte message of the default smoothing parameters.
TEST(Siphash13, ZeroKeyVectors) {
    const Vector vectors[] = {
        {1, 0x68a914128e01e473ULL},  {2, 0x010bac45c41e3669ULL},  {7, 0x2f098ab0c751325aULL},
        {8, 0xead411e67ebe2eeaULL},  {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL},
        {16, 0x8972188433a5c5b7ULL}, {50, 0x416687480b336c09ULL}, {63, 0x385d3e39e5f37359ULL},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(support::siphash13(counting(v.length)), v.want) << "length " << v.length;
    }
}

TEST(Siphash13, KeyAndEveryByteMatter) {
    const auto m = counting(24);
    const auto base = support::siphash13(m);
    EXPECT_NE(support::siphash13(m, 1, 0), base);
    EXPECT_NE(support::siphash13(m, 0, 1), base);
    for (std::size_t i = 0; i < m.size(); ++i) {
        auto changed = m;
        changed[i] ^= 0x80;
        EXPECT_NE(support::siphash13(changed), base) << "byte " << i;
    }
    // The length enters the last word: a trailing zero byte changes the hash.
    auto longer = m;
    longer.push_back(0);
    EXPECT_NE(support::siphash13(longer), base);
}

}  // namespace
