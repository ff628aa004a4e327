/*
 * Checks how normalized_imu turns tagged samples into a list of rows, one per gyroscope time, with
 * accelerometer and magnetometer vectors attached where they fit. Tags builds a sample's tag map,
 * input_of pairs samples with a source format, and ok unwraps the result or records a failure. Raw
 * 16-bit vectors have no times, so a duration or stamps must time them, while timed vectors carry
 * seconds that come out as milliseconds. The override "XYZ" leaves the axes as given, which lets a
 * test look at timing or scale alone.
 */
#include "motion-meta/src/util/normalized_imu.h"

#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using util::normalized_imu;
using ::testing::ElementsAre;

using RawList = std::vector<Vector3<std::int16_t>>;
using TimedList = std::vector<TimeVector3<double>>;

// A sample's tags, built group by group.
class Tags {
public:
    // Stores n copies of one vector without times, which normalized_imu has to derive from the
    // sample's duration or the group's stamps. The default has three different values, so a
    // swapped axis shows up in a comparison.
    Tags& raw(const GroupId& g, std::size_t n, Vector3<std::int16_t> v = {1, 2, 3}) {
        return put(g, TagId::Data, TagValue::ready<TagKind::Vec_Vector3_i16>(RawList(n, v), nullptr));
    }
    Tags& timed(const GroupId& g, TimedList list) {
        return put(g, TagId::Data, TagValue::ready<TagKind::Vec_TimeVector3_f64>(std::move(list), nullptr));
    }
    Tags& text(const GroupId& g, const TagId& id, std::string s) {
        return put(g, id, TagValue::ready<TagKind::String>(std::move(s), nullptr));
    }
    Tags& put(const GroupId& g, const TagId& id, TagValue v) {
        insert_tag(map_, TagDescription{g, id, std::nullopt, "", std::move(v)}, InputOptions{});
        return *this;
    }
    // Copies the map, so the same Tags can go on being built or give further samples. The sample
    // has a tag map even when nothing was put in, unlike a bare SampleInfo. With the default
    // duration of zero, raw vectors get no time from the sample.
    SampleInfo sample(double duration_ms = 0.0) const {
        SampleInfo s;
        s.tag_map = map_;
        s.duration_ms = duration_ms;
        return s;
    }

private:
    GroupedTagMap map_;
};

// The samples are present here even as an empty list; the case without samples has to build
// MotionInput by hand.
MotionInput input_of(SourceFormat format, std::vector<SampleInfo> samples) {
    return MotionInput{std::move(format), std::move(samples)};
}

// A failed result marks the test as failed but does not stop it, and the caller gets an empty
// list. Callers therefore assert the size before they index into it.
std::vector<IMUData> ok(const support::Expected<std::vector<IMUData>, util::ImuError>& r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : std::vector<IMUData>{};
}

gopro::GoProReader gopro_with_quaternions() {
    gopro::GoProReader r;
    r.has_quaternions = true;
    return r;
}

std::size_t count_with(const std::vector<IMUData>& out, std::optional<Vec3> IMUData::*field) {
    std::size_t n = 0;
    for (const auto& d : out) n += (d.*field).has_value() ? 1 : 0;
    return n;
}

TEST(NormalizedImu, RawVectorsOfUntimedSamplesLieOneIntervalApart) {
    // There are no stamps, so both formats rely on the durations: 1000 ms over 200 vectors gives 5
    // ms. The second sample continues where the first ends, so vector 399 lies at 399 * 5 = 1995
    // ms.
    for (SourceFormat f : {SourceFormat(gopro::GoProReader{}), SourceFormat(tarvelon::TcsvReader{})}) {
        const auto s = Tags().raw(GroupId::Gyroscope, 200).sample(1000.0);
        const auto out = ok(normalized_imu(input_of(f, {s, s}), "XYZ"));
        ASSERT_EQ(out.size(), 400u);
        EXPECT_EQ(out[0].timestamp_ms, 0.0);
        EXPECT_EQ(out[1].timestamp_ms, 5.0);
        EXPECT_EQ(out.back().timestamp_ms, 1995.0);
        EXPECT_EQ(out[7].gyro, (Vec3{1.0, 2.0, 3.0}));
        EXPECT_FALSE(out[7].accl.has_value());
    }
}

TEST(NormalizedImu, GoProIntervalComesFromTheSampleTimestamps) {
    struct Case {
        std::uint64_t second_us;
        double step, last;
    };
    // Both samples claim 1000 ms, so only the stamps can explain the second case: 1500 ms over the
    // 200 vectors between the stamps gives 7.5 ms, and the last vector lies at 399 * 7.5 = 2992.5
    // ms. Dividing by all 400 vectors would halve the step.
    for (const Case c : {Case{1'000'000, 5.0, 1995.0}, Case{1'500'000, 7.5, 2992.5}}) {
        auto tagged = [](std::uint64_t us) {
            return Tags()
                .raw(GroupId::Gyroscope, 200)
                .put(GroupId::Gyroscope, TagId::TimestampUs, TagValue::ready<TagKind::u64>(us, nullptr))
                .sample(1000.0);
        };
        const auto input = input_of(gopro::GoProReader{}, {tagged(0), tagged(c.second_us)});
        EXPECT_EQ(util::mean_sample_interval(*input.samples, GroupId::Gyroscope), c.step);
        const auto out = ok(normalized_imu(input, "XYZ"));
        ASSERT_EQ(out.size(), 400u);
        EXPECT_EQ(out[1].timestamp_ms, c.step);
        EXPECT_EQ(out.back().timestamp_ms, c.last);
    }
}

// The ticks are milliseconds: 1200 - 1000 = 200 ms over the first sample's 100 vectors gives 2.0,
// although the durations would say 4.0. With equal ticks, 400 + 400 ms over 200 vectors gives 4.0.
TEST(NormalizedImu, MeanIntervalFallsBackToTicksThenDurations) {
    auto ticked = [](std::uint32_t ms) {
        return Tags()
            .raw(GroupId::Accelerometer, 100)
            .put(GroupId::Accelerometer, TagId::unknown(fourcc("TICK")), TagValue::ready<TagKind::u32>(ms, nullptr))
            .sample(400.0);
    };
    EXPECT_EQ(util::mean_sample_interval({ticked(1000), ticked(1200)}, GroupId::Accelerometer), 2.0);
    // Equal stamps span no time: the durations decide.
    EXPECT_EQ(util::mean_sample_interval({ticked(1000), ticked(1000)}, GroupId::Accelerometer), 4.0);
    EXPECT_EQ(util::mean_sample_interval({ticked(1000)}, GroupId::Gyroscope), std::nullopt);
}

// The counts and the duration set each sensor's interval, duration_ms / count. A count of 0 for
// accl or magn leaves the group out, and want_accl and want_magn are the numbers of output rows
// that carry that sensor.
struct HarmoniseCase {
    const char* name;
    double duration_ms;
    std::size_t gyro, accl, magn;
    double want_step;
    std::size_t want_accl, want_magn;
};

class Harmonise : public ::testing::TestWithParam<HarmoniseCase> {};

// Rows follow the gyroscope times, so their number is the gyroscope count. In magn_close the 98
// rows end at 242.5 ms; the last two of the 100 magnetometer vectors, at 245 and 247.5 ms, are
// more than half a step away and drop out, which leaves 98.
TEST_P(Harmonise, CloseIntervalsBecomeTheLarger) {
    const auto& c = GetParam();
    Tags t;
    t.raw(GroupId::Gyroscope, c.gyro);
    if (c.accl != 0) t.raw(GroupId::Accelerometer, c.accl);
    if (c.magn != 0) t.raw(GroupId::Magnetometer, c.magn);
    const auto out = ok(normalized_imu(input_of(tarvelon::TcsvReader{}, {t.sample(c.duration_ms)}), "XYZ"));
    ASSERT_EQ(out.size(), c.gyro);
    EXPECT_DOUBLE_EQ(out[1].timestamp_ms, c.want_step);
    EXPECT_EQ(count_with(out, &IMUData::accl), c.want_accl);
    EXPECT_EQ(count_with(out, &IMUData::magn), c.want_magn);
}

INSTANTIATE_TEST_SUITE_P(
    NormalizedImu, Harmonise,
    ::testing::Values(
        // 2.5 and 2.55: both 2.55, every accelerometer vector on a gyroscope time.
        HarmoniseCase{"accl_close", 255.0, 102, 100, 0, 2.55, 100, 0},
        // 2.5 and 5.0: unchanged, the accelerometer on every second gyroscope time.
        HarmoniseCase{"accl_far", 250.0, 100, 50, 0, 2.5, 50, 0},
        // 2.5 and magnetometer 2.45: both 2.5.
        HarmoniseCase{"magn_close", 245.0, 98, 0, 100, 2.5, 0, 98},
        // Accelerometer 2.55 raises the gyroscope, then magnetometer 2.45 sets it back to
        // 2.5; the accelerometer keeps 2.55, and each of its vectors goes to the nearest
        // gyroscope time.
        HarmoniseCase{"both_apply", 6247.5, 2499, 2450, 2550, 2.5, 2450, 2499}),
    [](const auto& i) { return std::string(i.param.name); });

// These are the numbers of the accl_close case, where both intervals end up at 2.55, so a logged
// 2.5 proves that the line is written before the change. The order is gyroscope, accelerometer,
// magnetometer, and ElementsAre also demands that no other debug line appears.
TEST(NormalizedImu, LogsTheIntervalsBeforeHarmonising) {
    support::LogCapture logs;
    const auto s = Tags().raw(GroupId::Gyroscope, 102).raw(GroupId::Accelerometer, 100).sample(255.0);
    ok(normalized_imu(input_of(tarvelon::TcsvReader{}, {s}), "XYZ"));
    EXPECT_THAT(logs.texts("motion_meta::util", support::LogLevel::Debug),
                ElementsAre("Reading duration: (Some(2.5), Some(2.55), None)"));
}

struct UnitCase {
    const char* name;
    bool on_gyro;
    std::string unit;
    double factor;
};

class Units : public ::testing::TestWithParam<UnitCase> {};

// Both groups hold the same vector but only one gets a unit, so the other shows that the factor
// stays within its group.
TEST_P(Units, ConvertByTheExactText) {
    const auto& c = GetParam();
    const TimedList one = {{0.0, 1.0, 2.0, 3.0}};
    Tags t;
    t.timed(GroupId::Gyroscope, one).timed(GroupId::Accelerometer, one);
    t.text(c.on_gyro ? GroupId::Gyroscope : GroupId::Accelerometer, TagId::Unit, c.unit);
    const auto out = ok(normalized_imu(input_of(sony::SonyRecord{}, {t.sample()}), "XYZ"));
    ASSERT_EQ(out.size(), 1u);
    const Vec3 scaled{1.0 * c.factor, 2.0 * c.factor, 3.0 * c.factor};
    EXPECT_EQ(c.on_gyro ? out[0].gyro : out[0].accl, scaled);
    EXPECT_EQ(c.on_gyro ? out[0].accl : out[0].gyro, (Vec3{1.0, 2.0, 3.0}));
}

// The unit text alone decides: "g" scales a gyroscope too, and "RAD/S" leaves the values as they
// are because the match is case-sensitive. The radian factor is 180 / pi, so 1 rad/s becomes about
// 57.3 deg/s.
INSTANTIATE_TEST_SUITE_P(NormalizedImu, Units,
                         ::testing::Values(UnitCase{"rad_per_s", true, "rad/s", 57.29577951308232},
                                           UnitCase{"deg_per_s", true, "deg/s", 1.0},
                                           UnitCase{"rad_per_s_capitals", true, "RAD/S", 1.0},
                                           UnitCase{"g", false, "g", 9.80665},
                                           UnitCase{"m_per_s2", false, "m/s²", 1.0},
                                           UnitCase{"g_on_gyro_too", true, "g", 9.80665}),
                         [](const auto& i) { return std::string(i.param.name); });

// tag is the Orientation text stored in the sample and override_text the caller's argument;
// nullopt leaves either out.
struct OrientCase {
    const char* name;
    SourceFormat format;
    std::optional<std::string> tag;
    std::optional<std::string> override_text;
    Vec3 want;
};

class Orientation : public ::testing::TestWithParam<OrientCase> {};

TEST_P(Orientation, TagFormatAndOverride) {
    const auto& c = GetParam();
    Tags t;
    t.timed(GroupId::Gyroscope, {{0.0, 1.0, 2.0, 3.0}});
    if (c.tag) t.text(GroupId::Gyroscope, TagId::Orientation, *c.tag);
    const auto out = ok(normalized_imu(input_of(c.format, {t.sample()}), c.override_text));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].gyro, c.want);
}

// Letter i names the input axis for output i, and lower case negates it: "zYX" turns (1, 2, 3)
// into (-3, 2, 1). The override comes first, then what the format demands, then the tag. A Sony
// "XYZ" acts as "YXz" and gives (2, 1, -3), while the blackbox case acts as "ZYx" in spite of its
// "XYZ" tag.
INSTANTIATE_TEST_SUITE_P(
    NormalizedImu, Orientation,
    ::testing::Values(
        OrientCase{"tag_kept", tarvelon::TcsvReader{}, "zYX", std::nullopt, {-3.0, 2.0, 1.0}},
        OrientCase{"four_letters_ignored", tarvelon::TcsvReader{}, "zYXx", std::nullopt, {1.0, 2.0, 3.0}},
        OrientCase{"no_tag", tarvelon::TcsvReader{}, std::nullopt, std::nullopt, {1.0, 2.0, 3.0}},
        OrientCase{"sony_converted", sony::SonyRecord{}, "XYZ", std::nullopt, {2.0, 1.0, -3.0}},
        OrientCase{"blackbox_fixed", blackbox::BlackboxReader{}, "XYZ", std::nullopt, {3.0, 2.0, -1.0}},
        OrientCase{"override_wins", tarvelon::TcsvReader{}, "zYX", "XYZ", {1.0, 2.0, 3.0}},
        OrientCase{"override_over_blackbox", blackbox::BlackboxReader{}, std::nullopt, "yXz", {-2.0, 1.0, -3.0}}),
    [](const auto& i) { return std::string(i.param.name); });

// Three letters are needed and those past the third are not looked at, so "yXzQQ" passes while
// "XY" fails. The error names the first bad letter: "XaQ" reports a, not Q.
TEST(NormalizedImu, ApplyOrientation) {
    EXPECT_EQ(*util::apply_orientation({1, 2, 3}, "ZYx"), (Vec3{3, 2, -1}));
    EXPECT_EQ(*util::apply_orientation({1, 2, 3}, "yXzQQ"), (Vec3{-2, 1, -3}));
    EXPECT_EQ(util::apply_orientation({1, 2, 3}, "XaQ").error().message, "Invalid orientation a");
    EXPECT_FALSE(util::apply_orientation({1, 2, 3}, "XY").has_value());
}

// The override is not checked up front: a bad letter shows only once a vector is turned by it. The
// same "XYQ" that fails for four gyroscope vectors gives an empty success for a sample holding
// nothing but a lens name.
TEST(NormalizedImu, InvalidOverrideFailsOnlyWhenAVectorExists) {
    const auto with_data = input_of(tarvelon::TcsvReader{}, {Tags().raw(GroupId::Gyroscope, 4).sample(10.0)});
    const auto r = normalized_imu(with_data, "XYQ");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Invalid orientation Q");
    // A three-byte Sony tag that is not three characters cannot be converted.
    const auto sony = input_of(sony::SonyRecord{}, {Tags()
                                                       .timed(GroupId::Gyroscope, {{0.0, 1, 1, 1}})
                                                       .text(GroupId::Gyroscope, TagId::Orientation, "\xc3\xa9X")
                                                       .sample()});
    const auto bad = normalized_imu(sony, std::nullopt);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "Invalid orientation \xc3\xa9");
    const auto without = input_of(tarvelon::TcsvReader{}, {Tags().text(GroupId::Lens, TagId::Name, "x").sample()});
    EXPECT_TRUE(ok(normalized_imu(without, "XYQ")).empty());
}

TEST(NormalizedImu, TimedDataIsRebasedUnlessTimestampsAreAccurate) {
    // first_ms is the expected time of a first vector stored at 1.5 s: 1500 when the format's
    // times are kept, 0 when the earliest time is subtracted.
    struct Case {
        const char* name;
        SourceFormat format;
        double first_ms;
    };
    // The two gopro rows differ only in has_quaternions and the two braw rows only in the camera
    // name, so each pair shows what the decision hangs on.
    const Case cases[] = {
        {"tcsv", tarvelon::TcsvReader{}, 0.0},
        {"sony", sony::SonyRecord{}, 1500.0},
        {"gopro_without_quaternions", gopro::GoProReader{}, 0.0},
        {"gopro_with_quaternions", gopro_with_quaternions(), 1500.0},
        {"braw", blackmagic::BrawReader{std::nullopt, "Pocket Cinema Camera 4K"}, 1500.0},
        {"braw_micro_studio", blackmagic::BrawReader{std::nullopt, "Micro Studio Camera 4K G2"}, 0.0},
    };
    for (const auto& c : cases) {
        // The accelerometer's earlier time fixes the first time for every group.
        const auto s = Tags()
                           .timed(GroupId::Gyroscope, {{1.5, 1, 1, 1}, {1.51, 1, 1, 1}})
                           .timed(GroupId::Accelerometer, {{1.5, 0, 0, 1}})
                           .sample();
        const auto out = ok(normalized_imu(input_of(c.format, {s}), "XYZ"));
        ASSERT_EQ(out.size(), 2u) << c.name;
        EXPECT_EQ(out[0].timestamp_ms, c.first_ms) << c.name;
        EXPECT_DOUBLE_EQ(out[1].timestamp_ms, c.first_ms + 10.0) << c.name;
        EXPECT_TRUE(out[0].accl.has_value()) << c.name;
    }
}

TEST(NormalizedImu, LaterVectorAtTheSameKeyWins) {
    // The two times are 0.1 us apart and fall on one key, so a single row remains, at 250.0 ms
    // with the later vector.
    const auto s = Tags().timed(GroupId::Gyroscope, {{0.25, 1, 1, 1}, {0.2500001, 2, 2, 2}}).sample();
    const auto out = ok(normalized_imu(input_of(sony::SonyRecord{}, {s}), "XYZ"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].timestamp_ms, 250.0);
    EXPECT_EQ(out[0].gyro, (Vec3{2, 2, 2}));

    // Out of order, across samples: sorted, and still the later one wins.
    const auto a = Tags().timed(GroupId::Gyroscope, {{0.003, 3, 3, 3}, {0.001, 1, 1, 1}}).sample();
    const auto b = Tags()
                       .timed(GroupId::Gyroscope, {{0.003, 4, 4, 4}, {0.002, 2, 2, 2}})
                       .timed(GroupId::Accelerometer, {{0.003, 9, 9, 9}, {0.001, 8, 8, 8}, {0.003, 7, 7, 7}})
                       .sample();
    // Four gyroscope entries leave three rows. At 3 ms the 4s of b replace the 3s of a, and within
    // one list the accelerometer's 7s replace its 9s. The accelerometer vector at 1 ms comes from
    // b yet joins a gyroscope time from a, so matching works across samples.
    const auto merged = ok(normalized_imu(input_of(sony::SonyRecord{}, {a, b}), "XYZ"));
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].timestamp_ms, 1.0);
    EXPECT_EQ(merged[0].accl, (Vec3{8, 8, 8}));
    EXPECT_EQ(merged[1].timestamp_ms, 2.0);
    EXPECT_FALSE(merged[1].accl.has_value());
    EXPECT_EQ(merged[2].gyro, (Vec3{4, 4, 4}));
    EXPECT_EQ(merged[2].accl, (Vec3{7, 7, 7}));
}

TEST(NormalizedImu, ScaleDividesWhateverItsNumberKind) {
    for (TagValue scale : {TagValue::ready<TagKind::f64>(4.0, nullptr), TagValue::ready<TagKind::f32>(4.0f, nullptr),
                           TagValue::ready<TagKind::i16>(std::int16_t{4}, nullptr)}) {
        const auto s = Tags().raw(GroupId::Gyroscope, 1, {4, 8, -12}).put(GroupId::Gyroscope, TagId::Scale, scale).sample(1.0);
        const auto out = ok(normalized_imu(input_of(tarvelon::TcsvReader{}, {s}), "XYZ"));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].gyro, (Vec3{1, 2, -3}));
    }
}

// Ten vectors in 10 ms lie 1 ms apart. The two samples with scale 0 give no rows but still count
// for time, so the third starts at 20 ms, and 2 / 2 = 1. Two samples are skipped but a single
// warning is expected: the group is reported once, not per sample.
TEST(NormalizedImu, ZeroScaleSkipsTheGroupAndKeepsLaterTimes) {
    support::LogCapture logs;
    auto with_scale = [](double scale) {
        return Tags()
            .raw(GroupId::Gyroscope, 10, {2, 2, 2})
            .put(GroupId::Gyroscope, TagId::Scale, TagValue::ready<TagKind::f64>(scale, nullptr))
            .sample(10.0);
    };
    const auto out =
        ok(normalized_imu(input_of(tarvelon::TcsvReader{}, {with_scale(0.0), with_scale(0.0), with_scale(2.0)}), "XYZ"));
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0].timestamp_ms, 20.0);
    EXPECT_EQ(out[0].gyro, (Vec3{1, 1, 1}));
    EXPECT_THAT(logs.texts("motion_meta::util", support::LogLevel::Warn),
                ElementsAre("Skipping Gyroscope data with a scale of 0.0"));
}

// The vector at 1.5 s gives no row because of its scale, but its time is still the earliest, so
// the second comes out at 2500 - 1500 = 1000 ms. Without the skipped time as origin it would come
// out at 0.
TEST(NormalizedImu, ZeroScaleTimedGroupStillFixesTheRebasingOrigin) {
    auto timed_with_scale = [](double t, double scale) {
        return Tags()
            .timed(GroupId::Gyroscope, {{t, 2, 2, 2}})
            .put(GroupId::Gyroscope, TagId::Scale, TagValue::ready<TagKind::f64>(scale, nullptr))
            .sample();
    };
    support::LogCapture logs;
    const auto out = ok(normalized_imu(
        input_of(tarvelon::TcsvReader{}, {timed_with_scale(1.5, 0.0), timed_with_scale(2.5, 2.0)}), "XYZ"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].timestamp_ms, 1000.0);
    EXPECT_EQ(out[0].gyro, (Vec3{1, 1, 1}));
}

// Accelerometer vectors at their own times go to the nearest gyroscope time within half
// the gyroscope's timed step around them, one per time.
struct NearestCase {
    const char* name;
    std::vector<double> gyro_ms;
    std::vector<double> accl_ms;            // the vector's x is its index
    std::vector<std::optional<int>> want;   // per gyroscope time: the index it holds
};

class Nearest : public ::testing::TestWithParam<NearestCase> {};

// The format is one whose times are not rebased, so the milliseconds of the table hold as written.
// The magnetometer gets the accelerometer's times, which puts both sensors through the same
// matching.
TEST_P(Nearest, EachVectorOnTheNearestGyroscopeTime) {
    const auto& c = GetParam();
    TimedList gyro, accl, magn;
    for (double t : c.gyro_ms) gyro.push_back({t / 1000.0, 1, 1, 1});
    for (std::size_t i = 0; i < c.accl_ms.size(); ++i) {
        accl.push_back({c.accl_ms[i] / 1000.0, static_cast<double>(i), 0, 0});
        magn.push_back({c.accl_ms[i] / 1000.0, static_cast<double>(i), 5, 5});
    }
    const auto s = Tags()
                       .timed(GroupId::Gyroscope, gyro)
                       .timed(GroupId::Accelerometer, accl)
                       .timed(GroupId::Magnetometer, magn)
                       .sample();
    const auto out = ok(normalized_imu(input_of(sony::SonyRecord{}, {s}), "XYZ"));
    ASSERT_EQ(out.size(), c.want.size());
    for (std::size_t j = 0; j < out.size(); ++j) {
        const std::optional<int> got_a = out[j].accl ? std::optional<int>(int((*out[j].accl)[0])) : std::nullopt;
        const std::optional<int> got_m = out[j].magn ? std::optional<int>(int((*out[j].magn)[0])) : std::nullopt;
        EXPECT_EQ(got_a, c.want[j]) << j;
        EXPECT_EQ(got_m, c.want[j]) << j;
    }
}

// Half a step is inclusive: 14 is 6 ms from both 8 and 20, just half of the 12 ms step, and goes
// to 8, while 25.5 is 5.5 ms past 20 and is dropped. In gap, half of the 80 ms hole is 40: 30 goes
// to 20 and 104 to 100, and 60 is 40 from either, but both hold nearer vectors, so it is left out.
// A single gyroscope time has no step, so only an equal time fits.
INSTANTIATE_TEST_SUITE_P(
    NormalizedImu, Nearest,
    ::testing::Values(
        NearestCase{"between", {0, 10, 20, 30}, {4, 14, 21}, {0, 1, 2, std::nullopt}},
        NearestCase{"midway_goes_earlier", {0, 10, 20}, {5, 15}, {0, 1, std::nullopt}},
        // ... unless the earlier time holds a nearer vector: then to the later one.
        NearestCase{"midway_goes_to_the_free_one", {0, 10, 20}, {1, 5}, {0, 1, std::nullopt}},
        // Uneven steps of 8 and 12 ms: half of the 12 ms step around each vector.
        NearestCase{"uneven_steps",
                    {0, 8, 20, 28, 40, 48, 60, 68},
                    {14, 34, 54},
                    {std::nullopt, 0, std::nullopt, 1, std::nullopt, 2, std::nullopt, std::nullopt}},
        NearestCase{"shared_uneven_times", {0, 8, 20, 28, 40}, {0, 8, 20, 28, 40}, {0, 1, 2, 3, 4}},
        // Past either end: within half a step, and not beyond it.
        NearestCase{"ends", {0, 10, 20}, {-5, 25.5}, {0, std::nullopt, std::nullopt}},
        // Two vectors nearest one time: the nearer stays, the other is not moved on.
        NearestCase{"one_per_time", {0, 10, 20}, {8, 11}, {std::nullopt, 1, std::nullopt}},
        // A gap in the gyroscope: its step is the gap, so each end reaches half-way into it.
        NearestCase{"gap", {0, 10, 20, 100, 110}, {30, 60, 104}, {std::nullopt, std::nullopt, 0, 2, std::nullopt}},
        NearestCase{"single_gyroscope_time_exact_only", {10}, {10.5, 10}, {1}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(NormalizedImu, RawVectorsOfSamplesWithoutDurationsAreLeftOut) {
    support::LogCapture logs;
    // A duration of 0 and no stamps leave the raw vectors without an interval. That is not an
    // error: the result is an empty list with one warning per group, gyroscope first, though both
    // samples are affected.
    const auto s = Tags().raw(GroupId::Gyroscope, 392).raw(GroupId::Accelerometer, 196).sample(0.0);
    EXPECT_TRUE(ok(normalized_imu(input_of(tarvelon::TcsvReader{}, {s, s}), "XYZ")).empty());
    EXPECT_THAT(logs.texts("motion_meta::util", support::LogLevel::Warn),
                ElementsAre("Skipping Gyroscope data: its samples could not be timed",
                            "Skipping Accelerometer data: its samples could not be timed"));
    // Timed vectors of the same group keep their own times.
    const auto timed = Tags().timed(GroupId::Gyroscope, {{0.0, 1, 1, 1}, {0.01, 1, 1, 1}}).sample(0.0);
    // The log was checked before this call because s brings its untimed vectors along again. Only
    // the two timed vectors give rows.
    const auto out = ok(normalized_imu(input_of(tarvelon::TcsvReader{}, {s, timed}), "XYZ"));
    EXPECT_EQ(out.size(), 2u);
}

TEST(NormalizedImu, NothingWithoutGyroscopeOrSamples) {
    EXPECT_TRUE(ok(normalized_imu(MotionInput{sony::SonyRecord{}, std::nullopt}, std::nullopt)).empty());
    // Rows are made from gyroscope times, so accelerometer data alone has nothing to attach to.
    const auto s = Tags().timed(GroupId::Accelerometer, {{0.0, 1, 1, 1}}).sample();
    EXPECT_TRUE(ok(normalized_imu(input_of(sony::SonyRecord{}, {s}), "XYZ")).empty());
    // Other kinds of Data are ignored, and so are samples without tags.
    SampleInfo bare;
    const auto other = Tags()
                           .put(GroupId::Gyroscope, TagId::Data,
                                TagValue::ready<TagKind::Vec_Vector3_f64>({{1.0, 2.0, 3.0}}, nullptr))
                           .sample();
    EXPECT_TRUE(ok(normalized_imu(input_of(sony::SonyRecord{}, {bare, other}), "XYZ")).empty());
}

}  // namespace
