// GoPro streams as the engine receives them: files built from GPMF items, read through
// format detection and the GoPro reader, then normalised into IMU samples.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/gopro/gopro.h"
#include "motion-meta/src/util/normalized_imu.h"

#include "motion-meta/tests/writers/gopro_fixtures.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
namespace mt = motion_meta::test;
using writers::Bytes;
using writers::GpmfWriter;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

MotionInput read(const Bytes& file, const char* path) {
    filesystem::MemoryStream s(file);
    auto r = detect_and_parse(s, file.size(), path, {}, make_cancel_flag(), {});
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(r && r->kind() == FormatKind::GoPro);
    return r ? std::move(*r) : MotionInput{gopro::GoProReader{}, std::nullopt};
}

std::vector<IMUData> normalised(const MotionInput& input, std::optional<std::string> orientation = "XYZ") {
    auto r = util::normalized_imu(input, std::move(orientation));
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<IMUData>{};
}

// A stream of 16-bit vectors (x counting from `first_x`) with its time stamp and scale.
GpmfWriter counts_stream(const char* key, std::size_t n, std::uint64_t stmp_us, int first_x = 0) {
    std::vector<std::int16_t> v;
    for (std::size_t i = 0; i < n; ++i) v.insert(v.end(), {static_cast<std::int16_t>(first_x + int(i)), 2, 3});
    GpmfWriter s;
    s.values<std::uint64_t>("STMP", 'J', 1, {stmp_us})
        .values<std::uint32_t>("TSMP", 'L', 1, {static_cast<std::uint32_t>(n)})
        .values<std::int16_t>("SCAL", 's', 1, {1})
        .values<std::int16_t>(key, 's', 3, v);
    return s;
}

std::size_t with_accl(const std::vector<IMUData>& out) {
    std::size_t n = 0;
    for (const auto& d : out) n += d.accl ? 1 : 0;
    return n;
}

// 397.5 Hz gyroscope and 198.7 Hz accelerometer for 12 s, one device block per second:
// the intervals (about 2.52 and 5.04 ms) are too far apart to be harmonised, so the
// accelerometer times fall between the gyroscope's.
TEST(GoProImu, AccelerometerAtItsOwnRateLandsOnTheNearestGyroscopeTime) {
    std::vector<Bytes> blocks;
    int accl_so_far = 0;
    for (int s = 0; s < 12; ++s) {
        const std::size_t gyro_n = s % 2 == 0 ? 397 : 398;
        const std::size_t accl_n = s % 3 == 0 ? 198 : 199;
        GpmfWriter devc;
        devc.nest("STRM", counts_stream("GYRO", gyro_n, std::uint64_t(s) * 1'001'000));
        devc.nest("STRM", counts_stream("ACCL", accl_n, std::uint64_t(s) * 1'001'000, accl_so_far));
        accl_so_far += static_cast<int>(accl_n);
        blocks.push_back(writers::device_block(devc).bytes());
    }
    ASSERT_EQ(accl_so_far, 2384);
    const MotionInput input = read(mt::gopro_mp4(blocks).bytes(), "/v/GX010001.MP4");
    const std::vector<IMUData> out = normalised(input);
    ASSERT_EQ(out.size(), 4770u);
    const double g = *util::mean_sample_interval(*input.samples, GroupId::Gyroscope);
    const double a = *util::mean_sample_interval(*input.samples, GroupId::Accelerometer);
    ASSERT_GT(std::fabs(2 * g - a), 0.001);

    std::set<int> seen;
    for (std::size_t j = 0; j < out.size(); ++j) {
        if (!out[j].accl) continue;
        const int i = static_cast<int>((*out[j].accl)[0]);
        seen.insert(i);
        const double t = i * a;
        // The nearest gyroscope time, to within the microsecond of the keys.
        const double d = std::fabs(out[j].timestamp_ms - t);
        EXPECT_LE(d, g / 2 + 0.001) << i;
        if (j > 0) {
            EXPECT_LE(d, std::fabs(out[j - 1].timestamp_ms - t) + 0.002) << i;
        }
        if (j + 1 < out.size()) {
            EXPECT_LE(d, std::fabs(out[j + 1].timestamp_ms - t) + 0.002) << i;
        }
    }
    EXPECT_EQ(with_accl(out), 2384u);
    EXPECT_EQ(seen.size(), 2384u);
}

// Raw GPMF samples carry no duration: one payload gives no interval from the samples.
struct UntimedCase {
    const char* name;
    bool device_ticks;  // TICK 1000 and TOCK 1980 in the device block
    bool gyro_ticks;    // the same inside the gyroscope stream
    std::size_t want_samples;
    std::size_t want_accl;
    std::vector<std::string> warnings;
};

class GoProUntimed : public ::testing::TestWithParam<UntimedCase> {};

TEST_P(GoProUntimed, ASinglePayloadIsTimedByItsTicksOrLeftOut) {
    const auto& c = GetParam();
    GpmfWriter gyro = counts_stream("GYRO", 392, 5'000'000);
    if (c.gyro_ticks) {
        GpmfWriter timed;
        timed.values<std::uint32_t>("TICK", 'L', 1, {1000}).values<std::uint32_t>("TOCK", 'L', 1, {1980});
        timed.raw(gyro.bytes());
        gyro = timed;
    }
    GpmfWriter devc;
    if (c.device_ticks) devc.values<std::uint32_t>("TICK", 'L', 1, {1000});
    devc.nest("STRM", gyro).nest("STRM", counts_stream("ACCL", 196, 5'000'000));
    if (c.device_ticks) devc.values<std::uint32_t>("TOCK", 'L', 1, {1980});

    const MotionInput input = read(writers::raw_gpmf({devc}), "/v/telemetry.gpmf");
    ASSERT_TRUE(std::get<gopro::GoProReader>(input.format).is_raw_gpmf);
    support::LogCapture logs;
    const std::vector<IMUData> out = normalised(input);
    EXPECT_THAT(logs.texts("motion_meta::util", support::LogLevel::Warn), ::testing::ElementsAreArray(c.warnings));
    ASSERT_EQ(out.size(), c.want_samples);
    EXPECT_EQ(with_accl(out), c.want_accl);
    if (!out.empty()) {
        EXPECT_EQ(out[1].timestamp_ms, 2.5);
        EXPECT_EQ(out.back().timestamp_ms, 977.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoProUntimed,
    ::testing::Values(UntimedCase{"no_ticks", false, false, 0, 0,
                                  {"Skipping Gyroscope data: its samples could not be timed",
                                   "Skipping Accelerometer data: its samples could not be timed"}},
                      // 980 ms over 392 and 196 vectors: 2.5 and 5.0 ms.
                      UntimedCase{"device_ticks", true, false, 392, 196, {}},
                      UntimedCase{"stream_ticks", false, true, 392, 0,
                                  {"Skipping Accelerometer data: its samples could not be timed"}}),
    [](const auto& i) { return std::string(i.param.name); });

// Accelerometers stored as 32-bit floats (type 'f', as some 360 cameras write them) are
// raw vectors like the 16-bit counts: divided by their scale, converted by their unit
// and reordered by the stream's axis order.
TEST(GoProImu, FloatStreamsAreReadLikeCounts) {
    std::vector<Bytes> blocks;
    for (int s = 0; s < 2; ++s) {
        GpmfWriter accl;
        std::vector<float> v;
        for (int i = 0; i < 197; ++i) v.insert(v.end(), {0.5f * float(197 * s + i), -1.25f, 2.0f});
        accl.values<std::uint64_t>("STMP", 'J', 1, {std::uint64_t(s) * 1'001'000})
            .text("SIUN", "g")
            .values<float>("SCAL", 'f', 1, {2.0f})
            .text("ORIN", "ZXY")
            .text("ORIO", "XYZ")
            .values<float>("ACCL", 'f', 3, v);
        GpmfWriter devc;
        devc.nest("STRM", counts_stream("GYRO", 394, std::uint64_t(s) * 1'001'000));
        devc.nest("STRM", accl);
        blocks.push_back(writers::device_block(devc).bytes());
    }
    const MotionInput input = read(mt::gopro_mp4(blocks).bytes(), "/v/clip.360");
    const std::vector<IMUData> out = normalised(input, std::nullopt);
    ASSERT_EQ(out.size(), 788u);
    ASSERT_EQ(with_accl(out), 394u);
    // ZXY into XYZ is the axis order YZX: (y, z, x).
    for (std::size_t j = 0; j < out.size(); j += 2) {
        ASSERT_TRUE(out[j].accl) << j;
        const double x = static_cast<double>(0.5f * float(j / 2)) / 2.0 * 9.80665;
        EXPECT_EQ(*out[j].accl, (Vec3{-1.25 / 2.0 * 9.80665, 2.0 / 2.0 * 9.80665, x})) << j;
    }
}

}  // namespace
