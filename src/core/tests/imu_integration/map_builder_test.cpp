// How the integrators' maps are filled when sample times do not rise.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "src/core/imu_integration/math_pvt.h"
#include "src/core/imu_integration/simple.h"
#include "src/core/imu_integration/vqf.h"
#include "src/core/tests/imu_integration/samples_pvt.h"

namespace tarvelon_core::imu_integration {
namespace {

// Sample i is stored as the quaternion (i, 0, 0, 0), so every value tells which sample it is.
struct BuilderCase {
    const char* name;
    std::vector<double> times_ms;
    std::vector<std::pair<std::int64_t, double>> want;  // key, sample index
};
class MapBuilderCases : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(MapBuilderCases, KeysRiseAndTheLaterSampleOfAKeyWins) {
    const auto& p = GetParam();
    QuaternionMap out;
    pvt::MapBuilder b(out, p.times_ms.size());
    for (std::size_t i = 0; i < p.times_ms.size(); ++i) b.put(p.times_ms[i], Quat{static_cast<double>(i), 0, 0, 0});
    b.finish();
    std::vector<std::pair<std::int64_t, double>> got;
    for (const auto& [k, q] : out) got.emplace_back(k, q.w());
    EXPECT_EQ(got, p.want);
}

const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Integrators, MapBuilderCases,
    ::testing::Values(
        BuilderCase{"rising", {1, 2, 2, 3}, {{1000, 0}, {2000, 2}, {3000, 3}}},
        BuilderCase{"falling", {3, 2, 1}, {{1000, 2}, {2000, 1}, {3000, 0}}},
        BuilderCase{"step_back_onto_an_earlier_key", {1, 2, 3, 1, 4}, {{1000, 3}, {2000, 1}, {3000, 2}, {4000, 4}}},
        BuilderCase{"equal_keys_after_the_disorder", {5, 1, 5, 1, 3}, {{1000, 3}, {3000, 4}, {5000, 2}}},
        BuilderCase{"not_a_number_is_key_zero", {2, nan, 1, nan}, {{0, 3}, {1000, 2}, {2000, 0}}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(IntegrateVqf, ShuffledTimestampsOnlyMoveTheEntries) {
    // VQF never reads the timestamps, so each sample keeps its orientation under any keys.
    auto s = testing::constant(400, 10, {{3, -4, 20}}, {{0.2, 0.1, 9.7}});
    const QuaternionMap in_order = integrate_vqf(s, 4000.0);
    std::vector<std::size_t> slot(s.size());
    for (std::size_t i = 0; i < slot.size(); ++i) slot[i] = (i * 151) % slot.size();  // a permutation
    for (std::size_t i = 0; i < s.size(); ++i) s[i].timestamp_ms = static_cast<double>(slot[i]) * 10.0;
    const QuaternionMap shuffled = integrate_vqf(s, 4000.0);
    ASSERT_EQ(shuffled.size(), in_order.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        EXPECT_EQ(shuffled.at(static_cast<std::int64_t>(slot[i]) * 10000).coeffs(),
                  in_order.at(static_cast<std::int64_t>(i) * 10000).coeffs())
            << i;
}

TEST(SimpleGyro, FallingTimestampsAreSortedOnceNotEntryByEntry) {
    // Inserting each entry at the front of the sorted block would move 5 x 10^11 entries
    // (half an hour here); sorting once takes a fraction of a second.
    const std::size_t n = 1'000'000;
    std::vector<testing::IMUData> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i].timestamp_ms = static_cast<double>(n - i);
        s[i].gyro = testing::Vec3{0, 0, 0};
    }
    const QuaternionMap out = integrate_simple_gyro(s, static_cast<double>(n));
    ASSERT_EQ(out.size(), n);
    EXPECT_EQ(out.begin()->first, 1000);
    EXPECT_EQ(out.rbegin()->first, static_cast<std::int64_t>(n) * 1000);
}

}  // namespace
}  // namespace tarvelon_core::imu_integration
