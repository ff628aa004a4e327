// The two OpenCV models against OpenCV's own implementation on the same coefficients,
// with an identity camera matrix so that both work in normalised coordinates.

#include "src/core/stabilization/distortion_models/point_mappings.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace tarvelon_core::stabilization::distortion_models;

// One coefficient set for either suite. Lists shorter than twelve are zero-filled by aggregate
// initialisation, and the fisheye suite reads only the first four.
struct Coefficients {
    const char* name;
    std::array<float, 12> k;
};

// A square lattice of 25 × 25 points over -extent to extent in both axes. The values are computed
// in single precision, so the later casts back to float lose nothing and both implementations get
// the same input.
std::vector<cv::Point2d> grid(float extent) {
    std::vector<cv::Point2d> points;
    // Odd, so that the lattice contains the exact centre: i = 12 gives 2 × 12 / 24 - 1 = 0.
    const int n = 25;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            points.emplace_back(extent * (2.0f * static_cast<float>(i) / (n - 1) - 1.0f),
                                extent * (2.0f * static_cast<float>(j) / (n - 1) - 1.0f));
        }
    }
    return points;
}

// Fields other than k keep their defaults, so the cases differ in their coefficients alone.
ModelParams params(const std::array<float, 12>& k) {
    ModelParams p;
    p.k = k;
    return p;
}

// Float arithmetic against OpenCV's doubles: a few units in the last place of a single.
void expect_close(float got, double want, const cv::Point2d& at) {
    // The tolerance is absolute up to a magnitude of 1 and relative beyond it: 2e-6 for 0.1, 6e-6
    // for 3. A purely relative one would shrink to nothing near the axis.
    EXPECT_NEAR(got, want, 2e-6 * std::max(1.0, std::fabs(want))) << "at " << at.x << ", " << at.y;
}

class FisheyeAgreesWithOpencv : public ::testing::TestWithParam<Coefficients> {};

// Tests the two directions independently, each from its own lattice, so an error in one cannot
// cancel against the other as it could in a round trip.
TEST_P(FisheyeAgreesWithOpencv, DistortAndUndistort) {
    const auto& k = GetParam().k;
    const ModelParams p = params(k);
    const cv::Matx33d camera = cv::Matx33d::eye();
    const cv::Vec4d d(k[0], k[1], k[2], k[3]);

    const std::vector<cv::Point2d> ideal = grid(1.0f);
    std::vector<cv::Point2d> distorted;
    cv::fisheye::distortPoints(ideal, distorted, camera, d);
    for (std::size_t i = 0; i < ideal.size(); ++i) {
        const Point2 got = distort_point(DistortionModel::OpencvFisheye, p, static_cast<float>(ideal[i].x),
                                         static_cast<float>(ideal[i].y), 1.0f);
        expect_close(got.x, distorted[i].x, ideal[i]);
        expect_close(got.y, distorted[i].y, ideal[i]);
    }

    // OpenCV clamps the angle to π/2 where the CPU mapping clamps to π; inside that
    // both solve the same equation.
    const std::vector<cv::Point2d> recorded = grid(1.0f);
    // The farthest lattice points lie √2 ≈ 1.414 from the centre, below π/2 ≈ 1.571, so the
    // differing clamps do not come into play.
    std::vector<cv::Point2d> undistorted;
    // Only the COUNT flag is set, so OpenCV runs its 20 steps without stopping early on a
    // tolerance. The empty matrices keep the results in normalised coordinates.
    cv::fisheye::undistortPoints(recorded, undistorted, camera, d, cv::noArray(), cv::noArray(),
                                 cv::TermCriteria(cv::TermCriteria::COUNT, 20, 0.0));
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        // Exact comparison works because the centre is computed as exactly 0; it drops one of the
        // 625 points.
        if (recorded[i] == cv::Point2d(0.0, 0.0)) continue;  // OpenCV divides 0 by 0 there
        const auto got = undistort_point(DistortionModel::OpencvFisheye, p, static_cast<float>(recorded[i].x),
                                         static_cast<float>(recorded[i].y));
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(got.has_value()) << recorded[i].x << ", " << recorded[i].y;
        expect_close(got->x, undistorted[i].x, recorded[i]);
        expect_close(got->y, undistorted[i].y, recorded[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Coefficients, FisheyeAgreesWithOpencv,
    ::testing::Values(Coefficients{"action_camera", {0.05f, -0.01f, 0.002f, -0.0005f}},
                      Coefficients{"strong", {-0.02f, 0.03f, -0.01f, 0.001f}},
                      Coefficients{"first_term_only", {0.1f}}),
    [](const auto& i) { return std::string(i.param.name); });

class StandardAgreesWithOpencv : public ::testing::TestWithParam<Coefficients> {};

TEST_P(StandardAgreesWithOpencv, ProjectAndUndistortIter) {
    const auto& k = GetParam().k;
    const ModelParams p = params(k);
    const cv::Matx33d camera = cv::Matx33d::eye();
    // Twelve is one of the lengths OpenCV accepts. Slots 2 and 3 are the tangential terms, 4 the
    // third radial one, 5 to 7 the denominator and 8 to 11 the thin prism terms.
    std::vector<double> coefficients(k.begin(), k.end());  // OpenCV's own order

    const std::vector<cv::Point2d> ideal = grid(0.6f);
    std::vector<cv::Point3d> rays;
    // With z = 1 and zero rotation and translation below, the projection reduces to the distortion
    // of (x, y).
    for (const auto& q : ideal) rays.emplace_back(q.x, q.y, 1.0);
    std::vector<cv::Point2d> projected;
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), camera, coefficients, projected);
    for (std::size_t i = 0; i < ideal.size(); ++i) {
        const Point2 got = distort_point(DistortionModel::OpencvStandard, p, static_cast<float>(ideal[i].x),
                                         static_cast<float>(ideal[i].y), 1.0f);
        expect_close(got.x, projected[i].x, ideal[i]);
        expect_close(got.y, projected[i].y, ideal[i]);
    }

    // Exactly 20 passes on both sides.
    const std::vector<cv::Point2d> recorded = grid(0.5f);
    std::vector<cv::Point2d> undistorted;
    // The equal pass count matters: where the iteration has not fully converged, both sides still
    // hold the same intermediate value. Changing it on one side alone could break the agreement
    // there.
    cv::undistortPoints(recorded, undistorted, camera, coefficients, cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT, 20, 0.0));
    // The centre is not skipped here, since this iteration does not divide by the distance from
    // the axis.
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const auto got = undistort_point(DistortionModel::OpencvStandard, p, static_cast<float>(recorded[i].x),
                                         static_cast<float>(recorded[i].y));
        ASSERT_TRUE(got.has_value());
        expect_close(got->x, undistorted[i].x, recorded[i]);
        expect_close(got->y, undistorted[i].y, recorded[i]);
    }
}

// The cases add terms in groups: radial only, then all twelve, then positive radial terms. The
// pincushion set is not purely radial, as its slots 2 and 3 are also non-zero.
INSTANTIATE_TEST_SUITE_P(
    Coefficients, StandardAgreesWithOpencv,
    ::testing::Values(Coefficients{"radial_only", {-0.28f, 0.07f, 0, 0, -0.007f}},
                      Coefficients{"rational_tangential_prism",
                                   {-0.28f, 0.07f, 0.0005f, -0.0003f, -0.007f, 0.01f, 0.002f, 0.0005f,
                                    0.001f, -0.0005f, 0.0008f, -0.0002f}},
                      Coefficients{"pincushion", {0.12f, 0.01f, -0.001f, 0.002f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                  0.0f, 0.0f, 0.0f, 0.0f}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
