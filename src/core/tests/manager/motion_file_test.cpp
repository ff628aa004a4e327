/*
 * Checks how motion metadata becomes a GyroFileData. The earlier tests build a MotionInput in
 * memory from a format record or reader and hand-made tags, then run it through motion_file_data,
 * so no file is involved. The last two write real bytes to a temporary directory and call
 * parse_motion_file, which adds format detection, a result cache and a cancel flag. Those two
 * delete the file between calls, so whether a later call succeeds tells whether its answer came
 * from the cache.
 */
#include "src/core/manager/motion_file.h"

#include "motion-meta/tests/writers/mp4_fixtures.h"
#include "motion-meta/tests/writers/mp4_writer.h"
#include "motion-meta/tests/writers/rtmd_writer.h"
#include "src/core/tests/filesystem/fs_test_util.h"
#include "src/core/tests/gyro_source/tag_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvelon_core::gyro_source {
namespace {

using motion_meta::MotionInput;
using motion_meta::SampleInfo;
using tarvelon_core::testing::sample_of;
using tarvelon_core::testing::Tags;
using motion_meta::GroupId;
using motion_meta::TagId;
using motion_meta::TagKind;

// A bare record or reader converts to SourceFormat at the call, so tests can name the format
// directly. Both arguments are taken by value and moved on.
MotionInput input_of(motion_meta::SourceFormat format, std::vector<SampleInfo> samples) {
    MotionInput in;
    in.format = std::move(format);
    in.samples = std::move(samples);
    return in;
}

// Fixes the frame size and the rate of 25 fps for tests that vary only the metadata. A test that
// needs another rate calls motion_file_data itself.
GyroFileData parse(MotionInput in, FileLoadOptions options = {}) {
    return motion_file_data(std::move(in), options, 1920, 1080, 25.0);
}

TEST(MotionFileData, ReadoutValueAndDirection) {
    struct Case {
        double value;
        std::optional<double> time;
        ReadoutDirection direction;
    };
    // One number carries both time and direction: an added 10000 marks a horizontal readout and a
    // minus sign reverses it. So -10020 gives 20 with RightToLeft, and -20 gives 20 with
    // BottomToTop. Zero yields no time at all, not a time of 0, and leaves the direction at
    // TopToBottom.
    for (const Case& c : {Case{-10020, 20, ReadoutDirection::RightToLeft}, Case{10020, 20, ReadoutDirection::LeftToRight},
                          Case{-20, 20, ReadoutDirection::BottomToTop},
                          Case{0, std::nullopt, ReadoutDirection::TopToBottom}}) {
        motion_meta::sony::SonyRecord r;
        r.frame_readout_time = c.value;
        r.model = "ILCE-1";
        const GyroFileData d = parse(input_of(r, {}));
        EXPECT_EQ(d.frame_readout_time, c.time) << c.value;
        EXPECT_EQ(d.frame_readout_direction, c.direction) << c.value;
        EXPECT_EQ(d.detected_source, "Sony ILCE-1");
        EXPECT_TRUE(d.has_accurate_timestamps);
        // With no samples the additional data is still an empty object, not null.
        EXPECT_EQ(d.additional_data, support::json::Value::object());
    }
    // A format without a readout value in its record.
    EXPECT_FALSE(parse(input_of(motion_meta::witmotion::WitmotionReader{}, {})).frame_readout_time);
}

TEST(MotionFileData, DigitalZoom) {
    using motion_meta::fourcc;
    struct Case {
        const char* name;
        std::optional<std::uint32_t> dzst;
        std::optional<float> dzmx;
        std::optional<double> want;
    };
    // The expected zooms fit 1 + (DZMX - 1) * DZST / 100, so 50 with 2.0 gives 1 + 1 * 0.5 = 1.5.
    // Without DZMX the result at 100 is 1.4, written as a widened float because the double 1.4
    // differs from it and the comparison is exact. A DZST of 0 gives no zoom, the same as a
    // missing one.
    for (const Case& c : {Case{"50 with 2.0", 50u, 2.0f, 1.5}, Case{"0", 0u, 2.0f, std::nullopt},
                          Case{"100 alone", 100u, std::nullopt, static_cast<double>(1.4f)},
                          Case{"none", std::nullopt, 2.0f, std::nullopt}}) {
        Tags t;
        // A tag is stored only when the case has a value, which keeps "absent" apart from "present
        // and 0".
        if (c.dzst) t.put<TagKind::u32>(GroupId::Default, TagId::unknown(fourcc("DZST")), *c.dzst);
        if (c.dzmx) t.put<TagKind::f32>(GroupId::Default, TagId::unknown(fourcc("DZMX")), *c.dzmx);
        const GyroFileData d = parse(input_of(motion_meta::gopro::GoProReader{}, {sample_of(t)}));
        EXPECT_EQ(d.digital_zoom, c.want) << c.name;
    }
}

using motion_meta::TimeQuaternion;
using Q16 = motion_meta::Quaternion<std::int16_t>;
using V16 = motion_meta::Vector3<std::int16_t>;

// Times are in milliseconds here, while the parsed map is keyed in microseconds: an entry at 1 is
// found under 1000.
Tags quaternion_tags(std::vector<TimeQuaternion> qs) {
    Tags t;
    t.put<TagKind::Vec_TimeQuaternion_f64>(GroupId::Quaternion, TagId::Data, std::move(qs));
    return t;
}

TEST(MotionFileData, QuaternionKeysAreTruncated) {
    // 1.0001 and 1.0009 ms are both 1000 us; the later one stays, normalised.
    const GyroFileData d = parse(input_of(
        motion_meta::dji::DjiRecord{},
        {sample_of(quaternion_tags({{1.0001, {2, 0, 0, 0}}, {1.0009, {0, 0, 3, 0}}, {-2.5009, {1, 0, 0, 0}}}))}));
    ASSERT_EQ(d.quaternions.size(), 2u);
    // Truncation goes towards zero: -2.5009 ms is -2500.9 us and becomes -2500, where rounding
    // down would give -2501.
    EXPECT_EQ(d.quaternions.begin()->first, -2500);
    ASSERT_NE(d.quaternions.find(1000), d.quaternions.end());
    const Eigen::Quaterniond q = d.quaternions.find(1000)->second;
    // The input lists w first, so {0, 0, 3, 0} has y = 3. Normalised that is y = 1, the second of
    // the coefficients.
    EXPECT_EQ(q.coeffs(), Eigen::Vector4d(0, 1, 0, 0));  // x, y, z, w
}

TEST(MotionFileData, GravityAndImageOrientationPairing) {
    // Every variant has quaternions at 1 and 2 ms and a gravity scale of 2, so a raw component of
    // 2 reads back as 1. An empty image list leaves the tag out altogether instead of storing an
    // empty vector.
    const auto make = [](std::vector<V16> gravity, std::vector<Q16> image) {
        Tags t = quaternion_tags({{1, {1, 0, 0, 0}}, {2, {1, 0, 0, 0}}});
        t.put<TagKind::i16>(GroupId::GravityVector, TagId::Scale, std::int16_t{2});
        t.put<TagKind::Vec_Vector3_i16>(GroupId::GravityVector, TagId::Data, std::move(gravity));
        if (!image.empty()) t.put<TagKind::Vec_Quaternioni16>(GroupId::ImageOrientation, TagId::Data, std::move(image));
        return parse(input_of(motion_meta::dji::DjiRecord{}, {sample_of(t)}));
    };
    EXPECT_FALSE(make({{0, 0, 0}, {0, 0, 0}}, {}).gravity_vectors);  // all zero
    EXPECT_FALSE(make({{2, 0, 0}}, {}).gravity_vectors);              // one per quaternion or none
    const GyroFileData plain = make({{2, 0, 0}, {0, 4, 0}}, {});
    ASSERT_TRUE(plain.gravity_vectors);
    // Gravity vectors have no times of their own and are paired with quaternions by position. The
    // second one takes the key of the quaternion at 2 ms, and its raw 4 divided by the scale of 2
    // gives 2.
    EXPECT_EQ(plain.gravity_vectors->at(2000), (Vec3{0, 2, 0}));
    EXPECT_FALSE(plain.image_orientations);

    // 90 degrees about z: (1, 0, 0) becomes (0, 1, 0).
    const std::int16_t h = 23170;
    const GyroFileData rotated = make({{2, 0, 0}, {2, 0, 0}}, {{h, 0, 0, h}, {h, 0, 0, h}});
    ASSERT_TRUE(rotated.image_orientations);
    const Vec3 g = rotated.gravity_vectors->at(1000);
    // The rotated components come out of floating-point arithmetic, hence the tolerance. The
    // unrotated vectors in this test are compared exactly.
    EXPECT_NEAR(g[0], 0, 1e-9);
    EXPECT_NEAR(g[1], 1, 1e-9);
    // More image orientations than quaternions: one per quaternion, gravity as it was.
    const GyroFileData more = make({{2, 0, 0}, {2, 0, 0}}, {{h, 0, 0, h}, {h, 0, 0, h}, {1, 0, 0, 0}});
    ASSERT_TRUE(more.image_orientations);
    EXPECT_EQ(more.image_orientations->size(), 2u);
    EXPECT_EQ(more.gravity_vectors->at(1000), (Vec3{1, 0, 0}));
    // Fewer image orientations than quaternions: only the first keys get one, and the
    // gravity vectors are not rotated.
    const GyroFileData fewer = make({{2, 0, 0}, {2, 0, 0}}, {{h, 0, 0, h}});
    ASSERT_TRUE(fewer.image_orientations);
    EXPECT_EQ(fewer.image_orientations->size(), 1u);
    EXPECT_EQ(fewer.image_orientations->begin()->first, 1000);
    EXPECT_EQ(fewer.gravity_vectors->at(1000), (Vec3{1, 0, 0}));
}

TEST(MotionFileData, AccurateTimestampsRules) {
    // The value is pasted into the JSON text as it stands, so a case passes either a quoted string
    // or a bare boolean. The flag sits second of four members so that its removal shows in the
    // order of the rest.
    const auto with_flag = [](std::string_view value) {
        Tags t;
        t.json(GroupId::Default, TagId::Metadata,
               std::string(R"({"a":1,"has_accurate_timestamps":)") + std::string(value) + R"(,"b":2,"c":3})");
        return t;
    };
    const auto blackmagic = [](std::optional<std::string> model) {
        motion_meta::blackmagic::BrawReader r;
        r.model = std::move(model);
        return r;
    };
    struct Case {
        const char* name;
        motion_meta::SourceFormat format;
        std::optional<std::string> flag;
        bool want;
    };
    // For the log format the flag's text decides: "true" and "1" count as accurate, "yes" does
    // not. Sony stays accurate although its flag says false. The Blackmagic cases carry no flag
    // and differ by model name alone.
    const std::vector<Case> cases{
        {"text true on a log", motion_meta::tarvelon::TcsvReader{}, R"("true")", true},
        {"text 1 on a log", motion_meta::tarvelon::TcsvReader{}, R"("1")", true},
        {"other text on a log", motion_meta::tarvelon::TcsvReader{}, R"("yes")", false},
        {"false on Sony", motion_meta::sony::SonyRecord{}, "false", true},
        {"Micro Studio Camera 4K G2", blackmagic("Micro Studio Camera 4K G2"), std::nullopt, false},
        {"other Blackmagic", blackmagic("Pocket Cinema Camera 6K"), std::nullopt, true},
        {"GoPro without quaternions", motion_meta::gopro::GoProReader{}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        std::vector<SampleInfo> samples;
        if (c.flag) samples.push_back(sample_of(with_flag(*c.flag)));
        const GyroFileData d = parse(input_of(c.format, std::move(samples)));
        EXPECT_EQ(d.has_accurate_timestamps, c.want) << c.name;
        // The flag is taken out of the additional data even for Sony, where it does not decide the
        // result.
        if (c.flag) {
            // The last member took the removed one's place.
            EXPECT_EQ(support::json::write(d.additional_data), R"({"a":1,"c":3,"b":2})") << c.name;
        }
    }
}

TEST(MotionFileData, BlackboxLogsAndSampleIndex) {
    std::vector<SampleInfo> logs;
    for (std::uint64_t i = 0; i < 3; ++i) {
        Tags t;
        // Each log gets its own rate, 100 plus its index, so the resulting rate reveals whose
        // samples were read.
        t.put<TagKind::f64>(GroupId::Default, TagId::FrameRate, 100.0 + static_cast<double>(i));
        SampleInfo s = sample_of(t, 1000.0 * static_cast<double>(i) + 0.5, i);
        s.duration_ms = i == 2 ? 0.0 : 2000.0;  // the last has no duration
        logs.push_back(std::move(s));
    }
    // Parsing takes its input by value, so this constant is copied and can serve both calls.
    const MotionInput in = input_of(motion_meta::blackbox::BlackboxReader{}, logs);
    const GyroFileData one = parse(in, FileLoadOptions{1});
    // An entry reads index;start;duration. The third log has no duration and is left out, while
    // log 0 is listed although only log 1 was asked for.
    EXPECT_EQ(support::json::write(one.additional_data), R"({"usable_logs":["0;0.5;2000","1;1000.5;2000"]})");
    EXPECT_EQ(one.frame_rate, 101.0);
    // Without an index all three logs are read in turn and the rate of the last one stays.
    EXPECT_EQ(parse(in).frame_rate, 102.0);  // every log's samples
}

TEST(MotionFileData, Insta360FrameOffsets) {
    Tags t;
    // The third time, 0.03, lies before the second, 0.04, so that entry yields no offset and two
    // remain.
    t.put<TagKind::Vec_TimeScalar_f64>(GroupId::Exposure, TagId::Data, {{0.0, 0.002}, {0.04, 0.002}, {0.03, 0.1}});
    t.put<TagKind::Vec_TimeScalar_f64>(GroupId::Default, TagId::custom("TimeMap"), {{5.0, 4.0}});
    const auto in = input_of(motion_meta::insta360::Insta360Reader{}, {sample_of(t)});
    const GyroFileData d = parse(in);
    // (e 1000) (-0.5) - 0.9 - (elapsed - t) 1000 - d - reference; the third is not later.
    ASSERT_EQ(d.per_frame_time_offsets.size(), 2u);
    // Half of the 2 ms exposure gives -1.0. The further 1.0 matches the single TimeMap entry, 5.0
    // - 4.0; the second frame has no such entry and gets 0 there.
    EXPECT_DOUBLE_EQ(d.per_frame_time_offsets[0], -1.0 - 0.9 - 0.0 - 1.0 - 0.0);
    // At 25 fps the second frame starts at 0.04 s, exactly its exposure time, so the elapsed term
    // vanishes.
    EXPECT_DOUBLE_EQ(d.per_frame_time_offsets[1], -1.0 - 0.9 - (0.04 - 0.04) * 1000.0 - 0.0 - 0.0);
    EXPECT_TRUE(motion_file_data(in, {}, 1920, 1080, 0.0).per_frame_time_offsets.empty());  // no frame rate
}

// ---- Through the file: detection, cache ----------------------------------------------

namespace mt = motion_meta::test;
namespace rtmd = motion_meta::writers::rtmd;

// Builds a whole MP4 in memory: a video track, an unnamed metadata track recognisable by its rtmd
// sample entry, and XML in the user data that supplies the model name expected below.
std::vector<std::uint8_t> sony_clip() {
    mt::Mp4Writer w;
    mt::Mp4Track m = mt::metadata_track(0);
    m.name = "";
    m.sample_entry = "rtmd";
    const auto packet = rtmd::RtmdWriter().item(0xE43B, rtmd::imu_block({{1, 2, 3}})).bytes();
    m.samples = {mt::sample(rtmd::mp4_rtmd_sample(packet), 40), mt::sample(rtmd::mp4_rtmd_sample(packet), 40)};
    w.tracks = {mt::video_track(), m};
    w.udta = mt::bytes_of("<NonRealTimeMeta><Device manufacturer=\"Sony\" modelName=\"ILME-FX6\"/></NonRealTimeMeta>");
    return w.bytes();
}

TEST(ParseMotionFile, SonyClipAndTheCache) {
    filesystem::testing::TempDir dir;
    const auto bytes = sony_clip();
    // The length is passed explicitly because the clip is binary and may contain zero bytes.
    filesystem::testing::write_file(dir.file("clip.mp4"), std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                                            bytes.size()));
    const std::string url = dir.url("clip.mp4");
    auto first = parse_motion_file(url, {}, 1920, 1080, 25.0, nullptr, nullptr);
    // The message is evaluated only when the assertion fails, so error() is not asked of a
    // successful result.
    ASSERT_TRUE(first.has_value()) << message(first.error());
    EXPECT_EQ(first->detected_source, "Sony ILME-FX6");
    EXPECT_TRUE(first->has_accurate_timestamps);
    EXPECT_TRUE(first->camera_identifier);

    // Answered from the cache after the file is gone; other arguments read it again.
    std::filesystem::remove(dir.file("clip.mp4"));
    // This call passes a cancel flag and the first passed none, yet the cached result is still
    // found: the flag is no part of what the cache matches on.
    auto again = parse_motion_file(url, {}, 1920, 1080, 25.0, nullptr, motion_meta::make_cancel_flag());
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == *first);
    // Each pair changes one argument, the rate or the options. With the file gone, a filesystem
    // error proves that the cache was not used.
    for (auto [options, fps] : {std::pair{FileLoadOptions{}, 30.0}, std::pair{FileLoadOptions{0}, 25.0}}) {
        auto other = parse_motion_file(url, options, 1920, 1080, fps, nullptr, nullptr);
        ASSERT_FALSE(other.has_value());
        EXPECT_TRUE(other.error().get_if<CoreError::FilesystemError>());
    }
}

TEST(ParseMotionFile, ErrorsAndCancelledParses) {
    filesystem::testing::TempDir dir;
    filesystem::testing::write_file(dir.file("x.bin"), "not a motion file at all");
    auto unsupported = parse_motion_file(dir.url("x.bin"), {}, 1920, 1080, 25.0, nullptr, nullptr);
    ASSERT_FALSE(unsupported.has_value());
    // The file opens and reads well, so the failure is an IOError from detection, not the
    // FilesystemError of a missing file.
    const auto* io = unsupported.error().get_if<CoreError::IOError>();
    ASSERT_NE(io, nullptr);
    EXPECT_THAT(message(unsupported.error()), ::testing::HasSubstr("Unsupported file format"));

    // A parse cancelled by its end is returned but not kept.
    const auto bytes = sony_clip();
    filesystem::testing::write_file(dir.file("c.mp4"), std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                                         bytes.size()));
    auto cancel = motion_meta::make_cancel_flag();
    // The flag is already set when the parse starts, so it surely counts as cancelled by the end.
    cancel->store(true);
    EXPECT_TRUE(parse_motion_file(dir.url("c.mp4"), {}, 1920, 1080, 25.0, nullptr, cancel).has_value());
    std::filesystem::remove(dir.file("c.mp4"));
    // Had the cancelled result been stored, this call would succeed without the file.
    EXPECT_FALSE(parse_motion_file(dir.url("c.mp4"), {}, 1920, 1080, 25.0, nullptr, nullptr).has_value());
}

}  // namespace
}  // namespace tarvelon_core::gyro_source
