// The smoothing of Plain3d and DefaultSmoothing: guards, degenerate parameters, that
// they smooth, and the equivalences between speed, field of view and smoothness.
#include "smoothing_test_util.h"

#include "src/core/smoothing/default_algo.h"
#include "src/core/smoothing/plain.h"

#include <gtest/gtest.h>

namespace {

using namespace smoothing_test;
using namespace tarvelon_core::smoothing;
using tarvelon_core::keyframes::Easing;
using tarvelon_core::keyframes::KeyframeType;

void keyframe(ParamsSnapshot& s, KeyframeType type, std::int64_t time_us, double value) {
    s.keyframes.keyframes[type][time_us] = {1, value, Easing::NoEasing};
}

// The two maps hold the same timestamps and exactly the same coefficients.
void expect_identical(const QuaternionMap& a, const QuaternionMap& b) {
    ASSERT_EQ(a.size(), b.size());
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        ASSERT_EQ(i->first, j->first);
        ASSERT_EQ(i->second.coeffs(), j->second.coeffs()) << i->first;
    }
}

void expect_near(const QuaternionMap& a, const QuaternionMap& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        ASSERT_EQ(i->first, j->first);
        EXPECT_TRUE(same_rotation(i->second, j->second, tol)) << i->first;
    }
}

DefaultSmoothing per_axis_default() {
    DefaultSmoothing d;
    d.per_axis = true;
    return d;
}

// 4 s of shake at 100 Hz.
const QuaternionMap kShaky = samples(400, 10'000, shaky);
constexpr double kShakyMs = 4000.0;

class BothMethods : public ::testing::TestWithParam<int> {
protected:
    std::unique_ptr<SmoothingMethod> method() const {
        if (GetParam() == 0) return std::make_unique<Plain3d>();
        if (GetParam() == 1) return std::make_unique<DefaultSmoothing>();
        return per_axis_default().clone_boxed();
    }
};

TEST_P(BothMethods, GuardsAndDegenerateInputs) {
    const auto m = method();
    EXPECT_TRUE(m->smooth({}, 1000.0, snapshot(1000.0)).empty());
    expect_identical(m->smooth(kShaky, 0.0, snapshot(0.0)), kShaky);
    expect_identical(m->smooth(kShaky, -5.0, snapshot(kShakyMs)), kShaky);
    expect_identical(m->smooth(kShaky, std::nan(""), snapshot(kShakyMs)), kShaky);

    const QuaternionMap one{{1234, shaky(7)}};
    expect_near(m->smooth(one, 1000.0, snapshot(1000.0)), one, 1e-12);
    const auto still = samples(100, 10'000, [](int) { return shaky(3); });
    expect_near(m->smooth(still, 1000.0, snapshot(1000.0)), still, 1e-12);
}

TEST_P(BothMethods, SmoothsShakeAndKeepsTimestamps) {
    const auto out = method()->smooth(kShaky, kShakyMs, snapshot(kShakyMs));
    ASSERT_EQ(out.size(), kShaky.size());
    EXPECT_LT(max_step_deg(out), max_step_deg(kShaky) / 4.0);
    for (const auto& [ts, q] : out) EXPECT_NEAR(q.norm(), 1.0, 1e-9) << ts;
}

TEST_P(BothMethods, FarSideTargetsAreApproachedTheShortWay) {
    QuaternionMap flipped = kShaky;
    bool odd = false;
    for (auto& [ts, q] : flipped) {
        if ((odd = !odd)) q.coeffs() = -q.coeffs();
    }
    expect_near(method()->smooth(flipped, kShakyMs, snapshot(kShakyMs)),
                method()->smooth(kShaky, kShakyMs, snapshot(kShakyMs)), 1e-9);
}

TEST_P(BothMethods, LimitsAndLensesPastTheirListsCountAsOne) {
    const auto m = method();
    const auto base = m->smooth(kShaky, kShakyMs, snapshot(kShakyMs));
    auto s = snapshot(kShakyMs, 1.0);  // 1 fps: samples fall on frames 0 to 4
    const auto at_1fps = m->smooth(kShaky, kShakyMs, s);
    s.aux_fovs = {1.0};
    s.lens_fovs = {120.0, 120.0};
    expect_identical(m->smooth(kShaky, kShakyMs, s), at_1fps);
    // Negative times give negative frames, which lie outside every list.
    auto early = samples(400, 10'000, shaky, -5'000'000);
    auto s2 = snapshot(kShakyMs);
    const auto plain = m->smooth(early, kShakyMs, s2);
    s2.aux_fovs.assign(200, 0.5);
    s2.lens_fovs = {240.0, 240.0};
    expect_identical(m->smooth(early, kShakyMs, s2), plain);
    EXPECT_EQ(base.size(), at_1fps.size());
}

INSTANTIATE_TEST_SUITE_P(Smoothing, BothMethods, ::testing::Values(0, 1, 2), [](const auto& i) {
    return std::string(i.param == 0 ? "Plain3d" : i.param == 1 ? "DefaultJoint" : "DefaultPerAxis");
});

TEST(Plain3d, NoTimeConstantOrZeroSpeedFollowsTheInput) {
    Plain3d m;
    m.time_constant = 0.0;
    expect_near(m.smooth(kShaky, kShakyMs, snapshot(kShakyMs)), kShaky, 1e-12);
    m.time_constant = -1.0;
    expect_near(m.smooth(kShaky, kShakyMs, snapshot(kShakyMs)), kShaky, 1e-12);
    // With the video speed applied, a speed of 0 makes every time constant 0.
    Plain3d slow;
    auto s = snapshot(kShakyMs);
    s.video_speed = 0.0;
    expect_near(slow.smooth(kShaky, kShakyMs, s), kShaky, 1e-12);
    // A keyframed time constant that goes negative also follows the input there.
    keyframe(s, KeyframeType::SmoothingParamTimeConstant, 0, -0.5);
    s.video_speed = 1.0;
    expect_near(slow.smooth(kShaky, kShakyMs, s), kShaky, 1e-12);
}

TEST(Plain3d, SpeedScalesTheTimeConstant) {
    Plain3d a, b;
    b.time_constant = 0.5;
    auto fast = snapshot(kShakyMs);
    fast.video_speed = -2.0;  // the sign does not matter
    expect_near(a.smooth(kShaky, kShakyMs, fast), b.smooth(kShaky, kShakyMs, snapshot(kShakyMs)), 1e-12);
    fast.video_speed_affects_smoothing = false;
    expect_identical(a.smooth(kShaky, kShakyMs, fast), a.smooth(kShaky, kShakyMs, snapshot(kShakyMs)));
}

TEST(Plain3d, OnlyTrimRangesAreSmoothedWhenAsked) {
    // 10 s; the trim range covers 4 s to 6 s.
    const auto in = samples(1000, 10'000, shaky);
    auto s = snapshot(10000.0);
    s.trim_ranges = {{0.4, 0.6}};
    Plain3d m;
    const auto trimmed = m.smooth(in, 10000.0, s);
    // Held before the range: the output there barely moves, unlike the untrimmed one.
    m.trim_range_only = false;
    const auto whole = m.smooth(in, 10000.0, s);
    const double held = trimmed.at(0).angularDistance(trimmed.at(1'000'000));
    EXPECT_LT(held, 1e-6);
    EXPECT_LT(held * 1000.0, whole.at(0).angularDistance(whole.at(1'000'000)));
}

TEST(DefaultSmoothing, ZeroSmoothnessFollowsTheWorkingMap) {
    DefaultSmoothing d;
    d.smoothness = 0.0;
    expect_near(d.smooth(kShaky, kShakyMs, snapshot(kShakyMs)), kShaky, 1e-9);
    auto p = per_axis_default();
    p.smoothness_pitch = p.smoothness_yaw = p.smoothness_roll = 0.0;
    expect_near(p.smooth(kShaky, kShakyMs, snapshot(kShakyMs)), kShaky, 1e-9);
}

TEST(DefaultSmoothing, UnevenTimestampsUseTheMeanRate) {
    QuaternionMap uneven;
    std::int64_t t = 0;
    for (int i = 0; i < 400; ++i) {
        uneven.emplace(t, shaky(i));
        t += (i % 3 == 0) ? 2'000 : 14'000;
    }
    const DefaultSmoothing d;
    const auto a = d.smooth(uneven, kShakyMs, snapshot(kShakyMs));
    const auto b = d.smooth(kShaky, kShakyMs, snapshot(kShakyMs));
    ASSERT_EQ(a.size(), b.size());
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) EXPECT_EQ(i->second.coeffs(), j->second.coeffs());
}

// A lens of twice the reference field of view, or a per-frame limit of one half, acts
// like a smoothness scaled by the same factor.
TEST(DefaultSmoothing, FieldOfViewAndLimitActLikeSmoothness) {
    for (bool per_axis : {false, true}) {
        DefaultSmoothing half, one;
        half.per_axis = one.per_axis = per_axis;
        half.smoothness = half.smoothness_pitch = half.smoothness_yaw = half.smoothness_roll = 0.5;
        one.smoothness = one.smoothness_pitch = one.smoothness_yaw = one.smoothness_roll = 1.0;
        auto wide = snapshot(kShakyMs);
        wide.lens_fovs = {240.0};
        expect_identical(half.smooth(kShaky, kShakyMs, wide), one.smooth(kShaky, kShakyMs, snapshot(kShakyMs)));
        auto limited = snapshot(kShakyMs);
        limited.aux_fovs.assign(200, 0.5);
        expect_identical(one.smooth(kShaky, kShakyMs, limited), half.smooth(kShaky, kShakyMs, snapshot(kShakyMs)));
        // And it changes the result at all.
        const auto plain = half.smooth(kShaky, kShakyMs, snapshot(kShakyMs));
        EXPECT_NE(plain.at(200'000).coeffs(), half.smooth(kShaky, kShakyMs, wide).at(200'000).coeffs());
    }
}

// A video played twice as fast lengthens the time constants by half and doubles the
// smoothness: the same as keyframing those values at speed 1. The auxiliary smoothing
// keeps the plain high-speed constant in both runs.
TEST(DefaultSmoothing, VideoSpeedActsLikeScaledParameters) {
    DefaultSmoothing d;
    d.alpha_0_1s = 0.125;
    auto fast = snapshot(kShakyMs);
    fast.video_speed = 2.0;
    const auto at_speed = d.smooth(kShaky, kShakyMs, fast);

    auto scaled = snapshot(kShakyMs);
    keyframe(scaled, KeyframeType::SmoothingParamTimeConstant, 0, 1.5);
    keyframe(scaled, KeyframeType::SmoothingParamTimeConstant2, 0, 0.1875);
    keyframe(scaled, KeyframeType::SmoothingParamSmoothness, 0, 1.0);
    expect_identical(at_speed, d.smooth(kShaky, kShakyMs, scaled));

    fast.video_speed = -2.0;
    expect_identical(d.smooth(kShaky, kShakyMs, fast), at_speed);
    // The keyframed speed answers the same as the constant one.
    auto keyed = snapshot(kShakyMs);
    keyframe(keyed, KeyframeType::VideoSpeed, 0, 2.0);
    expect_identical(d.smooth(kShaky, kShakyMs, keyed), at_speed);
    fast.video_speed_affects_smoothing = false;
    expect_identical(d.smooth(kShaky, kShakyMs, fast), d.smooth(kShaky, kShakyMs, snapshot(kShakyMs)));
}

TEST(DefaultSmoothing, KeyframedSmoothnessChangesSampleBySample) {
    DefaultSmoothing d;
    auto s = snapshot(kShakyMs);
    // 0 from 2 s on: the second half follows the input; the first half is smoothed.
    keyframe(s, KeyframeType::SmoothingParamSmoothness, 0, 0.5);
    keyframe(s, KeyframeType::SmoothingParamSmoothness, 1'999'000, 0.5);
    keyframe(s, KeyframeType::SmoothingParamSmoothness, 2'000'000, 0.0);
    const auto out = d.smooth(kShaky, kShakyMs, s);
    const auto smoothed = d.smooth(kShaky, kShakyMs, snapshot(kShakyMs));
    for (std::int64_t ts = 2'500'000; ts < 4'000'000; ts += 100'000) {
        EXPECT_TRUE(same_rotation(out.at(ts), kShaky.at(ts), 1e-6)) << ts;
    }
    EXPECT_GT(out.at(500'000).angularDistance(kShaky.at(500'000)), 1e-3);
    EXPECT_GT(smoothed.at(3'000'000).angularDistance(kShaky.at(3'000'000)), 1e-3);
}

TEST(DefaultSmoothing, TrimRangeOnlyHoldsOutsideTheRanges) {
    const auto in = samples(1000, 10'000, shaky);
    auto s = snapshot(10000.0);
    s.trim_ranges = {{0.4, 0.6}};
    DefaultSmoothing d;
    const auto trimmed = d.smooth(in, 10000.0, s);
    d.trim_range_only = false;
    const auto whole = d.smooth(in, 10000.0, s);
    const double held = trimmed.at(0).angularDistance(trimmed.at(1'000'000));
    EXPECT_LT(held * 10.0, whole.at(0).angularDistance(whole.at(1'000'000)));
}

}  // namespace
