// The default smoothing pinned to values worked out by hand: a turn about the z axis
// alone, where every quaternion step of the filter (the joint slerp, the per-axis Euler
// fraction) is a step of one angle, so each pass can be followed on plain numbers.
#include "smoothing_test_util.h"

#include "src/core/smoothing/default_algo.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using namespace smoothing_test;
using namespace tarvelon_core::smoothing;

// Six samples 100 ms apart, turned by 0, 1, 2, 3, 11 and 16 degrees about z, in a clip of
// 600 ms: sr = 10 Hz, A_rest = 1 - e^-0.1 = 0.0951626 (max_smoothness 1 s) and
// A_fast = 1 - e^-1 = 0.6321206 (alpha_0_1s 0.1 s). Speeds 0, 10, 10, 10, 80, 50 deg/s,
// smoothed both ways with A_fast, over the reference speed smoothness x 500 x 0.5.
//
// With smoothness 0.5 (reference 125 deg/s): ratios 0.027853, 0.075713, 0.118915,
// 0.204386, 0.424959, 0.411964; pass 1 gives 3.657062, 4.109606, 4.734136, 5.547544,
// 6.730248, 7.936814 degrees; its deviations over their maximum 0.453550, 0.385655,
// 0.339089, 0.315948, 0.529537, 1 keep only the last two (floor 0.5); smoothed both
// ways and as (v / max + 1) x 0.5 the weights are 0.505935, 0.516132, 0.543851,
// 0.619199, 0.824017, 1; pass 2 over pass 1 gives the values below.
//
// With smoothness 0.3 (reference 75 deg/s) the ratios are 5/3 of those, and the
// deviations 0.707040, 0.619423, 0.585864, 0.617851, 0.490776, 1 lose the fifth.
constexpr std::array<double, 6> kTurnDeg{0, 1, 2, 3, 11, 16};
constexpr std::array<double, 6> kSmoothed05{4.831377790164897, 4.9658262209817465, 5.130901512221569,
                                            5.323202754983137, 5.557566881421309,  5.833249810148272};
constexpr std::array<double, 6> kSmoothed03{5.6153873321606556, 5.856142747548562, 6.220770434034834,
                                            6.708632251509618,  7.389286775552962, 8.196390062445728};

QuaternionMap turn() { return samples(6, 100'000, [](int i) { return rot_z(kTurnDeg[static_cast<std::size_t>(i)]); }); }

void expect_turn(const QuaternionMap& got, const std::array<double, 6>& want_deg, const char* what) {
    ASSERT_EQ(got.size(), want_deg.size()) << what;
    std::size_t i = 0;
    for (const auto& [ts, q] : got) {
        EXPECT_EQ(ts, static_cast<std::int64_t>(i) * 100'000) << what;
        EXPECT_NEAR(q.x(), 0.0, 1e-15) << what << " " << i;
        EXPECT_NEAR(q.y(), 0.0, 1e-15) << what << " " << i;
        EXPECT_NEAR(2.0 * std::atan2(q.z(), q.w()) / kDeg, want_deg[i], 1e-9) << what << " " << i;
        ++i;
    }
}

TEST(DefaultSmoothing, ValuesWorkedOutByHand) {
    DefaultSmoothing joint;
    joint.smoothness = 0.5;
    joint.smoothness_roll = 0.9;  // not read in joint mode
    joint.max_smoothness = 1.0;
    joint.alpha_0_1s = 0.1;
    expect_turn(joint.smooth(turn(), 600.0, snapshot(600.0)), kSmoothed05, "joint 0.5");
    joint.smoothness = 0.3;
    expect_turn(joint.smooth(turn(), 600.0, snapshot(600.0)), kSmoothed03, "joint 0.3");

    // Per axis, a turn about z follows the roll smoothness alone.
    DefaultSmoothing per_axis = joint;
    per_axis.per_axis = true;
    per_axis.smoothness = 0.9;
    per_axis.smoothness_pitch = 0.9;
    per_axis.smoothness_yaw = 0.9;
    per_axis.smoothness_roll = 0.5;
    expect_turn(per_axis.smooth(turn(), 600.0, snapshot(600.0)), kSmoothed05, "per axis 0.5");
    per_axis.smoothness_roll = 0.3;
    expect_turn(per_axis.smooth(turn(), 600.0, snapshot(600.0)), kSmoothed03, "per axis 0.3");
}

}  // namespace
