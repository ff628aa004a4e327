/*
 * Checks three separate things: the timestamp map of a speed ramp, the lookup of a readout
 * direction by name, and the drawing of zoom points on the overlay canvas. The drawing tests share
 * a fixture that fills a manager's settings and compares the whole canvas with one drawn by hand,
 * so a stray or leftover point fails them too.
 */
#include "src/core/manager/stab_manager.h"

#include "support/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace tarvelon_core {
namespace {

using keyframes::KeyframeType;
using stabilization::StabilizationSettings;
using stabilization::TimestampMap;

TEST(SpeedRamp, Maps) {
    struct Case {
        bool invert, to_ramped;
        TimestampMap expected;
    };
    // At 25 fps frames lie 40000 us apart. At speed 2 the ramped time of 40000 is 20000; the
    // opposite direction swaps keys and values. Inverting turns the speed into 1/2, so 40000
    // becomes 80000.
    for (const Case& c : {Case{false, true, {{0, 0}, {40000, 20000}, {80000, 40000}}},
                          Case{false, false, {{0, 0}, {20000, 40000}, {40000, 80000}}},
                          Case{true, true, {{0, 0}, {40000, 80000}, {80000, 160000}}}}) {
        StabilizationSettings s;
        s.video_speed = 2.0;
        s.fps = 25.0;
        s.num_frames = 3;
        build_speed_ramp_map(s, keyframes::KeyframeStore{}, c.invert, c.to_ramped);
        EXPECT_EQ(s.timestamp_map, c.expected) << c.invert << c.to_ramped;
    }
}

TEST(SpeedRamp, KeyframesPlainSpeedAndLimits) {
    StabilizationSettings s;
    s.fps = 25.0;
    s.num_frames = 3;
    s.timestamp_map = TimestampMap{{1, 2}};
    build_speed_ramp_map(s, keyframes::KeyframeStore{}, false, true);
    EXPECT_EQ(s.timestamp_map, (TimestampMap{{1, 2}})) << "speed 1 without keyframes keeps the old map";

    keyframes::KeyframeStore kf;
    // A speed keyframe takes effect although the plain speed is still 1. The single key at 0 holds
    // for all later frames: 40000 / 4 = 10000.
    kf.keyframes[KeyframeType::VideoSpeed][0] = {0, 4.0};
    build_speed_ramp_map(s, kf, false, true);
    EXPECT_EQ(s.timestamp_map, (TimestampMap{{0, 0}, {40000, 10000}, {80000, 20000}}));

    // No frames empties the map, unlike the refused cases, which leave the old one in place.
    s.num_frames = 0;
    build_speed_ramp_map(s, kf, false, true);
    EXPECT_EQ(s.timestamp_map, TimestampMap{});

    // A frame count beyond any clip (it comes from file metadata) builds nothing.
    support::LogCapture log;
    s.num_frames = (std::uint64_t{1} << 26) + 1;
    s.timestamp_map = TimestampMap{{1, 2}};
    build_speed_ramp_map(s, kf, false, true);
    EXPECT_EQ(s.timestamp_map, (TimestampMap{{1, 2}}));
    EXPECT_EQ(log.texts("tarvelon_core", support::LogLevel::Error).size(), 1u);
}

TEST(ReadoutDirection, FromName) {
    EXPECT_EQ(readout_direction_from_name("BottomToTop"), ReadoutDirection::BottomToTop);
    EXPECT_EQ(readout_direction_from_name("LeftToRight"), ReadoutDirection::LeftToRight);
    EXPECT_EQ(readout_direction_from_name("RightToLeft"), ReadoutDirection::RightToLeft);
    // Names must match exactly, including case and trailing spaces. Anything else falls back to
    // TopToBottom without an error.
    for (const char* other : {"TopToBottom", "bottomtotop", "", "RightToLeft "}) {
        EXPECT_EQ(readout_direction_from_name(other), ReadoutDirection::TopToBottom) << other;
    }
}

class DrawOverlays : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = m.settings->value;
        s.video_size = {64, 48};
        s.output_size = {64, 48};
        s.fps = 30.0;
        // Points are fractions of the frame: 0.25 of 64 and 0.5 of 48 give pixel (16, 24). The x
        // of -0.5 lies outside on the left.
        s.zoom_points[0] = {{0.25, 0.5}, {-0.5, 0.5}};
        s.zoom_points[1'000'000] = {{0.75, 0.5}};
    }
    gpu::DrawingCanvas expected(std::int32_t x, std::int32_t y) const {
        gpu::DrawingCanvas c(64, 48, 64, 48);
        c.put_point(x, y, 1, 0, 1, false, 4);
        return c;
    }
    StabManager m;
    gpu::DrawingCanvas canvas{64, 48, 64, 48};
};

TEST_F(DrawOverlays, DrawsTheFramesZoomPoints) {
    canvas.put_point(0, 0, 2, 0, 0, false, 1);  // last frame's overlay goes
    draw_overlays(m, canvas, 500);
    EXPECT_EQ(canvas.data, expected(16, 24).data) << "the point left of the frame is not drawn";
    EXPECT_TRUE(canvas.dirty);

    // More than 1000 µs past an entry: the next one, however far away.
    draw_overlays(m, canvas, 2000);
    EXPECT_EQ(canvas.data, expected(48, 24).data);
    // No entry follows this time and the last is a full second behind, so the earlier point is
    // cleared and nothing replaces it.
    draw_overlays(m, canvas, 2'000'000);
    EXPECT_FALSE(canvas.dirty);
}

TEST_F(DrawOverlays, OverviewDrawsCloserToTheCentre) {
    m.settings->value.fov_overview = true;
    draw_overlays(m, canvas, 0);
    // (0.25 − 0.5) / 2 + 0.5 = 0.375, and the point left of the frame now reaches its edge.
    gpu::DrawingCanvas both = expected(24, 24);
    both.put_point(0, 24, 1, 0, 1, false, 4);
    EXPECT_EQ(canvas.data, both.data);
}

TEST_F(DrawOverlays, SkipsWhileTheSettingsAreWritten) {
    canvas.put_point(0, 0, 2, 0, 0, false, 1);
    std::unique_lock writer(m.settings->lock);
    // Drawing runs on another thread because trying a lock its own thread already holds is
    // undefined. If drawing waited for the lock, this join would never return.
    std::thread([&] { draw_overlays(m, canvas, 500); }).join();
    EXPECT_FALSE(canvas.dirty) << "cleared, nothing drawn";
    EXPECT_EQ(canvas.data, gpu::DrawingCanvas(64, 48, 64, 48).data);
}

}  // namespace
}  // namespace tarvelon_core
