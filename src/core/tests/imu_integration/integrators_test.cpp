// Behaviour shared by every integrator, and the first outputs of each.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "src/core/imu_integration/imu_integration.h"
#include "src/core/tests/imu_integration/samples_pvt.h"
#include "support/log.h"

namespace tarvelon_core::imu_integration {
namespace {

using testing::constant;
using testing::IMUData;
using testing::sample;
using ::testing::ElementsAre;

constexpr double c45 = 0.7071067811865476;
constexpr double s45 = 0.7071067811865475;
const Eigen::Quaterniond quarter_turn_x(c45, s45, 0, 0);

void expect_quat_near(const Eigen::Quaterniond& got, const Eigen::Quaterniond& want, double tol) {
    EXPECT_NEAR(got.w(), want.w(), tol);
    EXPECT_NEAR(got.x(), want.x(), tol);
    EXPECT_NEAR(got.y(), want.y(), tol);
    EXPECT_NEAR(got.z(), want.z(), tol);
}

using Integrator = QuaternionMap (*)(std::span<const IMUData>, double);
struct Method {
    const char* name;
    Integrator run;
};
class EveryIntegrator : public ::testing::TestWithParam<Method> {};

TEST_P(EveryIntegrator, EmptyInputGivesEmptyMap) {
    EXPECT_TRUE(GetParam().run({}, 1000.0).empty());
}

TEST_P(EveryIntegrator, KeysAreTruncatedMicrosecondsOneEntryPerKey) {
    std::vector<IMUData> s{sample(1.0009, {{0, 0, 0}}, {{0, 0, 9.81}}),
                           sample(2.0, {{0, 0, 0}}, {{0, 0, 9.81}}),
                           sample(2.0, {{0, 0, 300}}, {{0, 0, 9.81}}),
                           sample(3.0, {{0, 0, 0}}, {{0, 0, 9.81}})};
    const QuaternionMap out = GetParam().run(s, 4.0);
    std::vector<std::int64_t> keys;
    for (const auto& [k, q] : out) {
        keys.push_back(k);
        EXPECT_NEAR(q.norm(), 1.0, 1e-12) << k;
    }
    EXPECT_EQ(keys, (std::vector<std::int64_t>{1000, 2000, 3000}));
}

TEST(Vqf, EqualKeysKeepTheLaterSample) {
    // VQF ignores timestamps, so the later sample at 2 ms has turned further.
    std::vector<IMUData> s{sample(1, {{0, 0, 300}}), sample(2, {{0, 0, 300}}), sample(2, {{0, 0, 300}})};
    const auto out = integrate_vqf(s, 3.0);
    const auto two = integrate_vqf(std::vector<IMUData>(s.begin(), s.begin() + 2), 2.0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_GT(out.at(2000).angularDistance(out.at(1000)), 1.5 * two.at(2000).angularDistance(two.at(1000)));
}

TEST_P(EveryIntegrator, SamplesWithoutGyroscopeGiveNoEntry) {
    std::vector<IMUData> s{sample(0, {{1, 2, 3}}, {{0, 0, 9.81}}), sample(5, std::nullopt, {{0, 0, 9.81}}),
                           sample(10, {{1, 2, 3}}, {{0, 0, 9.81}})};
    const QuaternionMap out = GetParam().run(s, 30.0);
    // VQF keeps one entry per sample: it integrates a missing gyroscope as no rotation.
    if (GetParam().run == &integrate_vqf) {
        EXPECT_EQ(out.size(), 3u);
    } else {
        EXPECT_EQ(out.size(), 2u);
        EXPECT_EQ(out.count(5000), 0u);
    }
}

TEST_P(EveryIntegrator, BadTimestampsNeverThrowOrLeaveTheMapUnordered) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<IMUData> s{sample(nan, {{1, 2, 3}}, {{0, 0, 9.81}}), sample(1e300, {{1, 2, 3}}, {{0, 0, 9.81}}),
                           sample(-1e300, {{1, 2, 3}}, {{0, 0, 9.81}})};
    const QuaternionMap out = GetParam().run(s, 10.0);
    for (const auto& [k, q] : out)
        EXPECT_TRUE(k == 0 || k == std::numeric_limits<std::int64_t>::max() ||
                    k == std::numeric_limits<std::int64_t>::min());
}

INSTANTIATE_TEST_SUITE_P(Integrators, EveryIntegrator,
                         ::testing::Values(Method{"complementary", &integrate_complementary},
                                           Method{"vqf", &integrate_vqf},
                                           Method{"simple_gyro", &integrate_simple_gyro},
                                           Method{"gyro_accel", &integrate_gyro_accel},
                                           Method{"mahony", &integrate_mahony},
                                           Method{"madgwick", &integrate_madgwick}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- simple integrators ----

TEST(SimpleGyro, OneStillSampleIsTheStartOrientation) {
    const auto out = integrate_simple_gyro(std::vector{sample(0, {{0, 0, 0}})}, 1000.0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.at(0).w(), c45);
    EXPECT_EQ(out.at(0).x(), s45);
    EXPECT_EQ(out.at(0).y(), 0.0);
    EXPECT_EQ(out.at(0).z(), 0.0);
}

TEST(SimpleGyro, FirstStepSpansOneMeanSamplePeriod) {
    // t_prev = 0 - 1000 / 1 ms, so 90 deg/s about z turns a quarter.
    const auto out = integrate_simple_gyro(std::vector{sample(0, {{0, 0, 90}})}, 1000.0);
    const Eigen::Quaterniond want = quarter_turn_x * Eigen::Quaterniond(c45, 0, 0, s45);
    expect_quat_near(out.at(0), want, 1e-15);
}

TEST(SimpleGyro, SampleAxesAreMinusYXZ) {
    // 90 deg/s about the sample's x axis for 1 s is a quarter turn about the filter's y.
    const auto out = integrate_simple_gyro(std::vector{sample(0, {{90, 0, 0}})}, 1000.0);
    expect_quat_near(out.at(0), quarter_turn_x * Eigen::Quaterniond(c45, 0, s45, 0), 1e-15);
}

TEST(SimpleGyro, GapOfSamplesWithoutGyroscopeIsOneStep) {
    const std::vector<IMUData> gap{sample(0, {{0, 0, 0}}), sample(500, std::nullopt), sample(1000, {{0, 0, 90}})};
    const std::vector<IMUData> direct{sample(0, {{0, 0, 0}}), sample(1000, {{0, 0, 90}})};
    const auto a = integrate_simple_gyro(gap, 2000.0);
    const auto b = integrate_simple_gyro(direct, 2000.0);
    EXPECT_EQ(a.count(500000), 0u);
    EXPECT_EQ(a.at(1000000).coeffs(), b.at(1000000).coeffs());
}

// Body z as the filter estimates it (world up seen from the body).
Eigen::Vector3d up_in_body(const Eigen::Quaterniond& q) { return q.conjugate() * Eigen::Vector3d::UnitZ(); }

TEST(GyroAccel, StillSensorIsPulledOntoMeasuredGravity) {
    // Filter-frame gravity along z; the start orientation expects it along y.
    const auto out = integrate_gyro_accel(constant(300, 10, {{0, 0, 0}}, {{0, 0, 9.81}}), 3000.0);
    const Eigen::Vector3d up = up_in_body(out.rbegin()->second);
    EXPECT_NEAR(up.z(), 1.0, 1e-9);
    // Gravity agreeing with the start orientation leaves it alone.
    const auto agree = integrate_gyro_accel(constant(10, 10, {{0, 0, 0}}, {{9.81, 0, 0}}), 100.0);
    expect_quat_near(agree.rbegin()->second, quarter_turn_x, 1e-15);
    // Without accelerometer it is the plain gyroscope integration.
    const auto no_acc = constant(50, 10, {{3, -2, 40}});
    EXPECT_TRUE(testing::same(integrate_gyro_accel(no_acc, 500.0), integrate_simple_gyro(no_acc, 500.0)));
}

TEST(GyroAccel, GainDropsAfterFifteenSeconds) {
    // A first sample agreeing with the start orientation, then gravity along z for 10 ms:
    // e = (-1, 0, 0), and the turn is K * 0.01 rad. The duration puts the start time
    // 10 ms (K = 10) or 20.02 s (K = 0.6) before the second sample.
    auto turn = [](double t0_ms, double duration_ms) {
        std::vector<IMUData> s{sample(t0_ms, {{0, 0, 0}}, {{9.81, 0, 0}}),
                               sample(t0_ms + 10, {{0, 0, 0}}, {{0, 0, 9.81}})};
        return integrate_gyro_accel(s, duration_ms).rbegin()->second.angularDistance(quarter_turn_x);
    };
    EXPECT_NEAR(turn(0, 20.0), 0.1, 1e-12);
    EXPECT_NEAR(turn(20000, 40020.0), 0.006, 1e-12);
}

// ---- complementary ----

struct FirstOutputCase {
    const char* name;
    std::optional<testing::Vec3> accl;
    Eigen::Quaterniond want;
};
class ComplementaryFirstOutput : public ::testing::TestWithParam<FirstOutputCase> {};

TEST_P(ComplementaryFirstOutput, IsTheInverseOfTheGravityAlignment) {
    const auto out = integrate_complementary(std::vector{sample(0, {{5, 6, 7}}, GetParam().accl)}, 10.0);
    ASSERT_EQ(out.size(), 1u);
    expect_quat_near(out.at(0), GetParam().want, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    Complementary, ComplementaryFirstOutput,
    ::testing::Values(FirstOutputCase{"gravity_up_is_identity", testing::Vec3{0, 0, 9.81}, {1, 0, 0, 0}},
                      FirstOutputCase{"no_accelerometer_is_quarter_turn_x", std::nullopt, {c45, s45, 0, 0}},
                      FirstOutputCase{"all_zero_reads_like_none", testing::Vec3{0, 0, 0}, {c45, s45, 0, 0}},
                      FirstOutputCase{"gravity_down_is_half_turn_x", testing::Vec3{0, 0, -9.81}, {0, -1, 0, 0}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Complementary, WithoutAccelerometerItIsInEffectGyroscopeIntegration) {
    const auto s = constant(200, 10, {{0, 0, 45}});
    const auto out = integrate_complementary(s, 2000.0);
    // 199 normalised first-order steps of 45 deg/s * 10 ms about z: 2 atan(theta / 2) each.
    const double theta = 45.0 * 0.017453292519943295 * 0.01;
    const Eigen::Quaterniond turn(Eigen::AngleAxisd(199 * 2 * std::atan(theta / 2), Eigen::Vector3d::UnitZ()));
    expect_quat_near(out.rbegin()->second, out.begin()->second * turn, 1e-12);
}

TEST(Complementary, MagnetometerChangesNothing) {
    auto s = constant(100, 10, {{1, 2, 3}}, {{0.5, 0.2, 9.7}});
    const auto without = integrate_complementary(s, 1000.0);
    for (auto& x : s) x.magn = testing::Vec3{30, -20, 10};
    EXPECT_TRUE(testing::same(integrate_complementary(s, 1000.0), without));
}

TEST(Complementary, StillSensorTiltsTowardGravity) {
    // First sample sets the inclination; a later change of gravity is followed slowly.
    std::vector<IMUData> s = constant(1, 10, {{0, 0, 0}}, {{0, 0, 9.81}});
    for (int i = 1; i < 1000; ++i) s.push_back(sample(i * 10.0, {{0, 0, 0}}, {{0, 9.81 * std::sin(0.2), 9.81 * std::cos(0.2)}}));
    const auto out = integrate_complementary(s, 10000.0);
    const double start = out.begin()->second.angularDistance(Eigen::Quaterniond::Identity());
    const double end = out.rbegin()->second.angularDistance(Eigen::Quaterniond::Identity());
    EXPECT_LT(start, 1e-12);
    EXPECT_GT(end, 0.01);
    EXPECT_LT(end, 0.2 + 1e-6);
}

TEST(Complementary, GravityOppositeThePredictionKeepsTheOrientationANumber) {
    // Set upright by the first sample, then flipped without any rotation rate: the
    // low-passed gravity swings through zero to exactly opposite the prediction, where
    // the shortest correcting rotation is not defined.
    std::vector<IMUData> s = constant(1, 10, {{0, 0, 0}}, {{0, 0, 9.81}});
    for (int i = 1; i < 2000; ++i) s.push_back(sample(i * 10.0, {{0, 0, 0}}, {{0, 0, -9.81}}));
    const auto out = integrate_complementary(s, 20000.0);
    ASSERT_EQ(out.size(), s.size());
    for (const auto& [k, q] : out) ASSERT_TRUE(q.coeffs().allFinite()) << k;
    // The correction turns the estimate over: the measured up ends along the world z.
    EXPECT_GT((out.rbegin()->second * Eigen::Vector3d(0, 0, -1)).z(), 0.99);
}

// ---- Mahony and Madgwick ----

TEST(Mahony, FirstStillSampleMovesFromTheQuarterTurnTowardGravity) {
    // a = (0, 0, 9.81) in filter axes: e = (-1, 0, 0), so w' = -0.5 about x for dt = 0.01 s.
    const auto out = integrate_mahony(std::vector{sample(0, {{0, 0, 0}}, {{0, 0, 9.81}})}, 10.0);
    const double h = 0.005 * 0.5;
    const Eigen::Quaterniond want = Eigen::Quaterniond(c45 + h * s45, s45 - h * c45, 0, 0).normalized();
    expect_quat_near(out.at(0), want, 1e-15);
}

TEST(Madgwick, FirstStillSampleStepsByBetaAlongTheGradient) {
    const auto out = integrate_madgwick(std::vector{sample(0, {{0, 0, 0}}, {{0, 0, 9.81}})}, 10.0);
    // At the quarter turn F = (0, ~1, ~-1) and s = (2x F2, 2w F2 - 4x F3, 0, 0); with no
    // rotation q moves by -beta * dt * s / |s|.
    const double f2 = 2 * (c45 * s45) - 0.0, f3 = 2 * (0.5 - s45 * s45) - 1.0;
    const double g0 = 2 * s45 * f2, g1 = 2 * c45 * f2 - 4 * s45 * f3;
    const double n = std::hypot(g0, g1);
    const Eigen::Quaterniond want =
        Eigen::Quaterniond(c45 - 0.0002 * g0 / n, s45 - 0.0002 * g1 / n, 0, 0).normalized();
    expect_quat_near(out.at(0), want, 1e-15);
}

TEST(AttitudeFilters, ConvergeOnAStillSensor) {
    const auto s = constant(20000, 10, {{0, 0, 0}}, {{0, 0, 9.81}});
    for (Integrator f : {&integrate_mahony, &integrate_madgwick}) {
        const auto out = f(s, 200000.0);
        EXPECT_NEAR(up_in_body(out.rbegin()->second).z(), 1.0, 1e-6);
    }
}

TEST(AttitudeFilters, NineAxisUsesTheMagnetometerHeading) {
    // Start turned 90 deg in heading against a field along the filter's x axis.
    auto s = constant(20000, 10, {{0, 0, 0}}, {{0, 0, 9.81}});
    for (auto& x : s) x.magn = testing::Vec3{0, -1, -0.5};  // filter axes (1, 0, -0.5)
    for (Integrator f : {&integrate_mahony, &integrate_madgwick}) {
        const Eigen::Quaterniond q = f(s, 200000.0).rbegin()->second;
        const Eigen::Vector3d field_earth = q * Eigen::Vector3d(1, 0, -0.5).normalized();
        EXPECT_NEAR(field_earth.y(), 0.0, 2e-3);
        EXPECT_GT(field_earth.x(), 0.0);
    }
}

TEST(AttitudeFilters, InvalidSamplesAreWarnedAndSkipped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Integrator f : {&integrate_mahony, &integrate_madgwick}) {
        support::LogCapture logs;
        std::vector<IMUData> s{sample(0, {{1, 2, 3}}, {{0, 0, 9.81}}, testing::Vec3{0, 0, 0}),
                               sample(10, {{1, 2, 3}}, testing::Vec3{0, nan, 0}),
                               sample(20, {{1, 2, 3}}, {{0, 0, 9.81}})};
        const auto out = f(s, 30.0);
        EXPECT_EQ(out.size(), 1u);
        EXPECT_EQ(out.count(20000), 1u);
        EXPECT_THAT(logs.texts("tarvelon_core::imu_integration", support::LogLevel::Warn),
                    ElementsAre("Invalid data! MagnetometerNormZero Gyro: [-0.03490658503988659, "
                                "0.017453292519943295, 0.05235987755982989] Accel: [-0, 0, 9.81] Magn: [-0, 0, 0]",
                                "Invalid data! AccelerometerNormZero Gyro: [-0.03490658503988659, "
                                "0.017453292519943295, 0.05235987755982989] Accel: [NaN, 0, 0]"));
    }
}

TEST(AttitudeFilters, FailedSampleStillAdvancesTheTime) {
    // The third sample's step counts from the failed second one (10 ms), not the first.
    std::vector<IMUData> with_fail{sample(0, {{0, 0, 0}}, {{0, 0, 9.81}}),
                                   sample(1000, {{0, 0, 0}}, {{0, 0, 9.81}}, testing::Vec3{0, 0, 0}),
                                   sample(1010, {{0, 0, 90}}, {{0, 0, 9.81}})};
    std::vector<IMUData> plain{sample(0, {{0, 0, 0}}, {{0, 0, 9.81}}), sample(1000, {{0, 0, 90}}, {{0, 0, 9.81}})};
    for (Integrator f : {&integrate_mahony, &integrate_madgwick}) {
        support::LogCapture logs;
        const auto a = f(with_fail, 3030.0);
        const auto b = f(plain, 2020.0);  // same first step of 1010 ms; then 1000 ms
        ASSERT_EQ(a.size(), 2u);
        // Turning 90 deg/s for 10 ms versus 1000 ms: the first is a far smaller change.
        EXPECT_LT(a.at(1010000).angularDistance(a.at(0)), b.at(1000000).angularDistance(b.at(0)) / 10);
    }
}

}  // namespace
}  // namespace tarvelon_core::imu_integration
