/*
 * Checks the fixed corrections for a three-component IMU vector: a bias is added, the axes are
 * reordered by a short text, then a rotation is applied. The setters turn angles in degrees into a
 * matrix stored next to them, and apply_imu_orientation uses the result for gyro or accelerometer
 * values. PreparedImuTransforms must give identical values while checking the axis text once per
 * run. An invalid text is skipped with a warning, and the other corrections still apply.
 */
#include "src/core/gyro_source/imu_transforms.h"

#include "support/log.h"

#include <Eigen/Geometry>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tarvelon_core::gyro_source;
using ::testing::ElementsAre;

constexpr double kPi = 3.14159265358979323846;

// Fills the matrix row by row. The list must hold nine values, because its length is not checked.
Eigen::Matrix3d rows(std::initializer_list<double> v) {
    Eigen::Matrix3d m;
    auto it = v.begin();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = *it++;
    return m;
}

struct AngleCase {
    const char* name;
    double a1, a2, a3;
    Eigen::Matrix3d want;
};

class RotationFromAngles : public ::testing::TestWithParam<AngleCase> {};

// The argument order is not the order of application. The matrix is Rz(second) * Ry(first) *
// Rx(third), so the third angle acts on a vector first.
TEST_P(RotationFromAngles, FirstAboutYSecondAboutZThirdAboutX) {
    const auto& c = GetParam();
    EXPECT_TRUE(rotation_from_angles(c.a1, c.a2, c.a3).isApprox(c.want, 1e-12))
        << rotation_from_angles(c.a1, c.a2, c.a3);
}

// The single-axis cases fix axis and sign: 90 as third angle sends y to z. Only the mixed case,
// with three different angles, can reveal a wrong multiplication order.
INSTANTIATE_TEST_SUITE_P(Gyro, RotationFromAngles, ::testing::Values(
    AngleCase{"third_90_about_x", 0, 0, 90, rows({1, 0, 0, 0, 0, -1, 0, 1, 0})},
    AngleCase{"first_90_about_y", 90, 0, 0, rows({0, 0, 1, 0, 1, 0, -1, 0, 0})},
    AngleCase{"second_90_about_z", 0, 90, 0, rows({0, -1, 0, 1, 0, 0, 0, 0, 1})},
    AngleCase{"mixed_is_rz_ry_rx", 10, 20, 30,
              (Eigen::AngleAxisd(20 * kPi / 180, Eigen::Vector3d::UnitZ()) *
               Eigen::AngleAxisd(10 * kPi / 180, Eigen::Vector3d::UnitY()) *
               Eigen::AngleAxisd(30 * kPi / 180, Eigen::Vector3d::UnitX())).toRotationMatrix()}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(SetRotation, StoresAnglesAndMatrixTogetherAndZeroClearsBoth) {
    ImuTransforms t;
    set_imu_rotation(t, 0, 0, 90);
    ASSERT_TRUE(t.imu_rotation_angles && t.imu_rotation);
    EXPECT_EQ(*t.imu_rotation_angles, (Vec3{0, 0, 90}));
    EXPECT_TRUE(t.imu_rotation->isApprox(rotation_from_angles(0, 0, 90)));
    EXPECT_FALSE(t.acc_rotation);

    set_acc_rotation(t, 5, 0, 0);
    ASSERT_TRUE(t.acc_rotation_angles && t.acc_rotation);
    EXPECT_EQ(*t.acc_rotation_angles, (Vec3{5, 0, 0}));

    // Three zero angles mean no rotation at all: angles and matrix are both unset instead of an
    // identity being stored. The accelerometer's pair is independent and stays.
    set_imu_rotation(t, 0, 0, 0);
    EXPECT_FALSE(t.imu_rotation_angles);
    EXPECT_FALSE(t.imu_rotation);
    EXPECT_TRUE(t.acc_rotation);
    set_acc_rotation(t, 0, 0, 0);
    EXPECT_FALSE(t.acc_rotation_angles);
    EXPECT_FALSE(t.acc_rotation);
}

struct ApplyCase {
    const char* name;
    // One letter for each output component; upper case takes that input axis, lower case takes it
    // negated.
    std::optional<std::string> axes;
    std::optional<Vec3> bias;
    std::optional<Vec3> imu_angles;  // fed to set_imu_rotation
    std::optional<Vec3> acc_angles;  // fed to set_acc_rotation
    bool is_accelerometer;
    Vec3 in;
    Vec3 want;
};

class ApplyImuOrientation : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyImuOrientation, BiasThenAxisOrderThenRotation) {
    const auto& c = GetParam();
    ImuTransforms t;
    t.imu_orientation = c.axes;
    t.gyro_bias = c.bias;
    if (c.imu_angles) set_imu_rotation(t, (*c.imu_angles)[0], (*c.imu_angles)[1], (*c.imu_angles)[2]);
    if (c.acc_angles) set_acc_rotation(t, (*c.acc_angles)[0], (*c.acc_angles)[1], (*c.acc_angles)[2]);
    Vec3 v = c.in;
    apply_imu_orientation(t, v, c.is_accelerometer);
    // The rotation cases go through sine and cosine, so a tiny tolerance is needed; the prepared
    // form below is compared exactly.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.want[i], 1e-12) << "component " << i;

    // The form checked once per run must give the same bits.
    Vec3 p = c.in;
    PreparedImuTransforms(t).apply(p, c.is_accelerometer);
    EXPECT_EQ(p, v);
}

const Vec3 kRotX90{0, 0, 90};  // (x, y, z) -> (x, -z, y)
const Vec3 kRotZ90{0, 90, 0};  // (x, y, z) -> (-y, x, z)

// "zYx" turns (1, 2, 3) into (-3, 2, -1). With a bias of 1 each, the vector is (2, 3, 4) first and
// ends as (-4, 3, -2). The accelerometer uses its own rotation, or the IMU one if it has none; the
// gyro never uses the accelerometer's. The text "XY" is too short and is skipped, but bias and
// rotation still apply: (2, 3, 4) becomes (2, -4, 3).
INSTANTIATE_TEST_SUITE_P(Gyro, ApplyImuOrientation, ::testing::Values(
    ApplyCase{"nothing_set", {}, {}, {}, {}, false, {1, 2, 3}, {1, 2, 3}},
    ApplyCase{"xyz_unchanged", "XYZ", {}, {}, {}, false, {1, 2, 3}, {1, 2, 3}},
    ApplyCase{"zYx", "zYx", {}, {}, {}, false, {1, 2, 3}, {-3, 2, -1}},
    ApplyCase{"zYx_after_bias", "zYx", Vec3{1, 1, 1}, {}, {}, false, {1, 2, 3}, {-4, 3, -2}},
    ApplyCase{"YxZ", "YxZ", {}, {}, {}, false, {1, 2, 3}, {2, -1, 3}},
    ApplyCase{"characters_after_third_ignored", "YxZq", {}, {}, {}, false, {1, 2, 3}, {2, -1, 3}},
    ApplyCase{"bias_on_accelerometer_too", {}, Vec3{1, 2, 3}, {}, {}, true, {1, 1, 1}, {2, 3, 4}},
    ApplyCase{"rotation_after_axis_order", "YxZ", {}, kRotX90, {}, false, {1, 2, 3}, {2, -3, -1}},
    ApplyCase{"accelerometer_uses_acc_rotation", {}, {}, kRotX90, kRotZ90, true, {1, 2, 3}, {-2, 1, 3}},
    ApplyCase{"accelerometer_falls_back_to_imu_rotation", {}, {}, kRotX90, {}, true, {1, 2, 3}, {1, -3, 2}},
    ApplyCase{"gyro_never_uses_acc_rotation", {}, {}, {}, kRotZ90, false, {1, 2, 3}, {1, 2, 3}},
    ApplyCase{"gyro_uses_imu_rotation", {}, {}, kRotX90, kRotZ90, false, {1, 2, 3}, {1, -3, 2}},
    ApplyCase{"short_axis_text_skipped", "XY", Vec3{1, 1, 1}, kRotX90, {}, false, {1, 2, 3}, {2, -4, 3}},
    ApplyCase{"bad_letter_skipped", "XQZ", {}, {}, {}, false, {1, 2, 3}, {1, 2, 3}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ApplyImuOrientationLog, NamesTheOffendingCharacterOncePerTextOfARun) {
    support::LogCapture logs;
    ImuTransforms t;
    Vec3 v{1, 2, 3};
    // Remembers the texts already warned about. It has to be passed to each call of a run, or the
    // repeats would be logged again.
    AxisOrderWarnings run;
    for (const char* axes : {"X-Z", "X-Z", "z", "X-Z", "z"}) {
        t.imu_orientation = axes;
        apply_imu_orientation(t, v, false, run);
    }
    // Five calls but two messages, though the texts alternate. "X-Z" is reported by its bad
    // character, "z" by the whole text because it is too short.
    EXPECT_THAT(logs.texts("tarvelon_core::gyro_source", support::LogLevel::Warn),
                ElementsAre("Invalid orientation -", "Invalid orientation z"));
    EXPECT_EQ(v, (Vec3{1, 2, 3}));
}

TEST(ApplyImuOrientationLog, EveryRunWarnsOncePerText) {
    support::LogCapture logs;
    ImuTransforms a, b;
    a.imu_orientation = "X-Z";
    b.imu_orientation = "XQZ";
    // Two clips with bad texts filtered turn about on one thread, twice each.
    for (int clip = 0; clip < 2; ++clip) {
        // New objects for each clip start new runs, so the same texts are reported again: two
        // texts in two rounds make four warnings, and the 100 calls in between add none.
        PreparedImuTransforms run_a(a), run_b(b);
        Vec3 v{1, 2, 3};
        for (int i = 0; i < 100; ++i) {
            run_a.apply(v, false);
            run_b.apply(v, true);
        }
    }
    EXPECT_THAT(logs.texts("tarvelon_core::gyro_source", support::LogLevel::Warn),
                ElementsAre("Invalid orientation -", "Invalid orientation Q", "Invalid orientation -",
                            "Invalid orientation Q"));
}

TEST(InvalidAxisOrder, AcceptsOnlyThreeAxisLetters) {
    EXPECT_EQ(invalid_axis_order("XYZ"), std::nullopt);
    EXPECT_EQ(invalid_axis_order("zyxW"), std::nullopt);
    // An empty text is invalid and is returned as an empty string, which differs from nullopt.
    // Callers have to test whether a value is present, not whether it is empty.
    EXPECT_EQ(invalid_axis_order(""), "");
    EXPECT_EQ(invalid_axis_order("Xy"), "Xy");
    EXPECT_EQ(invalid_axis_order("XYA"), "A");
}

}  // namespace
