/*
 * Checks how a KeyframeStore answers for a quantity at a given time. Timelines are keyed by
 * microseconds while lookups take milliseconds, so asking at 1500 means position 1'500'000. A
 * lookup scales the time by fps_scale, asks the provider if one is set, and otherwise takes the
 * two keyframes around the time, combines their easings and blends their values. store_with and
 * linear_pair build the stores that many of the tests query. Several comparisons are exact on
 * purpose: they pin whether a formula runs in single or double precision, so reordering its
 * arithmetic can break them.
 */
#include "src/core/keyframes/keyframes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvelon_core::keyframes {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a store with one timeline and leaves the other settings at their defaults, so a test sees
// just the keyframes it passes. An empty timeline still creates the map entry, which differs from
// the type being absent.
KeyframeStore store_with(KeyframeType type, KeyframeTimeline timeline) {
    KeyframeStore s;
    s.keyframes[type] = std::move(timeline);
    return s;
}

// 1000 ms -> 0 and 2000 ms -> 10.
KeyframeStore linear_pair(Easing first = Easing::NoEasing, Easing second = Easing::NoEasing) {
    return store_with(KeyframeType::Fov, {{1'000'000, {1, 0.0, first}}, {2'000'000, {2, 10.0, second}}});
}

// Casting each index below kKeyframeTypeCount to the enum relies on the values running from 0
// without gaps. A type that is added without its name, or with two spellings that disagree, fails
// the round trip here.
TEST(KeyframeNames, RoundTripEveryTypeAndEasing) {
    for (std::size_t i = 0; i < kKeyframeTypeCount; ++i) {
        const auto t = static_cast<KeyframeType>(i);
        EXPECT_EQ(keyframe_type_from_name(name(t)), t) << name(t);
    }
    EXPECT_EQ(name(KeyframeType::Fov), "Fov");
    EXPECT_EQ(name(KeyframeType::LightRefractionCoeff), "LightRefractionCoeff");
    EXPECT_EQ(name(KeyframeType::SmoothingParamTimeConstant2), "SmoothingParamTimeConstant2");
    EXPECT_EQ(name(KeyframeType::VideoSpeed), "VideoSpeed");
    // Pins the numeric value, so inserting or reordering types before VideoSpeed is noticed.
    EXPECT_EQ(static_cast<int>(KeyframeType::VideoSpeed), 24);
    // Lookup by name is exact: a different case or a trailing blank gives no type rather than the
    // nearest one.
    EXPECT_EQ(keyframe_type_from_name("fov"), std::nullopt);
    EXPECT_EQ(keyframe_type_from_name("Fov "), std::nullopt);
    for (Easing e : {Easing::NoEasing, Easing::EaseIn, Easing::EaseOut, Easing::EaseInOut}) {
        EXPECT_EQ(easing_from_name(name(e)), e);
    }
    EXPECT_EQ(easing_from_name("easein"), std::nullopt);
}

struct ValueCase {
    const char* name;
    double time_ms;
    double want;
};
// The keyframes sit at 1000 ms and 2000 ms with no easing, so 1250 ms is a quarter of the way and
// gives 2.5. Outside the pair the nearest end value holds, and infinite or huge times must end up
// there too instead of overflowing the integer microsecond key.
class LinearPair : public ::testing::TestWithParam<ValueCase> {};

TEST_P(LinearPair, InterpolatesAndHoldsOutside) {
    const auto v = linear_pair().keyframe_value(KeyframeType::Fov, GetParam().time_ms);
    ASSERT_TRUE(v.has_value());
    EXPECT_DOUBLE_EQ(*v, GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(KeyframeValue, LinearPair,
                         ::testing::Values(ValueCase{"middle", 1500, 5.0}, ValueCase{"before_first", 500, 0.0},
                                           ValueCase{"after_last", 2500, 10.0}, ValueCase{"on_first", 1000, 0.0},
                                           ValueCase{"on_last", 2000, 10.0}, ValueCase{"quarter", 1250, 2.5},
                                           // 1000.0004 ms is 1000000.4 us, rounded to the first keyframe
                                           ValueCase{"rounds_to_first", 1000.0004, 0.0},
                                           ValueCase{"huge_time", 1e300, 10.0},
                                           ValueCase{"minus_infinity", -std::numeric_limits<double>::infinity(), 0.0},
                                           // NaN looks up time 0, before the first keyframe
                                           ValueCase{"nan", kNaN, 0.0}),
                         [](const auto& i) { return std::string(i.param.name); });

// With keyframes at -1000 ms and 1000 ms, time 0 lies halfway and gives 5. Treating NaN as before
// the first keyframe would give 0 here, a difference that linear_pair can't show because both its
// keyframes come after 0.
TEST(KeyframeValue, NanTimeLooksUpZeroBeforeClamping) {
    const auto s = store_with(KeyframeType::Fov, {{-1'000'000, {1, 0.0, Easing::NoEasing}},
                                                  {1'000'000, {2, 10.0, Easing::NoEasing}}});
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, kNaN), 5.0);
}

// The easing on a keyframe describes the motion around that keyframe, not the segment's curve.
// EaseOut on the first one means the value leaves it slowly, so the segment uses the EaseIn curve,
// 1 − cos(t × π/2), and at the middle gives about 2.93 instead of the linear 5.
TEST(KeyframeValue, EaseOutThenNoEasingEasesTheStart) {
    const auto v = linear_pair(Easing::EaseOut, Easing::NoEasing).keyframe_value(KeyframeType::Fov, 1500);
    ASSERT_TRUE(v.has_value());
    // 10 × (1 − cos(π/4)), the weight in single precision
    const float w = 1.0f - std::cos(0.5f * 3.1415927f * 0.5f);
    // Exact equality holds because the weight is computed as a float and widened to double before
    // the multiplication. Working it out in double would still pass the looser check below but
    // fail this one.
    EXPECT_EQ(*v, 10.0 * static_cast<double>(w));
    EXPECT_NEAR(*v, 2.9289, 1e-4);
}

// With one keyframe there is no segment to blend, so its value holds for times before, on and
// after it, and its EaseInOut has no effect.
TEST(KeyframeValue, SingleKeyframeAnswersEveryTime) {
    const auto s = store_with(KeyframeType::MaxZoom, {{5'000'000, {1, 3.0, Easing::EaseInOut}}});
    for (double t : {-1e9, 0.0, 5000.0, 1e12, kNaN}) EXPECT_EQ(s.keyframe_value(KeyframeType::MaxZoom, t), 3.0);
    EXPECT_TRUE(s.is_keyframed(KeyframeType::MaxZoom));
}

// An entry with an empty timeline and a missing entry behave alike: no value and not keyframed.
// Callers can therefore not tell them apart through these two methods, although the map itself
// keeps the difference.
TEST(KeyframeValue, AbsentOrEmptyTypeHasNoValue) {
    const auto s = store_with(KeyframeType::Fov, {});
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 0.0), std::nullopt);
    EXPECT_FALSE(s.is_keyframed(KeyframeType::Fov));
    EXPECT_EQ(s.keyframe_value(KeyframeType::VideoSpeed, 0.0), std::nullopt);
    EXPECT_FALSE(s.is_keyframed(KeyframeType::VideoSpeed));
}

// Inserted keyframes get a fresh id in the range project files use and no easing; a
// second insert at the same time replaces the first.
TEST(KeyframeInsert, FreshIdDefaultEasingReplacesSameTime) {
    KeyframeStore s;
    // insert takes microseconds, unlike keyframe_value, so 40'000 here is the keyframe that the
    // lookup at 40.0 ms finds.
    s.insert(KeyframeType::Fov, 0, 1.0);
    s.insert(KeyframeType::Fov, 40'000, 2.0);
    s.insert(KeyframeType::Fov, 40'000, 3.0);
    const KeyframeTimeline& t = s.keyframes.at(KeyframeType::Fov);
    ASSERT_EQ(t.size(), 2u);
    for (const auto& [time_us, kf] : t) {
        EXPECT_GE(kf.id, 1u);
        EXPECT_LE(kf.id, 2147483639u);
        EXPECT_EQ(kf.easing, Easing::NoEasing);
    }
    EXPECT_EQ(t.at(40'000).value, 3.0);
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 40.0), 3.0);
    // 20 ms is halfway between 1.0 at 0 and the replaced value 3.0 at 40 ms. Had the first insert
    // survived, the result would be 1.5.
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 20.0), 2.0);
}

// At 1000 ms the middle keyframe's own value comes back, whichever segment is used. At 2500 ms the
// lookup is three quarters through the second segment: 10 × 0.25 + (−10) × 0.75 = −5.
TEST(KeyframeValue, PicksTheSegmentAroundTheTime) {
    const auto s = store_with(KeyframeType::Fov, {{0, {1, 0.0, Easing::NoEasing}},
                                                  {1'000'000, {2, 10.0, Easing::NoEasing}},
                                                  {3'000'000, {3, -10.0, Easing::NoEasing}}});
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 500), 5.0);
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 1000), 10.0);
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 2000), 0.0);
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 2500), -5.0);
}

// The scale multiplies the time before the keyframe search, so the end of the timeline at 2000 ms
// is already reached by asking for 1000.
TEST(KeyframeValue, FpsScaleScalesTheLookupTime) {
    auto s = store_with(KeyframeType::Fov, {{0, {1, 0.0, Easing::NoEasing}}, {2'000'000, {2, 10.0, Easing::NoEasing}}});
    s.fps_scale = 2.0;
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 500), 5.0);  // looks up 1000000 us
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 1000), 10.0);
}

// Times from a file may span more than a signed 64-bit difference holds.
TEST(KeyframeValue, ExtremeTimesDoNotOverflow) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    const auto s = store_with(KeyframeType::Fov, {{lo, {1, 0.0, Easing::NoEasing}}, {hi, {2, 10.0, Easing::NoEasing}}});
    // From lo to hi is 2^64 − 1 microseconds, twice what std::int64_t can hold, so a plain signed
    // subtraction would overflow. Time 0 is very nearly the middle, as lo lies one further from
    // zero than hi, hence the tolerance.
    const auto v = s.keyframe_value(KeyframeType::Fov, 0.0);
    ASSERT_TRUE(v.has_value());
    EXPECT_NEAR(*v, 5.0, 1e-9);
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 1e300), 10.0);
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, -1e300), 0.0);
}

// Every pair of neighbour easings, seen through the value at a quarter of the segment,
// where the four curves all differ.
struct CombineCase {
    Easing prev;
    Easing next;
    Easing want;
};
class EasingCombination : public ::testing::TestWithParam<CombineCase> {};

TEST_P(EasingCombination, FollowsTheTable) {
    const auto& c = GetParam();
    EXPECT_EQ(combine_easing(c.prev, c.next), c.want);
    // 1250 ms is position 0.25. The midpoint would not do, since NoEasing and EaseInOut both give
    // half there and a mix-up would pass. Comparing with apply_easing ties the lookup to the same
    // curve code instead of repeating the formulas.
    const auto v = linear_pair(c.prev, c.next).keyframe_value(KeyframeType::Fov, 1250);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, apply_easing(c.want, 0.0, 10.0, 0.25));
}
using E = Easing;
// All sixteen ordered pairs are listed, because the order matters: EaseOut then EaseIn gives
// EaseInOut, while EaseIn then EaseOut gives NoEasing. A new easing needs its row and column added
// here.
INSTANTIATE_TEST_SUITE_P(
    KeyframeValue, EasingCombination,
    ::testing::Values(CombineCase{E::NoEasing, E::NoEasing, E::NoEasing}, CombineCase{E::NoEasing, E::EaseIn, E::EaseOut},
                      CombineCase{E::NoEasing, E::EaseOut, E::NoEasing}, CombineCase{E::NoEasing, E::EaseInOut, E::EaseOut},
                      CombineCase{E::EaseIn, E::NoEasing, E::NoEasing}, CombineCase{E::EaseIn, E::EaseIn, E::EaseOut},
                      CombineCase{E::EaseIn, E::EaseOut, E::NoEasing}, CombineCase{E::EaseIn, E::EaseInOut, E::EaseOut},
                      CombineCase{E::EaseOut, E::NoEasing, E::EaseIn}, CombineCase{E::EaseOut, E::EaseIn, E::EaseInOut},
                      CombineCase{E::EaseOut, E::EaseOut, E::EaseIn}, CombineCase{E::EaseOut, E::EaseInOut, E::EaseInOut},
                      CombineCase{E::EaseInOut, E::NoEasing, E::EaseIn}, CombineCase{E::EaseInOut, E::EaseIn, E::EaseInOut},
                      CombineCase{E::EaseInOut, E::EaseOut, E::EaseIn},
                      CombineCase{E::EaseInOut, E::EaseInOut, E::EaseInOut}),
    [](const auto& i) { return std::string(name(i.param.prev)) + "_" + std::string(name(i.param.next)); });

struct CurveCase {
    const char* name;
    Easing easing;
    double t;
    double want;  // weight for a = 0, b = 1
};
class ApplyEasing : public ::testing::TestWithParam<CurveCase> {};

TEST_P(ApplyEasing, Curve) {
    const auto& c = GetParam();
    // The tolerance covers the single-precision curves.
    EXPECT_NEAR(apply_easing(c.easing, 0.0, 1.0, c.t), c.want, 1e-6);
    // b × w + a × (1 − w)
    EXPECT_NEAR(apply_easing(c.easing, 4.0, 2.0, c.t), 2.0 * c.want + 4.0 * (1.0 - c.want), 1e-6);
}
// The quarter weights are 1 − cos(π/8) for EaseIn, sin(π/8) for EaseOut and (1 − cos(π/4)) / 2 for
// EaseInOut. The start and end cases check that a curve meets the keyframe values, without which a
// timeline would jump at its keyframes.
INSTANTIATE_TEST_SUITE_P(
    KeyframeValue, ApplyEasing,
    ::testing::Values(CurveCase{"none_quarter", E::NoEasing, 0.25, 0.25}, CurveCase{"in_quarter", E::EaseIn, 0.25, 0.0761205},
                      CurveCase{"out_quarter", E::EaseOut, 0.25, 0.3826834}, CurveCase{"inout_quarter", E::EaseInOut, 0.25, 0.1464466},
                      CurveCase{"in_end", E::EaseIn, 1.0, 1.0}, CurveCase{"out_end", E::EaseOut, 1.0, 1.0},
                      CurveCase{"inout_half", E::EaseInOut, 0.5, 0.5}, CurveCase{"in_start", E::EaseIn, 0.0, 0.0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ApplyEasing, NoEasingStaysInDoublePrecision) {
    const double t = 1.0 / 3.0;
    // One third has no exact float form, so passing it through single precision would change it
    // and fail this comparison.
    EXPECT_EQ(apply_easing(Easing::NoEasing, 0.0, 1.0, t), t);
    // eased curves evaluate in single precision
    const float w = std::sin(static_cast<float>(t) * 3.1415927f * 0.5f);
    EXPECT_EQ(apply_easing(Easing::EaseOut, 0.0, 1.0, t), static_cast<double>(w));
}

// The position is not clamped to 0..1 here; bad input to a curve comes out as NaN. Keeping the
// position in range is up to the caller, as keyframe_value does by holding the end values.
TEST(ApplyEasing, OutOfRangePositionIsDefined) {
    EXPECT_TRUE(std::isnan(apply_easing(Easing::EaseIn, 0.0, 1.0, 1e300)));  // cos(inf)
    EXPECT_TRUE(std::isnan(apply_easing(Easing::EaseOut, 0.0, 1.0, kNaN)));
}

// ---- provider -------------------------------------------------------------------------

struct ProviderCall {
    KeyframeType type;
    double time_ms;
};

TEST(KeyframeProvider, ValueWinsOverOwnKeyframes) {
    std::vector<ProviderCall> calls;
    auto s = linear_pair();
    s.fps_scale = 2.0;
    s.provider = std::make_shared<KeyframeProvider>([&](const KeyframeStore& asking, KeyframeType t, double ms) {
        // The provider receives the very store being asked, not a copy, so it can read that
        // store's current state.
        EXPECT_EQ(&asking, &s);
        calls.push_back({t, ms});
        return std::optional<double>(42.0);
    });
    // Without the provider this lookup would land on 3000 ms, past the last keyframe, and give 10.
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 1500), 42.0);
    EXPECT_TRUE(s.is_keyframed(KeyframeType::VideoSpeed));  // the store has none
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].type, KeyframeType::Fov);
    EXPECT_EQ(calls[0].time_ms, 3000.0);  // scaled by fps_scale
    EXPECT_EQ(calls[1].type, KeyframeType::VideoSpeed);
    EXPECT_EQ(calls[1].time_ms, 0.0);  // is_keyframed asks at 0, unscaled
}

// An empty optional means "no opinion" for that one question. It is not a failure: the store goes
// on to its own keyframes, and if it has none the answer stays empty.
TEST(KeyframeProvider, NoValueFallsBackToOwnKeyframes) {
    auto s = linear_pair();
    s.provider = std::make_shared<KeyframeProvider>(
        [](const KeyframeStore&, KeyframeType, double) { return std::optional<double>(); });
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 1500), 5.0);
    EXPECT_TRUE(s.is_keyframed(KeyframeType::Fov));
    EXPECT_FALSE(s.is_keyframed(KeyframeType::VideoSpeed));
    EXPECT_EQ(s.keyframe_value(KeyframeType::VideoSpeed, 0.0), std::nullopt);
}

// The exception must not reach the caller: the lookup that triggers it still answers 5 from the
// store's own keyframes. The failed state lives in the shared provider object, so the copy skips
// it too, and three queries over two stores make a single call.
TEST(KeyframeProvider, ThrowingProviderIsSkippedByEveryCopy) {
    int calls = 0;
    auto s = linear_pair();
    s.provider = std::make_shared<KeyframeProvider>([&](const KeyframeStore&, KeyframeType, double) -> std::optional<double> {
        ++calls;
        throw std::runtime_error("host gone");
    });
    const KeyframeStore copy = s;
    EXPECT_EQ(copy.provider, s.provider);  // copies share the provider
    EXPECT_EQ(s.keyframe_value(KeyframeType::Fov, 1500), 5.0);
    EXPECT_TRUE(s.provider->failed());
    EXPECT_EQ(copy.keyframe_value(KeyframeType::Fov, 2000), 10.0);
    EXPECT_FALSE(copy.is_keyframed(KeyframeType::VideoSpeed));
    EXPECT_EQ(calls, 1);
}

// A provider may call back into the store while its own call is still running. Whatever serialises
// provider calls must allow this nesting on one thread, or the lookup would block on itself. Here
// Fov gives 5 at 1500 ms, doubled to 10.
TEST(KeyframeProvider, MayAskTheStoreForAnotherQuantity) {
    auto s = linear_pair();
    s.provider = std::make_shared<KeyframeProvider>(
        [](const KeyframeStore& asking, KeyframeType t, double ms) -> std::optional<double> {
            // The rotation follows the field of view, which the store's own keyframes give.
            if (t == KeyframeType::VideoRotation) return asking.keyframe_value(KeyframeType::Fov, ms).value_or(0.0) * 2.0;
            return std::nullopt;
        });
    EXPECT_EQ(s.keyframe_value(KeyframeType::VideoRotation, 1500), 10.0);
    // Asked at time 0, the provider returns 0 × 2 = 0. A zero is still a value, so the type counts
    // as keyframed.
    EXPECT_TRUE(s.is_keyframed(KeyframeType::VideoRotation));
    EXPECT_FALSE(s.provider->failed());
}

// Each thread reads its own copy of the store, so the provider is the one thing they share, and
// the serialising has to happen there rather than in the store.
TEST(KeyframeProvider, CallsAreSerialised) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto s = linear_pair();
    s.provider = std::make_shared<KeyframeProvider>([&](const KeyframeStore&, KeyframeType, double) {
        // A nonzero count on entry means another thread is still in the callback. The counter and
        // flag are atomic so that an overlap is recorded instead of becoming a data race, and the
        // yield below widens the window for one to happen.
        if (inside.fetch_add(1) != 0) overlapped = true;
        std::this_thread::yield();
        inside.fetch_sub(1);
        return std::optional<double>(1.0);
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([copy = s] {
            for (int j = 0; j < 500; ++j) (void)copy.keyframe_value(KeyframeType::Fov, j);
        });
    }
    // Joining first ensures that all calls are over before the flag is read and before the locals
    // captured by reference go away.
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace tarvelon_core::keyframes
