/*
 * Compares support::murmur3_x86_32 with known hashes, running one parameterised test for each row
 * of the table at the end. The rows vary the seed and the input length, since whole 4-byte blocks
 * and the 1 to 3 bytes left over take different steps in the hash.
 */
#include "support/murmur3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct Vector {
    // Becomes the suffix of the generated test name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::uint8_t> input;
    std::uint32_t seed;
    std::uint32_t want;
};
class Murmur3 : public ::testing::TestWithParam<Vector> {};

TEST_P(Murmur3, MatchesPublishedVector) {
    EXPECT_EQ(support::murmur3_x86_32(GetParam().input, GetParam().seed), GetParam().want);
}

// The published vectors, every tail length, and the effect's own ids (name bytes + 0xFF).
std::vector<std::uint8_t> param(std::string_view name) {
    auto b = bytes(name);
    // "Logo" is hashed as five bytes, 4C 6F 67 6F FF: one whole block and a tail of one.
    b.push_back(0xFF);
    return b;
}
INSTANTIATE_TEST_SUITE_P(
    Vectors, Murmur3,
    ::testing::Values(Vector{"empty", {}, 0, 0},
                      Vector{"empty_seed_1", {}, 1, 0x514e28b7u},
                      Vector{"empty_seed_ffffffff", {}, 0xffffffffu, 0x81f16f39u},
                      Vector{"four_ff", {0xff, 0xff, 0xff, 0xff}, 0, 0x76293b50u},
                      Vector{"word_21436587", {0x21, 0x43, 0x65, 0x87}, 0, 0xf55b516bu},
                      Vector{"word_seed", {0x21, 0x43, 0x65, 0x87}, 0x5082edee, 0x2362f9deu},
                      Vector{"tail3", {0x21, 0x43, 0x65}, 0, 0x7e4a8634u},
                      Vector{"tail2", {0x21, 0x43}, 0, 0xa0f7b07au},
                      Vector{"tail1", {0x21}, 0, 0x72661cf4u},
                      Vector{"zeros4", {0, 0, 0, 0}, 0, 0x2362f9deu},
                      Vector{"hello", bytes("Hello, world!"), 1234, 0xfaf6cdb3u},
                      Vector{"Logo", param("Logo"), 0, 0x028ca3beu},
                      Vector{"ProjectGroupEnd", param("ProjectGroupEnd"), 0, 0x751ef73fu},
                      Vector{"IncludeProjectData", param("IncludeProjectData"), 0, 0x24a918adu}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
