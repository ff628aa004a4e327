/*
 * Checks how Sony metadata becomes lens profiles, frame time offsets, focal-plane meshes and
 * stabilisation splines. Each test builds a tag map with small helpers, passes it to the parser
 * and compares the outcome with values worked out from simple geometry. Lens data is written into
 * a shared GyroFileData, where the profile of the first sample stays and later samples fill in
 * their own parameters. Meshes go through a cache that outlives a single parse, and stabilisation
 * takes two steps: samples are collected frame by frame, then turned into one record per frame.
 */
#include "src/core/gyro_source/sony.h"

#include "src/core/gyro_source/splines.h"
#include "src/core/tests/gyro_source/tag_builder.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace tarvelon_core::gyro_source::sony {
namespace {

using ::testing::ElementsAre;
using tarvelon_core::testing::sample_of;
using tarvelon_core::testing::Tags;
using motion_meta::GroupId;
using motion_meta::TagId;
using motion_meta::TagKind;
using motion_meta::F32x2;
using motion_meta::U32x2;

motion_meta::MotionInput sony_input(std::optional<std::string> model) {
    motion_meta::MotionInput in;
    in.format = motion_meta::sony::SonyRecord{std::nullopt, std::move(model), std::nullopt};
    return in;
}

const GroupId kLensDistortion = GroupId::custom("LensDistortion");

// ---- Lens profile -------------------------------------------------------------------

// An equidistant lens, R = F theta, F = 24 mm, tabled over 12 mm of sensor height.
std::string equidistant_table(double coeff_scale) {
    std::string coeffs;
    for (int i = 1; i <= 10; ++i) {
        // Entry i is the angle that reaches i tenths of the sensor height: i = 5 gives 6 mm / 24
        // mm = 0.25 rad, or about 14.32 degrees. The table holds degrees times coeff_scale, and
        // std::to_string keeps six decimals, so a larger scale carries the angle more finely.
        const double theta = (i / 10.0 * 0.012) / 0.024;
        if (i > 1) coeffs += ",";
        coeffs += std::to_string(theta * 180.0 / std::numbers::pi * coeff_scale);
    }
    return R"({"focal_length_nm":24000000,"effective_sensor_height_nm":12000000,"coeff_scale":)" +
           std::to_string(coeff_scale) + R"(,"coeffs":[)" + coeffs + "]}";
}

Tags lens_tags(float focal_mm, std::string table) {
    Tags t;
    t.json(kLensDistortion, TagId::Data, table);
    t.put<TagKind::Bool>(kLensDistortion, TagId::Enabled, true);
    // These tags measure the captured area in two ways: 3000 x 2000 pixels of 4000 nm make 12 x 8
    // mm, while the same share of a 6000 x 4000 pixel sensor of 36 x 24 mm makes 18 x 12 mm. The
    // calibrated profile is checked against the first, the uncalibrated one against the second.
    t.put<TagKind::u32x2>(GroupId::Imager, TagId::PixelPitch, U32x2{4000, 4000});
    t.put<TagKind::f32x2>(GroupId::Imager, TagId::CaptureAreaSize, F32x2{3000, 2000});
    t.put<TagKind::u32x2>(GroupId::Imager, TagId::SensorSizePixels, U32x2{6000, 4000});
    t.put<TagKind::f32>(GroupId::Lens, TagId::FocalLength, focal_mm);
    t.put<TagKind::String>(GroupId::Lens, TagId::DisplayName, "FE 24mm");
    t.put<TagKind::f32>(GroupId::Default, TagId::SensorWidth, 36.0f);
    t.put<TagKind::f32>(GroupId::Default, TagId::SensorHeight, 24.0f);
    return t;
}

TEST(SonyLensProfile, EquidistantTableGivesTheCalibratedProfile) {
    const auto input = sony_input("ILME-FX3");
    GyroFileData data;
    data.frame_readout_time = 12.5;
    // Lens parameters are keyed in microseconds, so the sample at 40 ms belongs to this entry.
    data.lens_params[40000] = LensParams{};
    const auto sample = sample_of(lens_tags(24.0f, equidistant_table(1000)), 40.0);
    process_sony_lens_distortion(data, input, *sample.tag_map, 1920, 1080, sample);

    const LensParams& p = data.lens_params.at(40000);
    ASSERT_EQ(p.distortion_coefficients.size(), 8u);
    EXPECT_NEAR(p.distortion_coefficients[0], 0.024, 1e-9);  // a1 = F in metres
    for (int k = 1; k < 6; ++k) EXPECT_NEAR(p.distortion_coefficients[static_cast<std::size_t>(k)], 0.0, 1e-5) << k;
    // The widest angle is the width's: theta_w = 6 mm / 24 mm.
    const double f = 0.5 * 1920 / std::tan(0.25);
    ASSERT_TRUE(p.pixel_focal_length);
    EXPECT_NEAR(*p.pixel_focal_length, f, 1e-2);
    // f is about 3760 pixels, so 12 mm of height over 1080 lines gives 0.012 x 3760 / 1080 m,
    // about 41.8 mm. The last two coefficients relate the frame to the captured 12 x 8 mm and come
    // to roughly 42.6 and 35.9.
    EXPECT_NEAR(*p.focal_length, 0.012 * f / 1080 * 1000, 1e-3);
    EXPECT_NEAR(p.distortion_coefficients[6], 1920 / (0.012 * f), 1e-6);
    EXPECT_NEAR(p.distortion_coefficients[7], 1080 / (0.008 * f), 1e-6);

    ASSERT_TRUE(data.lens_profile);
    const double fitted = (*data.lens_profile)["fisheye_params"]["camera_matrix"][0][0].get<double>();
    EXPECT_NEAR(fitted, f, 1e-2);
    // The fitted number goes through the same JSON writer, since its last digits depend on the
    // fit. Comparing the profile as text also pins the key order and the form of numbers, such as
    // 960 beside 0.0. The j delimiter is needed where the text holds a closing bracket followed by
    // a quote, which would end a plain raw string.
    const std::string fj = support::json::write(support::json::Value(fitted));
    EXPECT_EQ(support::json::write(*data.lens_profile),
              R"({"calibrated_by":"Sony","camera_brand":"Sony","camera_model":"ILME-FX3",)"
              R"j("lens_model":"FE 24mm (24.00 mm)","calib_dimension":{"w":1920,"h":1080},)j"
              R"("orig_dimension":{"w":1920,"h":1080},"output_dimension":{"w":1920,"h":1080},)"
              R"("frame_readout_time":12.5,"official":true,"asymmetrical":false,"note":"Distortion comp.: On",)"
              R"("fisheye_params":{"camera_matrix":[[)" + fj + R"(,0.0,960],[0.0,)" + fj +
                  R"(,540],[0.0,0.0,1.0]],"distortion_coeffs":[]},"distortion_model":"sony",)"
                  R"("sync_settings":{"initial_offset":0,"initial_offset_inv":false,"search_size":0.3,)"
                  R"("max_sync_points":5,"every_nth_frame":1,"time_per_syncpoint":0.5,"do_autosync":false},)"
                  R"("calibrator_version":"---"})");

    // A second sample updates its own entry but keeps the profile.
    const auto before = *data.lens_profile;
    data.lens_params[80000] = LensParams{};
    const auto second = sample_of(lens_tags(24.0f, equidistant_table(0.5)), 80.0);  // scale below 1 divides by 1
    // A changed readout time would show in the profile if it were built again for the second
    // sample.
    data.frame_readout_time = 99.0;
    process_sony_lens_distortion(data, input, *second.tag_map, 1920, 1080, second);
    EXPECT_EQ(*data.lens_profile, before);
    EXPECT_EQ(data.lens_params.at(80000).distortion_coefficients.size(), 8u);
}

// The lens tag says 24 mm but the table claims 50, so the table is rejected with an error and the
// profile is built from the focal length and sensor tags. Such a profile has no coefficients and
// no distortion model, and is not marked official.
TEST(SonyLensProfile, FocalLengthMismatchFallsBackToNotCalibrated) {
    struct Case {
        const char* name;
        std::uint64_t width;
        std::optional<std::uint32_t> rotation;
        const char* output;
        const char* cx;
    };
    // As an unsigned value -90 wraps to 4294967206 and must still swap the output width and
    // height, as 270 does. The centre is a whole-number half, so 1921 gives 960 and not 960.5.
    for (const Case& c : {Case{"plain", 1920, std::nullopt, R"({"w":1920,"h":1080})", "960"},
                          Case{"rotated -90, odd width", 1921, static_cast<std::uint32_t>(-90),
                               R"({"w":1080,"h":1921})", "960"},
                          Case{"rotated 270", 1920, 270u, R"({"w":1080,"h":1920})", "960"}}) {
        support::LogCapture logs;
        GyroFileData data;
        data.lens_params[0] = LensParams{};
        auto sample = sample_of(lens_tags(24.0f, R"({"focal_length_nm":50000000,"effective_sensor_height_nm":1,)"
                                                 R"("coeff_scale":1,"coeffs":[1,2]})"));
        sample.video_rotation = c.rotation;
        process_sony_lens_distortion(data, sony_input(std::nullopt), *sample.tag_map, c.width, 1080, sample);
        EXPECT_THAT(logs.texts(kSonyTarget, support::LogLevel::Error), ElementsAre("Bad focal length: 24 -> 50"))
            << c.name;
        // Captured 18 x 12 mm of the 36 x 24 mm sensor: fx = W 24 / 18, fy = 1080 24 / 12.
        const double fx = static_cast<double>(c.width) * (24.0 / 18.0);
        EXPECT_EQ(data.lens_params.at(0).focal_length, 24.0f);
        EXPECT_EQ(data.lens_params.at(0).pixel_focal_length, static_cast<float>(fx));
        EXPECT_TRUE(data.lens_params.at(0).distortion_coefficients.empty());
        const std::string w = std::to_string(c.width);
        // For a width of 1920 fx is 2560, and fy is 2160 throughout. The quotient 24 / 18 is taken
        // first when fx is computed, because another order could round the last digit differently
        // and fail this text comparison. The readout time was not set and is written as null.
        EXPECT_EQ(support::json::write(*data.lens_profile),
                  R"({"calibrated_by":"Not calibrated","camera_brand":"Sony","camera_model":"",)"
                  R"j("lens_model":"FE 24mm (24.00 mm)","calib_dimension":{"w":)j" + w + R"(,"h":1080},)"
                  R"("orig_dimension":{"w":)" + w + R"(,"h":1080},"output_dimension":)" + c.output +
                      R"(,"frame_readout_time":null,"official":false,"asymmetrical":false,)"
                      R"("note":"Distortion comp.: On","fisheye_params":{"camera_matrix":[[)" +
                      support::json::write(support::json::Value(fx)) + R"(,0.0,)" + c.cx +
                      R"(],[0.0,2160.0,540],[0.0,0.0,1.0]],"distortion_coeffs":[]},"sync_settings":{},)"
                      R"("calibrator_version":"---"})")
            << c.name;
    }
}

TEST(SonyLensProfile, IncompleteInputsChangeNothing) {
    struct Case {
        const char* name;
        Tags tags;
    };
    // Each variant starts from a complete set and then lacks a tag or a group, or has one field of
    // the wrong type. The lens entry must still equal a default one afterwards, so no parameters
    // may be stored before the input is known to be usable.
    Tags no_pitch = lens_tags(24.0f, equidistant_table(1000));
    no_pitch.map[GroupId::Imager].erase(TagId::PixelPitch);
    Tags no_table = lens_tags(24.0f, equidistant_table(1000));
    no_table.map.erase(kLensDistortion);
    for (const Case& c : {Case{"no pitch", no_pitch}, Case{"no table", no_table},
                          Case{"coeffs not an array", lens_tags(24.0f, R"({"focal_length_nm":24000000,)"
                                                                       R"("effective_sensor_height_nm":1,)"
                                                                       R"("coeff_scale":1,"coeffs":3})")},
                          Case{"focal length a text", lens_tags(24.0f, R"({"focal_length_nm":"24",)"
                                                                       R"("effective_sensor_height_nm":1,)"
                                                                       R"("coeff_scale":1,"coeffs":[]})")}}) {
        GyroFileData data;
        data.lens_params[0] = LensParams{};
        const auto sample = sample_of(c.tags);
        process_sony_lens_distortion(data, sony_input(std::nullopt), *sample.tag_map, 1920, 1080, sample);
        EXPECT_FALSE(data.lens_profile) << c.name;
        EXPECT_EQ(data.lens_params.at(0), LensParams{}) << c.name;
    }
}

// Three numbers cannot fix six unknown coefficients, and the text and null among them must not
// break the fit. The test therefore asks for finite coefficients and not for particular values.
TEST(SonyLensProfile, ThreeAnglesAndNonNumbersStillFitSixCoefficients) {
    GyroFileData data;
    data.lens_params[0] = LensParams{};
    const auto sample = sample_of(lens_tags(24.0f, R"({"focal_length_nm":24000000,"effective_sensor_height_nm":12000000,)"
                                                   R"("coeff_scale":1,"coeffs":[1.4,"x",2.8,null,4.2]})"));
    process_sony_lens_distortion(data, sony_input(std::nullopt), *sample.tag_map, 1920, 1080, sample);
    const auto& k = data.lens_params.at(0).distortion_coefficients;
    ASSERT_EQ(k.size(), 8u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(std::isfinite(k[i])) << i;
    // A linear lens inverts exactly: 6 mm at 24 mm is a quarter radian.
    EXPECT_NEAR(sony_angle_for_radius({0.024, 0, 0, 0, 0, 0}, 0.006), 0.25, 1e-12);
}

// ---- Time offsets -------------------------------------------------------------------

TEST(SonyFrameTimeOffset, SumAndModelTerm) {
    const auto tags = [](std::int32_t freq) {
        Tags t;
        t.put<TagKind::f64>(GroupId::Imager, TagId::FirstFrameTimestamp, 10.0);
        t.put<TagKind::f64>(GroupId::Imager, TagId::ExposureTime, 4.0);
        t.put<TagKind::f64>(GroupId::Gyroscope, TagId::TimeOffset, 0.5);
        t.put<TagKind::i32>(GroupId::Gyroscope, TagId::Frequency, freq);
        return t;
    };
    struct Case {
        const char* name;
        std::optional<std::string> model;
        std::int32_t freq;
        std::optional<double> want;
    };
    // 2000 x (m + (10 - 2 + 4) + 0.5 - 0.5) / 1000
    for (const Case& c : {Case{"plain", "ILCE-7SM3", 1000, 24.0}, Case{"RX0 II", "DSC-RX0M2", 1000, 27.0},
                          Case{"model in lower case", "dsc-rx0m2", 1000, 24.0},
                          Case{"zero frequency", std::nullopt, 0, std::nullopt},
                          Case{"negative frequency", std::nullopt, -5, std::nullopt}}) {
        // Half the exposure time of 4 is taken off and half of the 8 passed here is added: 10 - 2
        // + 4 = 12. The term m is 1.5 for DSC-RX0M2 and 0 for the others, so that model gets 2000
        // x 13.5 / 1000 = 27. The name is matched with its case, so lower case gets no extra term.
        const auto got = sony_frame_time_offset(8.0, sony_input(c.model), tags(c.freq).map, 2000.0);
        if (!c.want) {
            EXPECT_FALSE(got) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->first, 1000.0);
        EXPECT_DOUBLE_EQ(got->second, *c.want) << c.name;
    }
    Tags missing = tags(1000);
    // One missing tag is enough to give no offset; it is not taken as zero.
    missing.map[GroupId::Gyroscope].erase(TagId::TimeOffset);
    EXPECT_FALSE(sony_frame_time_offset(8.0, sony_input(std::nullopt), missing.map, 2000.0));
}

// ---- Focal-plane mesh ---------------------------------------------------------------

Tags crop_tags() {
    Tags t;
    t.put<TagKind::f32x2>(GroupId::Imager, TagId::CaptureAreaOrigin, F32x2{10, 20});
    t.put<TagKind::f32x2>(GroupId::Imager, TagId::CaptureAreaSize, F32x2{800, 800});
    return t;
}

// In the parsed buffer each pair appears as 1.0 and 0.5, that is, divided by 32768. The scale of
// 0.5 is passed on as a value of its own and is not multiplied in.
std::string focal_plane_json(int pairs) {
    std::string unk4;
    for (int i = 0; i < pairs; ++i) unk4 += (i ? "," : "") + std::string("[32768,16384]");
    return R"({"unk1":3,"unk2":4,"scale":0.5,"unk4":[)" + unk4 + "]}";
}

// A 9 x 9 mesh over 800 x 800 whose points are the grid moved by (dx, dy).
std::string mesh_json(double dx, double dy, int divisions = 9) {
    // Points are written row by row with x running fastest, 100 apart, which spans 0 to 800 for
    // nine divisions. raw_mesh holds a non-zero point because a raw mesh of zeros counts as
    // unusable input.
    std::string points;
    for (int j = 0; j < divisions; ++j) {
        for (int i = 0; i < divisions; ++i) {
            points += (points.empty() ? "[" : ",[") + std::to_string(i * 100.0 + dx) + "," +
                      std::to_string(j * 100.0 + dy) + "]";
        }
    }
    const std::string d = std::to_string(divisions);
    return R"({"raw_mesh":[[0,0],[1,0]],"mesh":[)" + points + R"(],"size":[800,800],"divisions":[)" + d + "," + d +
           "]}";
}

TEST(SonyFocalPlane, FocalPlaneTableWithoutMesh) {
    Tags t = crop_tags();
    t.json(GroupId::custom("FocalPlaneDistortion"), TagId::Data, focal_plane_json(8));
    MeshCache cache;
    const auto got = parse_focal_plane_distortion(t.map, cache);
    ASSERT_TRUE(got);
    // The header takes nine values: the index where the focal-plane part begins, four zeros as
    // there is no mesh, then the crop origin and size. The number of pairs, unk1, unk2, the scale
    // and eight pairs follow, so 9 + 4 + 16 = 29.
    ASSERT_EQ(got->first.size(), 29u);
    ASSERT_EQ(got->second.size(), 29u);
    const std::vector<double> head{9, 0, 0, 0, 0, 10, 20, 800, 800, 8, 3, 4, 0.5, 1.0, 0.5};
    EXPECT_EQ(std::vector<double>(got->first.begin(), got->first.begin() + 15), head);
    for (std::size_t i = 0; i < 29; ++i) EXPECT_EQ(got->second[i], static_cast<float>(got->first[i])) << i;
}

TEST(SonyFocalPlane, UnusableInputs) {
    support::LogCapture logs;
    struct Case {
        const char* name;
        std::optional<std::string> mesh;
        std::optional<std::string> focal_plane;
        std::optional<std::size_t> size;  // of each buffer when a pair comes back
    };
    // A table of one pair is dropped with the logged error, yet buffers of ten values come back:
    // the header and one more. The 8 x 8 and 10 x 10 grids are dropped too; where a table stands
    // beside the grid, its 29 values are still returned, laid out as if there were no mesh.
    for (const Case& c : {Case{"all-zero raw mesh", R"({"raw_mesh":[[0,0],[0,0]]})", std::nullopt, std::nullopt},
                          Case{"raw mesh point not an array", R"({"raw_mesh":[3]})", focal_plane_json(8), std::nullopt},
                          Case{"unk1 a real", std::nullopt, R"({"unk1":3.5,"unk2":4,"scale":1,"unk4":[[1,2]]})",
                               std::nullopt},
                          Case{"one pair", std::nullopt, focal_plane_json(1), 10},
                          Case{"empty table", std::nullopt, focal_plane_json(0), std::nullopt},
                          Case{"8 x 8 grid", mesh_json(0, 0, 8), std::nullopt, std::nullopt},
                          Case{"10 x 10 grid with a table", mesh_json(0, 0, 10), focal_plane_json(8), 29}}) {
        Tags t = crop_tags();
        if (c.mesh) t.json(GroupId::custom("MeshCorrection"), TagId::Data, *c.mesh);
        if (c.focal_plane) t.json(GroupId::custom("FocalPlaneDistortion"), TagId::Data, *c.focal_plane);
        MeshCache cache;
        // The flag holds the grid warning to one per cache. Each case here has its own cache, so
        // setting it for the second bad grid leaves just the warning from the 8 x 8 case.
        cache.warned_grid = std::string(c.name) == "10 x 10 grid with a table";  // one warning per parse
        const auto got = parse_focal_plane_distortion(t.map, cache);
        ASSERT_EQ(got.has_value(), c.size.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->first.size(), *c.size) << c.name;
            EXPECT_EQ(got->first[0], 9.0) << c.name;
        }
    }
    EXPECT_THAT(logs.texts(kSonyTarget, support::LogLevel::Error),
                ElementsAre("Invalid FocalPlaneDistortion data: [1.0, 3.0, 4.0, 0.5, 1.0, 0.5]"));
    EXPECT_EQ(logs.texts(kSonyTarget, support::LogLevel::Warn).size(), 1u);
}

TEST(SonyFocalPlane, MeshIsInvertedAndCached) {
    // A shift of (5, -3) sends node (100, 200) to (105, 197), so the inverse must hold (95, 203)
    // there. The zero shift checks that an undistorted mesh comes back unchanged.
    for (auto [dx, dy] : {std::pair{0.0, 0.0}, std::pair{5.0, -3.0}}) {
        Tags t = crop_tags();
        t.json(GroupId::custom("MeshCorrection"), TagId::Data, mesh_json(dx, dy));
        MeshCache cache;
        const auto got = parse_focal_plane_distortion(t.map, cache);
        ASSERT_TRUE(got);
        const std::vector<double>& m = got->first;
        // The first value names kMeshLayoutEnd as the index where the focal-plane part begins.
        // With no table there, a single value follows the mesh.
        ASSERT_EQ(m.size(), kMeshLayoutEnd + 1);
        EXPECT_EQ(m[0], static_cast<double>(kMeshLayoutEnd));
        ASSERT_EQ(got->second.size(), m.size());
        for (std::size_t node = 0; node < 81; ++node) {
            const double x = static_cast<double>(node % 9) * 100.0;
            const double y = static_cast<double>(node / 9) * 100.0;
            // The recorded mesh goes through its points...
            const auto at = interpolate_mesh(m, x, y, 800, 800);
            ASSERT_TRUE(at);
            EXPECT_NEAR((*at)[0], x + dx, 1e-9);
            EXPECT_NEAR((*at)[1], y + dy, 1e-9);
            // ...and the inverted one holds, per node, the point mapped onto it.
            EXPECT_NEAR(got->second[9 + 2 * node], x - dx, 1e-3) << node;
            EXPECT_NEAR(got->second[10 + 2 * node], y - dy, 1e-3) << node;
        }
        // Parsing the same tags again must give equal buffers and add no second entry to the
        // cache.
        const auto again = parse_focal_plane_distortion(t.map, cache);
        EXPECT_EQ(again, got);
        EXPECT_EQ(cache.pairs.size(), 1u);
    }
}

// ---- In-camera stabilisation --------------------------------------------------------

using TV = motion_meta::TimeVector3<std::int32_t>;

Tags frame_tags(double start_ms, std::vector<TV> ibis, std::optional<std::vector<TV>> ibis2, std::vector<TV> ois) {
    Tags t;
    t.put<TagKind::f64>(GroupId::Imager, TagId::FirstFrameTimestamp, start_ms);
    t.put<TagKind::f64>(GroupId::Imager, TagId::ExposureTime, 0.0);
    t.put<TagKind::u32x2>(GroupId::Imager, TagId::SensorSizePixels, U32x2{1000, 2000});
    t.put<TagKind::u32x2>(GroupId::Imager, TagId::PixelPitch, U32x2{3, 4});
    t.put<TagKind::f32x2>(GroupId::Imager, TagId::CaptureAreaOrigin, F32x2{1, 2});
    t.put<TagKind::f32x2>(GroupId::Imager, TagId::CaptureAreaSize, F32x2{800, 600});
    t.put<TagKind::i32>(GroupId::Gyroscope, TagId::Frequency, 1000);
    // An empty vector leaves its tag out, while Data2 is controlled separately, so a sample with
    // IBIS Data but no Data2 can be made.
    if (!ibis.empty()) t.put<TagKind::Vec_TimeVector3_i32>(GroupId::IBIS, TagId::Data, ibis);
    if (ibis2) t.put<TagKind::Vec_TimeVector3_i32>(GroupId::IBIS, TagId::Data2, *ibis2);
    if (!ois.empty()) t.put<TagKind::Vec_TimeVector3_i32>(GroupId::LensOSS, TagId::Data, ois);
    return t;
}

std::vector<SplinePoint> points(std::initializer_list<std::pair<double, Vec3>> ps) {
    std::vector<SplinePoint> out;
    for (const auto& [t, v] : ps) out.push_back({t, v});
    return out;
}

// Readout 10 ms over 2000 lines: 0.2 lines per microsecond.
TEST(SonyCameraStab, ReadoutWindowsAndCounters) {
    struct Case {
        const char* name;
        double start_ms;
        std::vector<TV> ibis;
        double offset;
        std::vector<SplinePoint> ibis_points;
    };
    const std::vector<Case> cases{
        {"plain", 1.0, {{0, 1, 10, 0}, {5000, 2, 20, 0}, {10000, 3, 30, 0}, {15000, 4, 40, 0}}, 200,
         points({{0, {1, 10, 100}}, {1000, {2, 20, 101}}, {2000, {3, 30, 102}}, {3000, {4, 40, 103}}})},
        // 39000 then 1000: the counter wrapped after 40,000 (25 fps), a step of 2000.
        {"wrap period", 39.5, {{39000, 1, 0, 0}, {1000, 2, 0, 0}, {3000, 3, 0, 0}}, 100,
         points({{0, {1, 0, 100}}, {400, {2, 0, 101}}, {800, {3, 0, 102}}})},
        // Across the 32-bit limit the difference wraps by unsigned arithmetic: 1001.
        {"32-bit wrap", 2147483.5, {{2147483147, 1, 0, 0}, {-2147483148, 2, 0, 0}}, 70,
         points({{0, {1, 0, 100}}, {200.2, {2, 0, 101}}})},
    };
    for (const Case& c : cases) {
        std::vector<TV> z;
        // Data supplies the first two components of a spline point and Data2 the third, so z
        // starts at 100 to be told apart.
        for (std::size_t i = 0; i < c.ibis.size(); ++i) z.push_back({0, 0, 0, static_cast<std::int32_t>(100 + i)});
        SonyStabCollector col;
        collect_sony_stab_sample(col, frame_tags(c.start_ms, c.ibis, z, {}).map, 25.0);
        const auto got = build_sony_camera_stab_data(10.0, col);
        ASSERT_TRUE(got) << c.name;
        ASSERT_EQ(got->size(), 1u);
        const CameraStabData& d = (*got)[0];
        EXPECT_EQ(d.offset, c.offset) << c.name;
        ASSERT_EQ(d.ibis_spline.points.size(), c.ibis_points.size()) << c.name;
        for (std::size_t i = 0; i < c.ibis_points.size(); ++i) {
            EXPECT_NEAR(d.ibis_spline.points[i].t, c.ibis_points[i].t, 1e-9) << c.name << " " << i;
            EXPECT_EQ(d.ibis_spline.points[i].value, c.ibis_points[i].value) << c.name << " " << i;
        }
        EXPECT_TRUE(d.ois_spline.points.empty());
        EXPECT_EQ(d.sensor_size, (U32x2{1000, 2000}));
        EXPECT_EQ(d.pixel_pitch, (U32x2{3, 4}));
        EXPECT_EQ(d.crop_area, (std::array<float, 4>{1, 2, 800, 600}));
    }
}

// Counters that never advance, with the frames starting before them: as the walk is
// written each frame's window would run from the start of the list to its own entries,
// frames times entries in memory. A frame reaching far past its share gets no record.
TEST(SonyCameraStab, StuckCountersAreBounded) {
    constexpr std::size_t kFrames = 200, kPerFrame = 20;
    SonyStabCollector col;
    const std::vector<TV> stuck(kPerFrame, TV{0, 1, 2, 0}), z(kPerFrame, TV{0, 0, 0, 3});
    // A start of -0.5 ms lies before the counter value 0 that all entries repeat.
    for (std::size_t f = 0; f < kFrames; ++f) collect_sony_stab_sample(col, frame_tags(-0.5, stuck, z, {}).map, 25.0);
    ASSERT_EQ(col.frames.size(), kFrames);
    const auto got = build_sony_camera_stab_data(10.0, col);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), kFrames);
    // Frame f's window is 0 .. 20 f + 2 (the first frame's hi is 0); the reach is
    // 4 x (4000 / 200 + 1) + 64 = 148.
    for (std::size_t f = 0; f < kFrames; ++f) {
        // Frame 7 reaches 142 and gets 143 points; frame 8 would reach 162, past 148, and gets
        // none. Its empty record stays in the list, so records and frames keep the same index.
        // Without the limit the 200 frames together would hold nearly 400,000 points.
        const std::size_t want = f == 0 ? 1 : 20 * f + 2 <= 148 ? 20 * f + 3 : 0;
        EXPECT_EQ((*got)[f].ibis_spline.points.size(), want) << f;
    }
    EXPECT_EQ((*got)[0].ibis_spline.points.front().value, (Vec3{1, 2, 3}));
}

TEST(SonyCameraStab, MissingPartsAndOisOnly) {
    // IBIS Data without Data2: the sample is not recorded.
    SonyStabCollector col;
    collect_sony_stab_sample(col, frame_tags(1.0, {{0, 1, 1, 0}}, std::nullopt, {}).map, 25.0);
    EXPECT_TRUE(col.frames.empty());
    // With no recorded frame there is no result at all. A recorded frame that holds nothing is
    // different: it yields one default record, even without a readout time.
    EXPECT_FALSE(build_sony_camera_stab_data(10.0, col));

    // OIS alone times the list; a frame with nothing gets an empty record of its own.
    collect_sony_stab_sample(col, frame_tags(1.0, {}, std::nullopt, {{0, 5, 6, 7}, {5000, 8, 9, 7}}).map, 25.0);
    SonyStabCollector empty_frame;
    collect_sony_stab_sample(empty_frame, frame_tags(1.0, {}, std::nullopt, {}).map, 25.0);
    const auto got = build_sony_camera_stab_data(10.0, col);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_TRUE((*got)[0].ibis_spline.points.empty());
    // The third lens component, 7 in the input, becomes 0, and the second point lies at 5000 x 0.2
    // = 1000 lines.
    const auto expected = points({{0, {5, 6, 0}}, {1000, {8, 9, 0}}});
    EXPECT_EQ((*got)[0].ois_spline.points, expected);
    const auto none = build_sony_camera_stab_data(std::nullopt, empty_frame);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::vector<CameraStabData>(1));
}

}  // namespace
}  // namespace tarvelon_core::gyro_source::sony
