#include "src/core/zooming/zooming.h"

#include "src/core/tests/stabilization/clip_test_util.h"
#include "src/core/zooming/fov_iterative.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <shared_mutex>

namespace tarvelon_core::zooming {
namespace {

using keyframes::Keyframe;
using keyframes::KeyframeType;
using stabilization::ParamsSnapshot;
using stabilization::distortion_models::Point2;
using testing::plain_clip;
using ::testing::ElementsAre;
using ::testing::Each;

constexpr const char* kTarget = "tarvelon_core::zooming";

ZoomTiming timing(std::uint64_t frames, std::int32_t method = 1) { return ZoomTiming{30.0, std::nullopt, frames, method}; }

// A clip whose view turns ever further, so that later frames need more zoom.
ParamsSnapshot turning_clip(double window) {
    ParamsSnapshot s = plain_clip();
    testing::turning_view(s, 15.0, 4000.0);
    s.adaptive_zoom_window = window;
    return s;
}

TEST(FindMinimalFov, IdentityFixture) {
    ParamsSnapshot s = plain_clip();
    s.record_zoom_points = true;
    const AdaptiveZoomResult r = compute_adaptive_zoom(s, timing(2));
    // The inset border's top and bottom edges limit a 16:9 view: (1080 − 4) / 1080.
    ASSERT_EQ(r.minimal_fovs.size(), 2u);
    EXPECT_NEAR(r.minimal_fovs[0], 1076.0 / 1080.0, 1e-6);
    EXPECT_NEAR(r.minimal_fovs[1], 1076.0 / 1080.0, 1e-6);
    // Recorded under the frame time in microseconds, as fractions of the frame.
    ASSERT_EQ(r.zoom_points.size(), 2u);
    const auto& first = r.zoom_points.at(0);
    ASSERT_EQ(first.size(), fov_iterative::kBorderSampleCount);
    EXPECT_NEAR(first[0].first, 2.0 / 1920.0, 1e-6);
    EXPECT_NEAR(first[0].second, 2.0 / 1080.0, 1e-6);
    EXPECT_TRUE(r.zoom_points.contains(33333));
    EXPECT_TRUE(compute_adaptive_zoom(plain_clip(), timing(2)).zoom_points.empty());
}

TEST(FindMinimalFov, BorderSamplesCloseThePolygon) {
    const auto samples = fov_iterative::border_samples({64, 34}, 2);
    ASSERT_EQ(samples.size(), 120u);
    EXPECT_EQ(samples[0], (Point2{2, 2}));
    EXPECT_EQ(samples[30], (Point2{62, 2}));
    EXPECT_EQ(samples[60], (Point2{62, 32}));
    EXPECT_EQ(samples[90], (Point2{2, 32}));
    EXPECT_EQ(samples[119], (Point2{2, 3}));
}

TEST(FindMinimalFov, RefinesAroundSampleZero) {
    // A square frame mapped onto itself; sample 0 constrains most, and the segment from
    // the last sample to it cuts further in than any sample.
    ParamsSnapshot s = plain_clip(1000, 1000);
    const fov_iterative::FovSearch search(s);
    const std::vector<Point2> samples{{600, 650}, {400, 650}, {800, 440}};
    const double got = fov_iterative::find_minimal_fov(search, samples, 0, {500, 500}, {0, 0, 1}, 0.0);
    // Sample 0 alone leaves a half-width of 150; refined point 27, (800 − 200 · 27/31,
    // 440 + 210 · 27/31), cuts it to 300 − 200 · 27/31.
    EXPECT_NEAR(got, 2.0 * (300.0 - 200.0 * 27.0 / 31.0) / 1000.0, 1e-5);
    // No points at all: the unbounded rectangle.
    EXPECT_DOUBLE_EQ(fov_iterative::find_minimal_fov(search, {}, 0, {500, 500}, {0, 0, 1}, 0.0), 2000.0);
    // The zoom centre shift moves the mapped border the other way.
    const double shifted = fov_iterative::find_minimal_fov(search, samples, 0, {500, 500}, {0.05, 0, 1}, 0.0);
    EXPECT_NE(shifted, got);
    // A centre beyond the float range moves the border out of reach: no limit at all.
    EXPECT_DOUBLE_EQ(fov_iterative::find_minimal_fov(search, samples, 0, {500, 500}, {1e300, 0, 1}, 0.0), 2000.0);
}

TEST(AdaptiveZoom, Regimes) {
    const auto searched = compute_adaptive_zoom(turning_clip(0.0), timing(31));
    const std::vector<double>& minimal = searched.minimal_fovs;
    ASSERT_EQ(minimal.size(), 31u);
    EXPECT_GT(minimal.front(), minimal.back());
    EXPECT_THAT(searched.fovs, Each(1.0));  // no adaptive zoom

    const double smallest = *std::min_element(minimal.begin(), minimal.end());
    EXPECT_THAT(compute_adaptive_zoom(turning_clip(-1.0), timing(31)).fovs, Each(smallest));
    // A window of less than one frame with the window method: the values themselves.
    EXPECT_EQ(compute_adaptive_zoom(turning_clip(0.01), timing(31, 0)).fovs, minimal);

    for (std::int32_t method : {0, 1}) {
        const auto r = compute_adaptive_zoom(turning_clip(0.5), timing(31, method));
        ASSERT_EQ(r.fovs.size(), 31u);
        EXPECT_EQ(r.minimal_fovs, minimal);
        for (std::size_t i = 0; i < minimal.size(); ++i) EXPECT_LE(r.fovs[i], minimal[i] + 1e-12) << method << " " << i;
        EXPECT_LT(r.fovs[0], minimal[0]);  // zooms in ahead
    }
    // A window far longer than the clip takes the clip's minimum everywhere.
    for (double f : compute_adaptive_zoom(turning_clip(1e12), timing(31, 0)).fovs) EXPECT_NEAR(f, smallest, 1e-12);
}

TEST(AdaptiveZoom, TrimRanges) {
    ParamsSnapshot s = turning_clip(0.0);
    const auto plain = compute_adaptive_zoom(s, timing(101)).minimal_fovs;
    s.trim_ranges = {{0.25, 0.5}};
    const auto trimmed = compute_adaptive_zoom(s, timing(101)).minimal_fovs;
    const double largest = *std::max_element(plain.begin(), plain.end());
    for (std::size_t i = 0; i < 101; ++i) {
        EXPECT_EQ(trimmed[i], i >= 25 && i <= 50 ? plain[i] : largest) << i;
    }
    // One frame: both bounds are 0 and it keeps its value.
    s.trim_ranges = {{0.7, 0.9}};
    EXPECT_EQ(compute_adaptive_zoom(s, timing(1)).minimal_fovs, std::vector<double>{plain[0]});
}

TEST(AdaptiveZoom, InvalidMethodIsLoggedAndWorksAsTheWindowMethod) {
    support::LogCapture logs;
    const auto seven = compute_adaptive_zoom(turning_clip(0.5), timing(31, 7));
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error), ElementsAre("Invalid zooming method: 7"));
    EXPECT_EQ(seven.fovs, compute_adaptive_zoom(turning_clip(0.5), timing(31, 0)).fovs);

    logs.clear();
    const auto none = compute_adaptive_zoom(turning_clip(0.5), timing(0, -2));
    EXPECT_THAT(logs.texts(kTarget), ElementsAre("Invalid zooming method: -2"));
    EXPECT_TRUE(none.fovs.empty() && none.minimal_fovs.empty() && none.zoom_points.empty());
}

TEST(AdaptiveZoom, KeyframedZoomingSpeed) {
    ParamsSnapshot keyed = turning_clip(2.0);
    keyed.keyframes.keyframes[KeyframeType::ZoomingSpeed][0] = Keyframe{1, 0.1, keyframes::Easing::NoEasing};
    for (std::int32_t method : {0, 1}) {
        const auto plain = compute_adaptive_zoom(turning_clip(2.0), timing(31, method)).fovs;
        const auto got = compute_adaptive_zoom(keyed, timing(31, method)).fovs;
        if (method == 0) {
            EXPECT_EQ(got, plain);
        } else {
            // A window of 0.1 s instead of 2 s follows the searched values closer.
            ParamsSnapshot short_window = turning_clip(0.1);
            EXPECT_EQ(got, compute_adaptive_zoom(short_window, timing(31, 1)).fovs);
            EXPECT_NE(got, plain);
        }
    }
}

TEST(AdaptiveZoom, VideoSpeedStretchesTheWindow) {
    // At twice the speed each frame's window is twice as long; only the exponential
    // method reads the per-frame windows.
    ParamsSnapshot fast = turning_clip(0.5);
    fast.video_speed = -2.0;
    const auto doubled = compute_adaptive_zoom(turning_clip(1.0), timing(31, 1)).fovs;
    EXPECT_EQ(compute_adaptive_zoom(fast, timing(31, 1)).fovs, doubled);
    EXPECT_EQ(compute_adaptive_zoom(fast, timing(31, 0)).fovs, compute_adaptive_zoom(turning_clip(0.5), timing(31, 0)).fovs);
    fast.video_speed_affects_zooming = false;
    EXPECT_EQ(compute_adaptive_zoom(fast, timing(31, 1)).fovs, compute_adaptive_zoom(turning_clip(0.5), timing(31, 1)).fovs);
}

TEST(AdaptiveZoom, FrameCountBeyondTheLimitGivesNoZoom) {
    support::LogCapture logs;
    const auto r = compute_adaptive_zoom(turning_clip(0.5), timing(kMaxZoomFrames + 1));
    EXPECT_TRUE(r.fovs.empty() && r.minimal_fovs.empty());
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error),
                ElementsAre("Too many frames for the adaptive zoom: " + std::to_string(kMaxZoomFrames + 1)));
}

TEST(AdaptiveZoom, KeyframedZoomCentreIsAskedPerFrame) {
    ParamsSnapshot fixed = turning_clip(0.0);
    fixed.adaptive_zoom_center_offset = {0.05, 0.0};
    ParamsSnapshot keyed = turning_clip(0.0);
    keyed.keyframes.keyframes[KeyframeType::ZoomingCenterX][0] = Keyframe{1, 0.05, keyframes::Easing::NoEasing};
    const auto want = compute_adaptive_zoom(fixed, timing(5)).minimal_fovs;
    EXPECT_EQ(compute_adaptive_zoom(keyed, timing(5)).minimal_fovs, want);
    EXPECT_NE(compute_adaptive_zoom(turning_clip(0.0), timing(5)).minimal_fovs, want);
}

TEST(AdaptiveZoom, ReadsTimingUnderTheSettingsLock) {
    stabilization::StabilizationSettings settings;
    settings.fps = 15.0;
    settings.fps_scale = 2.0;  // 30 fps as the frame times go
    settings.num_frames = 3;
    settings.adaptive_zoom_method = 0;
    std::shared_mutex lock;
    ParamsSnapshot s = plain_clip();
    s.record_zoom_points = true;
    const auto r = compute_adaptive_zoom(s, settings, lock);
    EXPECT_EQ(r.minimal_fovs.size(), 3u);
    EXPECT_TRUE(r.zoom_points.contains(66667));
}

}  // namespace
}  // namespace tarvelon_core::zooming
