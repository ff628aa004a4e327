/*
 * Checks how a track turns a file's motion data into its orientation map, from the choice of
 * integrator to installing and filtering new data. The helpers make repeatable samples and
 * quaternions on one 10 ms grid, so expected maps can come from calling an integrator directly and
 * be compared by key and coefficient. Sample times and durations are in milliseconds, while map
 * keys are in microseconds. A log capture has to exist before the call whose messages are checked.
 */
#include "src/core/gyro_source/integration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/core/imu_integration/imu_integration.h"
#include "support/log.h"
#include "support/number_text.h"

namespace tarvelon_core::gyro_source {
namespace {

using motion_meta::IMUData;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace ii = imu_integration;

constexpr std::string_view target = "tarvelon_core::gyro_source";

// Coefficients are compared one by one, so q and -q count as different although they are the same
// rotation. The negated <= makes a NaN maximum a mismatch, where a plain > would let it pass.
bool same(const QuaternionMap& a, const QuaternionMap& b, double tol = 0.0) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || !((i->second.coeffs() - j->second.coeffs()).cwiseAbs().maxCoeff() <= tol))
            return false;
    return true;
}

// n samples at 100 Hz from 0 ms, turning and slightly tilted.
std::vector<IMUData> moving_samples(std::size_t n) {
    std::vector<IMUData> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * 10.0;
        v[i].timestamp_ms = t;
        v[i].gyro = motion_meta::Vec3{10 * std::sin(t / 300), 5.0, -20 * std::cos(t / 500)};
        v[i].accl = motion_meta::Vec3{0.3 * std::sin(t / 200), 0.1, 9.8};
    }
    return v;
}

// Keys advance by 10000 us, the grid of moving_samples, so entries of the two can be paired by
// key. The axis has unit length (0.36 + 0.64 = 1) and entry 0 is the identity.
QuaternionMap file_quaternions(std::size_t n) {
    QuaternionMap m;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 0.01 * static_cast<double>(i);
        m.emplace(static_cast<std::int64_t>(i) * 10000,
                  Eigen::Quaterniond(Eigen::AngleAxisd(a, Eigen::Vector3d(0.6, 0.8, 0))));
    }
    return m;
}

GyroTrack track_with(GyroFileData data, std::uint32_t method, double duration_ms) {
    GyroTrack t;
    t.file_data = new_shared_file_data();
    t.file_data->data = std::move(data);
    t.integration_method = method;
    t.duration_ms = duration_ms;
    return t;
}

struct MethodCase {
    const char* name;
    std::uint32_t method;
    ii::QuaternionMap (*run)(std::span<const IMUData>, double);
};
class IntegrateMethod : public ::testing::TestWithParam<MethodCase> {};

// The zero tolerance of same asks for exactly the values of a direct call. d is copied into the
// track, so its samples remain available for the expected map.
TEST_P(IntegrateMethod, RunsItsIntegratorOnProcessedOrRawSamples) {
    GyroFileData d;
    d.raw_imu = moving_samples(300);
    GyroTrack t = track_with(d, GetParam().method, 3000.0);
    integrate(t);
    EXPECT_TRUE(same(t.quaternions, GetParam().run(d.raw_imu, 3000.0)));
    t.processed_imu = moving_samples(120);  // takes precedence once it holds anything
    integrate(t);
    EXPECT_TRUE(same(t.quaternions, GetParam().run(t.processed_imu, 3000.0)));
}

INSTANTIATE_TEST_SUITE_P(Integration, IntegrateMethod,
                         ::testing::Values(MethodCase{"complementary", 1, &ii::integrate_complementary},
                                           MethodCase{"vqf", 2, &ii::integrate_vqf},
                                           MethodCase{"simple_gyro", 3, &ii::integrate_simple_gyro},
                                           MethodCase{"simple_gyro_accel", 4, &ii::integrate_gyro_accel},
                                           MethodCase{"mahony", 5, &ii::integrate_mahony},
                                           MethodCase{"madgwick", 6, &ii::integrate_madgwick}),
                         [](const auto& i) { return std::string(i.param.name); });

// Method 7 lies just past the six known ones. The map is filled beforehand, so clearing it early
// would show.
TEST(Integrate, UnknownMethodLogsAndKeepsTheOrientation) {
    GyroFileData d;
    d.raw_imu = moving_samples(10);
    GyroTrack t = track_with(d, 7, 100.0);
    t.quaternions = file_quaternions(3);
    support::LogCapture logs;
    integrate(t);
    EXPECT_TRUE(same(t.quaternions, file_quaternions(3)));
    EXPECT_THAT(logs.texts(target, support::LogLevel::Error), ElementsAre("Unknown integrator"));
}

TEST(Integrate, FileOrientationIsCopiedAndRotatedByTheImuRotation) {
    GyroFileData d;
    d.quaternions = file_quaternions(5);
    d.detected_source = "Sony ILCE-7M4";
    GyroTrack t = track_with(d, 0, 50.0);
    integrate(t);
    EXPECT_TRUE(same(t.quaternions, d.quaternions));

    // The last angle turns about X, in degrees. The rotation multiplies from the left; the file's
    // axis is not X, so the reversed product r * q -> q * r would differ.
    set_imu_rotation(t.imu_transforms, 0, 0, 90);
    integrate(t);
    const Eigen::Quaterniond r(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()));
    for (const auto& [k, q] : d.quaternions) EXPECT_TRUE(t.quaternions.at(k).isApprox(r * q, 1e-15)) << k;

    GyroTrack none = track_with(GyroFileData{}, 0, 50.0);
    none.quaternions = file_quaternions(2);
    integrate(none);
    EXPECT_TRUE(none.quaternions.empty());
}

// Raw samples are present too, so method 0 can go two ways: the file's map is copied while gravity
// vectors exist and are in use, otherwise the orientation is computed with the accelerometer and a
// message says so.
TEST(Integrate, GoProFileWithGravityVectorsInUseIsCopied) {
    GyroFileData d;
    d.quaternions = file_quaternions(5);
    d.detected_source = "GoPro HERO9 Black";
    d.gravity_vectors = std::map<std::int64_t, Vec3>{{0, Vec3{0, 0, 1}}};
    d.raw_imu = moving_samples(5);
    GyroTrack t = track_with(d, 0, 50.0);
    t.use_gravity_vectors = true;
    support::LogCapture logs;
    integrate(t);
    EXPECT_TRUE(same(t.quaternions, d.quaternions));
    EXPECT_THAT(logs.texts(target, support::LogLevel::Info), IsEmpty());

    t.use_gravity_vectors = false;  // gravity vectors present but not wanted
    integrate(t);
    EXPECT_THAT(logs.texts(target, support::LogLevel::Info), ElementsAre("No gravity vectors - using accelerometer"));
    EXPECT_FALSE(same(t.quaternions, d.quaternions, 1e-6));
}

TEST(FileOrientation, EmptyIntegrationMakesTheFirstOutputTheIdentity) {
    const QuaternionMap f = file_quaternions(4);
    const QuaternionMap out = integrate_with_file_orientation(40.0, 1, f, {}, {});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(out.begin()->second.isApprox(Eigen::Quaterniond::Identity(), 1e-15));
    // Later entries follow the (identity) target by 0.5 % per sample from there.
    std::vector<std::int64_t> keys;
    for (const auto& [k, q] : out) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::int64_t>{0, 10000, 20000, 30000}));
}

// Image orientations are built as I^-1 * q from the integration I, so the target I * (I^-1 * q) is
// the file's own q. The correction is then the identity and the output matches the input to
// rounding.
TEST(FileOrientation, CorrectionIsTheIntegrationTimesImageOrientationOverTheFile) {
    // A target that agrees with the file leaves it as it is.
    const QuaternionMap f = file_quaternions(50);
    const std::vector<IMUData> s = moving_samples(50);
    // Method 1 below is a horizon-lock number and means VQF, whereas a track's integration method
    // 1 is the complementary filter and VQF is 2. With another integrator here the target would
    // not cancel out.
    const QuaternionMap integrated = ii::integrate_vqf(s, 500.0);
    QuaternionMap image;
    for (const auto& [k, q] : f) image.emplace(k, integrated.at(k).inverse() * q);
    const QuaternionMap out = integrate_with_file_orientation(500.0, 1, f, image, s);
    EXPECT_TRUE(same(out, f, 1e-12));
}

// 9 and -1 lie on either side of the known numbers. Method 3 is the control: it has to differ, or
// the test would also pass if the number were ignored.
TEST(FileOrientation, UnknownHorizonLockMethodsMeanVqf) {
    const QuaternionMap f = file_quaternions(30);
    const std::vector<IMUData> s = moving_samples(30);
    const QuaternionMap vqf = integrate_with_file_orientation(300.0, 1, f, {}, s);
    EXPECT_TRUE(same(integrate_with_file_orientation(300.0, 9, f, {}, s), vqf));
    EXPECT_TRUE(same(integrate_with_file_orientation(300.0, -1, f, {}, s), vqf));
    EXPECT_FALSE(same(integrate_with_file_orientation(300.0, 3, f, {}, s), vqf, 1e-9));
}

// A constant must pass the low-pass unchanged, a step must spread to both sides, and a refused
// cut-off must leave the values unfiltered while the IMU rotation still applies.
TEST(Integrate, QuaternionLowpassKeepsAConstantAndIsRefusedAtNyquist) {
    GyroFileData d;
    const Eigen::Quaterniond c(Eigen::AngleAxisd(0.4, Eigen::Vector3d(0, 0.6, 0.8)));
    for (int i = 0; i < 100; ++i) d.quaternions.emplace(i * 10000, c);
    GyroTrack t = track_with(d, 0, 1000.0);  // 100 quaternions a second
    t.lpf = 10;
    integrate(t);
    for (const auto& [k, q] : t.quaternions) EXPECT_TRUE(q.isApprox(c, 1e-14)) << k;

    // A step is smoothed on both sides alike: zero phase.
    GyroFileData step;
    const Eigen::Quaterniond b(Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitZ()));
    for (int i = 0; i < 101; ++i) step.quaternions.emplace(i * 10000, i < 50 ? Eigen::Quaterniond::Identity() : b);
    GyroTrack s = track_with(step, 0, 1010.0);
    s.lpf = 10;
    integrate(s);
    // A forward filter alone could not react at entry 49 to the step at 50 and would leave this
    // distance at 0. Entry 51 is the second one after the step, so the distances are close but not
    // mirror images, hence the 0.02 rad allowed.
    const double before = s.quaternions.at(49 * 10000).angularDistance(Eigen::Quaterniond::Identity());
    const double after = s.quaternions.at(51 * 10000).angularDistance(b);
    EXPECT_GT(before, 0.01);
    EXPECT_NEAR(before, after, 0.02);

    support::LogCapture logs;
    t.lpf = 200;
    set_imu_rotation(t.imu_transforms, 0, 0, 90);
    integrate(t);
    EXPECT_THAT(logs.texts(target, support::LogLevel::Error), ElementsAre("Filter error OutsideNyquist"));
    const Eigen::Quaterniond r(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()));
    EXPECT_TRUE(t.quaternions.begin()->second.isApprox(r * c, 1e-15));
}

// ---- installing motion data ----

TEST(ApplyFileData, RefusesADurationThatIsNotAPositiveNumber) {
    struct Case {
        double duration;
        const char* text;
    };
    for (const Case& c : {Case{0.0, "Invalid duration_ms 0"}, Case{-1.5, "Invalid duration_ms -1.5"},
                          Case{std::numeric_limits<double>::quiet_NaN(), "Invalid duration_ms NaN"},
                          Case{std::numeric_limits<double>::infinity(), "Invalid duration_ms inf"}}) {
        GyroTrack t = GyroTrack::for_manager();
        t.duration_ms = c.duration;
        t.quaternions = file_quaternions(2);
        // The kept handle and the two seeded quaternions show that the duration is checked before
        // anything is replaced: a refused call leaves data and orientation as they were.
        const SharedFileData before = t.file_data;
        GyroFileData d;
        d.raw_imu = moving_samples(10);
        support::LogCapture logs;
        apply_file_data(t, d);
        EXPECT_THAT(logs.texts(target, support::LogLevel::Error), ElementsAre(c.text));
        EXPECT_EQ(t.file_data, before);
        EXPECT_TRUE(same(t.quaternions, file_quaternions(2)));
    }
}

// Without raw samples the track is switched to method 0, so the file's map is copied. An old axis
// order is set first to see that the file's replaces it, even when absent.
TEST(ApplyFileData, QuaternionsWithoutSamplesAreTheOrientation) {
    GyroTrack t = GyroTrack::for_manager();
    t.duration_ms = 50.0;
    t.imu_transforms.imu_orientation = "yXZ";
    GyroFileData d;
    d.quaternions = file_quaternions(5);  // 0 .. 40 ms: (5 + 1) / 5 x 40 = 48 ms
    support::LogCapture logs;
    apply_file_data(t, d);
    EXPECT_EQ(t.integration_method, 0u);
    EXPECT_TRUE(same(t.quaternions, d.quaternions));
    EXPECT_FALSE(t.imu_transforms.imu_orientation.has_value());  // the file's (absent) axis order
    EXPECT_EQ(t.duration_ms, 48.0);
    EXPECT_THAT(logs.texts(target, support::LogLevel::Warn),
                ElementsAre("IMU duration 48 is different than video duration (50)"));
    EXPECT_TRUE(t.file_data->data == d);
}

// The span from 0 to 10000 ms is scaled by (n + 1) / n to about 10009.99 ms. The integrator must
// receive this new duration and not the clip's 5000, so the expected map is computed with est.
TEST(ApplyFileData, SampleDurationEstimateReplacesTheClipDuration) {
    GyroTrack t = GyroTrack::for_manager();  // VQF
    t.duration_ms = 5000.0;
    GyroFileData d;
    d.raw_imu = moving_samples(1001);  // exactly 10 s
    support::LogCapture logs;
    apply_file_data(t, d);
    const double est = 1002.0 / 1001.0 * 10000.0;
    EXPECT_EQ(t.duration_ms, est);
    EXPECT_THAT(logs.texts(target, support::LogLevel::Warn),
                ElementsAre("IMU duration " + support::plain_decimal(est) + " is different than video duration (5000)"));
    EXPECT_TRUE(t.processed_imu.empty());
    EXPECT_TRUE(same(t.quaternions, ii::integrate_vqf(d.raw_imu, est)));
}

TEST(ApplyFileData, FileWithoutAnyMotionIntegratesToNothing) {
    GyroTrack t = GyroTrack::for_manager();
    t.duration_ms = 1000.0;
    t.quaternions = file_quaternions(3);
    apply_file_data(t, GyroFileData{});
    EXPECT_TRUE(t.quaternions.empty());
}

// The test asks for a different generation and not for a fixed step, so a writer may advance it
// more than once. refit_offsets counts because corrected offsets decide which moment a lookup
// reads.
TEST(TrackGeneration, EveryWriterOfTheMotionDataChangesIt) {
    struct Case {
        const char* name;
        std::uint32_t method;
        void (*write)(GyroTrack&);
    };
    const Case cases[] = {
        {"reset_motion_data", 2, [](GyroTrack& t) { reset_motion_data(t); }},
        {"apply_file_data", 2, [](GyroTrack& t) { apply_file_data(t, GyroFileData{}); }},
        {"integrate", 2, [](GyroTrack& t) { integrate(t); }},
        {"filter_and_integrate", 2, [](GyroTrack& t) { filter_and_integrate(t); }},
        // The samples change even when the integrator is unknown.
        {"filter_with_unknown_integrator", 7, [](GyroTrack& t) { filter_and_integrate(t); }},
        {"refit_offsets", 2, [](GyroTrack& t) { refit_offsets(t); }},
    };
    for (const Case& c : cases) {
        GyroFileData d;
        d.raw_imu = moving_samples(50);
        GyroTrack t = track_with(std::move(d), c.method, 500.0);
        t.imu_transforms.imu_orientation = "YxZ";
        support::LogCapture logs;
        const std::uint64_t before = t.generation;
        c.write(t);
        EXPECT_NE(t.generation, before) << c.name;
    }
}

// ---- re-filtering ----

GyroTrack filter_track(std::vector<IMUData> raw, double duration_ms) {
    GyroFileData d;
    d.raw_imu = std::move(raw);
    GyroTrack t = track_with(std::move(d), 3, duration_ms);
    return t;
}

// The order XYZ and a zero bias are set but change nothing, so they count as no transform:
// processed_imu stays empty and integration reads the raw samples.
TEST(FilterAndIntegrate, NothingToApplyLeavesProcessedSamplesEmpty) {
    GyroTrack t = filter_track(moving_samples(20), 200.0);
    t.imu_transforms.imu_orientation = "XYZ";
    t.imu_transforms.gyro_bias = Vec3{0, 0, 0};
    filter_and_integrate(t);
    EXPECT_TRUE(t.processed_imu.empty());
    EXPECT_TRUE(same(t.quaternions, ii::integrate_simple_gyro(t.file_data->data.raw_imu, 200.0)));
}

// Each letter names the source axis and lower case negates it, so YxZ turns (1, 2, 3) into (y, -x,
// z) = (2, -1, 3). A second run starting from its own output would give (-1, -2, 3).
TEST(FilterAndIntegrate, AppliesTransformsToEveryVector) {
    IMUData s;
    s.timestamp_ms = 0;
    s.gyro = Vec3{1, 2, 3};
    s.accl = Vec3{4, 5, 6};
    s.magn = Vec3{7, 8, 9};
    GyroTrack t = filter_track({s, s}, 20.0);
    t.imu_transforms.imu_orientation = "YxZ";
    filter_and_integrate(t);
    ASSERT_EQ(t.processed_imu.size(), 2u);
    EXPECT_EQ(*t.processed_imu[0].gyro, (Vec3{2, -1, 3}));
    EXPECT_EQ(*t.processed_imu[0].accl, (Vec3{5, -4, 6}));
    EXPECT_EQ(*t.processed_imu[0].magn, (Vec3{8, -7, 9}));
    EXPECT_EQ(*t.file_data->data.raw_imu[0].gyro, (Vec3{1, 2, 3}));  // the file stays as parsed
    filter_and_integrate(t);                                        // no accumulation
    EXPECT_EQ(*t.processed_imu[1].gyro, (Vec3{2, -1, 3}));
}

TEST(FilterAndIntegrate, LowpassRunsBelowNyquistOnly) {
    std::vector<IMUData> raw = moving_samples(100);  // 100 Hz over 1000 ms
    // Alternating -50 and 50 is a 50 Hz signal, the fastest that 100 samples a second can hold, so
    // the low-pass must shrink it.
    for (std::size_t i = 0; i < raw.size(); ++i) (*raw[i].gyro)[0] = (i % 2) ? 50.0 : -50.0;
    raw[10].gyro.reset();  // no gyroscope: its filters skip the sample
    GyroTrack t = filter_track(raw, 1000.0);
    t.lpf = 199;
    support::LogCapture logs;
    filter_and_integrate(t);
    EXPECT_THAT(logs.texts(target, support::LogLevel::Error), IsEmpty());
    EXPECT_LT(std::abs((*t.processed_imu[50].gyro)[0]), 50.0);
    EXPECT_FALSE(t.processed_imu[10].gyro.has_value());

    // For 100 samples over 1000 ms a cut-off of 199 is accepted and 200 refused, which places the
    // limit at twice the sample rate. processed_imu is still filled after the refusal, with
    // unfiltered gyro values.
    t.lpf = 200;
    filter_and_integrate(t);
    EXPECT_THAT(logs.texts(target, support::LogLevel::Error), ElementsAre("Filter error OutsideNyquist"));
    EXPECT_EQ(*t.processed_imu[50].gyro, *raw[50].gyro);
}

// The expected values fit windows that grow from one sample, with the smaller of two taken as
// their median. Forward over 5, 1, 4 gives 5, 1, 4; backward from the end gives 4, then 1 from {4,
// 1}, then 4 from {4, 1, 5}. Forward alone would leave 5 in the first sample.
TEST(FilterAndIntegrate, MedianRunsForwardThenBackward) {
    std::vector<IMUData> raw(3);
    const double x[] = {5, 1, 4};
    for (int i = 0; i < 3; ++i) {
        raw[i].timestamp_ms = i * 10.0;
        raw[i].gyro = Vec3{x[i], 0, 0};
        raw[i].magn = Vec3{x[i], 0, 0};
    }
    GyroTrack t = filter_track(raw, 30.0);
    t.mf = 3;
    filter_and_integrate(t);
    EXPECT_EQ((*t.processed_imu[0].gyro)[0], 4.0);
    EXPECT_EQ((*t.processed_imu[1].gyro)[0], 1.0);
    EXPECT_EQ((*t.processed_imu[2].gyro)[0], 4.0);
    EXPECT_EQ((*t.processed_imu[0].magn)[0], 5.0);  // the magnetometer is not filtered

    // A window of one brings back the raw 5. The value is read from processed_imu, so that list is
    // expected to be filled even though this filter changes nothing.
    t.mf = 1;
    filter_and_integrate(t);
    EXPECT_EQ((*t.processed_imu[0].gyro)[0], 5.0);
}

}  // namespace
}  // namespace tarvelon_core::gyro_source
