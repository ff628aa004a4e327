/*
 * Tests how insta360::camera_info turns a file's metadata into IMU orientations, a lens profile
 * and rotated samples, and how align_timestamps shifts sample times. Most tests build a
 * GroupedTagMap with file_map, run one call on it with an Insta360Reader, then look at the same
 * map through orientation, lens and samples. The length of the offset_v3 list steers much of the
 * outcome: 20 numbers select the calibrated orientation, 21 also allow a lens profile and a
 * rotation. Reader fields that a result depends on have to be set before the call.
 */
#include "motion-meta/src/insta360/insta360.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "support/json.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using insta360::Insta360Reader;
using Json = support::json::Value;
using Samples = std::vector<TimeVector3<double>>;

const InputOptions kOptions{};

// A calibration list of n numbers: focal lengths, principal points and coefficients at
// their places, the mounting angles given.
Json calibration(std::size_t n, double ax = 0, double ay = 0, double az = 0) {
    // Counting from 0, entry 1 is 0.01, entries 2 and 3 are the focal lengths, 4 and 5 the
    // principal point, 6 to 8 the angles in degrees, and 12 to 16 the coefficients 0.1 to 0.5.
    std::vector<double> o = {0,   0.01, 1000, 1100, 2000, 1500, ax, ay, az,   0, 0,
                             0,   0.1,  0.2,  0.3,  0.4,  0.5,  4000, 3000, 0, 0};
    // The list has 21 entries before this: n = 20 drops the last, n = 25 adds four sevens.
    o.resize(n, 7.0);
    Json a = Json::array();
    for (double v : o) a.push_back(v);
    return a;
}

// x and y fill both the dimension and the crop source, so the crop scale is x / dw by y / dh, 2 by
// 2 with the defaults. A model of nullopt leaves camera_type out instead of writing null.
Json metadata(std::optional<std::string> model, Json offset_v3, std::uint32_t x = 4000, std::uint32_t y = 3000,
              std::uint32_t dw = 2000, std::uint32_t dh = 1500) {
    Json m = Json::object();
    if (model) m["camera_type"] = *model;
    m["dimension"] = Json{{"x", x}, {"y", y}};
    m["window_crop_info"] = Json{{"src_width", x}, {"src_height", y}, {"dst_width", dw}, {"dst_height", dh}};
    m["offset_v3"] = std::move(offset_v3);
    return m;
}

void put_samples(GroupedTagMap& map, GroupId g, Samples s) {
    // Uses kOptions and not the options of the test, so a filter under test does not apply to the
    // input. A second call for a group must replace its samples; tests that put their own vector
    // after file_map depend on it.
    insert_tag(map,
               TagDescription{g, TagId::Data, std::nullopt, "data",
                              TagValue::ready<TagKind::Vec_TimeVector3_f64>(std::move(s),
                                                                            &format_debug_value<Samples>)},
               kOptions);
}

GroupedTagMap file_map(const Json& meta, bool accelerometer = true) {
    GroupedTagMap map;
    insert_tag(map,
               TagDescription{GroupId::Default, TagId::Metadata, std::nullopt, "Extra metadata",
                              TagValue::ready<TagKind::Json>(meta, &format_json)},
               kOptions);
    // A unit vector along Y makes a quarter turn about X easy to see: y goes from 1 to 0 and z
    // from 0 to 1.
    put_samples(map, GroupId::Gyroscope, {{12.5, 0.0, 1.0, 0.0}});
    if (accelerometer) put_samples(map, GroupId::Accelerometer, {{12.5, 0.25, -0.5, 1.0}});
    return map;
}

const std::string* orientation(const GroupedTagMap& map, GroupId g) {
    const TagMap* tags = grouped_tag_map_get(map, g);
    return tags ? get_t<TagKind::String>(*tags, TagId::Orientation) : nullptr;
}

const Json* lens(const GroupedTagMap& map) {
    const TagMap* tags = grouped_tag_map_get(map, GroupId::Lens);
    return tags ? get_t<TagKind::Json>(*tags, TagId::Data) : nullptr;
}

// Both lookups are dereferenced unchecked, so the group and its sample tag have to be in the map.
const Samples& samples(const GroupedTagMap& map, GroupId g) {
    return *get_t<TagKind::Vec_TimeVector3_f64>(*grouped_tag_map_get(map, g), TagId::Data);
}

struct ModelCase {
    const char* name;
    std::optional<std::string> model;
    const char* with;
    const char* without;
};

class InstaCameraModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(InstaCameraModel, ChoosesTheOrientation) {
    for (bool calibrated : {true, false}) {
        // Twenty numbers are enough for the calibrated orientation but one short of a lens
        // profile, so no rotation takes part here. The other pass has text in place of the list.
        Json meta = metadata(GetParam().model, calibrated ? calibration(20) : Json("1_2"));
        GroupedTagMap map = file_map(meta);
        Insta360Reader reader;
        insta360::camera_info(reader, map, kOptions);
        EXPECT_EQ(reader.model, GetParam().model);
        const char* want = calibrated ? GetParam().with : GetParam().without;
        ASSERT_NE(orientation(map, GroupId::Gyroscope), nullptr);
        EXPECT_EQ(*orientation(map, GroupId::Gyroscope), want) << calibrated;
        EXPECT_EQ(*orientation(map, GroupId::Accelerometer), want) << calibrated;
        EXPECT_EQ(tag_map_get(*grouped_tag_map_get(map, GroupId::Gyroscope), TagId::Orientation)->description,
                  "IMU orientation");
    }
}

// Similar names must stay apart: with calibration, GO 3S gives yXZ but GO 3 gives XYZ, and Go in
// mixed case gives xyZ without calibration where GO 2 gives yXZ. OneR and an absent model end in
// the same pair, Xyz and yXZ.
INSTANTIATE_TEST_SUITE_P(Insta360, InstaCameraModel,
                         ::testing::Values(ModelCase{"go_ultra", "Insta360 GO Ultra", "YxZ", "yXZ"},
                                           ModelCase{"go_3s", "Insta360 GO 3S", "yXZ", "yXZ"},
                                           ModelCase{"go_3", "Insta360 GO 3", "XYZ", "yXZ"},
                                           ModelCase{"go_2", "Insta360 GO 2", "XYZ", "yXZ"},
                                           ModelCase{"go_lower_case", "Insta360 Go", "Xyz", "xyZ"},
                                           ModelCase{"one_rs", "Insta360 OneRS", "Xyz", "yxz"},
                                           ModelCase{"one_x2", "Insta360 ONE X2", "Xyz", "xZy"},
                                           ModelCase{"other", "Insta360 OneR", "Xyz", "yXZ"},
                                           ModelCase{"none", std::nullopt, "Xyz", "yXZ"}),
                         [](const auto& i) { return std::string(i.param.name); });

// The orientation must be written although the options deny its tag, and must replace the ZZZ
// already there. The map has no Accelerometer group, and the call must not create one.
TEST(InstaCamera, OrientationIgnoresFiltersAndMissingGroups) {
    InputOptions deny;
    deny.denied_tags.insert(TagFilter::tag_in_any_group(TagId::Orientation));
    GroupedTagMap map = file_map(metadata("Insta360 GO 3", Json("x")), false);
    insert_tag(map,
               TagDescription{GroupId::Gyroscope, TagId::Orientation, std::nullopt, "old",
                              TagValue::ready<TagKind::String>("ZZZ", &format_string)},
               kOptions);
    Insta360Reader reader;
    insta360::camera_info(reader, map, deny);
    EXPECT_EQ(*orientation(map, GroupId::Gyroscope), "yXZ");
    EXPECT_EQ(grouped_tag_map_get(map, GroupId::Accelerometer), nullptr);

    GroupedTagMap empty;
    insta360::camera_info(reader, empty, kOptions);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(reader.model, "Insta360 GO 3");  // no Default group: left as it was
}

TEST(InstaCamera, LogsTheCalibrationFlag) {
    support::LogCapture logs;
    Insta360Reader reader;
    GroupedTagMap with = file_map(metadata("X", calibration(25)));
    insta360::camera_info(reader, with, kOptions);
    GroupedTagMap without = file_map(metadata("X", calibration(19)));
    insta360::camera_info(reader, without, kOptions);
    // ElementsAre wants exactly these two texts in this order, so the flag is logged once per
    // call. 25 numbers count as a calibration, 19 do not.
    EXPECT_THAT(logs.texts(insta360::kTarget, support::LogLevel::Debug),
                ::testing::ElementsAre("Has offset_v3: true", "Has offset_v3: false"));
}

struct AlignCase {
    const char* name;
    std::optional<double> first_frame;
    // When false, gyro_ts must be ignored: the first_frame row sets it to 2000 and still expects
    // 7.5.
    bool has_gyro_ts;
    double gyro_ts;
    bool raw;
    double imu_t, exposure_t;
};

class InstaCameraAlign : public ::testing::TestWithParam<AlignCase> {};

// The first frame time comes off in seconds, raw data is also divided by 1000, and the gyro
// timestamp comes off the IMU times but not the exposure. For raw_gyro_timestamp: 12.5 - 5 = 7.5,
// then 7.5 / 1000 = 0.0075, which is the exposure time, and 0.0075 - 2 for the IMU.
TEST_P(InstaCameraAlign, MovesTimesToTheVideoStart) {
    const AlignCase& c = GetParam();
    Insta360Reader reader;
    reader.first_frame_timestamp = c.first_frame;
    reader.is_has_gyro_timestamp = c.has_gyro_ts;
    reader.gyro_timestamp = c.gyro_ts;
    reader.is_raw_gyro = c.raw;
    GroupedTagMap map;
    put_samples(map, GroupId::Gyroscope, {{12.5, 1, 2, 3}});
    put_samples(map, GroupId::Accelerometer, {{12.5, 4, 5, 6}});
    // Exposure still raw: aligning parses it.
    const std::vector<std::uint8_t> exposure = {0xD4, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    insert_tag(map,
               TagDescription{GroupId::Exposure, TagId::Data, std::nullopt, "Shutter speed",
                              TagValue::lazy<TagKind::Vec_TimeScalar_f64>(
                                  RawBytes::copy(exposure), &format_debug_value<std::vector<TimeScalar<double>>>,
                                  [](support::ByteCursor& cur) -> support::Expected<std::vector<TimeScalar<double>>, ParseError> {
                                      // The cursor moves with each read, so the time has to be
                                      // taken before the value. The sixteen bytes supplied cover
                                      // both reads of eight.
                                      const double t = static_cast<double>(*cur.u64_le()) / 1000.0;
                                      return std::vector<TimeScalar<double>>{{t, *cur.f64_le()}};
                                  })},
               kOptions);
    insta360::align_timestamps(reader, map);
    EXPECT_DOUBLE_EQ(samples(map, GroupId::Gyroscope)[0].t, c.imu_t);
    EXPECT_DOUBLE_EQ(samples(map, GroupId::Accelerometer)[0].t, c.imu_t);
    EXPECT_EQ(samples(map, GroupId::Gyroscope)[0].x, 1.0);
    const auto* e = get_t<TagKind::Vec_TimeScalar_f64>(*grouped_tag_map_get(map, GroupId::Exposure), TagId::Data);
    ASSERT_TRUE(e && e->size() == 1);
    EXPECT_DOUBLE_EQ((*e)[0].t, c.exposure_t);
    EXPECT_EQ((*e)[0].v, 1.0);
}

// The exposure sample sits at 12.5 s (12500 ms) as well.
INSTANTIATE_TEST_SUITE_P(Insta360, InstaCameraAlign,
                         ::testing::Values(AlignCase{"first_frame", 5000.0, false, 2000.0, false, 7.5, 7.5},
                                           AlignCase{"raw", 5000.0, false, 0.0, true, 0.0075, 0.0075},
                                           AlignCase{"gyro_timestamp", 5000.0, true, 2000.0, false, 5.5, 7.5},
                                           AlignCase{"raw_gyro_timestamp", 5000.0, true, 2000.0, true, 0.0075 - 2.0,
                                                     0.0075},
                                           AlignCase{"nothing", std::nullopt, false, 0.0, false, 12.5, 12.5}),
                         [](const auto& i) { return std::string(i.param.name); });

// Pins the whole profile as one compact string, so key order and number form count as well. The
// focal lengths scale with the crop: 1000 * 4000 / 2000 = 2000 and 1100 * 3000 / 1500 = 2200. The
// coefficients are list entries 12 to 16 followed by entry 1, and the model appears without its
// brand prefix.
TEST(InstaLens, GoldenProfile) {
    Insta360Reader reader;
    // Ends up as frame_readout_time in the profile.
    reader.rolling_shutter_time = 12.5;
    GroupedTagMap map = file_map(metadata("Insta360 GO 3", calibration(21)));
    insta360::camera_info(reader, map, kOptions);
    const Json* p = lens(map);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(support::json::write(*p),
              R"({"calibrated_by":"Insta360","camera_brand":"Insta360","camera_model":"GO 3",)"
              R"("calib_dimension":{"w":4000,"h":3000},"orig_dimension":{"w":4000,"h":3000},)"
              R"("output_dimension":{"w":4000,"h":2250},"frame_readout_time":12.5,"official":true,)"
              R"("asymmetrical":true,"fisheye_params":{"camera_matrix":[[2000.0,0.0,2000.0],[0.0,2200.0,1500.0],)"
              R"([0.0,0.0,1.0]],"distortion_coeffs":[0.1,0.2,0.3,0.4,0.5,0.01]},"distortion_model":"insta360",)"
              R"("sync_settings":{"initial_offset":0,"initial_offset_inv":false,"search_size":0.3,)"
              R"("max_sync_points":5,"every_nth_frame":1,"time_per_syncpoint":0.5,"do_autosync":false},)"
              R"("calibrator_version":"---"})");
    const TagDescription* d = tag_map_get(*grouped_tag_map_get(map, GroupId::Lens), TagId::Data);
    EXPECT_EQ(d->description, "Lens profile");
    EXPECT_EQ(d->value.to_string(), support::json::write(*p));
    EXPECT_EQ(orientation(map, GroupId::Gyroscope) ? *orientation(map, GroupId::Gyroscope) : "", "XYZ");
}

struct HeightCase {
    std::uint32_t x, y, h;
};

class InstaLensHeight : public ::testing::TestWithParam<HeightCase> {};

TEST_P(InstaLensHeight, SquareAndFourThreeFramesShowSixteenNine) {
    GroupedTagMap map;
    insta360::build_lens_profile(Insta360Reader{}, map, GetParam().x, GetParam().y, 1, 1, calibration(21).get<std::vector<double>>(),
                                 kOptions);
    const Json* p = lens(map);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((*p)["output_dimension"]["h"], GetParam().h);
    EXPECT_EQ((*p)["calib_dimension"]["h"], GetParam().y);
    EXPECT_EQ((*p)["orig_dimension"]["h"], GetParam().y);
}

// Square and 4:3 frames give a height of x * 9 / 16: 1440 by 1080 becomes 810, and 1920 by 1920
// becomes 1080. 1920 by 1080 is 16:9 already and stays. A zero height stays zero, with or without
// a width.
INSTANTIATE_TEST_SUITE_P(Insta360, InstaLensHeight,
                         ::testing::Values(HeightCase{1920, 1920, 1080}, HeightCase{1440, 1080, 810},
                                           HeightCase{1920, 1080, 1080}, HeightCase{4000, 3000, 2250},
                                           HeightCase{1920, 0, 0}, HeightCase{0, 0, 0}));

// A crop width of 0 makes the first focal length 1000 * 4000 / 0, which is infinite and has no
// JSON number, so it becomes null; the second stays 2200. The default reader has neither model nor
// shutter time: one turns into empty text, the other into null.
TEST(InstaLens, NonFiniteNumbersAndAbsentFieldsAreNull) {
    GroupedTagMap map;
    insta360::build_lens_profile(Insta360Reader{}, map, 4000, 3000, 0, 1500, calibration(21).get<std::vector<double>>(),
                                 kOptions);
    const Json* p = lens(map);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE((*p)["fisheye_params"]["camera_matrix"][0][0].is_null());
    EXPECT_EQ((*p)["fisheye_params"]["camera_matrix"][1][1], 2200.0);
    EXPECT_EQ((*p)["camera_model"], "");
    EXPECT_TRUE((*p)["frame_readout_time"].is_null());
}

// A turn of 90 degrees about X maps (x, y, z) to (x, -z, y): (0, 1, 0) becomes (0, 0, 1), and
// (0.25, -0.5, 1) becomes (0.25, -1, -0.5).
TEST(InstaLens, MountingAnglesTurnTheSamples) {
    GroupedTagMap map = file_map(metadata("Insta360 X3", calibration(21, 90.0)));
    Insta360Reader reader;
    insta360::camera_info(reader, map, kOptions);
    const auto& g = samples(map, GroupId::Gyroscope)[0];
    // The cosine of 90 degrees does not come out as exactly zero in floating point, hence the
    // tolerance. The time takes no part in the turn and is compared exactly.
    EXPECT_NEAR(g.x, 0.0, 1e-15);
    EXPECT_NEAR(g.y, 0.0, 1e-15);
    EXPECT_NEAR(g.z, 1.0, 1e-15);
    EXPECT_EQ(g.t, 12.5);
    const auto& a = samples(map, GroupId::Accelerometer)[0];
    EXPECT_NEAR(a.y, -1.0, 1e-15);
    EXPECT_NEAR(a.z, -0.5, 1e-15);

    // About Z: x turns into y.
    GroupedTagMap z = file_map(metadata("Insta360 X3", calibration(21, 0, 0, 90.0)), false);
    put_samples(z, GroupId::Gyroscope, {{0, 1.0, 0.0, 0.0}});
    insta360::camera_info(reader, z, kOptions);
    EXPECT_NEAR(samples(z, GroupId::Gyroscope)[0].y, 1.0, 1e-15);
    EXPECT_NEAR(samples(z, GroupId::Gyroscope)[0].x, 0.0, 1e-15);
}

TEST(InstaLens, ZeroAnglesLeaveTheSamplesBitForBit) {
    GroupedTagMap map = file_map(metadata("Insta360 X3", calibration(21)));
    put_samples(map, GroupId::Gyroscope, {{0, 0.1, -0.30000000000000004, 1e-300}});
    Insta360Reader reader;
    insta360::camera_info(reader, map, kOptions);
    const auto& g = samples(map, GroupId::Gyroscope)[0];
    // Comparing bit patterns is stricter than ==, which takes 0.0 and -0.0 as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(g.x), std::bit_cast<std::uint64_t>(0.1));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(g.y), std::bit_cast<std::uint64_t>(-0.30000000000000004));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(g.z), std::bit_cast<std::uint64_t>(1e-300));
}

struct NoLensCase {
    const char* name;
    Json meta;
};

class InstaLensSkipped : public ::testing::TestWithParam<NoLensCase> {};

// Apart from offset_text, the rows ask for a 90 degree turn, which would take y from 1 to about 0;
// y == 1 thus shows that no turn was made. The orientation is still written, as it needs no
// profile.
TEST_P(InstaLensSkipped, NoProfileAndNoTurn) {
    GroupedTagMap map = file_map(GetParam().meta);
    Insta360Reader reader;
    insta360::camera_info(reader, map, kOptions);
    EXPECT_EQ(lens(map), nullptr);
    EXPECT_EQ(samples(map, GroupId::Gyroscope)[0].y, 1.0);
    EXPECT_NE(orientation(map, GroupId::Gyroscope), nullptr);
}

Json with(Json meta, const char* key, Json v) {
    meta[key] = std::move(v);
    return meta;
}

// The list has 22 entries, so i = 5 hits one of the 21 that are needed and i = 21 the spare one at
// the end.
Json with_text_at(std::size_t i) {
    Json c = calibration(22, 90.0);
    c[i] = "x";
    return metadata("X", c);
}

// One defect is enough to drop the profile: a number too few, text in the list or in its place, a
// null dimension, a fractional size or a missing crop field.
INSTANTIATE_TEST_SUITE_P(
    Insta360, InstaLensSkipped,
    ::testing::Values(
        NoLensCase{"twenty_numbers", metadata("X", calibration(20, 90.0))},
        NoLensCase{"text_among_first_21", with_text_at(5)},
        NoLensCase{"offset_text", metadata("X", Json("1_2_x"))},
        NoLensCase{"dimension_null", with(metadata("X", calibration(21, 90.0)), "dimension", nullptr)},
        NoLensCase{"fractional_x", with(metadata("X", calibration(21, 90.0)), "dimension", Json{{"x", 1.5}, {"y", 2}})},
        NoLensCase{"missing_src_height",
                   with(metadata("X", calibration(21, 90.0)), "window_crop_info",
                        Json{{"src_width", 1}, {"dst_width", 1}, {"dst_height", 1}})}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(InstaLens, TextAfterTheTwentyFirstStillBuilds) {
    GroupedTagMap map = file_map(with_text_at(21));
    Insta360Reader reader;
    insta360::camera_info(reader, map, kOptions);
    EXPECT_NE(lens(map), nullptr);
}

// The filter keeps the profile out of the map, yet the angles must still be applied to the
// samples.
TEST(InstaLens, DeniedProfileStillTurnsTheSamples) {
    InputOptions deny;
    deny.denied_tags.insert(TagFilter::whole_group(GroupId::Lens));
    GroupedTagMap map = file_map(metadata("X", calibration(21, 90.0)));
    Insta360Reader reader;
    insta360::camera_info(reader, map, deny);
    EXPECT_EQ(lens(map), nullptr);
    EXPECT_NEAR(samples(map, GroupId::Gyroscope)[0].z, 1.0, 1e-15);
}

}  // namespace
