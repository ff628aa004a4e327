#include "src/core/stabilization/point_mapping.h"

#include "src/core/tests/stabilization/clip_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tarvelon_core::stabilization {
namespace {

using zooming::testing::plain_clip;
using zooming::testing::render_frame;
using zooming::testing::set_file;

// One frame's mapping as the CPU warp sets it up.
struct Frame {
    StabData data;
    DistortionModel model;
    std::optional<DistortionModel> digital;
    std::vector<double> mesh;

    std::optional<Point2> pixel(Point2 p) const {
        const KernelParams& kp = data.kernel_params;
        return undistort_pixel(p, kp, data.matrices, model, kp.r_limit * kp.r_limit, output_center(kp),
                               output_focal_length(kp), digital, mesh);
    }
};

Frame frame_of(const ParamsSnapshot& s, std::uint64_t frame = 0, double t_ms = 0.0) {
    Frame f{render_frame(s, frame, t_ms), s.distortion_model, digital_lens_of(s.digital_lens), {}};
    std::shared_lock lock(s.gyro->track.file_data->lock);
    const auto& meshes = s.gyro->track.file_data->data.mesh_correction;
    // The warp takes the inverted mesh, the GPU's list, widened.
    if (frame < meshes.size()) f.mesh.assign(meshes[frame].second.begin(), meshes[frame].second.end());
    return f;
}

void expect_near(Point2 got, Point2 want, float tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
}

TEST(UndistortPixel, IdentityLensAndMotionKeepThePosition) {
    const Frame f = frame_of(plain_clip());
    for (Point2 p : {Point2{0, 0}, Point2{960, 540}, Point2{1919.5f, 3.25f}, Point2{17, 1070}}) {
        auto got = f.pixel(p);
        ASSERT_TRUE(got) << p.x << "," << p.y;
        expect_near(*got, p, 1e-3f, "identity");
    }
}

TEST(UndistortPixel, ZoomCentreAndOutputRectangle) {
    Frame f = frame_of(plain_clip());
    f.data.kernel_params.translation2d = {10.0f, -5.0f};
    expect_near(*f.pixel({100, 100}), {110, 95}, 1e-3f, "translation");
    // A half-size output rectangle at (960, 0) spans the whole output frame.
    f.data.kernel_params.translation2d = {0.0f, 0.0f};
    f.data.kernel_params.output_rect = {960, 0, 960, 540};
    expect_near(*f.pixel({1200, 100}), {480, 200}, 1e-3f, "rectangle");
}

TEST(UndistortPixel, BackgroundModes) {
    struct Case {
        const char* name;
        std::uint8_t mode;
        Point2 in;
        Point2 want;  // with the source rectangle at (100, 50)
    };
    const Case cases[] = {
        {"solid_maps_into_source_rect", 0, {-40, 20}, {60, 70}},
        {"repeat_clamps_low", 1, {-40, 1}, {103, 53}},
        {"repeat_clamps_high", 1, {1950, 2000}, {2017, 1127}},
        {"mirror_low", 2, {-40, 1.4f}, {146, 55}},
        {"mirror_high", 2, {1930.2f, 1090}, {2004, 1114}},
        {"feather_leaves_position", 3, {-40, 20}, {-40, 20}},
    };
    for (const Case& c : cases) {
        Frame f = frame_of(plain_clip());
        f.data.kernel_params.background_mode = c.mode;
        f.data.kernel_params.source_rect = {100, 50, 1920, 1080};
        auto got = f.pixel(c.in);
        ASSERT_TRUE(got) << c.name;
        expect_near(*got, c.want, 2e-3f, c.name);
    }
}

TEST(UndistortPixel, InputRotationTurnsAboutTheFrameCentre) {
    Frame f = frame_of(plain_clip());
    f.data.kernel_params.input_rotation = 90.0f;
    f.data.kernel_params.source_rect = {0, 0, 1080, 1920};
    expect_near(*f.pixel({960, 540}), {540, 960}, 2e-3f, "centre");
    expect_near(*f.pixel({0, 0}), {1080, 0}, 2e-3f, "corner");
    // Edge repeat clamps in the unrotated size even when the input is rotated.
    f.data.kernel_params.background_mode = 1;
    expect_near(*f.pixel({0, 0}), {1080, 3}, 2e-3f, "repeat");
}

// Rows that tell which one was used: row r moves x by 100 r.
Frame rows_frame(std::size_t count) {
    Frame f = frame_of(plain_clip(4, 4));
    auto& kp = f.data.kernel_params;
    kp.f = {1, 1};
    kp.c = {0, 0};
    f.model = DistortionModel::OpencvStandard;
    kp.matrix_count = static_cast<std::int32_t>(count);
    f.data.matrices.assign(count * kRowTransformSize, 0.0f);
    for (std::size_t r = 0; r < count; ++r) {
        float* e = f.data.matrices.data() + r * kRowTransformSize;
        e[0] = e[4] = e[8] = 1.0f;
        e[2] = 100.0f * static_cast<float>(r);
    }
    return f;
}

TEST(UndistortPixel, RowChoice) {
    Frame single = rows_frame(1);
    EXPECT_FLOAT_EQ(single.pixel({0.5f, 3.0f})->x, 0.5f);

    // The middle row (2 of 4) predicts the line; here it moves y down by 2.
    Frame f = rows_frame(4);
    f.data.matrices[2 * kRowTransformSize + 5] = 2.0f;
    EXPECT_FLOAT_EQ(f.pixel({0.5f, 0.4f})->x, 200.5f);  // line round(0.4 + 2) = 2 → row 2
    f.data.matrices[2 * kRowTransformSize + 5] = 0.6f;
    EXPECT_FLOAT_EQ(f.pixel({0.5f, 0.4f})->x, 100.5f);  // round(1.0) = 1 → row 1 moves x by 100

    // A middle row without a position leaves the line of the output position itself.
    Frame behind = rows_frame(4);
    behind.data.matrices[2 * kRowTransformSize + 8] = -1.0f;
    EXPECT_FLOAT_EQ(behind.pixel({0.5f, 1.4f})->x, 100.5f);  // row round(1.4) = 1
    EXPECT_FALSE(behind.pixel({0.5f, 2.2f}));                // row 2 itself points behind

    // Lines past the last row use the last one; a list shorter than the count is not read past.
    Frame low = rows_frame(4);
    EXPECT_FLOAT_EQ(low.pixel({0.5f, 100.0f})->x, 300.5f);
    low.data.matrices.resize(2 * kRowTransformSize);
    EXPECT_FLOAT_EQ(low.pixel({0.5f, 100.0f})->x, 100.5f);
    low.data.matrices.clear();
    EXPECT_FALSE(low.pixel({0.5f, 0.5f}));
}

TEST(RotateAndDistort, RayTestsShiftsAndStretch) {
    Frame f = rows_frame(1);
    auto& kp = f.data.kernel_params;
    const auto map = [&](Point2 p, float limit_sq = 0.0f) {
        return rotate_and_distort(0, kp, f.data.matrices, f.model, p, limit_sq, std::nullopt, {});
    };
    kp.translation3d = {0, 0, -1, 0};
    EXPECT_FALSE(map({0.5f, 0.5f}));  // W = 0
    kp.translation3d = {0, 0, 0, 0};

    EXPECT_FALSE(map({3, 4}, 4.0f * 4.0f));  // radius 5 beyond the limit 4
    EXPECT_TRUE(map({3, 4}, 6.0f * 6.0f));
    EXPECT_TRUE(map({3, 4}, 0.0f));  // 0 disables the test

    kp.light_refraction_coefficient = 1.0f;
    expect_near(*map({3, 4}), {3, 4}, 1e-6f, "refraction 1");

    kp.input_horizontal_stretch = 0.001f;  // ignored
    kp.input_vertical_stretch = 2.0f;
    expect_near(*map({3, 4}), {3, 2}, 1e-6f, "stretch");
    kp.input_vertical_stretch = 0.0f;

    // In-body roll of 90 degrees, then the in-body shift subtracted and the optical added.
    float* e = f.data.matrices.data();
    e[9] = 1.0f, e[10] = 2.0f, e[11] = static_cast<float>(std::numbers::pi / 2), e[12] = 10.0f, e[13] = 20.0f;
    expect_near(*map({3, 4}), {4 - 1 + 10, -3 - 2 + 20}, 1e-5f, "shifts");
}

// A mesh list without correction mesh whose focal-plane bands each shear by (0.01, 0):
// header, then at 9 the block of 8 pairs.
std::vector<double> focal_plane_mesh(double w, double h) {
    std::vector<double> m{9, 0, 0, w, h, 0, 0, w, h};
    m.insert(m.end(), {8, 0, 0, 1});
    for (int i = 0; i < 8; ++i) m.insert(m.end(), {0.01, 0.0});
    return m;
}

TEST(RotateAndDistort, FocalPlaneBands) {
    Frame f = rows_frame(1);
    auto& kp = f.data.kernel_params;
    kp.width = 800, kp.height = 800;
    const std::vector<double> m = focal_plane_mesh(800, 800);
    // y = 250 lies in band 2 (100 rows each): 0.01 · 50 + 2 · 0.01 · 100.
    auto got = rotate_and_distort(0, kp, f.data.matrices, f.model, {400, 250}, 0.0f, std::nullopt, m);
    expect_near(*got, {400 - 2.5f, 250}, 1e-4f, "bands");
    kp.flags = kFlagFramebufferInverted;  // counted from the bottom: 550 rows, band 5
    got = rotate_and_distort(0, kp, f.data.matrices, f.model, {400, 250}, 0.0f, std::nullopt, m);
    expect_near(*got, {400 - 5.5f, 250}, 1e-4f, "inverted");

    // Lists too short for what their header announces leave the step out.
    kp.flags = 0;
    for (std::size_t size : {std::size_t{3}, std::size_t{9}, std::size_t{12}, std::size_t{28}}) {
        const std::vector<double> cut(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(size));
        got = rotate_and_distort(0, kp, f.data.matrices, f.model, {400, 250}, 0.0f, std::nullopt, cut);
        expect_near(*got, {400, 250}, 1e-4f, "cut " + std::to_string(size));
    }
}

// A 9 × 9 correction mesh over 800 × 800 sensor pixels that moves every point by (dx, dy).
std::vector<double> shifting_mesh(double dx, double dy) {
    std::vector<double> m(kMeshEnd + 1, 0.0);
    m[0] = static_cast<double>(kMeshEnd);
    m[1] = m[2] = 9;
    m[3] = m[4] = 800;
    m[7] = m[8] = 800;  // crop size; origin 0
    for (std::size_t r = 0; r < 9; ++r) {
        for (std::size_t i = 0; i < 9; ++i) {
            m[mesh_coefficient_index(0, r) + i] = 100.0 * static_cast<double>(i) + dx;  // a
            m[mesh_coefficient_index(0, r) + 9 + i] = 1.0;                                // b
            m[mesh_coefficient_index(1, r) + i] = 100.0 * static_cast<double>(r) + dy;
        }
    }
    return m;
}

TEST(InterpolateMesh, SplineThroughTheGrid) {
    const std::vector<double> m = shifting_mesh(5, -3);
    for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{123.4, 567.8}, std::pair{800.0, 799.0}}) {
        auto got = detail::interpolate_mesh(m, x, y);
        ASSERT_TRUE(got);
        EXPECT_NEAR((*got)[0], x + 5, 1e-9);
        EXPECT_NEAR((*got)[1], y - 3, 1e-9);
    }
    std::vector<double> bad = m;
    bad[1] = 10;  // larger than the layout
    EXPECT_FALSE(detail::interpolate_mesh(bad, 1, 1));
    bad[1] = 1;  // one division is no grid
    EXPECT_FALSE(detail::interpolate_mesh(bad, 1, 1));
    bad[1] = std::nan("");
    EXPECT_FALSE(detail::interpolate_mesh(bad, 1, 1));
    EXPECT_FALSE(detail::interpolate_mesh(std::span(m).first(kMeshEnd - 1), 1, 1));
}

TEST(RotateAndDistort, CorrectionMeshInSensorPixels) {
    Frame f = rows_frame(1);
    auto& kp = f.data.kernel_params;
    kp.width = 400, kp.height = 400;  // the crop is twice the frame
    const std::vector<double> m = shifting_mesh(5, -3);
    auto got = rotate_and_distort(0, kp, f.data.matrices, f.model, {100, 200}, 0.0f, std::nullopt, m);
    expect_near(*got, {102.5f, 198.5f}, 1e-4f, "mesh");
}

// undistort_points(undistort_pixel(p)) == p for every lens model, with a turned and
// rotated view, with a focal-plane mesh or a correction mesh, fully corrected or not at
// all. The warp applies the inverted mesh, undistort_points the recorded one.
enum class Mesh { None, FocalPlane, Correction };

struct RoundTrip {
    const char* name;
    DistortionModel model;
    std::vector<double> k;
    Mesh mesh = Mesh::None;
    double lens_correction = 1.0;
};

class PixelRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PixelRoundTrip, UndistortPointsInvertsUndistortPixel) {
    const RoundTrip& c = GetParam();
    ParamsSnapshot s = plain_clip();
    s.lens = zooming::testing::plain_lens(1920, 1080, c.k);
    s.distortion_model = c.model;
    s.video_rotation = 10.0;
    zooming::testing::turning_view(s, 20.0, 1000.0);
    s.lens_correction_amount = c.lens_correction;
    if (c.mesh != Mesh::None) {
        gyro_source::GyroFileData file;
        const std::vector<double> recorded =
            c.mesh == Mesh::FocalPlane ? focal_plane_mesh(1920, 1080) : shifting_mesh(5, -3);
        const std::vector<double> inverted =
            c.mesh == Mesh::FocalPlane ? recorded : shifting_mesh(-5, 3);
        file.mesh_correction.push_back({recorded, std::vector<float>(inverted.begin(), inverted.end())});
        set_file(s, std::move(file));
    }
    const Frame f = frame_of(s, 0, 250.0);
    std::vector<Point2> out;
    std::vector<Point2> in;
    for (int i = 0; i < 12; ++i) {
        const double a = i * std::numbers::pi / 6;
        out.push_back({static_cast<float>(960 + 250 * std::cos(a)), static_cast<float>(540 + 200 * std::sin(a))});
    }
    out.push_back({960, 540});
    for (Point2 p : out) {
        auto mapped = f.pixel(p);
        ASSERT_TRUE(mapped);
        in.push_back(*mapped);
    }
    const std::vector<Point2> back = undistort_points(in, 0, 250.0, s, c.lens_correction);
    ASSERT_EQ(back.size(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) expect_near(back[i], out[i], 0.02f, std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(
    LensModels, PixelRoundTrip,
    ::testing::Values(RoundTrip{"opencv_fisheye", DistortionModel::OpencvFisheye, {0.05, -0.01, 0.002, -0.0005}},
                      RoundTrip{"opencv_standard", DistortionModel::OpencvStandard, {-0.28, 0.07, 0.0005, -0.0003, -0.007}},
                      RoundTrip{"poly3", DistortionModel::Poly3, {-0.1}},
                      RoundTrip{"poly5", DistortionModel::Poly5, {-0.1, 0.02}},
                      RoundTrip{"ptlens", DistortionModel::Ptlens, {0.01, -0.05, 0.02}},
                      RoundTrip{"insta360", DistortionModel::Insta360, {-0.1, 0.02, 0.0, 0.001, -0.001, 1.2}},
                      RoundTrip{"sony", DistortionModel::Sony, {1.0, 0.0, -0.1, 0.0, 0.01, 0.0, 1.02, 0.98}},
                      RoundTrip{"fisheye_focal_plane", DistortionModel::OpencvFisheye, {0.05, -0.01}, Mesh::FocalPlane},
                      RoundTrip{"fisheye_correction_mesh", DistortionModel::OpencvFisheye, {0.05, -0.01}, Mesh::Correction},
                      RoundTrip{"fisheye_uncorrected", DistortionModel::OpencvFisheye, {0.05, -0.01}, Mesh::None, 0.0},
                      RoundTrip{"opencv_standard_uncorrected", DistortionModel::OpencvStandard, {-0.28, 0.07}, Mesh::None, 0.0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(UndistortPoints, EmptyUnmappedAndPartialCorrection) {
    ParamsSnapshot s = plain_clip();
    EXPECT_TRUE(undistort_points({}, 0, 0.0, s, 1.0).empty());

    // Identity lens and motion: lens correction 0 re-distorts with the same lens.
    const std::vector<Point2> pts{{100, 200}, {960, 540}};
    for (double lca : {1.0, 0.0, 0.5}) {
        const auto got = undistort_points(pts, 0, 0.0, s, lca);
        for (std::size_t i = 0; i < pts.size(); ++i) expect_near(got[i], pts[i], 1e-3f, "lca");
    }

    // A fisheye with k0 = −2 cannot undistort a point 0.3 focal lengths out.
    s.lens = zooming::testing::plain_lens(1920, 1080, {-2.0});
    const auto got = undistort_points(std::vector<Point2>{{1260, 540}, {960, 540}}, 0, 0.0, s, 1.0);
    EXPECT_EQ(got[0], (Point2{kUnmappedPoint, kUnmappedPoint}));
    expect_near(got[1], {960, 540}, 1e-3f, "centre");
}

TEST(UndistortPoints, GlobalShutterSharesOneMatrixAndShifts) {
    ParamsSnapshot s = plain_clip();
    zooming::testing::turning_view(s, 20.0, 1000.0);
    gyro_source::GyroFileData file;
    gyro_source::CameraStabData stab;
    stab.sensor_size = {1920, 1080};
    stab.crop_area = {0, 0, 1920, 1080};
    stab.pixel_pitch = {1, 1};
    // The in-body shift grows with the sensor line: a rolling shutter would map rows apart.
    stab.ibis_spline.points = {{0, 0, 0, 0}, {500, 5, 0, 0}, {1080, 10, 0, 0}, {2000, 20, 0, 0}};
    file.camera_stab_data.push_back(stab);
    set_file(s, std::move(file));

    const std::vector<Point2> column{{960, 100}, {960, 900}};
    const auto global = undistort_points(column, 0, 250.0, s, 1.0);
    EXPECT_NEAR(global[0].x, global[1].x, 1e-3f);
    s.frame_readout_time = 20.0;
    const auto rolling = undistort_points(column, 0, 250.0, s, 1.0);
    EXPECT_GT(std::fabs(rolling[0].x - rolling[1].x), 0.5f);
}

// The zoom search reads the in-camera shifts as the row transforms do: a record whose
// crop size or pixel pitch gives no usable scale (0 or NaN, from a file or a project)
// shifts nothing, instead of sending every point to NaN. Its points are those of a
// frame without in-camera data.
TEST(UndistortPoints, UnusableStabScalesGiveNoShift) {
    struct Case {
        const char* name;
        std::array<float, 4> crop;
        std::array<std::uint32_t, 2> pitch;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Point2> points{{100, 100}, {960, 540}, {1800, 1000}};
    for (const bool inverted : {false, true}) {
        ParamsSnapshot s = plain_clip();
        zooming::testing::turning_view(s, 20.0, 1000.0);
        s.frame_readout_time = 20.0;
        s.framebuffer_inverted = inverted;
        set_file(s, {});
        const auto plain = undistort_points(points, 0, 250.0, s, 0.5);
        for (const Case& c : {Case{"zero crop", {0, 0, 0, 0}, {1, 1}}, Case{"zero pitch", {0, 0, 960, 540}, {0, 0}},
                              Case{"nan crop", {0, 0, nan, nan}, {1, 1}}}) {
            gyro_source::GyroFileData file;
            gyro_source::CameraStabData stab;
            stab.sensor_size = {1920, 1080};
            stab.crop_area = c.crop;
            stab.pixel_pitch = c.pitch;
            stab.ibis_spline.points = {{0, 1, 2, 0}, {2000, 3, 4, 0}};
            stab.ois_spline.points = {{0, -1, 0.5, 0}, {2000, -2, 1, 0}};
            file.camera_stab_data.push_back(stab);
            set_file(s, std::move(file));
            const auto got = undistort_points(points, 0, 250.0, s, 0.5);
            EXPECT_EQ(got, plain) << c.name << (inverted ? " inverted" : "");
        }
    }
}

TEST(EwaEllipse, Coefficients) {
    struct Case {
        const char* name;
        std::array<float, 4> d;  // a, c0, c1, b
        std::array<float, 3> want;
    };
    const Case cases[] = {
        {"identity", {1, 0, 0, 1}, {1, 0, 1}},
        {"enlarged_is_limited_to_the_filter", {0.5f, 0, 0, 0.5f}, {1, 0, 1}},
        {"reduced_by_four", {4, 0, 0, 4}, {0.0625f, 0, 0.0625f}},
        {"degenerate_uses_0_1", {2, 0, 0, 0}, {0, 0, 1}},
        {"sheared", {1, 1, 0, 1}, {0.9527864f, 0.1527864f, 0.8763932f}},
    };
    for (const Case& c : cases) {
        const auto got = ewa_ellipse(c.d[0], c.d[1], c.d[2], c.d[3]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5f) << c.name << " " << i;
    }
}

}  // namespace
}  // namespace tarvelon_core::stabilization
