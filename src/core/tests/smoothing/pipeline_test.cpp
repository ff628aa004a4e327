// The pipeline around the methods: additional rotation, horizon lock, maxima, trim
// ranges, the stored result and the recompute flag.
#include "smoothing_test_util.h"

#include "src/core/smoothing/fixed.h"
#include "src/core/smoothing/no_smoothing.h"
#include "src/core/smoothing/trim_ranges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numbers>
#include <optional>

namespace {

using namespace smoothing_test;
using namespace tarvelon_core::smoothing;
using tarvelon_core::gyro_source::GyroTrack;
using tarvelon_core::gyro_source::LockedFileData;
using tarvelon_core::keyframes::Easing;
using tarvelon_core::keyframes::KeyframeProvider;
using tarvelon_core::keyframes::KeyframeStore;
using tarvelon_core::keyframes::KeyframeType;

// Fills only the orientations and the duration. Everything else, such as gravity data and the
// generation, keeps its initial value, so a test that needs those sets them afterwards.
GyroTrack track_of(QuaternionMap q, double duration_ms) {
    GyroTrack t;
    t.quaternions = std::move(q);
    t.duration_ms = duration_ms;
    return t;
}

// Times are in microseconds, while durations are in milliseconds. A second keyframe of the same
// type at the same time replaces the first. The tests below count on values running linearly
// between two keyframes.
void keyframe(ParamsSnapshot& s, KeyframeType type, std::int64_t time_us, double value) {
    s.keyframes.keyframes[type][time_us] = {1, value, Easing::NoEasing};
}

// This method hands the measured orientations on as they are, so whatever shows up in a correction
// was added by the pipeline around it.
const NoSmoothing kNone;

// With s the smoothed and o the measured orientation, a correction is c = s^-1 * o. Here s equals
// o, which makes c the identity, however much the track shakes.
TEST(Pipeline, NoSmoothingGivesIdentityAndZeroMaxima) {
    const auto track = track_of(samples(50, 10'000, shaky), 500.0);
    const auto r = compute_smoothed_quaternions(track, kNone, HorizonLock{}, snapshot(500.0));
    ASSERT_EQ(r.corrections.size(), 50u);
    for (const auto& [ts, c] : r.corrections) EXPECT_TRUE(same_rotation(c, Quat::Identity())) << ts;
    EXPECT_EQ(r.max_angles, (std::array<double, 3>{0.0, 0.0, 0.0}));
}

TEST(Pipeline, EmptyTrackGivesEmptyResult) {
    // The temporary set lives until the end of the full expression, so the method it hands out
    // stays valid during the call. With no samples at all the maxima must come out as zeros.
    const auto r = compute_smoothed_quaternions(GyroTrack{}, SmoothingSet().current(), HorizonLock{true}, snapshot(0));
    EXPECT_TRUE(r.corrections.empty());
    EXPECT_EQ(r.max_angles, (std::array<double, 3>{0.0, 0.0, 0.0}));
}

TEST(Pipeline, AdditionalRotationAxesAndKeyframes) {
    const auto track = track_of(samples(5, 100'000, shaky), 500.0);
    auto s = snapshot(500.0);
    s.additional_rotation = {10.0, 0.0, 30.0};  // x turns about the y axis
    auto r = compute_smoothed_quaternions(track, kNone, HorizonLock{}, s);
    // The extra rotation R is applied on the right, s = o * R, so c = R^-1 * o^-1 * o = R^-1. The
    // measured orientation cancels out, and one expected value serves all samples.
    const Quat want = (rot_z(30.0) * rot_y(10.0)).conjugate();
    for (const auto& [ts, c] : r.corrections) EXPECT_TRUE(same_rotation(c, want)) << ts;
    s.additional_rotation = {10.0, 0.0, 0.0};
    r = compute_smoothed_quaternions(track, kNone, HorizonLock{}, s);
    // The 10 degrees were given as the first angle but are a turn about y, so they appear in the
    // second maximum. The maxima are ordered by the axis of the turn and not by the input field.
    EXPECT_NEAR(r.max_angles[0], 0.0, 1e-9);
    EXPECT_NEAR(r.max_angles[1], 10.0, 1e-9);
    EXPECT_NEAR(r.max_angles[2], 0.0, 1e-9);

    // A keyframed angle wins over the constant; the y angle turns about the x axis.
    keyframe(s, KeyframeType::AdditionalRotationZ, 0, -5.0);
    s.additional_rotation = {0.0, 20.0, 30.0};
    r = compute_smoothed_quaternions(track, kNone, HorizonLock{}, s);
    const Quat want2 = (rot_z(-5.0) * axis_angle(20.0, Eigen::Vector3d::UnitX())).conjugate();
    for (const auto& [ts, c] : r.corrections) EXPECT_TRUE(same_rotation(c, want2)) << ts;
}

// The smoothed orientation back from a correction: s = o * c^-1.
Quat smoothed_of(const GyroTrack& t, const SmoothingResult& r, std::int64_t ts) {
    // The lookup throws if the timestamp is missing from either map, so a dropped sample fails the
    // test instead of passing unnoticed.
    return t.quaternions.at(ts) * r.corrections.at(ts).conjugate();
}

TEST(HorizonLock, AmountZeroKeepsAndFullLevelsTheHorizon) {
    const auto track = track_of(samples(20, 25'000, shaky), 500.0);
    // The lock is enabled here, but an amount of 0 has to leave each orientation where it was,
    // apart from rounding in the extra steps, hence the wider tolerance.
    auto r = compute_smoothed_quaternions(track, kNone, HorizonLock{0.0, 0.0, true}, snapshot(500.0));
    for (const auto& [ts, c] : r.corrections) EXPECT_TRUE(same_rotation(c, Quat::Identity(), 1e-9)) << ts;

    r = compute_smoothed_quaternions(track, kNone, HorizonLock{100.0, 0.0, true}, snapshot(500.0));
    for (const auto& [ts, o] : track.quaternions) {
        const Quat s = smoothed_of(track, r, ts);
        // The view direction stays; the image's x axis becomes level.
        EXPECT_LT((s * Eigen::Vector3d::UnitZ() - o * Eigen::Vector3d::UnitZ()).norm(), 1e-9) << ts;
        // World z points up, so an image x axis without a z component lies in the horizontal
        // plane.
        EXPECT_NEAR((s * Eigen::Vector3d::UnitX()).z(), 0.0, 1e-9) << ts;
    }
    // Guards against a track that was level from the start, for which the checks above would pass
    // without any levelling being done.
    EXPECT_GT(r.max_angles[0] + r.max_angles[1] + r.max_angles[2], 0.5);
}

TEST(HorizonLock, KeyframedAmountSwitchesItOnAndRollTilts) {
    const auto track = track_of(samples(10, 50'000, shaky), 500.0);
    auto s = snapshot(500.0);
    // The reference run: an amount of 100 does nothing while the flag is off and no keyframe
    // exists.
    auto off = compute_smoothed_quaternions(track, kNone, HorizonLock{100.0, 0.0, false}, s);
    for (const auto& [ts, c] : off.corrections) EXPECT_TRUE(same_rotation(c, Quat::Identity(), 1e-9));

    // A keyframed amount switches the lock on by itself, even though the struct passed below has
    // the flag off and an amount of 0.
    keyframe(s, KeyframeType::LockHorizonAmount, 0, 100.0);
    keyframe(s, KeyframeType::LockHorizonRoll, 0, 90.0);
    const auto on = compute_smoothed_quaternions(track, kNone, HorizonLock{0.0, 0.0, false}, s);
    for (const auto& [ts, o] : track.quaternions) {
        // A roll of 90 degrees stands the image's x axis upright instead.
        const Eigen::Vector3d x = smoothed_of(track, on, ts) * Eigen::Vector3d::UnitX();
        const Eigen::Vector3d view = o * Eigen::Vector3d::UnitZ();
        // The x axis is perpendicular to the view, so the most upright it can stand has a z
        // component of sqrt(1 - view.z^2): with view.z = 0.6 that is 0.8. Either direction of tilt
        // is accepted, hence the absolute value.
        EXPECT_NEAR(std::abs(x.z()), std::sqrt(1.0 - view.z() * view.z()), 1e-9) << ts;
    }
}

TEST(HorizonLock, GravityVariantFollowsTheClampedInterpolatedVector) {
    auto track = track_of(samples(3, 1'250'000, shaky, -500'000), 2500.0);  // at -0.5, 0.75, 2.0 s
    auto file = std::make_shared<LockedFileData>();
    file->data.gravity_vectors = std::map<std::int64_t, tarvelon_core::gyro_source::Vec3>{
        {0, {0.0, 1.0, 0.0}}, {1'000'000, {1.0, 0.0, 0.0}}};
    // The track and the test share this object, so the clear() further down is seen by the track
    // without assigning it again.
    track.file_data = file;
    track.use_gravity_vectors = true;
    const auto r = compute_smoothed_quaternions(track, kNone, HorizonLock{100.0, 0.0, true}, snapshot(2500.0));
    // Without other rotations the lock turns about the view axis by atan2(g.x, g.y).
    const double at_075 = std::atan2(0.75, 0.25) / kDeg;
    EXPECT_TRUE(same_rotation(r.corrections.at(-500'000), Quat::Identity(), 1e-9));  // before: first vector
    EXPECT_TRUE(same_rotation(r.corrections.at(750'000), rot_z(-at_075), 1e-9));
    EXPECT_TRUE(same_rotation(r.corrections.at(2'000'000), rot_z(-90.0), 1e-9));  // after: last vector

    // Switched off, or an empty map: the optical-axis variant.
    const auto optical = compute_smoothed_quaternions(track_of(track.quaternions, 2500.0), kNone,
                                                      HorizonLock{100.0, 0.0, true}, snapshot(2500.0));
    track.use_gravity_vectors = false;
    auto off = compute_smoothed_quaternions(track, kNone, HorizonLock{100.0, 0.0, true}, snapshot(2500.0));
    // The map stays present but becomes empty, which is a different state from having no map. With
    // the flag back on, the run must still fall back to the optical axis instead of looking for a
    // first vector.
    file->data.gravity_vectors->clear();
    track.use_gravity_vectors = true;
    auto empty = compute_smoothed_quaternions(track, kNone, HorizonLock{100.0, 0.0, true}, snapshot(2500.0));
    for (const auto& [ts, c] : optical.corrections) {
        EXPECT_TRUE(same_rotation(off.corrections.at(ts), c)) << ts;
        EXPECT_TRUE(same_rotation(empty.corrections.at(ts), c)) << ts;
    }
}

TEST(Maxima, OnlySamplesInsideTrimRangesCountBoundariesIncluded) {
    // Additional yaw grows from 0 at 0 ms to 100 degrees at 10 s.
    const auto track = track_of(samples(5, 2'500'000, [](int) { return Quat::Identity(); }), 10000.0);
    auto s = snapshot(10000.0);
    keyframe(s, KeyframeType::AdditionalRotationZ, 0, 0.0);
    keyframe(s, KeyframeType::AdditionalRotationZ, 10'000'000, 100.0);
    // The samples at 0, 2.5, 5, 7.5 and 10 s carry 0, 25, 50, 75 and 100 degrees, and without a
    // trim range of its own the test expects the last one to count.
    auto r = compute_smoothed_quaternions(track, kNone, HorizonLock{}, s);
    EXPECT_NEAR(r.max_angles[2], 100.0, 1e-9);
    s.trim_ranges = {{0.25, 0.5}};  // 2.5 s and 5 s sit on the boundaries
    r = compute_smoothed_quaternions(track, kNone, HorizonLock{}, s);
    EXPECT_NEAR(r.max_angles[2], 50.0, 1e-9);
    // The ranges cover 2.6 to 4.9 s and 9 to 9.5 s, and the samples fall just outside at 2.5, 5,
    // 7.5 and 10 s. With nothing to compare, the maximum is exactly 0. Corrections are still
    // computed for samples outside the ranges.
    s.trim_ranges = {{0.26, 0.49}, {0.9, 0.95}};  // no sample inside
    r = compute_smoothed_quaternions(track, kNone, HorizonLock{}, s);
    EXPECT_EQ(r.max_angles[2], 0.0);
}

TEST(FixedCamera, ZeroAnglesLookAlongOneDirection) {
    // A half turn about the axis midway between y and z, which takes the viewing axis z to y. The
    // constructor takes w first, while coeffs() stores it last.
    const Quat want(0.0, 0.0, std::sqrt(0.5), std::sqrt(0.5));  // w, x, y, z
    EXPECT_TRUE(same_rotation(fixed_orientation(0, 0, 0), want));
    const FixedCamera m;
    const auto out = m.smooth(samples(4, 100'000, shaky), 400.0, snapshot(400.0));
    ASSERT_EQ(out.size(), 4u);
    for (const auto& [ts, q] : out) EXPECT_TRUE(same_rotation(q, want)) << ts;
    EXPECT_TRUE(m.smooth({}, 400.0, snapshot(400.0)).empty());
    const auto in = samples(3, 1000, shaky);
    // A duration of zero is a case of its own: the input comes back unchanged instead of being
    // replaced by the fixed orientation.
    EXPECT_EQ(m.smooth(in, 0.0, snapshot(0.0)).size(), 3u);
    EXPECT_TRUE(same_rotation(m.smooth(in, 0.0, snapshot(0.0)).at(1000), shaky(1)));
}

TEST(FixedCamera, OneKeyframedAngleMakesAllFollowSamples) {
    FixedCamera m;
    m.pitch = 120.0;  // past the slider's range: used as is
    m.yaw = 15.0;
    auto s = snapshot(1000.0);
    keyframe(s, KeyframeType::SmoothingParamRoll, 0, 0.0);
    keyframe(s, KeyframeType::SmoothingParamRoll, 1'000'000, 40.0);
    // Roll runs from 0 to 40 degrees within one second, so the middle sample gets 20. Pitch and
    // yaw have no keyframes and come from the fields at each sample.
    const auto out = m.smooth(samples(3, 500'000, shaky), 1000.0, s);
    EXPECT_TRUE(same_rotation(out.at(0), fixed_orientation(0.0, 120.0, 15.0)));
    EXPECT_TRUE(same_rotation(out.at(500'000), fixed_orientation(20.0, 120.0, 15.0)));
    EXPECT_TRUE(same_rotation(out.at(1'000'000), fixed_orientation(40.0, 120.0, 15.0)));
}

TEST(FixedCamera, AdditionalRotationAndHorizonLockHaveNoEffect) {
    const auto track = track_of(samples(10, 50'000, shaky), 500.0);
    const FixedCamera m;
    auto s = snapshot(500.0);
    const auto plain = compute_smoothed_quaternions(track, m, HorizonLock{}, s);
    s.additional_rotation = {5.0, 6.0, 7.0};
    // This method ends up at the same orientation with an extra rotation and a full lock requested
    // as without them, so the corrections must match those of the first run.
    const auto changed = compute_smoothed_quaternions(track, m, HorizonLock{100.0, 10.0, true}, s);
    for (const auto& [ts, c] : plain.corrections) EXPECT_TRUE(same_rotation(changed.corrections.at(ts), c));
    // The correction turns each measured orientation into the fixed one.
    for (const auto& [ts, o] : track.quaternions) {
        EXPECT_TRUE(same_rotation(o * plain.corrections.at(ts).conjugate(), fixed_orientation(0, 0, 0), 1e-9));
    }
}

// Orientation t^2 degrees about z at time t seconds.
Quat squared(double t) { return rot_z(t * t); }

QuaternionMap squared_samples(int count, double step_s) {
    QuaternionMap m;
    // The cast drops any fraction of a microsecond. Steps of 1.0 and 0.5 s are exact in binary, so
    // the keys are exact too and can be looked up with at().
    for (int i = 0; i < count; ++i) m.emplace(static_cast<std::int64_t>(i * step_s * 1e6), squared(i * step_s));
    return m;
}

TEST(FillOutsideTrimRanges, WithoutTrimmingTheMapItselfIsUsed) {
    const auto in = squared_samples(5, 1.0);
    const std::pair<double, double> r[] = {{0.2, 0.5}};
    const auto off = fill_outside_trim_ranges(in, false, r, 4000.0);
    // Comparing addresses shows that nothing was copied. The result then refers to the input,
    // which must outlive it, so a temporary map must not be passed here.
    EXPECT_EQ(&off.map(), &in);
    const auto none = fill_outside_trim_ranges(in, true, {}, 4000.0);
    EXPECT_EQ(&none.map(), &in);
    const auto whole = fill_outside_trim_ranges(in, true, std::span(r).first(0), 4000.0);
    EXPECT_TRUE(whole.is_borrowed());
    const std::pair<double, double> all[] = {{0.0, 1.0}};
    // One range over the whole clip changes no sample, yet the result owns a map of its own. The
    // coefficients are compared exactly because samples inside a range must be copied and not
    // recomputed.
    const auto copy = fill_outside_trim_ranges(in, true, all, 4000.0);
    EXPECT_FALSE(copy.is_borrowed());
    ASSERT_EQ(copy.map().size(), in.size());
    for (const auto& [ts, q] : in) EXPECT_EQ(copy.map().at(ts).coeffs(), q.coeffs());
}

TEST(FillOutsideTrimRanges, HoldsBeforeAndAfterAndSlerpsAcrossGaps) {
    const auto in = squared_samples(21, 0.5);  // 0 .. 10 s
    const std::pair<double, double> r[] = {{0.2, 0.4}, {0.6, 0.8}};  // 2-4 s, 6-8 s
    const auto out = fill_outside_trim_ranges(in, true, r, 10000.0);
    const auto& m = out.map();
    // Rounding t * 1e6 gives the exact key of a sample. The angle is read back from z and w, which
    // is enough as each turn here is about z alone.
    auto deg = [&](double t) { return 2.0 * std::atan2(m.at(std::llround(t * 1e6)).z(), m.at(std::llround(t * 1e6)).w()) / kDeg; };
    EXPECT_NEAR(deg(0.0), 4.0, 1e-9);  // held at the first sample of the first range
    EXPECT_NEAR(deg(1.5), 4.0, 1e-9);
    EXPECT_NEAR(deg(3.0), 9.0, 1e-9);  // inside: unchanged
    EXPECT_NEAR(deg(4.0), 16.0, 1e-9);
    // The gap runs from the first sample after 4 s (4.5 s) to the first of 6 s.
    EXPECT_NEAR(deg(4.5), 20.25, 1e-9);
    // Half a second into a gap of 1.5 s is one third of the way, which gives 25.5 degrees where
    // the input has 25. At 5.5 s it is 30.75 against 30.25.
    EXPECT_NEAR(deg(5.0), 20.25 + (36.0 - 20.25) / 3.0, 1e-9);
    EXPECT_NEAR(deg(5.5), 20.25 + (36.0 - 20.25) * 2.0 / 3.0, 1e-9);
    EXPECT_NEAR(deg(7.0), 49.0, 1e-9);
    EXPECT_NEAR(deg(8.5), 64.0, 1e-9);  // after the last range: its last sample
    EXPECT_NEAR(deg(10.0), 64.0, 1e-9);
}

TEST(FillOutsideTrimRanges, EmptyLastRangeHoldsTheLastSampleBeforeItsEnd) {
    const auto in = squared_samples(11, 1.0);  // 0 .. 10 s
    // The second range spans 5.5 to 5.8 s and contains no sample, since these lie on whole
    // seconds.
    const std::pair<double, double> r[] = {{0.1, 0.3}, {0.55, 0.58}};
    const auto out = fill_outside_trim_ranges(in, true, r, 10000.0);
    const auto& m = out.map();
    auto deg = [&](std::int64_t s) { return 2.0 * std::atan2(m.at(s * 1'000'000).z(), m.at(s * 1'000'000).w()) / kDeg; };
    EXPECT_NEAR(deg(4), 16.0, 1e-9);
    // The gap runs from the first sample after 3 s (4 s, 16 degrees) to the first from 5.5 s on (6
    // s, 36 degrees), so the middle is 26. The tail uses the last sample before 5.8 s instead,
    // which is why the angle falls back to 25 at 6 s.
    EXPECT_NEAR(deg(5), (16.0 + 36.0) / 2.0, 1e-9);
    for (std::int64_t s = 6; s <= 10; ++s) EXPECT_NEAR(deg(s), 25.0, 1e-9) << s;  // the input's 5 s
}

TEST(RecomputeSmoothing, StoresCorrectionsAndMaximaInTheTrack) {
    SharedSmoothingSet set;
    set.set.current_index = 0;
    auto s = snapshot(500.0);
    s.gyro = std::make_shared<tarvelon_core::gyro_source::SharedGyroTrack>();
    s.gyro->track.quaternions = samples(5, 100'000, shaky);
    s.gyro->track.duration_ms = 500.0;
    s.additional_rotation = {0.0, 0.0, 12.0};
    // A separate handle on the track, through which the results are read after the run has written
    // them.
    const auto gyro = s.gyro;
    recompute_smoothing(set, s);
    ASSERT_EQ(gyro->track.smoothed_quaternions.size(), 5u);
    EXPECT_TRUE(same_rotation(gyro->track.smoothed_quaternions.at(0), rot_z(-12.0)));
    EXPECT_NEAR(gyro->track.smoothing_max_angles[2], 12.0, 1e-9);
}

// The flag has to be cleared before the job starts. If it were cleared afterwards, a request made
// during the job would be wiped out together with the one being served.
TEST(RecomputeSmoothing, RequestDuringARunIsNotLost) {
    std::atomic<bool> dirty{false};
    int runs = 0;
    EXPECT_FALSE(run_if_dirty(dirty, [&] { ++runs; }));
    dirty = true;
    // A request that arrives while the recomputation runs...
    EXPECT_TRUE(run_if_dirty(dirty, [&] {
        ++runs;
        dirty = true;
    }));
    // ...is still pending afterwards and runs next time.
    EXPECT_TRUE(dirty.load());
    EXPECT_TRUE(run_if_dirty(dirty, [&] { ++runs; }));
    EXPECT_FALSE(run_if_dirty(dirty, [&] { ++runs; }));
    // Only the two calls that found the flag set ran this counter; the calls with a clear flag
    // returned false without running their job.
    EXPECT_EQ(runs, 2);

    SharedSmoothingSet set;
    auto gyro = std::make_shared<tarvelon_core::gyro_source::SharedGyroTrack>();
    gyro->track.quaternions = samples(3, 1000, shaky);
    dirty = true;
    int snapshots = 0;
    auto make = [&] {
        ++snapshots;
        auto s = snapshot(3.0);
        s.gyro = gyro;
        return s;
    };
    EXPECT_TRUE(recompute_smoothing_if_dirty(dirty, set, make));
    EXPECT_FALSE(recompute_smoothing_if_dirty(dirty, set, make));
    // The snapshot is made only when there is something to do, so the second call, with a clear
    // flag, does not build one.
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(gyro->track.smoothed_quaternions.size(), 3u);
}

TEST(RecomputeSmoothing, ResultForATrackChangedMeanwhileIsDroppedAndAskedForAgain) {
    SharedSmoothingSet set;
    set.set.current_index = 0;
    auto gyro = std::make_shared<tarvelon_core::gyro_source::SharedGyroTrack>();
    gyro->track.quaternions = samples(3, 1000, shaky);
    bool reload = true;
    auto make = [&] {
        auto s = snapshot(3.0);
        s.gyro = gyro;
        if (reload) {
            // Asked during the run, while the track is read: stands in for a reload that
            // lands before the store. Only this thread touches the track.
            s.keyframes.provider = std::make_shared<KeyframeProvider>([&](const KeyframeStore&, KeyframeType, double) {
                ++gyro->track.generation;
                return std::optional<double>();
            });
        }
        return s;
    };
    std::atomic<bool> dirty{true};
    // True says that a run took place and not that its result was kept: the generation no longer
    // matched, so the track stays empty and the flag is set again.
    EXPECT_TRUE(recompute_smoothing_if_dirty(dirty, set, make));
    EXPECT_TRUE(gyro->track.smoothed_quaternions.empty());
    EXPECT_TRUE(dirty.load());

    // Without the provider the generation stays put during the run, so the repeated request stores
    // its result and leaves the flag clear.
    reload = false;
    EXPECT_TRUE(recompute_smoothing_if_dirty(dirty, set, make));
    EXPECT_EQ(gyro->track.smoothed_quaternions.size(), 3u);
    EXPECT_FALSE(dirty.load());
}

}  // namespace
