/*
 * Checks spline_at, which turns a list of timed points and a time into an interpolated position,
 * or into nothing. A table of cases goes through one parameterised body, and a separate test feeds
 * in the points held by a CatmullRom record. The cases mix expected positions with inputs that
 * must give no result.
 */
#include "src/core/gyro_source/gyro_file_data.h"
#include "src/core/gyro_source/splines.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace tarvelon_core::gyro_source;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SplineCase {
    const char* name;
    std::vector<SplinePoint> points;
    double t;
    std::optional<Vec3> want;
};

class SplineAt : public ::testing::TestWithParam<SplineCase> {};

// Presence is asserted before anything is dereferenced. Once both sides agree, an empty result
// ends the test.
TEST_P(SplineAt, CatmullRomWithPhantomEnds) {
    const auto& c = GetParam();
    const auto got = spline_at(c.points, c.t);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) return;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*got)[i], (*c.want)[i], 1e-12) << "component " << i;
}

const std::vector<SplinePoint> kLine{{0, {0, 0, 0}}, {1, {1, 2, 3}}};
// x = t^2, y = 2t, z = 1: uniform Catmull-Rom reproduces the inner segment's quadratic.
const std::vector<SplinePoint> kSquare{{0, {0, 0, 1}}, {1, {1, 2, 1}}, {2, {4, 4, 1}}, {3, {9, 6, 1}}};

// The covered span is half open: the first point's time gives a value, the last point's does not.
// The expected start of kSquare implies a mirrored extra point, 2 * 0 - 1 = -1 in x, so at 0.5 the
// blend (1 + 9 * 0 + 9 * 1 - 4) / 16 gives 0.375, not the parabola's 0.25.
INSTANTIATE_TEST_SUITE_P(Gyro, SplineAt, ::testing::Values(
    SplineCase{"two_points_straight", kLine, 0.5, Vec3{0.5, 1, 1.5}},
    SplineCase{"at_first_point", kLine, 0.0, Vec3{0, 0, 0}},
    SplineCase{"at_last_point_is_nothing", kLine, 1.0, std::nullopt},
    SplineCase{"before_first_is_nothing", kLine, -0.1, std::nullopt},
    SplineCase{"after_last_is_nothing", kLine, 7.0, std::nullopt},
    SplineCase{"nan_is_nothing", kLine, kNaN, std::nullopt},
    SplineCase{"one_point_is_nothing", {{0, {1, 1, 1}}}, 0.0, std::nullopt},
    SplineCase{"empty_is_nothing", {}, 0.0, std::nullopt},
    SplineCase{"inner_segment", kSquare, 1.5, Vec3{2.25, 3, 1}},
    SplineCase{"exact_inner_point", kSquare, 2.0, Vec3{4, 4, 1}},
    SplineCase{"first_segment_phantom_start", kSquare, 0.5, Vec3{0.375, 1, 1}},
    SplineCase{"repeated_time_uses_the_later_point", {{0, {0, 0, 0}}, {1, {5, 5, 5}}, {1, {1, 2, 3}}, {2, {2, 4, 6}}},
               1.0, Vec3{1, 2, 3}},
    SplineCase{"nan_time_in_list_is_nothing", {{0, {0, 0, 0}}, {kNaN, {1, 1, 1}}, {2, {2, 2, 2}}}, 0.5, std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(SplineAt, EvaluatesACatmullRomRecord) {
    const CatmullRom curve{kLine};
    const auto v = spline_at(curve.points, 0.25);
    ASSERT_TRUE(v);
    EXPECT_NEAR((*v)[2], 0.75, 1e-12);
}

}  // namespace
