#include "support/fourcc.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string_view>

namespace {

// Usable where a constant is needed (switch labels over box types).
static_assert(support::fourcc("mdat") == 0x6D646174u);
static_assert(support::fourcc<std::endian::little>("bgra") == 0x61726762u);

TEST(Fourcc, BothByteOrdersShortAndLongKeys) {
    struct Case {
        std::string_view key;
        std::uint32_t big, little;
    };
    const Case cases[] = {
        {"TICK", 0x5449434Bu, 0x4B434954u},
        {"VUx7", 0x56557837u, 0x37785556u},
        // Bytes above 0x7F do not spread their sign into the other bytes.
        {"\xFF\x01\x80\x7F", 0xFF01807Fu, 0x7F8001FFu},
        {std::string_view("\0A\0B", 4), 0x00410042u, 0x42004100u},
        // Short keys are padded with zero bytes at their end, long ones cut to four.
        {"AB", 0x41420000u, 0x00004241u},
        {"", 0u, 0u},
        {"ABCDE", 0x41424344u, 0x44434241u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(support::fourcc(c.key), c.big);
        EXPECT_EQ(support::fourcc<std::endian::big>(c.key), c.big);
        EXPECT_EQ(support::fourcc<std::endian::little>(c.key), c.little);
    }
}

}  // namespace
