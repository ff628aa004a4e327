/*
 * Checks how zoom and smoothing work against each other: a frame zoomed past the user's limit gets
 * less smoothing, and the zoom is then computed again. The ZoomLimitPass tests run single passes
 * on hand-made snapshots and read the resulting factors from aux_fovs. The RecomputeZoom tests run
 * the whole loop on a shaking clip and follow its passes through the captured debug log. The last
 * test checks that one call brings smoothing, zoom and the stabilizer's snapshot into line.
 */
#include "src/core/manager/stab_manager.h"

#include "src/core/tests/manager/manager_test_util.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tarvelon_core {
namespace {

using keyframes::KeyframeType;
using stabilization::ParamsSnapshot;

ParamsSnapshot limit_snapshot(std::vector<double> fovs) {
    ParamsSnapshot s;
    s.fps = 1.0;  // frame i at i seconds
    s.fovs = std::move(fovs);
    // Sized from s.fovs because the parameter has just been moved from. 1.0 is the neutral factor,
    // so a changed entry is the work of a pass.
    s.aux_fovs.assign(s.fovs.size(), 1.0);
    return s;
}

TEST(ZoomLimitPass, LowersTheSmoothingOfFramesBeyondTheLimit) {
    // max_zoom 130 at the video's own width: the limit is 1 / 1.3.
    ParamsSnapshot s = limit_snapshot({0.7, 0.8, 1.0});
    EXPECT_TRUE(zoom_limit_pass(s, {130.0, 1.0}, 0));
    EXPECT_DOUBLE_EQ(s.aux_fovs[0], 0.91);  // min(0.7 · 1.3, 0.95)
    EXPECT_EQ(s.aux_fovs[1], 1.0);
    EXPECT_EQ(s.aux_fovs[2], 1.0);
    EXPECT_TRUE(zoom_limit_pass(s, {130.0, 1.0}, 0));
    EXPECT_DOUBLE_EQ(s.aux_fovs[0], 0.91 * 0.91) << "factors multiply";

    ParamsSnapshot within = limit_snapshot({0.8, 1.0});
    EXPECT_FALSE(zoom_limit_pass(within, {130.0, 1.0}, 0));
    EXPECT_EQ(within.aux_fovs, (std::vector<double>{1.0, 1.0}));
}

TEST(ZoomLimitPass, StepsByPass) {
    for (auto [pass, step] : std::vector<std::pair<std::uint64_t, double>>{
             {0, 0.95}, {1, 0.9}, {2, 0.85}, {3, 0.8}, {4, 0.8}, {40, 0.8}}) {
        // 0.76 · 1.3 = 0.988 lies above each step in the table, so the smaller value is the step
        // itself. The step falls by 0.05 a pass and stays at 0.8 from pass 3 on.
        ParamsSnapshot s = limit_snapshot({0.76});  // just beyond 1 / 1.3
        EXPECT_TRUE(zoom_limit_pass(s, {130.0, 1.0}, pass));
        EXPECT_DOUBLE_EQ(s.aux_fovs[0], step) << pass;
    }
    // Half the output width of the video: a limit twice as far.
    ParamsSnapshot s = limit_snapshot({0.3, 0.4});
    EXPECT_TRUE(zoom_limit_pass(s, {130.0, 2.0}, 0));
    EXPECT_DOUBLE_EQ(s.aux_fovs[0], 0.3 * 2.6);
    EXPECT_EQ(s.aux_fovs[1], 1.0);
}

TEST(ZoomLimitPass, VideoSpeedWidensTheLimit) {
    struct Case {
        double speed;
        bool affects;
        double allowed;  // the factor on max_zoom
    };
    // The sign of the speed does not matter, and speed 10 adds little to speed 4. With fov 0.3 the
    // products run from 0.39 to 0.702, below the first step of 0.95, so the step cannot hide the
    // factor.
    for (const Case& c : {Case{4.0, true, 1.75}, Case{10.0, true, 1.8}, Case{-4.0, true, 1.75},
                          Case{4.0, false, 1.0}, Case{1.0, true, 1.0}}) {
        ParamsSnapshot s = limit_snapshot({0.3});
        s.video_speed = c.speed;
        s.video_speed_affects_zooming_limit = c.affects;
        EXPECT_TRUE(zoom_limit_pass(s, {130.0, 1.0}, 0));
        EXPECT_DOUBLE_EQ(s.aux_fovs[0], 0.3 * 1.3 * c.allowed) << c.speed << " " << c.affects;
    }
    // A keyframed speed counts even at a plain speed of 1.
    ParamsSnapshot s = limit_snapshot({0.3});
    s.keyframes.keyframes[KeyframeType::VideoSpeed][0] = {0, 4.0};
    zoom_limit_pass(s, {130.0, 1.0}, 0);
    EXPECT_DOUBLE_EQ(s.aux_fovs[0], 0.3 * 1.3 * 1.75);
}

TEST(ZoomLimitPass, MaxZoomKeyframesPerFrame) {
    ParamsSnapshot s = limit_snapshot({0.8, 0.8});
    // Key times are in microseconds, so at 1 fps the key at 1'000'000 falls on frame 1. The keys
    // take the place of the plain 50, and each frame is held to the value at its own time.
    s.keyframes.keyframes[KeyframeType::MaxZoom][0] = {0, 120.0};
    s.keyframes.keyframes[KeyframeType::MaxZoom][1'000'000] = {1, 200.0};
    EXPECT_TRUE(zoom_limit_pass(s, {50.0, 1.0}, 0));
    EXPECT_DOUBLE_EQ(s.aux_fovs[0], 0.95);  // 0.8 · 1.2 = 0.96, the step is smaller
    EXPECT_EQ(s.aux_fovs[1], 1.0) << "200 % allows 0.5";
}

class RecomputeZoom : public ::testing::Test {
protected:
    // The prefix has to match the message that recompute_zoom logs: with another wording, the test
    // that expects no lines would pass whatever the loop did.
    std::vector<std::string> iteration_lines() const {
        std::vector<std::string> lines;
        for (const std::string& t : capture_.texts("tarvelon_core", support::LogLevel::Debug)) {
            if (t.starts_with("Max zoom iteration ")) lines.push_back(t);
        }
        return lines;
    }
    support::LogCapture capture_;
};

TEST_F(RecomputeZoom, WithinTheLimitOnePassAndNoSmoothing) {
    auto m = testing::shaking_clip(2.0);
    ASSERT_TRUE(recompute_smoothing(*m));
    const auto smoothed = m->gyro->track.smoothed_quaternions;
    recompute_zoom(*m);
    EXPECT_THAT(iteration_lines(), ::testing::ElementsAre("Max zoom iteration 0/5, any above limit: false"));
    EXPECT_EQ(m->gyro->track.smoothed_quaternions.size(), smoothed.size());
    const auto& s = m->settings->value;
    ASSERT_EQ(s.fovs.size(), 90u);
    ASSERT_EQ(s.minimal_fovs.size(), 90u);
    const double smallest = *std::min_element(s.fovs.begin(), s.fovs.end());
    EXPECT_LT(smallest, 1.0) << "the shake needs some zoom";
    EXPECT_DOUBLE_EQ(s.clip_fov_scale, smallest);
}

TEST_F(RecomputeZoom, BeyondTheLimitSmoothsLessUntilWithin) {
    auto m = testing::shaking_clip(6.0);
    ASSERT_TRUE(recompute_smoothing(*m));
    m->settings->value.max_zoom = 101.0;
    recompute_zoom(*m);
    // Taken before the second clip is recomputed under the same capture, so the counts below
    // concern the limited clip alone.
    const std::vector<std::string> lines = iteration_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Max zoom iteration 0/5, any above limit: true");
    EXPECT_LE(lines.size(), 5u);
    const auto& s = m->settings->value;
    const double smallest = *std::min_element(s.fovs.begin(), s.fovs.end());

    // The same clip without the limit zooms in further.
    auto free = testing::shaking_clip(6.0);
    ASSERT_TRUE(recompute_smoothing(*free));
    // 50 keeps the limit loop off, as NoLimitLoop checks, so these fovs come from the full
    // smoothing.
    free->settings->value.max_zoom = 50.0;
    recompute_zoom(*free);
    const auto& f = free->settings->value;
    EXPECT_LT(*std::min_element(f.fovs.begin(), f.fovs.end()), smallest);
}

TEST_F(RecomputeZoom, NoLimitLoop) {
    struct Case {
        std::optional<double> max_zoom;
        std::uint64_t iterations;
    };
    // Each case turns the loop off by one setting: a limit of 50, no limit, or no iterations. The
    // fovs must still be computed for all 90 frames.
    for (const Case& c : {Case{50.0, 5}, Case{std::nullopt, 5}, Case{130.0, 0}}) {
        auto m = testing::shaking_clip(6.0);
        m->settings->value.max_zoom = c.max_zoom;
        m->settings->value.max_zoom_iterations = c.iterations;
        recompute_zoom(*m);
        EXPECT_TRUE(iteration_lines().empty());
        EXPECT_EQ(m->settings->value.fovs.size(), 90u);
    }
}

TEST_F(RecomputeZoom, MaxZoomKeyframesStartTheLoop) {
    auto m = testing::shaking_clip(2.0);
    m->settings->value.max_zoom = 50.0;
    m->keyframes->value.keyframes[KeyframeType::MaxZoom][0] = {0, 120.0};
    m->keyframes->value.keyframes[KeyframeType::MaxZoom][2'000'000] = {1, 200.0};
    recompute_zoom(*m);
    EXPECT_FALSE(iteration_lines().empty());
}

TEST_F(RecomputeZoom, ClipFovScale) {
    auto empty = testing::shaking_clip(2.0, 0);
    // A value other than 1.0 beforehand shows that a clip without frames resets the scale, instead
    // of keeping the old one or taking the minimum of an empty list.
    empty->settings->value.clip_fov_scale = 0.5;
    recompute_zoom(*empty);
    EXPECT_TRUE(empty->settings->value.fovs.empty());
    EXPECT_EQ(empty->settings->value.clip_fov_scale, 1.0);

    // Output half as wide as the video, the lens's own zoom 0.8.
    auto m = testing::shaking_clip(2.0);
    m->settings->value.output_size = {640, 360};
    m->lens->value.optimal_fov = 0.8;
    recompute_zoom(*m);
    const auto& s = m->settings->value;
    // Video width over output width, times the smallest fov, over the lens's zoom: a smallest fov
    // of 0.6 would give 2.0 · 0.6 / 0.8 = 1.5.
    EXPECT_DOUBLE_EQ(s.clip_fov_scale, 2.0 * *std::min_element(s.fovs.begin(), s.fovs.end()) / 0.8);
}

TEST(RecomputeAll, SmoothingZoomAndSnapshot) {
    auto m = testing::shaking_clip(3.0);
    *m->smoothing_dirty = false;
    // The smoothing flag is already down, yet the smoothed track must be there afterwards:
    // recompute_all does not let the flag skip that step.
    recompute_all(*m);
    EXPECT_FALSE(m->gyro->track.smoothed_quaternions.empty());
    const auto& st = m->stabilizer->stabilizer;
    EXPECT_EQ(st.snapshot.gyro, m->gyro);
    EXPECT_EQ(st.snapshot.fovs, m->settings->value.fovs);
    EXPECT_EQ(st.snapshot.fovs.size(), 90u);
    EXPECT_FALSE(*m->smoothing_dirty);
}

}  // namespace
}  // namespace tarvelon_core
