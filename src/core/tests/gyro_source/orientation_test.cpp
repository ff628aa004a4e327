/*
 * Checks how a moment in time becomes an orientation. Raw sync offsets are refitted into a fitted
 * line and into corrected offsets with moved keys; a lookup reads the corrected ones, subtracts
 * the interpolated offset from the time and interpolates between neighbouring quaternions. Times
 * and offsets are in milliseconds and map keys in microseconds, so one unit of offset moves a key
 * by 1000. Refitting has to run before a lookup can see new offsets.
 */
#include "src/core/gyro_source/gyro_track.h"

#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace tarvelon_core::gyro_source;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

Eigen::Quaterniond about_z(double degrees) {
    return Eigen::Quaterniond(Eigen::AngleAxisd(degrees * 3.14159265358979323846 / 180, Eigen::Vector3d::UnitZ()));
}

// Signs are compared as well, so q and -q differ here. The sign-flip cases rely on this: the
// result must keep the sign of the earlier entry.
void expect_quat(const Eigen::Quaterniond& got, const Eigen::Quaterniond& want) {
    EXPECT_NEAR(got.w(), want.w(), 1e-12);
    EXPECT_NEAR(got.x(), want.x(), 1e-12);
    EXPECT_NEAR(got.y(), want.y(), 1e-12);
    EXPECT_NEAR(got.z(), want.z(), 1e-12);
}

GyroTrack track_with(QuaternionMap q, OffsetMap corrected = {}) {
    GyroTrack t;
    t.duration_ms = 10000.0;
    t.quaternions = std::move(q);
    t.corrected_offsets = std::move(corrected);
    return t;
}

struct OrientationCase {
    const char* name;
    QuaternionMap map;
    OffsetMap corrected;
    double duration_ms;
    double t_ms;
    Eigen::Quaterniond want;
};

// Instances of this suite run as Gyro/OrientationAt, so the plain test named OrientationAt further
// down does not clash with them.
class OrientationAt : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(OrientationAt, ClampsAndInterpolates) {
    const auto& c = GetParam();
    GyroTrack t = track_with(c.map, c.corrected);
    t.duration_ms = c.duration_ms;
    expect_quat(orientation_at(t, t.quaternions, c.t_ms), c.want);
}

const QuaternionMap kTurn{{0, about_z(0)}, {1000, about_z(90)}, {2000, about_z(100)}};
const Eigen::Quaterniond kId = Eigen::Quaterniond::Identity();

INSTANTIATE_TEST_SUITE_P(Gyro, OrientationAt, ::testing::Values(
    OrientationCase{"one_entry_is_identity", {{0, about_z(30)}}, {}, 1000, 0, kId},
    OrientationCase{"no_duration_is_identity", kTurn, {}, 0, 1.0, kId},
    OrientationCase{"nan_duration_is_identity", kTurn, {}, kNaN, 1.0, kId},
    OrientationCase{"exact_key", kTurn, {}, 1000, 1.0, about_z(90)},
    OrientationCase{"before_first_holds_first", kTurn, {}, 1000, -50.0, about_z(0)},
    OrientationCase{"after_last_holds_last", kTurn, {}, 1000, 99.0, about_z(100)},
    OrientationCase{"nan_time_is_key_zero", kTurn, {}, 1000, kNaN, about_z(0)},
    OrientationCase{"slerp_halfway", kTurn, {}, 1000, 0.5, about_z(45)},
    OrientationCase{"slerp_quarter_second_segment", kTurn, {}, 1000, 1.25, about_z(92.5)},
    OrientationCase{"key_rounds_half_away_from_zero", kTurn, {}, 1000, 0.0005, about_z(0.09)},
    OrientationCase{"sign_flip_stays_put", {{0, about_z(40)}, {1000, Eigen::Quaterniond(-about_z(40).coeffs())}},
                    {}, 1000, 0.3, about_z(40)},
    OrientationCase{"sign_flip_takes_short_way", {{0, about_z(0)}, {1000, Eigen::Quaterniond(-about_z(90).coeffs())}},
                    {}, 1000, 0.5, about_z(45)},
    OrientationCase{"offset_moves_lookup", kTurn, {{0, 0.5}}, 1000, 1.0, about_z(45)},
    OrientationCase{"offset_past_range_clamps", kTurn, {{0, -5000.0}}, 1000, 0.0, about_z(100)}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(OrientationAt, ReadsTheMapGivenNotTheTracks) {
    GyroTrack t = track_with(kTurn);
    t.smoothed_quaternions = {{0, about_z(-10)}, {1000, about_z(-20)}};
    expect_quat(orientation_at(t, t.smoothed_quaternions, 1.0), about_z(-20));
}

struct OffsetCase {
    const char* name;
    OffsetMap map;
    double t_ms;
    double want;
};

class OffsetAt : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetAt, InterpolatesAndExtrapolatesLinearly) {
    EXPECT_DOUBLE_EQ(offset_at(GetParam().map, GetParam().t_ms), GetParam().want);
}

const OffsetMap kTwo{{0, 10.0}, {1000000, 20.0}};
// The steep slope makes the key conversion visible: 0.0009 ms is 0.9 us, which is cut to key 0 and
// gives 0, where rounding would give 1. Orientation lookups round their keys instead, so the two
// conversions must not be merged.
const OffsetMap kSteep{{0, 0.0}, {1000, 1000.0}};  // 1 ms per microsecond

INSTANTIATE_TEST_SUITE_P(Gyro, OffsetAt, ::testing::Values(
    OffsetCase{"empty", {}, 5.0, 0.0},
    OffsetCase{"one_entry_before", {{5000, 7.5}}, -100.0, 7.5},
    OffsetCase{"one_entry_after", {{5000, 7.5}}, 1e9, 7.5},
    OffsetCase{"extrapolate_after", kTwo, 2000.0, 30.0},
    OffsetCase{"extrapolate_before", kTwo, -1000.0, 0.0},
    OffsetCase{"between", kTwo, 500.0, 15.0},
    OffsetCase{"at_first_key", kTwo, 0.0, 10.0},
    OffsetCase{"at_last_key", kTwo, 1000.0, 20.0},
    OffsetCase{"inner_key", {{0, 0.0}, {1000, 4.0}, {3000, 0.0}}, 1.0, 4.0},
    OffsetCase{"key_truncated_not_rounded", kSteep, 0.0009, 0.0},
    OffsetCase{"negative_key_truncated_toward_zero", kSteep, -0.0009, 0.0},
    OffsetCase{"nan_time_is_zero", kSteep, kNaN, 0.0},
    OffsetCase{"huge_time_saturates", {{0, 0.0}, {kMax, 1.0}}, 1e300, 1.0},
    OffsetCase{"adjacent_keys", {{0, 1.0}, {1, 2.0}}, 0.0, 2.0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(RefitOffsets, FitsTheLineOfTheInliersAndCorrectsKeys) {
    GyroTrack t;
    t.offsets = {{0, 0.0}, {1000000, 1.0}, {2000000, 2.0}, {3000000, 50.0}};
    refit_offsets(t);
    ASSERT_EQ(t.fitted_offsets.size(), 4u);
    const double want[] = {0.0, 1.0, 2.0, 3.0};
    int i = 0;
    for (const auto& [k, v] : t.fitted_offsets) {
        EXPECT_EQ(k, i * 1000000);
        EXPECT_NEAR(v, want[i], 1e-9);
        ++i;
    }
    // Each key moves by its own raw offset, not by the fitted one: 3000000 + 50 x 1000 = 3050000.
    // The outlier is therefore kept here, although the fitted line ignores it and passes through 3
    // at that key.
    EXPECT_THAT(t.corrected_offsets, ElementsAre(Pair(0, 0.0), Pair(1001000, 1.0), Pair(2002000, 2.0),
                                                 Pair(3050000, 50.0)));
    EXPECT_EQ(t.offsets.size(), 4u);  // never changed
}

TEST(RefitOffsets, SteepSlopeFallsBackToTheWholeFit) {
    // No pair gives |slope| < 0.1, so the fit runs over every point without the test.
    GyroTrack t;
    // 1000 ms of offset within 1 ms of time is a slope of 1000, far above the limit.
    t.offsets = {{0, 0.0}, {1000, 1000.0}};
    refit_offsets(t);
    ASSERT_EQ(t.fitted_offsets.size(), 2u);
    EXPECT_NEAR(t.fitted_offsets.at(0), 0.0, 1e-9);
    EXPECT_NEAR(t.fitted_offsets.at(1000), 1000.0, 1e-9);
}

TEST(RefitOffsets, BelowTwoPointsCopies) {
    GyroTrack t;
    t.fitted_offsets = {{9, 9.0}};
    t.corrected_offsets = {{9, 9.0}};
    refit_offsets(t);
    EXPECT_TRUE(t.fitted_offsets.empty());
    EXPECT_TRUE(t.corrected_offsets.empty());

    // A single point has no line to fit and is copied. Its corrected key is 2000 - 1.5 x 1000 =
    // 500.
    t.offsets = {{2000, -1.5}};
    refit_offsets(t);
    EXPECT_EQ(t.fitted_offsets, (OffsetMap{{2000, -1.5}}));
    EXPECT_EQ(t.corrected_offsets, (OffsetMap{{500, -1.5}}));
}

TEST(RefitOffsets, SkipFlagChangesNothing) {
    GyroTrack t;
    t.skip_offsets_refit = true;
    t.offsets = {{0, 1.0}, {1000000, 2.0}};
    t.fitted_offsets = {{5, 5.0}};
    t.corrected_offsets = {{6, 6.0}};
    refit_offsets(t);
    EXPECT_EQ(t.fitted_offsets, (OffsetMap{{5, 5.0}}));
    EXPECT_EQ(t.corrected_offsets, (OffsetMap{{6, 6.0}}));
}

TEST(RefitOffsets, CorrectedKeysCollideToTheLaterKeyAndSaturate) {
    GyroTrack t;
    t.skip_offsets_refit = false;
    // The first two keys both move to 1000 (0 + 1000 and 500 + 500), and the value of the later
    // one, 0.5, remains. The last key would pass the 64-bit limit and is held at kMax instead of
    // overflowing.
    t.offsets = {{0, 1.0}, {500, 0.5}, {kMax - 5, 1.0}};
    refit_offsets(t);
    EXPECT_THAT(t.corrected_offsets, ElementsAre(Pair(1000, 0.5), Pair(kMax, 1.0)));
}

TEST(RefitOffsets, NonFiniteOffsetIsIgnoredWithAWarning) {
    support::LogCapture logs;
    GyroTrack t;
    t.offsets = {{0, 0.0}, {1000, kNaN}, {1000000, 1.0},
                 {2000000, std::numeric_limits<double>::infinity()}};
    refit_offsets(t);
    EXPECT_THAT(logs.texts("tarvelon_core::gyro_source", support::LogLevel::Warn),
                ElementsAre("Ignoring offset at 1000 us: not a finite number",
                            "Ignoring offset at 2000000 us: not a finite number"));
    EXPECT_THAT(t.corrected_offsets, ElementsAre(Pair(0, 0.0), Pair(1001000, 1.0)));
    ASSERT_EQ(t.fitted_offsets.size(), 2u);
    EXPECT_NEAR(t.fitted_offsets.at(1000000), 1.0, 1e-9);
}

// Follows the whole path: the constant offset of 0.5 passes through the refit, and the lookup at
// 1.0 ms then reads 0.5 ms, halfway through the first turn.
TEST(RefitOffsets, LookupsUseTheCorrectedOffsets) {
    GyroTrack t = track_with(kTurn);
    t.offsets = {{0, 0.5}, {1000000, 0.5}};
    refit_offsets(t);
    expect_quat(orientation_at(t, t.quaternions, 1.0), about_z(45));
}

}  // namespace
