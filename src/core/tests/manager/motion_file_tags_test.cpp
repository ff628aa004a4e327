// The first and second passes over the tag maps of a motion file: the lens values and
// their per-sample entries, the field-of-view scores, the gyroscope's orientation text,
// the recording settings, the unsupported-lens marker and the merged metadata.

#include "src/core/manager/motion_file.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "src/core/tests/gyro_source/tag_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvelon_core::gyro_source {
namespace {

using motion_meta::GroupId;
using motion_meta::MotionInput;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using tarvelon_core::testing::sample_of;
using tarvelon_core::testing::Tags;
using Json = support::json::Value;

MotionInput input_of(motion_meta::SourceFormat format, std::vector<SampleInfo> samples) {
    MotionInput in;
    in.format = std::move(format);
    in.samples = std::move(samples);
    return in;
}

// A 1920 x 1080 clip at 25 fps.
GyroFileData parse(std::vector<SampleInfo> samples, motion_meta::SourceFormat format = motion_meta::dji::DjiRecord{}) {
    return motion_file_data(input_of(std::move(format), std::move(samples)), {}, 1920, 1080, 25.0);
}

// A text tag whose formatted value is the text itself, as the readers store them.
void text(Tags& t, const GroupId& g, const TagId& id, std::string v) {
    t.map[g].insert_or_assign(id, motion_meta::TagDescription{g, id, std::nullopt, "",
                                                              motion_meta::TagValue::ready<TagKind::String>(
                                                                  std::move(v), &motion_meta::format_string)});
}

const GroupId kLensDistortion = GroupId::custom("LensDistortion");

Tags sensor(motion_meta::U32x2 pitch, motion_meta::F32x2 area) {
    Tags t;
    t.put<TagKind::u32x2>(GroupId::Imager, TagId::PixelPitch, pitch);
    t.put<TagKind::f32x2>(GroupId::Imager, TagId::CaptureAreaSize, area);
    return t;
}

// The pixel focal length is the lens distortion's focal length over its sensor height,
// times the video height; read only until a focal length is seen.
TEST(MotionFileTags, PixelFocalLengthFromTheLensDistortion) {
    struct Case {
        const char* name;
        const char* json;
        float want;
    };
    const Case cases[] = {
        {"both", R"({"focal_length_nm": 4000000, "effective_sensor_height_nm": 8000000})", 540.0f},
        {"reals", R"({"focal_length_nm": 7.5, "effective_sensor_height_nm": 3.0})", 2700.0f},
        {"no sensor height counts 1", R"({"focal_length_nm": 3})", 3240.0f},
        {"text sensor height counts 1", R"({"focal_length_nm": 2, "effective_sensor_height_nm": "4"})", 2160.0f},
        {"no focal length counts 0", R"({"effective_sensor_height_nm": 2})", 0.0f},
        {"text focal length counts 0", R"({"focal_length_nm": "4", "effective_sensor_height_nm": 2})", 0.0f},
        {"not an object", "[4, 2]", 0.0f},
    };
    for (const Case& c : cases) {
        Tags t = sensor({2, 2}, {100, 50});
        t.json(kLensDistortion, TagId::Data, c.json);
        const GyroFileData d = parse({sample_of(t)});
        ASSERT_EQ(d.lens_params.size(), 1u) << c.name;
        EXPECT_EQ(d.lens_params.begin()->second.pixel_focal_length, std::optional<float>(c.want)) << c.name;
        EXPECT_FALSE(d.lens_params.begin()->second.focal_length) << c.name;
    }

    // Once a focal length is seen, later lens distortions change nothing.
    Tags first = sensor({2, 2}, {100, 50});
    first.json(kLensDistortion, TagId::Data, R"({"focal_length_nm": 1, "effective_sensor_height_nm": 2})");
    Tags focal;
    focal.put<TagKind::f32>(GroupId::Lens, TagId::FocalLength, 24.0f);
    Tags later;
    later.json(kLensDistortion, TagId::Data, R"({"focal_length_nm": 1, "effective_sensor_height_nm": 1})");
    const GyroFileData d = parse({sample_of(first, 0.0), sample_of(focal, 1.0), sample_of(later, 2.0)});
    ASSERT_EQ(d.lens_params.size(), 3u);
    EXPECT_EQ(d.lens_params.at(2000).pixel_focal_length, std::optional<float>(540.0f));
    EXPECT_EQ(d.lens_params.at(2000).focal_length, std::optional<float>(24.0f));
}

// A sample gets a lens entry at its time key once pixel pitch, capture area size and a
// focal length (or pixel focal length) have been seen in it or before it; every value
// is the last one seen, present exactly when seen.
TEST(MotionFileTags, LensParamsCarryTheRememberedValues) {
    Tags pitch_only;
    pitch_only.put<TagKind::u32x2>(GroupId::Imager, TagId::PixelPitch, {3, 4});
    pitch_only.put<TagKind::f32>(GroupId::Lens, TagId::FocalLength, 35.0f);
    Tags area;
    area.put<TagKind::f32x2>(GroupId::Imager, TagId::CaptureAreaSize, {100, 50});
    Tags more;
    more.put<TagKind::u32x2>(GroupId::Imager, TagId::SensorSizePixels, {200, 100});
    more.put<TagKind::f32x2>(GroupId::Imager, TagId::CaptureAreaOrigin, {5, 6});
    more.put<TagKind::f32>(GroupId::Lens, TagId::FocusDistance, 2.5f);
    more.put<TagKind::u32x2>(GroupId::Imager, TagId::PixelPitch, {7, 8});
    Tags nothing;
    nothing.put<TagKind::f64>(GroupId::Default, TagId::FrameRate, 25.0);
    // 10.0006 ms is the key 10001 (rounded), 19.9994 ms the key 19999.
    const GyroFileData d = parse({sample_of(pitch_only, 0.0), sample_of(area, 10.0006), sample_of(more, 19.9994),
                                  sample_of(nothing, 30.0)});

    LensParams at_area;
    at_area.focal_length = 35.0f;
    at_area.pixel_pitch = std::array<std::uint32_t, 2>{3, 4};
    at_area.capture_area_size = std::array<float, 2>{100, 50};
    LensParams full = at_area;
    full.pixel_pitch = std::array<std::uint32_t, 2>{7, 8};
    full.sensor_size_px = std::array<std::uint32_t, 2>{200, 100};
    full.capture_area_origin = std::array<float, 2>{5, 6};
    full.focus_distance = 2.5f;
    const std::map<std::int64_t, LensParams> want{{10001, at_area}, {19999, full}, {30000, full}};
    EXPECT_EQ(d.lens_params, want);
    EXPECT_EQ(d.lens_positions, (std::map<std::int64_t, double>{{0, 35.0}}));

    // Without a pixel pitch, a capture area size or any focal length: no entry.
    Tags no_pitch = area;
    no_pitch.put<TagKind::f32>(GroupId::Lens, TagId::FocalLength, 35.0f);
    Tags no_focal = sensor({1, 1}, {10, 10});
    no_focal.put<TagKind::f32>(GroupId::Lens, TagId::FocusDistance, 1.0f);
    for (const Tags& t : {no_pitch, pitch_only, no_focal}) EXPECT_TRUE(parse({sample_of(t)}).lens_params.empty());
}

// The field-of-view adaptation scores of all samples, in order, become the lens
// positions at the quaternion keys when there is one per quaternion and the file gave
// no focal lengths.
TEST(MotionFileTags, FovScoresBecomeLensPositions) {
    const GroupId scores = GroupId::custom("FovAdaptationScore");
    const auto quaternions = [] {
        Tags t;
        t.put<TagKind::Vec_TimeQuaternion_f64>(GroupId::Quaternion, TagId::Data,
                                               {{1.0, {1, 0, 0, 0}}, {2.5, {1, 0, 0, 0}}, {4.0, {1, 0, 0, 0}}});
        return t;
    };
    const auto with_scores = [&](Tags t, std::vector<float> v) {
        return t.put<TagKind::Vec_f32>(scores, TagId::Data, std::move(v));
    };
    struct Case {
        const char* name;
        std::vector<SampleInfo> samples;
        std::map<std::int64_t, double> want;
    };
    const std::vector<Case> cases{
        {"one list",
         {sample_of(with_scores(quaternions(), {0.5f, 0.1f, 2.0f}))},
         {{1000, 0.5}, {2500, static_cast<double>(0.1f)}, {4000, 2.0}}},
        {"appended over samples",
         {sample_of(with_scores(quaternions(), {0.5f})), sample_of(with_scores(Tags{}, {0.25f, 0.75f}), 1.0)},
         {{1000, 0.5}, {2500, 0.25}, {4000, 0.75}}},
        {"one score too many", {sample_of(with_scores(quaternions(), {1, 2, 3, 4}))}, {}},
        {"one score too few", {sample_of(with_scores(quaternions(), {1, 2}))}, {}},
        {"no quaternions", {sample_of(with_scores(Tags{}, {}))}, {}},
        {"focal lengths win",
         {sample_of(with_scores(quaternions(), {1, 2, 3}).put<TagKind::f32>(GroupId::Lens, TagId::FocalLength, 24.0f),
                    7.0)},
         {{7000, 24.0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.samples).lens_positions, c.want) << c.name;
}

// The gyroscope's orientation text is used when it is exactly three bytes, else "XYZ",
// and then normalised for the format (Sony swaps the first two letters and flips the
// case of the third).
TEST(MotionFileTags, GyroscopeOrientationText) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // nothing: the group without the tag
        std::optional<std::string> dji, sony;
    };
    const std::vector<Case> cases{
        {"three letters", "yXZ", "yXZ", "Xyz"},
        {"four letters", "XYZW", "XYZ", "YXz"},
        {"two letters", "XY", "XYZ", "YXz"},
        {"empty", "", "XYZ", "YXz"},
        {"three bytes, two letters", "\xc3\xa9Z", "\xc3\xa9Z", "\xc3\xa9Z"},
        {"no tag", std::nullopt, "XYZ", "YXz"},
    };
    for (const Case& c : cases) {
        Tags t;
        t.put<TagKind::i16>(GroupId::Gyroscope, TagId::Scale, std::int16_t{1});
        if (c.text) text(t, GroupId::Gyroscope, TagId::Orientation, *c.text);
        EXPECT_EQ(parse({sample_of(t)}).imu_orientation, c.dji) << c.name;
        EXPECT_EQ(parse({sample_of(t)}, motion_meta::sony::SonyRecord{}).imu_orientation, c.sony) << c.name;
    }
    // A tag of another kind counts as absent; no group, no orientation.
    Tags other;
    other.put<TagKind::u32>(GroupId::Gyroscope, TagId::Orientation, 7u);
    EXPECT_EQ(parse({sample_of(other)}).imu_orientation, std::optional<std::string>("XYZ"));
    EXPECT_FALSE(parse({sample_of(Tags{}.put<TagKind::f64>(GroupId::Default, TagId::FrameRate, 25.0))}).imu_orientation);
}

// "recording_settings": the formatted values of the first sample that has any, in the
// table's order; ISOValue3 before ISOValue, the T-stop before the f-stop.
TEST(MotionFileTags, RecordingSettings) {
    Tags none;
    none.put<TagKind::f64>(GroupId::Default, TagId::FrameRate, 25.0);
    Tags all;
    text(all, GroupId::Autofocus, TagId::AutoFocusMode, "AF-C");
    text(all, GroupId::Lens, TagId::IrisFStop, "F2.8");
    text(all, GroupId::Lens, TagId::IrisTStop, "T3.1");
    all.map[GroupId::Lens].insert_or_assign(
        TagId::FocalLength, motion_meta::TagDescription{GroupId::Lens, TagId::FocalLength, std::nullopt, "",
                                                        motion_meta::TagValue::ready<TagKind::f32>(
                                                            24.0f, &motion_meta::format_mm)});
    text(all, GroupId::Colors, TagId::WhiteBalance, "5600K");
    text(all, GroupId::Colors, TagId::AutoWBMode, "Auto");
    text(all, GroupId::Colors, TagId::CaptureGammaEquation, "S-Log3");
    text(all, GroupId::Colors, TagId::ColorPrimaries, "S-Gamut3.Cine");
    text(all, GroupId::Exposure, TagId::ISOValue, "800");
    text(all, GroupId::Exposure, TagId::custom("ISOValue3"), "12800");
    text(all, GroupId::Exposure, TagId::AutoExposureMode, "Manual");
    text(all, GroupId::Exposure, TagId::ShutterSpeed, "1/50");
    text(all, GroupId::Exposure, TagId::ShutterAngle, "180");
    Tags fallbacks;
    text(fallbacks, GroupId::Exposure, TagId::ISOValue, "800");
    text(fallbacks, GroupId::Lens, TagId::IrisFStop, "F2.8");

    const GyroFileData d = parse({sample_of(none), sample_of(all, 1.0), sample_of(fallbacks, 2.0)});
    EXPECT_EQ(support::json::write(d.additional_data["recording_settings"]),
              R"({"Shutter angle":"180","Shutter speed":"1/50","Exposure":"Manual","ISO":"12800",)"
              R"("Color primaries":"S-Gamut3.Cine","Gamma equation":"S-Log3","White balance mode":"Auto",)"
              R"("White balance":"5600K","Iris":"T3.1","Focal length":"24.00 mm","Focus mode":"AF-C"})");
    EXPECT_EQ(support::json::write(parse({sample_of(fallbacks)}).additional_data),
              R"({"recording_settings":{"ISO":"800","Iris":"F2.8"}})");
    EXPECT_FALSE(parse({sample_of(none)}).additional_data.contains("recording_settings"));
}

// "unsupported_lens" marks a LensOSS list of exactly one entry that is all -1.
TEST(MotionFileTags, UnsupportedLensMarker) {
    using V = motion_meta::TimeVector3<std::int32_t>;
    struct Case {
        const char* name;
        std::vector<V> oss;
        bool marked;
    };
    const std::vector<Case> cases{
        {"one entry of -1", {{-1, -1, -1, -1}}, true},
        {"time not -1", {{0, -1, -1, -1}}, false},
        {"z not -1", {{-1, -1, -1, 0}}, false},
        {"two entries of -1", {{-1, -1, -1, -1}, {-1, -1, -1, -1}}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        Tags t;
        t.put<TagKind::Vec_TimeVector3_i32>(GroupId::LensOSS, TagId::Data, c.oss);
        const Json& data = parse({sample_of(t)}).additional_data;
        EXPECT_EQ(data.contains("unsupported_lens"), c.marked) << c.name;
        if (c.marked) {
            EXPECT_EQ(data["unsupported_lens"], Json(true)) << c.name;
        }
    }
}

// The samples' metadata objects are merged in order: objects key by key, arrays
// appended to, an object appended to an array, anything else replaced; a value that is
// not an object is not merged.
TEST(MotionFileTags, MetadataObjectsAreMerged) {
    const auto meta = [](const char* json) { return Tags{}.json(GroupId::Default, TagId::Metadata, json); };
    const GyroFileData d = parse({
        sample_of(meta(R"({"a":1,"list":[1],"obj":{"x":1,"deep":{"p":1}},"arr":[1]})"), 0.0),
        sample_of(meta(R"([9])"), 1.0),
        sample_of(meta(R"({"list":[2,3],"obj":{"y":2,"deep":{"q":2}},"a":"s","arr":{"k":1},"new":null})"), 2.0),
        sample_of(meta(R"("text")"), 3.0),
        sample_of(meta(R"({"obj":{"x":[5]}})"), 4.0),
    });
    EXPECT_EQ(support::json::write(d.additional_data),
              R"({"a":"s","list":[1,2,3],"obj":{"x":[5],"deep":{"p":1,"q":2},"y":2},"arr":[1,{"k":1}],"new":null})");
}

}  // namespace
}  // namespace tarvelon_core::gyro_source
