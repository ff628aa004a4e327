/*
 * Runs undistort_point and distort_point against one another and against fixed expectations. Two
 * tables drive the parameterised suites: round trips, which must return to the start point within
 * a tolerance, and inputs for which undistort_point must give an empty optional. The single tests
 * after them pin down exact results at the centre, zero coefficients, an angle past π, an unknown
 * model id, the frame size each direction reads and how often the icdist warning is logged. lens()
 * and frame() build the parameters: coefficients for the lens models, frame sizes for the digital
 * ones.
 */
#include "src/core/stabilization/distortion_models/point_mappings.h"
#include "src/core/stabilization/kernel_params.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace tarvelon_core::stabilization::distortion_models;
using ::testing::ElementsAre;

// The warp hands its frame record to the mappings as it is.
static_assert(ModelParamsSource<tarvelon_core::stabilization::KernelParams>);

ModelParams lens(std::array<float, 12> k) {
    ModelParams p;
    p.k = k;
    return p;
}

// Source and output sizes are set alike because, for the digital models, undistort_point reads the
// output size and distort_point the source size; a round trip closes only if the two agree.
ModelParams frame(int w, int h) {
    ModelParams p;
    p.width = w;
    p.height = h;
    p.output_width = w;
    p.output_height = h;
    return p;
}

// Undistort then distort, over a grid inside each model's valid range, gives the point
// back. Lens models on a normalised square of half-width `extent`, digital models over
// the whole pixel frame.
struct RoundTrip {
    const char* name;
    DistortionModel model;
    ModelParams params;
    // Not read for digital models, whose rows pass 0.
    float extent;
    // In normalised units for lens models, in pixels for digital ones.
    float tolerance;
};

class PointMappingRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PointMappingRoundTrip, UndistortThenDistortReturnsThePoint) {
    const RoundTrip& c = GetParam();
    // Chooses the grid by the numeric id: digital models need ids from 7 up and lens models ids
    // below 7, or a row is tested in the wrong coordinates.
    const bool digital = static_cast<int>(c.model) >= 7;
    // Odd, so that the middle index falls on the exact centre: i = 20 gives 2 * 20 / 40 - 1 = 0.
    const int n = 41;
    int checked = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            float x;
            float y;
            if (digital) {
                // Both frame edges are on the grid: for a width of 1920, x runs from 0 to 1920 in
                // steps of 48 pixels.
                x = static_cast<float>(c.params.width) * static_cast<float>(i) / (n - 1);
                y = static_cast<float>(c.params.height) * static_cast<float>(j) / (n - 1);
            } else {
                x = c.extent * (2.0f * static_cast<float>(i) / (n - 1) - 1.0f);
                y = c.extent * (2.0f * static_cast<float>(j) / (n - 1) - 1.0f);
            }
            const auto u = undistort_point(c.model, c.params, x, y);
            if (!u) {
                // Only the exact centre may have no point (the radial polynomials).
                EXPECT_TRUE(x == 0.0f && y == 0.0f) << x << ", " << y;
                continue;
            }
            // The last argument is the depth that a lens model divides by; 1 leaves the
            // undistorted coordinates as they are.
            const Point2 d = distort_point(c.model, c.params, u->x, u->y, 1.0f);
            EXPECT_NEAR(d.x, x, c.tolerance) << "at " << x << ", " << y;
            EXPECT_NEAR(d.y, y, c.tolerance) << "at " << x << ", " << y;
            ++checked;
        }
    }
    // 41 * 41 is 1681 points, so at least 1680 must have made the full trip, the centre being the
    // one allowed gap.
    EXPECT_GE(checked, n * n - 1);
}

INSTANTIATE_TEST_SUITE_P(
    AllModels, PointMappingRoundTrip,
    ::testing::Values(
        RoundTrip{"opencv_fisheye", DistortionModel::OpencvFisheye,
                  lens({0.05f, -0.01f, 0.002f, -0.0005f}), 1.0f, 1e-6f},
        RoundTrip{"opencv_standard", DistortionModel::OpencvStandard,
                  lens({-0.28f, 0.07f, 0.0005f, -0.0003f, -0.007f, 0.01f, 0.002f, 0.0f, 0.001f,
                        -0.0005f, 0.0008f, -0.0002f}),
                  0.6f, 1e-6f},
        RoundTrip{"poly3", DistortionModel::Poly3, lens({-0.1f}), 0.8f, 1e-5f},
        RoundTrip{"poly5", DistortionModel::Poly5, lens({-0.1f, 0.02f}), 0.8f, 1e-5f},
        RoundTrip{"ptlens", DistortionModel::Ptlens, lens({0.01f, -0.05f, 0.02f}), 0.8f, 1e-5f},
        RoundTrip{"insta360", DistortionModel::Insta360,
                  lens({-0.1f, 0.02f, 0.0f, 0.001f, -0.001f, 1.2f}), 0.4f, 2e-6f},
        RoundTrip{"sony", DistortionModel::Sony,
                  lens({1.0f, 0.0f, -0.1f, 0.0f, 0.01f, 0.0f, 1.02f, 0.98f}), 0.8f, 1e-6f},
        // The digital inversions stop at 1e-6 of the normalised frame, 0.002 px here,
        // or after 12 passes: too few for the corners of SuperView 6 and for HyperView,
        // whose slope of 1.58 at the centre contracts each pass by only 0.58.
        RoundTrip{"gopro_superview", DistortionModel::GoproSuperview, frame(1920, 1080), 0.0f, 3e-3f},
        RoundTrip{"gopro6_superview", DistortionModel::Gopro6Superview, frame(1920, 1080), 0.0f, 2e-2f},
        RoundTrip{"gopro_hyperview", DistortionModel::GoproHyperview, frame(1920, 1080), 0.0f, 5e-2f},
        RoundTrip{"digital_stretch", DistortionModel::DigitalStretch,
                  [] {
                      // frame() leaves digital_lens_params alone, so this row sets them in a
                      // lambda that is called on the spot. The first two values are the stretch
                      // factors; the trailing two do not influence the result.
                      ModelParams p = frame(1920, 1080);
                      p.digital_lens_params = {1.25f, 0.8f, 0.0f, 0.0f};
                      return p;
                  }(),
                  0.0f, 1e-4f}),
    [](const auto& i) { return std::string(i.param.name); });

// Every case in which undistort_point gives no point.
struct NoPoint {
    const char* name;
    DistortionModel model;
    // Unlisted trailing coefficients are zero, so a row such as {-2.0f} sets k[0] alone.
    std::array<float, 12> k;
    Point2 p;
};

class PointMappingNoPoint : public ::testing::TestWithParam<NoPoint> {};

TEST_P(PointMappingNoPoint, GivesNoPoint) {
    const NoPoint& c = GetParam();
    EXPECT_FALSE(undistort_point(c.model, lens(c.k), c.p.x, c.p.y).has_value());
}

// θ - 2θ³ peaks at about 0.272 near θ = 0.41, so 0.3 has no positive root; for 0.8 the real root
// lies near -0.96 and is refused for its sign. In the OpencvStandard row r² is 4 and k[5] is -1,
// which makes icdist 1 - 4 = -3. The Sony row with a linear coefficient of -1 asks for -θ = 0.5,
// so its angle is -0.5.
INSTANTIATE_TEST_SUITE_P(
    AllModels, PointMappingNoPoint,
    ::testing::Values(
        // θ(1 - 2θ²) never reaches 0.3 from 0 in 10 clamped steps.
        NoPoint{"fisheye_not_converged", DistortionModel::OpencvFisheye, {-2.0f}, {0.3f, 0.0f}},
        // The solve settles on the negative root.
        NoPoint{"fisheye_flipped_sign", DistortionModel::OpencvFisheye, {-2.0f}, {0.8f, 0.0f}},
        NoPoint{"fisheye_beyond_pi_no_root", DistortionModel::OpencvFisheye, {-0.5f}, {4.0f, 3.0f}},
        NoPoint{"standard_negative_icdist", DistortionModel::OpencvStandard,
                {0, 0, 0, 0, 0, -1.0f}, {2.0f, 0.0f}},
        NoPoint{"poly3_centre", DistortionModel::Poly3, {-0.1f}, {0.0f, 0.0f}},
        NoPoint{"poly3_negative_root", DistortionModel::Poly3, {-3.0f}, {0.35f, 0.0f}},
        NoPoint{"poly3_zero_coefficient", DistortionModel::Poly3, {0.0f}, {0.3f, 0.1f}},
        NoPoint{"poly5_centre", DistortionModel::Poly5, {-0.1f, 0.02f}, {0.0f, 0.0f}},
        NoPoint{"poly5_negative_root", DistortionModel::Poly5, {-3.0f}, {0.35f, 0.0f}},
        NoPoint{"poly5_not_converged", DistortionModel::Poly5, {-3.0f}, {0.25f, 0.0f}},
        NoPoint{"ptlens_centre", DistortionModel::Ptlens, {0.01f, -0.05f, 0.02f}, {0.0f, 0.0f}},
        NoPoint{"ptlens_negative_root", DistortionModel::Ptlens, {0.0f, -3.0f}, {0.35f, 0.0f}},
        // θ - θ³ peaks at 0.385, so θd = 1 has no solution.
        NoPoint{"sony_not_converged", DistortionModel::Sony, {1, 0, -1, 0, 0, 0, 1, 1}, {1.0f, 0.0f}},
        NoPoint{"sony_negative_angle", DistortionModel::Sony, {-1, 0, 0, 0, 0, 0, 1, 1}, {0.5f, 0.0f}},
        NoPoint{"sony_zero_scale", DistortionModel::Sony, {1, 0, -0.1f, 0, 0, 0, 0, 1}, {0.5f, 0.0f}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(PointMappings, ZeroCoefficientsAreTheIdentity) {
    const ModelParams none = lens({0, 0, 0, 0, 0, 0, 2.0f, 3.0f});  // sony's scale is skipped too
    for (auto model : {DistortionModel::OpencvFisheye, DistortionModel::Sony}) {
        // Comparing the optional with a Point2 also fails when no point is returned.
        EXPECT_EQ(undistort_point(model, none, 0.4f, -0.3f), (Point2{0.4f, -0.3f}));
        // The depth is still divided out: 0.8 / 2 and -0.6 / 2 give 0.4 and -0.3 exactly, with no
        // scale of 2 or 3 applied.
        EXPECT_EQ(distort_point(model, none, 0.8f, -0.6f, 2.0f), (Point2{0.4f, -0.3f}));
    }
}

TEST(PointMappings, NearTheCentreGivesTheCentre) {
    // Both coordinates are tiny but not zero, and the answer is exactly (0, 0) rather than the
    // input.
    EXPECT_EQ(undistort_point(DistortionModel::OpencvFisheye, lens({0.1f}), 5e-7f, -5e-7f),
              (Point2{0.0f, 0.0f}));
    EXPECT_EQ(undistort_point(DistortionModel::Sony, lens({1, 0, -0.1f, 0, 0, 0, 1, 1}), 5e-7f, 0.0f),
              (Point2{0.0f, 0.0f}));
    // The radial polynomials have no point there, but distort the centre to itself.
    for (auto model : {DistortionModel::Poly3, DistortionModel::Poly5, DistortionModel::Ptlens}) {
        EXPECT_EQ(distort_point(model, lens({0.1f, 0.1f, 0.1f}), 0.0f, 0.0f, 1.0f), (Point2{0.0f, 0.0f}));
    }
}

TEST(PointMappings, FisheyeClampsTheAngleButScalesTheInput) {
    // θd is solved at π; the result is the unclamped input times tan(θ)/π.
    const ModelParams p = lens({0.01f});
    const auto u = undistort_point(DistortionModel::OpencvFisheye, p, 4.0f, 3.0f);
    ASSERT_TRUE(u.has_value());
    // An input of length π is not shortened by the clamp, so dividing its result by π gives the
    // factor that the solve found, without repeating the solve here.
    const auto at_pi = undistort_point(DistortionModel::OpencvFisheye, p, 3.1415927f, 0.0f);
    ASSERT_TRUE(at_pi.has_value());
    const float scale = at_pi->x / 3.1415927f;
    // (4, 3) has length 5. Had it been shortened to π first, x would be 0.8 * π * scale instead of
    // 4 * scale.
    EXPECT_FLOAT_EQ(u->x, 4.0f * scale);
    EXPECT_FLOAT_EQ(u->y, 3.0f * scale);
}

TEST(PointMappings, Insta360WithoutOffsetIsAPinhole) {
    const ModelParams p = lens({});
    // With no coefficients set the projection is a plain division by the depth: 0.6 / 2 = 0.3 and
    // -0.2 / 2 = -0.1.
    const Point2 d = distort_point(DistortionModel::Insta360, p, 0.6f, -0.2f, 2.0f);
    EXPECT_FLOAT_EQ(d.x, 0.3f);
    EXPECT_FLOAT_EQ(d.y, -0.1f);
}

TEST(PointMappings, FixedPointInversionsReturnTheirLastIterate) {
    // A distortion too strong for the fixed-point pass to contract: 200 passes end
    // without converging, yet a point comes back.
    const ModelParams wild = lens({3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    const auto u = undistort_point(DistortionModel::Insta360, wild, 0.9f, 0.4f);
    ASSERT_TRUE(u.has_value());
    const Point2 back = distort_point(DistortionModel::Insta360, wild, u->x, u->y, 1.0f);
    // One axis that misses by 1e-6 or more is enough, and a NaN passes too, since a comparison
    // with it is false.
    EXPECT_FALSE(std::fabs(back.x - 0.9f) < 1e-6f && std::fabs(back.y - 0.4f) < 1e-6f);

    // Near the centre the 12 HyperView passes end short of the closeness test; the last
    // iterate comes back, a few hundredths of a pixel off.
    const ModelParams f = frame(1920, 1080);
    // One step of the round-trip grid away from the centre: 960 - 48 and 540 - 27. value() throws
    // if there is no point, which fails the test.
    const Point2 ideal = undistort_point(DistortionModel::GoproHyperview, f, 912.0f, 513.0f).value();
    const Point2 d = distort_point(DistortionModel::GoproHyperview, f, ideal.x, ideal.y, 1.0f);
    // The lower bound shows that the passes end early; the upper one equals the 5e-2 tolerance of
    // the HyperView round trip, so a change in the number of passes touches both.
    EXPECT_GT(std::fabs(d.x - 912.0f), 0.01f);
    EXPECT_LT(std::fabs(d.x - 912.0f), 0.05f);
}

TEST(PointMappings, DigitalCentresAndIdentityStretch) {
    const ModelParams f = frame(1920, 1080);
    for (auto model : {DistortionModel::GoproSuperview, DistortionModel::Gopro6Superview,
                       DistortionModel::GoproHyperview}) {
        // The middle of the frame must map to itself bit for bit, with no residue from the
        // iteration.
        EXPECT_EQ(undistort_point(model, f, 960.0f, 540.0f), (Point2{960.0f, 540.0f}));
        EXPECT_EQ(distort_point(model, f, 960.0f, 540.0f, 1.0f), (Point2{960.0f, 540.0f}));
    }
    ModelParams s = f;
    // Factors of 1 leave the point alone; the two sevens sit in slots that must not influence the
    // result.
    s.digital_lens_params = {1.0f, 1.0f, 7.0f, 7.0f};
    EXPECT_EQ(undistort_point(DistortionModel::DigitalStretch, s, 12.5f, 700.25f), (Point2{12.5f, 700.25f}));
    EXPECT_EQ(distort_point(DistortionModel::DigitalStretch, s, 12.5f, 700.25f, 1.0f), (Point2{12.5f, 700.25f}));
}

TEST(PointMappings, DigitalModelsUseTheirOwnFrameSize) {
    // undistort_point reads only the output size, distort_point only the source size.
    ModelParams both;
    both.width = 4000;
    both.height = 3000;
    both.output_width = 1920;
    both.output_height = 1080;
    // If undistort_point read the source size, 1 by 1 instead of 4000 by 3000 would change its
    // answer.
    ModelParams output_only = both;
    output_only.width = 1;
    output_only.height = 1;
    ModelParams source_only = both;
    source_only.output_width = 1;
    source_only.output_height = 1;
    for (auto model : {DistortionModel::GoproSuperview, DistortionModel::Gopro6Superview,
                       DistortionModel::GoproHyperview}) {
        const auto u = undistort_point(model, both, 1200.0f, 300.0f);
        EXPECT_EQ(u, undistort_point(model, output_only, 1200.0f, 300.0f));
        // Shows that the output size does matter. Without this the equality above would hold even
        // for a function that reads no size.
        EXPECT_NE(u, undistort_point(model, source_only, 1200.0f, 300.0f));
        // This point lies in the 4000 by 3000 source frame, and the roles of the two variants are
        // swapped.
        const Point2 d = distort_point(model, both, 2500.0f, 900.0f, 1.0f);
        EXPECT_EQ(d, distort_point(model, source_only, 2500.0f, 900.0f, 1.0f));
        EXPECT_NE(d, distort_point(model, output_only, 2500.0f, 900.0f, 1.0f));
    }
}

TEST(PointMappings, NegativeIcdistWarnsOncePerCallOrFrame) {
    const ModelParams p = lens({0, 0, 0, 0, 0, -1.0f});
    const std::string target = "tarvelon_core::stabilization::distortion_models::opencv_standard";
    {
        // The braces end the first capture's lifetime before the second one is created.
        support::LogCapture logs;
        EXPECT_FALSE(undistort_point(DistortionModel::OpencvStandard, p, 2.0f, 0.0f).has_value());
        EXPECT_FALSE(undistort_point(DistortionModel::OpencvStandard, p, 0.0f, 3.0f).has_value());
        // Without a WarnOnce argument both calls log: icdist is 1 - 4 = -3 for the first and 1 - 9
        // = -8 for the second.
        EXPECT_EQ(logs.records(), (std::vector<support::LogRecord>{
                                      {target, support::LogLevel::Warn, "icdist < 0"},
                                      {target, support::LogLevel::Warn, "icdist < 0"}}));
    }
    {
        support::LogCapture logs;
        // One object is passed to all 1000 calls and lets just the first warning through.
        WarnOnce frame_warnings;
        for (int i = 0; i < 1000; ++i) {
            // x runs from 2 to 1001, so icdist = 1 - x² is negative on each pass and no call gives
            // a point.
            EXPECT_FALSE(undistort_point(DistortionModel::OpencvStandard, p, 2.0f + i, 0.0f, &frame_warnings)
                             .has_value());
        }
        EXPECT_THAT(logs.texts(target), ElementsAre("icdist < 0"));
        EXPECT_TRUE(frame_warnings.fired());
    }
}

TEST(PointMappings, UnknownIdsPassThrough) {
    // An id that the mappings do not know gives no point when undistorting, while distorting hands
    // the coordinates back.
    const auto id = static_cast<DistortionModel>(11);
    EXPECT_FALSE(undistort_point(id, lens({}), 0.1f, 0.2f).has_value());
    EXPECT_EQ(distort_point(id, lens({}), 0.1f, 0.2f, 1.0f), (Point2{0.1f, 0.2f}));
}

}  // namespace
