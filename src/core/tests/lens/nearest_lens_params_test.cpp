/*
 * Checks which map entry nearest_lens_params picks for a timestamp in microseconds, or that it
 * returns null. One parameterised test runs a table of cases: exact hits, the distance limit,
 * ties, absent neighbours and the ends of the 64-bit range.
 */
#include "src/core/lens/lens_profile_interpolation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace tarvelon_core {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct Case {
    const char* name;
    // Plain ints stand as values, so a result can be told by number and only the keys decide the
    // choice.
    std::map<std::int64_t, int> entries;
    std::int64_t t_us;
    // Empty means that a null pointer is expected.
    std::optional<int> want;
};

class NearestLensParams : public ::testing::TestWithParam<Case> {};

TEST_P(NearestLensParams, NeighbourRule) {
    const Case& c = GetParam();
    const int* got = nearest_lens_params(c.entries, c.t_us);
    if (!c.want) {
        EXPECT_EQ(got, nullptr);
    } else {
        // Stops the test before the dereference below.
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, *c.want);
    }
}

// With a key at 0 and time -50,000, the entry is 50,000 away but the missing neighbour at -99,999
// only 49,999, so nothing is chosen; a key at -20,000 is 30,000 away and wins. The cases with kMin
// and kMax have distances that do not fit a signed 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Lens, NearestLensParams,
    ::testing::Values(Case{"empty", {}, 0, std::nullopt},
                      Case{"exact_key_beats_a_nearer_miss", {{0, 1}, {1, 2}}, 1, 2},
                      Case{"after_99999_used", {{100'999, 1}}, 1'000, 1},
                      Case{"after_100000_not", {{101'000, 1}}, 1'000, std::nullopt},
                      Case{"before_99999_used", {{-98'999, 1}}, 1'000, 1},
                      Case{"before_100000_not", {{1'000, 1}}, 101'000, std::nullopt},
                      Case{"tie_gives_none", {{-50, 1}, {50, 2}}, 0, std::nullopt},
                      Case{"nearer_after", {{-60, 1}, {50, 2}}, 0, 2},
                      Case{"nearer_before", {{-50, 1}, {60, 2}}, 0, 1},
                      // A missing neighbour stands at -99,999 us: never chosen, but it can
                      // be the nearer one, or as near.
                      Case{"missing_before_ties_at_zero", {{99'999, 1}}, 0, std::nullopt},
                      Case{"missing_after_ties_at_zero", {{-99'999, 1}}, 0, std::nullopt},
                      Case{"missing_after_is_nearer", {{-120'000, 1}}, -50'000, std::nullopt},
                      Case{"missing_before_is_nearer", {{0, 1}}, -50'000, std::nullopt},
                      Case{"only_after_nearer_than_missing", {{-20'000, 1}}, -50'000, 1},
                      Case{"only_before_nearer_than_missing", {{-350'000, 1}}, -300'000, 1},
                      Case{"exact_entry_at_the_missing_place", {{-99'999, 1}}, -99'999, 1},
                      Case{"beside_the_missing_place", {{-99'990, 1}}, -99'999, std::nullopt},
                      Case{"far_ends_of_the_range", {{kMin, 1}, {kMax, 2}}, 0, std::nullopt},
                      Case{"next_to_the_lowest_key", {{kMin, 1}, {kMax, 2}}, kMin + 5, 1}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tarvelon_core
