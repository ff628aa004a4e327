/*
 * Checks the VQF filter at two levels: run_offline takes plain arrays of rad/s rates and
 * accelerations with a sample time in seconds, while integrate_vqf and integrate_capped take IMU
 * samples with a duration in milliseconds and give a map. Expected results come from tables of
 * numbers, from integration worked out in the test, or from a second run that must agree: in turn,
 * reversed in time, without a cap or with altered timestamps. An acceleration of (0, 0, 0) stands
 * for a sample without an accelerometer.
 */
#include "src/core/imu_integration/vqf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "src/core/imu_integration/simple.h"
#include "src/core/tests/imu_integration/samples_pvt.h"
#include "support/log.h"

namespace tarvelon_core::imu_integration {
namespace {

using ::testing::ElementsAre;
using testing::constant;
using testing::IMUData;
using testing::sample;
using vqf::Quat4;
using vqf::Vec3;

// Radians per degree: 30 deg/s held for one second turns by 30 * rho.
constexpr double rho = 0.017453292519943295;

// One filter design: tau and ts in seconds, then the expected coefficients. b1 and b2 have no
// column because the test derives them from b0.
struct CoefficientCase {
    const char* name;
    double tau, ts, b0, a1, a2;
};
class VqfCoefficients : public ::testing::TestWithParam<CoefficientCase> {};

TEST_P(VqfCoefficients, MatchThePublishedDesign) {
    const auto& p = GetParam();
    const auto c = vqf::lowpass_coefficients(p.tau, p.ts);
    // The bounds scale with each value. For a b0 near 8e-9, a fixed 1e-15 would check only about
    // seven digits.
    EXPECT_NEAR(c.b0, p.b0, 1e-15 * std::abs(p.b0));
    EXPECT_NEAR(c.a1, p.a1, 1e-15 * std::abs(p.a1));
    EXPECT_NEAR(c.a2, p.a2, 1e-15 * std::abs(p.a2));
    EXPECT_EQ(c.b1, 2 * c.b0);
    EXPECT_EQ(c.b2, c.b0);
    // Gain 1 for a constant input: the b terms must sum to 1 + a1 + a2. For acc_100hz both sides
    // are about 1.2497e-7. The bound is absolute because the right side is a small difference of
    // numbers near 2, so its rounding error does not shrink with the result.
    EXPECT_LT(std::abs(c.b0 + c.b1 + c.b2 - (1 + c.a1 + c.a2)), 3e-16);
}

INSTANTIATE_TEST_SUITE_P(
    Vqf, VqfCoefficients,
    ::testing::Values(
        CoefficientCase{"acc_100hz", 40, 0.01, 3.1242189127360053e-08, -1.9995000000104126, 0.9995001249791694},
        CoefficientCase{"rest_100hz", 0.5, 0.01, 1.9606587239571601e-04, -1.9600051762777628, 0.96078943976734565},
        CoefficientCase{"mag_100hz", 0.05, 0.01, 1.6592576612470312e-02, -1.6039934602703501, 0.67036376672023124},
        CoefficientCase{"acc_200hz", 40, 0.005, 7.8115235392176331e-09, -1.9997500000013015, 0.99975003124739592},
        CoefficientCase{"rest_200hz", 0.5, 0.005, 4.9504141755878993e-05, -1.9800006567593367, 0.98019867332636013}),
    [](const auto& i) { return std::string(i.param.name); });

// Half of the 0.2 s period is 0.1 s, above the 0.05 s time constant. With b0 = 1 and no feedback,
// the output is the input itself. These checks run apart from the table's, which are registered
// under the Vqf/ prefix.
TEST(VqfCoefficients, TimeConstantBelowHalfTheSamplePeriodPassesThrough) {
    const auto c = vqf::lowpass_coefficients(0.05, 0.2);
    EXPECT_EQ(c.b0, 1.0);
    EXPECT_EQ(c.b1, 0.0);
    EXPECT_EQ(c.a1, 0.0);
    EXPECT_EQ(c.a2, 0.0);
}

// Closed-form record: rotation about a horizontal axis between 20 s and 40 s, constant
// gyroscope bias, rest before and after.
TEST(VqfOffline, ReproducesTheRegressionRecord) {
    const std::size_t n = 6000;
    std::vector<Vec3> gyr(n), acc(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * 0.01;
        double phi = 0.3, dphi = 0.0;
        if (t >= 20 && t < 40) {
            // One swing lasts 4 s, so the 20 s hold five whole swings between 0.3 and 1.3 rad. The
            // angle returns to 0.3 with zero rate, which keeps both ends free of jumps. dphi is
            // the exact derivative, 0.5 * pi / 2 = pi / 4 at its peak; change the two together or
            // gyroscope and accelerometer disagree.
            phi = 0.3 + 0.5 * (1 - std::cos(std::numbers::pi * (t - 20) / 2));
            dphi = (std::numbers::pi / 4) * std::sin(std::numbers::pi * (t - 20) / 2);
        }
        // The turn axis is the unit vector (0.6, 0.8, 0), and the added constants are the bias the
        // filter has to find. The acceleration is gravity seen from the tilted sensor, so its
        // length stays 9.81 at any phi.
        gyr[i] = {0.6 * dphi + 0.004, 0.8 * dphi - 0.003, 0.002};
        acc[i] = {9.81 * -0.8 * std::sin(phi), 9.81 * 0.6 * std::sin(phi), 9.81 * std::cos(phi)};
    }
    const auto r = vqf::run_offline(gyr, acc, 0.01).value();
    struct Row {
        std::size_t i;
        Quat4 q;
        Vec3 b;
        bool rest;
    };
    // The rows sit where the state changes: the start, both sides of sample 150, the last sample
    // before the motion, the middle and end of the motion, and the end of the record.
    const Row rows[] = {
        {0, {0.98874936344, 0.0896535996615, 0.119736913122, 2.40783241951e-08},
         {0.00399436211777, -0.00297520772025, 0.00199219878681}, true},
        {149, {0.988750882077, 0.0896589239163, 0.119720384824, 3.47817288471e-06},
         {0.00399321644042, -0.00297060162265, 0.00199102358221}, true},
        {150, {0.988750893489, 0.089658962534, 0.119720261654, 3.50289120753e-06},
         {0.00399323575135, -0.00297061520225, 0.00199103267976}, true},
        {1999, {0.988781708411, 0.0896145749242, 0.119498787843, 2.78708789465e-05},
         {0.00399392435421, -0.00299541284239, 0.00199685280206}, true},
        {2500, {0.920322806688, 0.23469887995, 0.312925496913, 2.49476890057e-05},
         {0.00399279780192, -0.00299453410961, 0.00199638187436}, false},
        {3000, {0.796128998787, 0.363091247155, 0.484090242392, 2.74017973254e-05},
         {0.00399236455095, -0.0029942733296, 0.00199621162257}, false},
        {3999, {0.988780465485, 0.0896812244382, 0.11945906852, 2.57947371717e-06},
         {0.00399390469296, -0.00299546161553, 0.00199685577384}, true},
        {4000, {0.988780465577, 0.0896812540205, 0.119459045552, 2.5889723955e-06},
         {0.00399390158806, -0.00299545653062, 0.00199685342598}, true},
        {5999, {0.988743611608, 0.0899334299891, 0.119574443521, 3.36235671295e-05},
         {0.00397470101786, -0.003001613464, 0.00199223330428}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.i);
        // Components are compared directly, so a quaternion of opposite sign fails although it is
        // the same rotation.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(r.orientation[row.i][k], row.q[k], 1e-10);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.bias[row.i][k], row.b[k], 1e-13);
        EXPECT_EQ(r.rest[row.i], row.rest);
    }
    // Only 4000 samples lie outside the motion, so at least five moving ones count as rest; sample
    // 3999 in the table is one of them.
    EXPECT_EQ(std::count(r.rest.begin(), r.rest.end(), true), 4005);
}

// The two passes run side by side in one loop, each lane skipping the samples without an
// accelerometer on its own and choosing its own rest or motion update; run one after the
// other, each on a filter of its own, they must give the same bits. Odd counts make both
// lanes meet on the middle sample; the gaps differ in length between the halves, and the
// still stretch is reached by one lane while the other is still moving.
struct TurnCase {
    const char* name;
    std::size_t n;
    // Half-open range: still_from is still, still_to moves again. Equal values mean no still
    // stretch.
    std::size_t still_from, still_to;  // samples
    bool gaps;
};
class VqfSideBySide : public ::testing::TestWithParam<TurnCase> {};

TEST_P(VqfSideBySide, GiveTheBitsOfThePassesInTurn) {
    const TurnCase& c = GetParam();
    std::vector<Vec3> gyr(c.n), acc(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
        const double t = 0.01 * static_cast<double>(i);
        const bool still = i >= c.still_from && i < c.still_to;
        gyr[i] = still ? Vec3{0.004, -0.003, 0.002} : Vec3{0.3 * std::sin(2 * t), 0.2 * std::cos(3 * t) + 0.01, -0.4 * std::sin(t)};
        acc[i] = still ? Vec3{0.5, -0.4, 9.7} : Vec3{0.8 * std::cos(t), 0.6 * std::sin(1.5 * t), 9.6};
        // One long gap of 120 samples, then single ones at each multiple of 7 from 903 on. In the
        // cases that are still from 420, the rest begins right after the long gap.
        if (c.gaps && ((i >= 300 && i < 420) || (i >= 900 && i % 7 == 0))) acc[i] = {0, 0, 0};
    }
    const auto side = vqf::run_offline(gyr, acc, 0.01).value();
    const auto turn = vqf::run_offline_passes_in_turn(gyr, acc, 0.01).value();
    ASSERT_EQ(side.orientation.size(), c.n);
    ASSERT_EQ(turn.orientation.size(), c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
        // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different.
        ASSERT_EQ(std::memcmp(side.orientation[i].data(), turn.orientation[i].data(), sizeof(Quat4)), 0) << i;
        ASSERT_EQ(std::memcmp(side.bias[i].data(), turn.bias[i].data(), sizeof(Vec3)), 0) << i;
        ASSERT_EQ(side.rest[i], turn.rest[i]) << i;
    }
    // Rest was seen, and not everywhere: both updates ran.
    const auto rests = std::count(side.rest.begin(), side.rest.end(), true);
    if (c.still_to > c.still_from) {
        EXPECT_GT(rests, 0);
    }
    EXPECT_LT(rests, static_cast<std::ptrdiff_t>(c.n));
}

// In still_late_in_the_clip the backward lane meets the still stretch after 101 samples, the
// forward lane only after 1000. One and two samples are the shortest runs, where the lanes meet at
// once.
INSTANTIATE_TEST_SUITE_P(Vqf, VqfSideBySide, ::testing::Values(
    TurnCase{"odd_count_gaps_still", 1201, 420, 820, true},
    TurnCase{"even_count_gaps_still", 1200, 420, 820, true},
    TurnCase{"still_late_in_the_clip", 1501, 1000, 1400, true},
    TurnCase{"no_gaps", 1201, 420, 820, false},
    TurnCase{"moving_throughout", 999, 0, 0, true},
    TurnCase{"one_sample", 1, 0, 0, false},
    TurnCase{"two_samples", 2, 0, 0, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(VqfOffline, StillSensorWithConstantGyroOffsetLearnsTheOffset) {
    const std::size_t n = 6000;
    const Vec3 beta{0.3 * rho, -0.2 * rho, 0.1 * rho};
    std::vector<Vec3> gyr(n, beta), acc(n, Vec3{1.2, -2.5, 9.4});
    const auto r = vqf::run_offline(gyr, acc, 0.01).value();
    for (std::size_t i = 0; i < n; ++i) {
        // The bound applies from sample 0, with no time allowed for settling.
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(r.bias[i][k], beta[k], 2.5e-5) << i;
        ASSERT_TRUE(r.rest[i]) << i;
    }
    // At rest the orientation takes the accelerometer onto +z.
    const Quat4& q = r.orientation[n / 2];
    // Quat4 is stored w, x, y, z, the order Eigen's constructor takes. Only z is checked, as
    // gravity says nothing about the heading.
    const Eigen::Vector3d up = Eigen::Quaterniond(q[0], q[1], q[2], q[3]) * Eigen::Vector3d(1.2, -2.5, 9.4).normalized();
    EXPECT_NEAR(up.z(), 1.0, 1e-6);
}

TEST(VqfOffline, WithoutAccelerometerItIsPlainGyroscopeIntegration) {
    const std::size_t n = 500;
    std::vector<Vec3> gyr(n), acc(n, Vec3{0, 0, 0});
    for (std::size_t i = 0; i < n; ++i) gyr[i] = {0.3 * std::sin(0.01 * i), 0.2, -0.5 * std::cos(0.02 * i)};
    const auto r = vqf::run_offline(gyr, acc, 0.01).value();
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector3d w(gyr[i][0], gyr[i][1], gyr[i][2]);
        // Rates are in sensor axes, so each step multiplies on the right. The step comes before
        // the comparison because orientation[i] already includes sample i. The constant 0.2 keeps
        // w from being zero, so its direction is always defined.
        q = (q * Eigen::Quaterniond(Eigen::AngleAxisd(w.norm() * 0.01, w.normalized()))).normalized();
        ASSERT_EQ(r.bias[i], (Vec3{0, 0, 0})) << i;
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(r.orientation[i][k], (std::array{q.w(), q.x(), q.y(), q.z()})[k], 1e-13);
    }
}

TEST(VqfOffline, TimeReversalNegatesTheBias) {
    const std::size_t n = 800;
    std::vector<Vec3> gyr(n), acc(n);
    for (std::size_t i = 0; i < n; ++i) {
        gyr[i] = {0.01 + 0.2 * std::sin(0.05 * i), -0.02, 0.005};
        acc[i] = {0.3 * std::cos(0.03 * i), 0.1, 9.8};
    }
    std::vector<Vec3> rgyr(n), racc(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& g = gyr[n - 1 - i];
        // Played backwards, a movement has its samples in reverse order and its rates negated,
        // while gravity keeps its sign. A gyroscope offset is negated with the rates, so the bias
        // at i must be minus the bias at n - 1 - i of the forward run.
        rgyr[i] = {-g[0], -g[1], -g[2]};
        racc[i] = acc[n - 1 - i];
    }
    const auto a = vqf::run_offline(gyr, acc, 0.01).value();
    const auto b = vqf::run_offline(rgyr, racc, 0.01).value();
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(b.bias[i][k], -a.bias[n - 1 - i][k], 1e-15) << i;
}

// The store's documented 96 bytes a sample, capped one byte short and exactly: the short
// cap is an error value, the exact one the same run as without a cap.
TEST(VqfOffline, StoreBeyondItsCapIsAnError) {
    const std::size_t n = 50;
    std::vector<Vec3> gyr(n, Vec3{0.1, -0.2, 0.3}), acc(n, Vec3{0.2, 0.1, 9.8});
    const auto short_cap = vqf::run_offline(gyr, acc, 0.01, n * 96 - 1);
    ASSERT_FALSE(short_cap.has_value());
    EXPECT_EQ(short_cap.error(), IntegratorError::AllocationFailed);
    EXPECT_EQ(message(short_cap.error()), "the memory for the run could not be allocated");
    const auto exact = vqf::run_offline(gyr, acc, 0.01, n * 96).value();
    EXPECT_EQ(exact.orientation, vqf::run_offline(gyr, acc, 0.01).value().orientation);
    EXPECT_TRUE(vqf::run_offline({}, {}, 0.01, 0).has_value());  // nothing to store
}

// ---- the entry over IMU samples ----

TEST(IntegrateVqf, OneSampleIsKeyedByItsTimeAndIntegratesOverTheWholeDuration) {
    // No accelerometer: 90 deg/s about the sample's z for the whole 1 s.
    const auto out = integrate_vqf(std::vector{sample(12.5, {{0, 0, 90}})}, 1000.0);
    // Keys are whole microseconds: 12.5 ms becomes 12500. The period is the duration divided by
    // the sample count, here the full second, and a 90 degree turn has a half angle of pi / 4.
    ASSERT_EQ(out.size(), 1u);
    const Eigen::Quaterniond& q = out.at(12500);
    EXPECT_NEAR(q.w(), std::cos(std::numbers::pi / 4), 1e-15);
    EXPECT_NEAR(q.z(), std::sin(std::numbers::pi / 4), 1e-15);
}

TEST(IntegrateVqf, SampleXRateTurnsAboutTheFilterY) {
    // 1000 ms over 100 samples gives 10 ms each, so the last entry has turned by the full 30
    // degrees.
    const auto out = integrate_vqf(constant(100, 10, {{30, 0, 0}}), 1000.0);
    const Eigen::AngleAxisd aa(out.rbegin()->second);
    EXPECT_NEAR(aa.angle(), 30 * rho, 1e-12);
    EXPECT_NEAR(aa.axis().y(), 1.0, 1e-12);
}

TEST(IntegrateVqf, IrregularTimestampsAndMagnetometerChangeNothing) {
    auto s = constant(300, 10, {{3, -4, 20}}, {{0.2, 0.1, 9.7}});
    const auto even = integrate_vqf(s, 3000.0);
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The times run 0, 13, 23, 30, 43 and so on: uneven but still rising. Both maps therefore
        // keep the sample order, and walking them in step compares the same sample.
        s[i].timestamp_ms = static_cast<double>(i) * 10.0 + ((i % 3) ? 3.0 : 0.0);
        s[i].magn = testing::Vec3{40, 10, -30};
    }
    const auto odd = integrate_vqf(s, 3000.0);
    ASSERT_EQ(odd.size(), even.size());
    for (auto i = even.begin(), j = odd.begin(); i != even.end(); ++i, ++j) EXPECT_EQ(i->second.coeffs(), j->second.coeffs());
}

TEST(IntegrateVqf, RunWithoutItsMemoryLogsTheErrorAndGivesNothing) {
    const auto s = constant(10, 10, {{1, 2, 3}}, {{0, 0, 9.8}});
    support::LogCapture logs;
    // Ten samples need 960 bytes, so 959 fails. The error arrives here as an empty map and one log
    // line, and the capture has to exist before the call to see it.
    EXPECT_TRUE(vqf::integrate_capped(s, 100.0, 10 * 96 - 1).empty());
    EXPECT_THAT(logs.texts("tarvelon_core::imu_integration", support::LogLevel::Error),
                ElementsAre("VQF stopped on 10 samples: the memory for the run could not be allocated"));
    EXPECT_EQ(vqf::integrate_capped(s, 100.0, 10 * 96).size(), 10u);
}

TEST(IntegrateVqf, NoPositiveSamplePeriodGivesNothing) {
    const auto s = constant(10, 10, {{1, 2, 3}});
    // The period is the duration over the count, so none of these gives a usable one. Infinity
    // needs its own case, since it would pass a plain test for being above zero.
    for (double d : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(integrate_vqf(s, d).empty()) << d;
}

}  // namespace
}  // namespace tarvelon_core::imu_integration
