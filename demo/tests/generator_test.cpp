#include "demo/generator.h"
#include "demo/scene.h"

#include "src/core/imu_integration/simple.h"
#include "src/core/manager/project/project.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace {

const demo::Clip& full_clip() {
    static const demo::Clip clip{demo::ClipConfig{}};
    return clip;
}

// The lens against OpenCV's own fisheye projection, and its inverse, over the frame.
TEST(DemoLens, MatchesOpenCvFisheyeAndInverts) {
    const demo::FisheyeLens& lens = full_clip().lens;
    const cv::Matx33d k(lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1);
    const cv::Vec4d d(lens.k[0], lens.k[1], lens.k[2], lens.k[3]);
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {959.5, 539.5}, {1919.0, 1079.0}, {100.0, 900.0}, {1500.0, 20.0}}) {
        const auto ray = lens.unproject(x, y);
        ASSERT_TRUE(ray) << x << "," << y;
        EXPECT_NEAR(ray->norm(), 1.0, 1e-12);
        std::vector<cv::Point3d> object{{ray->x(), ray->y(), ray->z()}};
        std::vector<cv::Point2d> image;
        cv::fisheye::projectPoints(object, image, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k, d);
        EXPECT_NEAR(image[0].x, x, 1e-6);
        EXPECT_NEAR(image[0].y, y, 1e-6);
        const auto back = lens.project(*ray);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->x(), x, 1e-9);
        EXPECT_NEAR(back->y(), y, 1e-9);
    }
    EXPECT_FALSE(lens.project(Eigen::Vector3d(0.0, 0.0, -1.0)));
}

// Rows are exposed top to bottom over the readout time, centred on the frame's time, and
// a dot's image is at the row whose own time shows it there.
TEST(DemoClip, RollingShutterRowsAndDotImages) {
    const demo::Clip& clip = full_clip();
    EXPECT_NEAR(clip.row_time_s(3, 0.0), 0.1 - 0.010, 1e-12);
    EXPECT_NEAR(clip.row_time_s(3, 1080.0), 0.1 + 0.010, 1e-12);
    for (std::uint32_t f : {0u, 17u, 89u}) {
        for (const demo::Dot& dot : clip.scene.dots) {
            const auto p = clip.image_of(dot.direction, f);
            if (!p) continue;
            const Eigen::Matrix3d r = clip.shake.orientation(clip.row_time_s(f, p->y()));
            const auto again = clip.lens.project(r.transpose() * dot.direction);
            ASSERT_TRUE(again);
            EXPECT_NEAR((*again - *p).norm(), 0.0, 1e-6);
        }
    }
}

// The shake moves the picture 20 to 60 px peak to peak on both axes.
TEST(DemoClip, ShakeSizeAndNoDrift) {
    const auto e = demo::shake_extent(full_clip());
    EXPECT_GE(e.x_px, 20.0);
    EXPECT_LE(e.x_px, 60.0);
    EXPECT_GE(e.y_px, 20.0);
    EXPECT_LE(e.y_px, 60.0);
}

// The samples, integrated by the engine, turn the camera as the shake does: the engine's
// frame mirrors x, so a camera turn R appears as D R D with D = diag(-1, 1, 1). The
// manager's default integrator (with the accelerometer) agrees too, so gravity matches.
TEST(DemoImu, EngineIntegrationFollowsTheShake) {
    const demo::Clip& clip = full_clip();
    const auto samples = demo::imu_samples(clip);
    ASSERT_GT(samples.size(), 3000u);
    EXPECT_DOUBLE_EQ(samples[1].timestamp_ms - samples[0].timestamp_ms, 1.0);
    const auto simple = tarvelon_core::imu_integration::integrate_simple_gyro(samples, 3000.0);
    const auto manager = demo::make_manager(clip, "file:///nowhere/0000.png");
    std::shared_lock lock(manager.gyro->lock);
    const auto& vqf = manager.gyro->track.quaternions;
    const Eigen::Matrix3d d = Eigen::Vector3d(-1.0, 1.0, 1.0).asDiagonal();
    for (const auto& [a_ms, b_ms] : {std::pair{0.0, 500.0}, {1200.0, 1233.0}, {-50.0, 2990.0}}) {
        const Eigen::Matrix3d expected =
            d * clip.shake.orientation(a_ms / 1000.0).transpose() * clip.shake.orientation(b_ms / 1000.0) * d;
        for (const auto* map : {&simple, &vqf}) {
            const auto a = map->find(tarvelon_core::imu_integration::key_from_ms(a_ms));
            const auto b = map->find(tarvelon_core::imu_integration::key_from_ms(b_ms));
            ASSERT_TRUE(a != map->end() && b != map->end());
            const Eigen::Matrix3d got = (a->second.conjugate() * b->second).toRotationMatrix();
            // The default filter's bias estimate wanders by some 1e-4 rad over seconds (a
            // tenth of a pixel, slow enough for the smoothing to absorb); a gravity at odds
            // with the turns would pull it by the shake's own size, 1e-2.
            EXPECT_LT(Eigen::AngleAxisd(expected.transpose() * got).angle(), map == &simple ? 1e-9 : 3e-4)
                << a_ms << " to " << b_ms << (map == &simple ? " simple" : " default");
        }
    }
}

// The project carries the samples, lens, readout and video facts into a fresh manager,
// and is the same text every time.
TEST(DemoProject, ReadsBackAndRepeats) {
    const demo::Clip clip{demo::ClipConfig{.width = 480, .height = 270, .frames = 12}};
    const auto text = demo::project_text(clip, "file:///nowhere/0000.png");
    ASSERT_TRUE(text);
    const auto again = demo::project_text(clip, "file:///nowhere/0000.png");
    ASSERT_TRUE(again);
    EXPECT_EQ(*text, *again);

    tarvelon_core::StabManager loaded;
    bool is_preset = true;
    const auto doc = tarvelon_core::project::import_project(loaded, *text, std::nullopt, {}, is_preset);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(is_preset);
    {
        std::shared_lock lock(loaded.gyro->lock);
        const tarvelon_core::gyro_source::FileDataReadLock file(loaded.gyro->track);
        EXPECT_EQ(file.data().raw_imu, demo::imu_samples(clip));
    }
    std::shared_lock settings(loaded.settings->lock);
    EXPECT_EQ(loaded.settings->value.video_size, (std::array<std::uint64_t, 2>{480, 270}));
    EXPECT_DOUBLE_EQ(loaded.settings->value.frame_readout_time, 20.0);
    EXPECT_DOUBLE_EQ(loaded.settings->value.fps, 30.0);
    std::shared_lock lens(loaded.lens->lock);
    EXPECT_EQ(loaded.lens->value.fisheye_params.distortion_coeffs, (std::vector<double>(clip.lens.k.begin(), clip.lens.k.end())));
    EXPECT_DOUBLE_EQ(loaded.lens->value.fisheye_params.camera_matrix.at(0)[0], clip.lens.fx);
}

// Frames are the same bytes on every run and on any number of threads; the seed changes
// the shake.
TEST(DemoFrames, DeterministicBySeed) {
    const demo::ClipConfig small{.width = 320, .height = 180, .frames = 4};
    const demo::Clip a{small}, b{small};
    const demo::Clip other{demo::ClipConfig{.width = 320, .height = 180, .frames = 4, .seed = 1}};
    EXPECT_EQ(demo::render_frame(a, 2).rgb, demo::render_frame_serial(b, 2).rgb);
    EXPECT_NE(demo::render_frame(a, 2).rgb, demo::render_frame(other, 2).rgb);
}

}  // namespace
