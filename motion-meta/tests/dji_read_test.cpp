/*
 * Runs the DJI clip reader on MP4 bytes built in memory and checks detection, protobuf decoding,
 * attitude times and the lens profile JSON. For reads, samples are described as clip and frame
 * fields and encoded with dji_sample; read_clip wraps them in a file, parses it and returns the
 * filled record with the samples. The quats and lens helpers then look into a sample's tag map.
 * Some tests place data in one sample and check its effect on another, because the reader carries
 * state through the clip.
 */
#include "motion-meta/src/detect.h"
#include "motion-meta/src/dji/dji.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/tests/writers/mp4_writer.h"
#include "motion-meta/tests/writers/protobuf_writer.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using test::Bytes;
using test::DjiClipFields;
using test::DjiFrameFields;
using test::dji_sample;

struct Read {
    dji::DjiRecord record;
    support::Expected<std::vector<SampleInfo>, IoError> samples;
};

Read read_clip(const std::vector<Bytes>& samples, InputOptions options = {}) {
    const Bytes file = test::dji_clip(samples).bytes();
    filesystem::MemoryStream s(file);
    dji::DjiRecord record;
    // Parsing has to finish before the return line copies the record. A braced list is evaluated
    // left to right, so a parse call inside it would run after the copy.
    auto r = dji::parse(s, file.size(), [](double) {}, make_cancel_flag(), options, record);
    return {record, std::move(r)};
}

// A sample without a quaternion group gives null, while an empty vector means the tag was written
// with no entries. The pointer refers into the sample's tag map, so that sample must outlive it.
const std::vector<TimeQuaternion>* quats(const SampleInfo& s) {
    const TagMap* q = grouped_tag_map_get(*s.tag_map, GroupId::Quaternion);
    return q ? get_t<TagKind::Vec_TimeQuaternion_f64>(*q, TagId::Data) : nullptr;
}

const Json* lens(const SampleInfo& s) {
    const TagMap* l = grouped_tag_map_get(*s.tag_map, GroupId::Lens);
    return l ? get_t<TagKind::Json>(*l, TagId::Data) : nullptr;
}

// ts counts in microseconds: 5100000 after 5000000 is read as 100 ms later. Attitude entries are
// raw values, so {1, 0, 0, 0} comes back as four times 0.5.
DjiFrameFields frame(std::uint64_t ts, std::vector<std::array<float, 4>> attitude, float offset = 0.0f) {
    return DjiFrameFields{true, ts, true, std::move(attitude), offset};
}

TEST(DjiDetect, ByProbeMarkers) {
    struct Case {
        const char* name;
        std::string probe;
        std::optional<dji::DjiRecord> want;
    };
    const dji::DjiRecord log{std::nullopt, "CSV flight log"};
    // A clip needs djmd together with one of the two meta texts, in either order. Without such a
    // text the two log markers decide, even if djmd is present, and one of them alone is not
    // enough. A clip starts with an empty record, while a log already has its model text.
    const std::vector<Case> cases = {
        {"clip_cam_meta", "..djmd....CAM meta..", dji::DjiRecord{}},
        {"clip_dji_meta", "DJI meta djmd", dji::DjiRecord{}},
        {"djmd_alone", "djmd only", std::nullopt},
        {"djmd_with_log_markers", "djmd Clock:Tick,IMU_ATTI(0):gyroX", log},
        {"flight_log", "Clock:Tick|,IMU_ATTI(0):gyroX,IMU_ATTI(0):gyroY", log},
        {"one_log_marker", "Clock:Tick", std::nullopt},
        {"short", "djm", std::nullopt},
    };
    for (const Case& c : cases) {
        const Bytes probe(c.probe.begin(), c.probe.end());
        EXPECT_EQ(dji::detect(probe), c.want) << c.name;
    }
}

TEST(DjiDetectAndParse, GatedByExtension) {
    const Bytes file = test::dji_clip({dji_sample(std::nullopt, frame(0, {{1, 0, 0, 0}}))}).bytes();
    for (const char* path : {"/v/DJI_0001.MP4", "/v/clip", "/v/clip.mov"}) {
        filesystem::MemoryStream s(file);
        auto r = detect_and_parse(s, file.size(), path, {}, make_cancel_flag(), {});
        ASSERT_TRUE(r.has_value()) << path;
        EXPECT_EQ(r->kind(), FormatKind::DJI) << path;
        ASSERT_TRUE(r->samples) << path;
        EXPECT_EQ(r->samples->size(), 1u) << path;
    }
    filesystem::MemoryStream s(file);
    auto txt = detect_and_parse(s, file.size(), "/v/clip.txt", {}, make_cancel_flag(), {});
    EXPECT_TRUE(!txt || txt->kind() != FormatKind::DJI);
}

TEST(DjiRead, ReadoutTimeRescaledToTheVideoRate) {
    DjiClipFields clip;
    clip.readout_ns = 10000000;
    clip.sensor_fps = 50.0f;
    clip.video_fps = 25.0f;
    // 10000000 ns is 10 ms; divided by video rate over sensor rate, 25 / 50 = 0.5, it gives 20 ms.
    EXPECT_EQ(read_clip({dji_sample(clip, std::nullopt)}).record.frame_readout_time, 20.0);

    // Without rates, and with rates sent as 0, the start values hold.
    const double defaults = 10.0 / (59.94 / static_cast<double>(59.969295f));
    // The start values act as a video rate of 59.94 and a sensor rate of 59.969295, so 10 ms
    // becomes about 10.005 ms.
    DjiClipFields bare;
    bare.readout_ns = 10000000;
    EXPECT_EQ(read_clip({dji_sample(bare, std::nullopt)}).record.frame_readout_time, defaults);
    bare.sensor_fps = 0.0f;
    bare.video_fps = 0.0f;
    EXPECT_EQ(read_clip({dji_sample(bare, std::nullopt)}).record.frame_readout_time, defaults);
}

TEST(DjiRead, ModelLosesEveryDjiPrefix) {
    DjiClipFields clip;
    clip.product_name = "DJI Osmo DJI Action";
    Read r = read_clip({dji_sample(clip, std::nullopt)});
    EXPECT_EQ(r.record.model, "Osmo Action");
    EXPECT_FALSE(r.record.frame_readout_time);
    // A later clip record without a header clears it.
    r = read_clip({dji_sample(clip, std::nullopt), dji_sample(DjiClipFields{}, frame(0, {}))});
    EXPECT_FALSE(r.record.model);
}

TEST(DjiRead, AttitudeTimes) {
    DjiClipFields clip;
    // Equal rates make the scale factor 1. A frame at 100 fps then lasts 10 ms and its four
    // entries sit 10 / 4 = 2.5 ms apart. Times count from the first frame timestamp, so the second
    // sample starts at (5100000 - 5000000) / 1000 = 100 ms.
    clip.sensor_fps = 100.0f;
    clip.video_fps = 100.0f;
    const std::array<float, 4> q{1, 0, 0, 0};
    Read r = read_clip({dji_sample(clip, frame(5000000, {q, q, q, q})), dji_sample(std::nullopt, frame(5100000, {q}))});
    ASSERT_TRUE(r.samples.has_value());
    ASSERT_EQ(r.samples->size(), 2u);
    const auto* first = quats((*r.samples)[0]);
    ASSERT_NE(first, nullptr);
    std::vector<double> times;
    for (const auto& t : *first) times.push_back(t.t);
    EXPECT_EQ(times, (std::vector<double>{0.0, 2.5, 5.0, 7.5}));
    const auto* later = quats((*r.samples)[1]);
    ASSERT_NE(later, nullptr);
    ASSERT_EQ(later->size(), 1u);
    EXPECT_EQ((*later)[0].t, 100.0);
    // The metadata stays in the sample that carried it.
    EXPECT_NE(get_t<TagKind::Json>((*r.samples)[0].tag_map->at(GroupId::Default), TagId::Metadata), nullptr);
    EXPECT_EQ((*r.samples)[1].tag_map->count(GroupId::Default), 0u);
    EXPECT_EQ((*r.samples)[1].sample_index, 1u);
    EXPECT_EQ((*r.samples)[1].timestamp_ms, 33.0);
}

TEST(DjiRead, ConversionAndSignContinuity) {
    // 1, -1 (a raw sign jump: distance 2), -1, then back to 1.
    Read r = read_clip({dji_sample(std::nullopt, frame(0, {{1, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 0, 0, 0}})),
                        dji_sample(std::nullopt, frame(1000, {{1, 0, 0, 0}}))});
    ASSERT_TRUE(r.samples.has_value());
    // 1 converts to four halves and -1 to the same rotation with the opposite sign. The reader has
    // to undo both jumps, the second of which falls on the border between the two samples.
    const Quaternion<double> half{0.5, 0.5, 0.5, 0.5};
    for (const SampleInfo& s : *r.samples) {
        for (const TimeQuaternion& t : *quats(s)) EXPECT_EQ(t.v, half);
    }
    EXPECT_EQ(quats((*r.samples)[0])->size(), 3u);
}

TEST(DjiRead, SkippedEntriesKeepTheirPlace) {
    const float nan = std::nanf("");
    DjiClipFields clip;
    clip.sensor_fps = 100.0f;
    clip.video_fps = 100.0f;
    // The four entries own the slots 0, 2.5, 5 and 7.5 ms of a 10 ms frame. Time follows the index
    // in the raw list, not the number of entries kept so far.
    Read r = read_clip({dji_sample(clip, frame(0, {{nan, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}}))});
    ASSERT_TRUE(r.samples.has_value());
    const auto* q = quats((*r.samples)[0]);
    ASSERT_NE(q, nullptr);
    // The NaN entry and the one that converts to zero are dropped; times keep positions.
    ASSERT_EQ(q->size(), 2u);
    EXPECT_EQ((*q)[0].t, 5.0);
    EXPECT_EQ((*q)[1].t, 7.5);

    // A NaN offset makes no time: no entry, but the tag is there.
    r = read_clip({dji_sample(std::nullopt, frame(0, {{1, 0, 0, 0}}, nan))});
    ASSERT_TRUE(r.samples.has_value());
    ASSERT_NE(quats((*r.samples)[0]), nullptr);
    EXPECT_TRUE(quats((*r.samples)[0])->empty());
}

TEST(DjiRead, FrameWithoutHeaderGivesNoAttitude) {
    DjiFrameFields f = frame(0, {{1, 0, 0, 0}});
    f.header = false;
    DjiClipFields clip;
    clip.product_name = "Mini";
    Read r = read_clip({dji_sample(clip, f), dji_sample(std::nullopt, frame(200000, {{1, 0, 0, 0}}))});
    ASSERT_TRUE(r.samples.has_value());
    ASSERT_EQ(r.samples->size(), 2u);
    EXPECT_EQ(quats((*r.samples)[0]), nullptr);
    EXPECT_EQ((*r.samples)[0].tag_map->count(GroupId::Default), 1u);
    // The first frame timestamp stayed 0: the later sample sits at its absolute time.
    EXPECT_EQ((*quats((*r.samples)[1]))[0].t, 200.0 / (59.94 / static_cast<double>(59.969295f)));
}

TEST(DjiRead, UndecodableSampleIsLoggedAndSkipped) {
    support::LogCapture logs;
    // The innermost message holds a varint where field 1 is read as a 32-bit value. The bytes are
    // well-formed protobuf, so the failure comes from the field's type and not from a cut message.
    const Bytes bad = test::ProtobufWriter().message(1, test::ProtobufWriter().message(8, test::ProtobufWriter().uint(1, 3))).out;
    Read r = read_clip({bad, dji_sample(std::nullopt, frame(0, {{1, 0, 0, 0}}))});
    ASSERT_TRUE(r.samples.has_value());
    ASSERT_EQ(r.samples->size(), 1u);
    // The index counts samples in the file, so the skipped one still uses up 0.
    EXPECT_EQ((*r.samples)[0].sample_index, 1u);
    EXPECT_THAT(logs.texts("motion_meta::dji", support::LogLevel::Warn),
                testing::ElementsAre("Failed to parse protobuf: DecodeError { description: \"invalid wire type: Varint "
                                     "(expected ThirtyTwoBit)\", stack: [(\"DigitalFocalLength\", \"focal_length\"), "
                                     "(\"ClipMeta\", \"digital_focal_length\"), (\"ProductMeta\", \"clip_meta\")] }"));
}

TEST(DjiRead, TinySamplesGiveNothing) {
    Read r = read_clip({Bytes{0x1A, 0x00}, Bytes{1, 2, 3, 4}});
    ASSERT_TRUE(r.samples.has_value());
    EXPECT_TRUE(r.samples->empty());
    EXPECT_EQ(r.record, dji::DjiRecord{});
}

DjiClipFields lens_clip(std::size_t coefficients, bool focal) {
    DjiClipFields c;
    c.product_name = "DJI Mavic";
    c.coefficients = std::vector<float>(coefficients, 0.25f);
    if (focal) c.focal_length = 500.5f;
    return c;
}

TEST(DjiRead, LensProfileConditions) {
    const auto one = [](const DjiClipFields& c) { return dji_sample(c, frame(0, {{1, 0, 0, 0}})); };
    struct Case {
        const char* name;
        std::vector<Bytes> samples;
        bool want;
    };
    // Three coefficients are too few and four are enough, but a focal length is needed too. The
    // last two cases show that the profile is settled after the whole clip is read: a later clip
    // record without coefficients removes it, and a later one with them supplies it to the first
    // sample.
    const std::vector<Case> cases = {
        {"four_coefficients", {one(lens_clip(4, true))}, true},
        {"three_coefficients", {one(lens_clip(3, true))}, false},
        {"no_focal_length", {one(lens_clip(5, false))}, false},
        {"later_record_without_coefficients", {one(lens_clip(4, true)), one(DjiClipFields{})}, false},
        {"later_record_with_them", {one(DjiClipFields{}), one(lens_clip(4, true))}, true},
    };
    for (const Case& c : cases) {
        Read r = read_clip(c.samples);
        ASSERT_TRUE(r.samples.has_value()) << c.name;
        const Json* l = lens((*r.samples)[0]);
        EXPECT_EQ(l != nullptr, c.want) << c.name;
        if (l != nullptr) {
            EXPECT_EQ((*l)["camera_model"], "Mavic") << c.name;
        }
        for (std::size_t i = 1; i < r.samples->size(); ++i) EXPECT_EQ(lens((*r.samples)[i]), nullptr) << c.name;
    }
}

TEST(DjiRead, FirstSampleOnlyKeepsTheFirstThatDecodes) {
    InputOptions first;
    first.first_sample_only = true;
    // The first byte would be a key for field number 0, which protobuf does not allow, so this
    // sample cannot decode. It does not use up the one sample the option grants: the reader goes
    // on to the next and stops there.
    const Bytes bad = {0x00, 0x01, 0x02, 0x03, 0x04};
    Read r = read_clip({bad, dji_sample(lens_clip(4, true), frame(0, {})), dji_sample(std::nullopt, frame(1, {}))},
                       first);
    ASSERT_TRUE(r.samples.has_value());
    ASSERT_EQ(r.samples->size(), 1u);
    EXPECT_EQ((*r.samples)[0].sample_index, 1u);
    EXPECT_NE(lens((*r.samples)[0]), nullptr);
}

TEST(DjiRead, EveryCutOfAClipFailsOrGivesFewer) {
    const Bytes file = test::dji_clip({dji_sample(lens_clip(4, true), frame(0, {{1, 0, 0, 0}})),
                                       dji_sample(std::nullopt, frame(1000, {{1, 0, 0, 0}}))})
                           .bytes();
    // Each prefix is parsed with its own length as the stream size. An error and a partial result
    // are both accepted, but a cut must not produce more samples than the two written.
    for (std::size_t n = 0; n < file.size(); ++n) {
        filesystem::MemoryStream s(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
        dji::DjiRecord record;
        auto r = dji::parse(s, n, [](double) {}, make_cancel_flag(), {}, record);
        if (r) {
            EXPECT_LE(r->size(), 2u) << n;
        }
    }
}

// ---- Lens profile ----------------------------------------------------------------

TEST(DjiLensProfile, OutputHeights) {
    struct Case {
        std::uint16_t w, h;
        std::uint64_t want;
    };
    // A 4:3 picture gets the 16:9 height for its width: 4000 * 9 / 16 = 2250. Halves round up, so
    // a width of 1000 gives 562.5 and then 563. 4000x3007, at 1.330 against 1.333, still counts as
    // 4:3, while 3:2 and 16:9 pictures keep their height. A height of 0 stays 0.
    const std::vector<Case> cases = {{4000, 3000, 2250}, {3840, 2160, 2160}, {1440, 1080, 810}, {1000, 750, 563},
                                     {4000, 3007, 2250}, {4096, 3072, 2304}, {1024, 768, 576},  {5472, 3648, 3648},
                                     {640, 0, 0},        {0, 0, 0}};
    const float coeffs[] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (const Case& c : cases) {
        const Json p = dji::lens_profile_json({}, c.w, c.h, coeffs, 1000.0);
        EXPECT_EQ(p["output_dimension"]["h"], c.want) << c.w << "x" << c.h;
        EXPECT_EQ(p["calib_dimension"]["h"], c.h) << c.w << "x" << c.h;
    }
}

TEST(DjiLensProfile, CompactText) {
    // Infinity has no JSON form and becomes null in its own place, so the coefficients after it do
    // not shift. The finite values are exact in binary, which keeps their text short.
    const float coeffs[] = {0.5f, -0.25f, INFINITY, 0.125f, 1.0f};
    const Json p = dji::lens_profile_json({}, 640, 480, coeffs, 500.5);
    EXPECT_EQ(format_json(p),
              "{\"calibrated_by\":\"DJI\",\"camera_brand\":\"DJI\",\"camera_model\":\"\","
              "\"calib_dimension\":{\"w\":640,\"h\":480},\"orig_dimension\":{\"w\":640,\"h\":480},"
              "\"output_dimension\":{\"w\":640,\"h\":360},\"frame_readout_time\":null,\"official\":true,"
              "\"fisheye_params\":{\"camera_matrix\":[[500.5,0.0,320.0],[0.0,500.5,240.0],[0.0,0.0,1.0]],"
              "\"distortion_coeffs\":[0.5,-0.25,null,0.125,1.0]},"
              "\"sync_settings\":{\"initial_offset\":0,\"offset_inv\":false,\"search_size\":0.5,\"max_sync_points\":5,"
              "\"every_nth_frame\":1,\"time_per_syncpoint\":0.6,\"do_autosync\":false},\"calibrator_version\":\"---\"}");
    const Json named = dji::lens_profile_json({12.5, "Mini 4"}, 640, 480, coeffs, NAN);
    EXPECT_EQ(named["camera_model"], "Mini 4");
    EXPECT_EQ(named["frame_readout_time"], 12.5);
    EXPECT_TRUE(named["fisheye_params"]["camera_matrix"][0][0].is_null());
    EXPECT_TRUE(named["fisheye_params"]["camera_matrix"][1][1].is_null());
}

}  // namespace
