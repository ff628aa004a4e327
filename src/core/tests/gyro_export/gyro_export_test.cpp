/*
 * Checks the export of a camera path as CSV, JSON, a compositing script or a USD layer, starting
 * from managers filled by hand. A file name picks the form and a JSON request picks the columns;
 * clip and shaking build the input and exported runs the whole way to the finished text. Some
 * tests compare that text exactly, others parse it and compare it with values worked out directly
 * from the motion track. Motion samples and lens entries are keyed in microseconds, while row
 * times are in milliseconds and the script's times in seconds. Two checks depend on the
 * surroundings and skip themselves: the script's syntax check needs node, and the USD layers are
 * written only when a folder is named.
 */
#include "src/core/gyro_export/gyro_export.h"

#include "src/core/lens/lens_profile_interpolation.h"
#include "src/core/stabilization/frame_limits.h"
#include "support/json.h"
#include "support/log.h"
#include "support/number_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

namespace tarvelon_core::gyro_export {
namespace {

namespace json = support::json;
using ::testing::ElementsAre;

// Multiplying degrees by this gives radians.
constexpr double kDeg = std::numbers::pi / 180.0;
// The three groups have to be present even when nothing is asked for; a request without one is
// rejected.
constexpr const char* kNoFlags = R"({"original":{},"stabilized":{},"zooming":{}})";
// The sample switch must stay the first key, because the JSON row test cuts it off by position.
constexpr const char* kAllFlags =
    R"({"export_all_samples":true,"original":{"accelerometer":true,"euler_angles":true,"gyroscope":true,)"
    R"("quaternion":true,"focus_distances":true},"stabilized":{"euler_angles":true,"quaternion":true},)"
    R"("zooming":{"focal_length":true,"fovs":true,"minimal_fovs":true}})";

// A manager with `frames` frames at `fps`, a 1920 x 1080 video and no motion.
std::unique_ptr<StabManager> clip(std::uint64_t frames, double fps) {
    // Fills only what the export needs. The lens, the track's samples and the lists stay at their
    // defaults, which is why such a clip exports an unturned camera.
    auto m = std::make_unique<StabManager>();
    auto& s = m->settings->value;
    s.num_frames = frames;
    s.fps = fps;
    s.duration_ms = static_cast<double>(frames) * 1000.0 / fps;
    s.video_size = {1920, 1080};
    s.output_size = {1920, 1080};
    // The track keeps its own duration, which has to agree with the settings; 3 frames at 30 fps
    // give 100 ms in both.
    m->gyro->track.duration_ms = s.duration_ms;
    return m;
}

// A camera shaking about X and Y, samples every 10 ms, and a correction turning about Z.
std::unique_ptr<StabManager> shaking(std::uint64_t frames) {
    auto m = clip(frames, 30.0);
    auto& track = m->gyro->track;
    // Goes one step past the end, so that a lookup near the last frame still has samples on both
    // sides: 3 frames last 100 ms and get samples up to 110 ms.
    for (std::int64_t ms = 0; ms <= static_cast<std::int64_t>(track.duration_ms) + 10; ms += 10) {
        const double t = static_cast<double>(ms) / 1000.0;
        // The map is keyed in microseconds, hence the factor 1000.
        track.quaternions[ms * 1000] =
            Eigen::Quaterniond(Eigen::AngleAxisd(0.2 * std::sin(19.0 * t), Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(0.1 * std::cos(13.0 * t), Eigen::Vector3d::UnitX()));
        // The added 0.01 keeps the correction from being the identity at time 0, where the sine is
        // zero; a missing correction would otherwise go unnoticed in the first frame.
        track.smoothed_quaternions[ms * 1000] =
            Eigen::Quaterniond(Eigen::AngleAxisd(0.05 * std::sin(7.0 * t) + 0.01, Eigen::Vector3d::UnitZ()));
    }
    return m;
}

// Gives write access to the data read from the motion file, inside the given manager.
gyro_source::GyroFileData& file_of(StabManager& m) { return m.gyro->track.file_data->data; }

std::string exported(const StabManager& m, const char* request, const char* name) {
    auto r = export_camera_data(m, request, name);
    EXPECT_TRUE(r.has_value());
    // A failed export is recorded above and then yields an empty text, so the caller's comparison
    // fails as well instead of reading a missing value.
    return r ? *r : std::string();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops the line ends, and a final newline does not add an empty last line.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Splits at each comma and keeps empty fields, so "a,,b" gives three. Quotes have no special
// meaning; the export's rows are plain names and numbers.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = line.find(',', start);
        // Without a further comma the length computed here is far larger than the rest of the
        // line, and substr cuts it down to what is left.
        out.push_back(line.substr(start, comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// ---------------------------------------------------------------- form and request

struct FormCase {
    const char* name;
    const char* file_name;
    CameraExportFormat want;
};

class FormFromFileName : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormFromFileName, ByLastExtension) {
    EXPECT_EQ(format_from_file_name(GetParam().file_name), GetParam().want);
}

// Matching is case-sensitive and whatever is not recognised falls back to CSV. So "a.CSV" comes
// out right only through the fallback, while "a.JSX" is not a script. A name without a dot is
// taken as an extension in full, which makes "json" JSON.
INSTANTIATE_TEST_SUITE_P(
    CameraExport, FormFromFileName,
    ::testing::Values(FormCase{"jsx", "camera.jsx", CameraExportFormat::Jsx},
                      FormCase{"json", "a.json", CameraExportFormat::Json},
                      FormCase{"usd", "a.usd", CameraExportFormat::Usd},
                      FormCase{"csv", "a.csv", CameraExportFormat::Csv},
                      FormCase{"upper_csv", "a.CSV", CameraExportFormat::Csv},
                      FormCase{"upper_jsx", "a.JSX", CameraExportFormat::Csv},
                      FormCase{"usda", "a.usda", CameraExportFormat::Csv},
                      FormCase{"last_dot_counts", "archive.tar.json", CameraExportFormat::Json},
                      FormCase{"no_dot", "camera", CameraExportFormat::Csv},
                      FormCase{"no_dot_named_like_a_form", "json", CameraExportFormat::Json},
                      FormCase{"empty_extension", "camera.", CameraExportFormat::Csv}),
    [](const auto& i) { return std::string(i.param.name); });

struct BadRequest {
    const char* name;
    const char* text;
    const char* message;
};

class RejectsRequest : public ::testing::TestWithParam<BadRequest> {};

TEST_P(RejectsRequest, AsJsonError) {
    // A valid clip, so the failure can only come from the request. The script form shows that the
    // request is read the same way whatever the file name.
    const auto m = clip(2, 25.0);
    const auto r = export_camera_data(*m, GetParam().text, "camera.jsx");
    ASSERT_FALSE(r.has_value());
    const auto* e = std::get_if<CoreError::JSONError>(&r.error().value);
    // ASSERT, because the pointer is used in the next line; it is null when the error is of
    // another kind.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error.message, GetParam().message);
}

// The exact wording is checked. A group must be an object: a plain true is not accepted as short
// for all of its flags.
INSTANTIATE_TEST_SUITE_P(
    CameraExport, RejectsRequest,
    ::testing::Values(BadRequest{"not_json", "{", "EOF while parsing an object"},
                      BadRequest{"empty", "", "EOF while parsing a value"},
                      BadRequest{"array", "[]", "invalid type: sequence, expected struct CameraExportRequest"},
                      BadRequest{"no_zooming", R"({"original":{},"stabilized":{}})", "missing field `zooming`"},
                      BadRequest{"no_original", R"({"stabilized":{},"zooming":{}})", "missing field `original`"},
                      BadRequest{"group_not_object", R"({"original":{},"stabilized":true,"zooming":{}})",
                                 "invalid type: boolean `true`, expected a map"}),
    [](const auto& i) { return std::string(i.param.name); });

// A flag counts only when it is the JSON value true. The number 1, the string "true" and null all
// leave it off without an error, and unknown keys are ignored, both inside a group and at the top.
TEST(CameraExportRequest, FlagsOnlyForJsonTrue) {
    const auto r = parse_request(
        R"({"export_all_samples":1,"original":{"euler_angles":"true","quaternion":true,"gyroscope":null},)"
        R"("stabilized":{"quaternion":false,"other":true},"zooming":{"fovs":true},"extra":[]})");
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->export_all_samples);
    EXPECT_FALSE(r->original.euler_angles);
    EXPECT_TRUE(r->original.quaternion);
    EXPECT_FALSE(r->original.gyroscope);
    EXPECT_FALSE(r->stabilized.quaternion);
    EXPECT_TRUE(r->zooming.fovs);
    EXPECT_FALSE(r->zooming.focal_length);
}

// ---------------------------------------------------------------- rows

TEST(CameraExportCsv, FrameRowsAndTheirTimes) {
    auto m = clip(2, 25.0);
    // At 25 fps a frame lasts 1000 / 25 = 40 ms.
    EXPECT_EQ(exported(*m, kNoFlags, "a.csv"), "frame,timestamp_ms\n0,0.000\n1,40.000\n");

    // Half of the readout time is added to each row, so the time is that of the middle of the
    // frame: 20 ms of readout move 0 and 40 to 10 and 50.
    m->settings->value.frame_readout_time = 20.0;
    EXPECT_EQ(exported(*m, kNoFlags, "a.csv"), "frame,timestamp_ms\n0,10.000\n1,50.000\n");

    // The host's frame rate scale: 50 fps shown at half speed is 25 fps.
    auto scaled = clip(2, 50.0);
    scaled->settings->value.fps_scale = 0.5;
    EXPECT_EQ(exported(*scaled, kNoFlags, "a.csv"), "frame,timestamp_ms\n0,0.000\n1,40.000\n");
    const std::string script = exported(*scaled, kNoFlags, "camera.jsx");
    // The data object starts after the 11 characters of "var data = " and ends before the first
    // semicolon.
    const auto data = json::parse(script.substr(11, script.find(';') - 11)).value();
    // The script's times are in seconds, so 40 ms becomes 0.04.
    EXPECT_EQ(data["frame_times"], (json::Value::array({0.0, 0.04})));

    // A clip without frames is not an error: the table keeps its header and the list is empty.
    auto empty = clip(0, 25.0);
    EXPECT_EQ(exported(*empty, kNoFlags, "a.csv"), "frame,timestamp_ms\n");
    EXPECT_EQ(exported(*empty, kNoFlags, "a.json"), "[]");
}

// Frames past the end of a value list get 0, separately for each list: the second frame has a
// minimal scale but no scale. Frame rows also print zeros for the sensors even though the track
// has a sample, because such a row belongs to no single sample.
TEST(CameraExportCsv, ShortFovListAndNoImuInFrameRows) {
    auto m = clip(3, 25.0);
    m->settings->value.fovs = {1.25};
    m->settings->value.minimal_fovs = {0.5, 0.75};
    m->gyro->track.processed_imu = {motion_meta::IMUData{0.0, {{1, 2, 3}}, {{4, 5, 6}}, std::nullopt}};
    const char* request =
        R"({"original":{"accelerometer":true,"gyroscope":true},"stabilized":{},"zooming":{"fovs":true,"minimal_fovs":true}})";
    EXPECT_EQ(exported(*m, request, "a.csv"),
              "frame,timestamp_ms,org_acc_x,org_acc_y,org_acc_z,org_gyro_x,org_gyro_y,org_gyro_z,fov_scale,"
              "minimal_fov_scale\n"
              "0,0.000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,1.250,0.500\n"
              "1,40.000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000,0.750\n"
              "2,80.000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000,0.000\n");
}

// The frame number rises by at most one per sample. A frame at 30 fps lasts 33.3 ms, so the sample
// at 40 ms starts frame 1. The one at 200 ms would lie in frame 6 but only moves the count to 2,
// and the next one to 3.
TEST(CameraExportRows, SampleRowsAdvanceOneFramePerSample) {
    gyro_source::GyroTrack track;
    for (std::int64_t ms : {0, 10, 20, 30, 40, 200, 210}) track.quaternions[ms * 1000] = Eigen::Quaterniond::Identity();
    const auto rows = sample_rows(track, 30.0, {});
    std::vector<std::uint64_t> frames;
    for (const auto& row : rows) frames.push_back(row.frame);
    EXPECT_THAT(frames, ElementsAre(0, 0, 0, 0, 1, 2, 3));
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[4].sample_index, 4u);
    // A sample row points at its own key in the track, so its orientation is read directly and not
    // interpolated.
    EXPECT_EQ(std::get<SampleKeyUs>(rows[4].lookup).value, 40'000);
    EXPECT_EQ(rows[4].timestamp_ms, 40.0);

    // The synchronisation offset moves the row's time, looked up at t minus the
    // frame's time offset.
    track.offsets = {{0, 5.0}, {1'000'000, 15.0}};
    const auto shifted = sample_rows(track, 30.0, {100.0});
    // Row 1 is the sample at 10 ms in frame 0, whose time offset is 100 ms. The synchronisation
    // offset is therefore taken at 10 - 100 = -90 ms and added to the 10 ms.
    EXPECT_DOUBLE_EQ(shifted[1].timestamp_ms, 10.0 + gyro_source::offset_at(track.offsets, 10.0 - 100.0));
    EXPECT_EQ(shifted[0].frame, 0u);
    // No motion samples means no rows, not an error.
    EXPECT_TRUE(sample_rows(gyro_source::GyroTrack{}, 30.0, {}).empty());
}

TEST(CameraExportRows, FrameRowsLookUpThroughTimeOffsets) {
    const auto rows = frame_rows(3, 25.0, 4.0, {1.5});
    ASSERT_EQ(rows.size(), 3u);
    // Half of the 4 ms readout, added to frame 0 at 0 ms.
    EXPECT_EQ(rows[0].timestamp_ms, 2.0);
    // The frame's time offset is added for the lookup only: 2 + 1.5 = 3.5, while the printed time
    // stays at 2.
    EXPECT_EQ(std::get<VideoTimeMs>(rows[0].lookup).value, 3.5);
    // Frame 2 is past the end of the offset list and gets none: 80 + 2 = 82.
    EXPECT_EQ(std::get<VideoTimeMs>(rows[2].lookup).value, 82.0);
    EXPECT_FALSE(rows[2].sample_index.has_value());
}

TEST(CameraExportRows, SampleRowValuesFromTheTrackOrTheFile) {
    auto m = clip(1, 30.0);
    auto& track = m->gyro->track;
    const Eigen::Quaterniond org(Eigen::AngleAxisd(30 * kDeg, Eigen::Vector3d::UnitZ()));
    // Both rotations are about Z, so they simply subtract: 30 - 10 = 20 degrees of roll in the
    // first row. In the second row there is no smoothed sample, and the full 30 remain.
    const Eigen::Quaterniond corr(Eigen::AngleAxisd(10 * kDeg, Eigen::Vector3d::UnitZ()));
    track.quaternions[0] = org;
    track.quaternions[10'000] = org;
    track.smoothed_quaternions[0] = corr;  // none at 10 ms: no correction there
    // Each sample holds its time, the gyroscope, then the accelerometer. The first has no
    // accelerometer reading and must print zeros, not the values of its neighbour.
    file_of(*m).raw_imu = {motion_meta::IMUData{0.0, {{1, 2, 3}}, std::nullopt, std::nullopt},
                           motion_meta::IMUData{10.0, {{7, 8, 9}}, {{4, 5, 6}}, std::nullopt}};
    const char* request =
        R"({"export_all_samples":true,"original":{"accelerometer":true,"gyroscope":true,"euler_angles":true},)"
        R"("stabilized":{"euler_angles":true},"zooming":{}})";
    EXPECT_EQ(exported(*m, request, "a.csv"),
              "frame,timestamp_ms,org_acc_x,org_acc_y,org_acc_z,org_pitch,org_yaw,org_roll,org_gyro_x,org_gyro_y,"
              "org_gyro_z,stab_pitch,stab_yaw,stab_roll\n"
              "0,0.000,0.000000,0.000000,0.000000,0.000,-0.000,30.000,1.000000,2.000000,3.000000,0.000,-0.000,20.000\n"
              "0,10.000,4.000000,5.000000,6.000000,0.000,-0.000,30.000,7.000000,8.000000,9.000000,0.000,-0.000,30.000\n");

    // The track's own processed samples come before the file's.
    track.processed_imu = {motion_meta::IMUData{0.0, {{-1, -1, -1}}, {{-2, -2, -2}}, std::nullopt}};
    const auto rows = json::parse(exported(*m, request, "a.json")).value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["org_gyro"], (json::Value::array({-1.0, -1.0, -1.0})));
    // The source is chosen for the whole list and not row by row. Once the track has processed
    // samples, a row beyond them gets zeros, even though the file has a sample for it.
    EXPECT_EQ(rows[1]["org_gyro"], (json::Value::array({0.0, 0.0, 0.0})));

    // Sample rows are for the tables only: the script lists frames.
    const std::string script = exported(*m, request, "camera.jsx");
    const auto data = json::parse(script.substr(11, script.find(';') - 11)).value();
    // Two samples but one frame, so the script has one orientation although the request asks for
    // all samples.
    EXPECT_EQ(data["orientations"].size(), 1u);
}

TEST(CameraExportRows, LensEntriesByTheNeighbourRule) {
    auto m = clip(5, 1.0);  // rows 1,000,000 µs apart
    m->lens->value.focal_length = 18.0;
    auto& lens = file_of(*m).lens_params;
    // Either value may be missing from an entry, and each is then handled on its own.
    const auto entry = [](std::optional<float> focal, std::optional<float> focus) {
        gyro_source::LensParams p;
        p.focal_length = focal;
        p.focus_distance = focus;
        return p;
    };
    // An entry counts only when it is less than 100,000 µs from the row. This one is 99,999 away
    // from the row at one second; the next is exactly 100,000 away from its row and is passed
    // over.
    lens[1'000'000 + 99'999] = entry(24.0f, 1.5f);          // used
    lens[2'000'000 - 100'000] = entry(35.0f, 2.5f);         // too far
    // Two entries equally far from the row, one on each side: neither is used, so row 3 shows no
    // focus distance.
    lens[3'000'000 - 50] = entry(50.0f, 3.0f);              // a tie
    lens[3'000'000 + 50] = entry(70.0f, 4.0f);
    lens[4'000'000] = entry(std::nullopt, 0.1f);            // focus only
    const char* request = R"({"original":{"focus_distances":true},"stabilized":{},"zooming":{"focal_length":true}})";
    // The focal length is carried forward while the focus distance is not. Row 0 shows the
    // profile's 18. From row 1 on the 24 stays, even in row 4, whose entry only has a focus
    // distance. The focus column drops back to 0 in each row without an entry.
    EXPECT_EQ(exported(*m, request, "a.csv"),
              "frame,timestamp_ms,focus_distance,focal_length\n"
              "0,0.000,0.000,18.000\n"
              "1,1000.000,1.500,24.000\n"
              "2,2000.000,0.000,24.000\n"
              "3,3000.000,0.000,24.000\n"
              "4,4000.000,0.100,24.000\n");

    // No profile focal length and no entry yet: 0.
    m->lens->value.focal_length.reset();
    const auto rows = json::parse(exported(*m, request, "a.json")).value();
    EXPECT_EQ(rows[0]["focal_length"], 0.0);
    // The value passes through a float, and 0.1f widened to double is not 0.1, so the expected
    // number is widened in the same way.
    EXPECT_EQ(rows[4]["focus_distance"], static_cast<double>(0.1f));
}

// Rows look their neighbours up from the previous row's; lookup times that jump back and
// forth, past many samples or a few, must give what a search of the whole map gives.
TEST(CameraExportRows, LookupsInAnyOrderAgreeWithSearches) {
    auto m = clip(60, 30.0);
    auto& track = m->gyro->track;
    // A sample each millisecond from before the clip to after its end, so that a time shifted by
    // some hundred milliseconds still falls between samples.
    for (std::int64_t ms = -500; ms <= 2500; ++ms) {
        const double t = static_cast<double>(ms) / 1000.0;
        track.quaternions[ms * 1000] =
            Eigen::Quaterniond(Eigen::AngleAxisd(0.3 * std::sin(11.0 * t), Eigen::Vector3d::UnitY()));
        // The smoothed samples are thinner, leave gaps and cover a shorter range than the
        // originals. A position found in one map is therefore of no use in the other, and times
        // before the first and after the last smoothed sample occur too.
        if (ms % 3 == 0 && ms >= 100 && ms <= 1500 && ms % 7 != 0) {
            track.smoothed_quaternions[ms * 1000] =
                Eigen::Quaterniond(Eigen::AngleAxisd(0.2 * std::cos(5.0 * t), Eigen::Vector3d::UnitZ()));
        }
    }
    track.corrected_offsets = {{0, 5.0}, {1'000'000, -40.0}};
    auto& file = file_of(*m);
    file.per_frame_time_offsets.resize(50);
    // The offsets cycle through 700, -300 and 2 ms, so lookups jump far ahead, far back and then
    // only a little. With 50 offsets for 60 frames, the last ten rows have none.
    for (std::size_t i = 0; i < 50; ++i) file.per_frame_time_offsets[i] = std::array{700.0, -300.0, 2.0}[i % 3];
    // The remainder makes the steps uneven and, being negative below zero, also differ between the
    // two sides; the step itself stays near 20,000, so the loop always advances.
    for (std::int64_t us = -2'500'000; us <= 2'500'000; us += 20'000 + us % 7) {
        if (us % 9 == 0) continue;
        gyro_source::LensParams p;
        // Some entries lack a focal length, others a focus distance, which exercises carrying one
        // value forward without the other.
        if (us % 3) p.focal_length = static_cast<float>(20 + us % 50);
        if (us % 4) p.focus_distance = static_cast<float>(1 + us % 5);
        file.lens_params[us] = p;
    }
    // Works out a row afresh by searching the whole maps. The focal length is passed by reference
    // because it carries over from earlier rows, so the rows have to be checked in order.
    const auto want_row = [&](const CameraExportRow& row, std::optional<double>& focal, const json::Value& got) {
        Eigen::Quaterniond org, smoothed;
        if (const auto* key = std::get_if<SampleKeyUs>(&row.lookup)) {
            // The key is certain to exist, since sample rows are made from the keys of this map.
            org = track.quaternions.find(key->value)->second;
            const auto s = track.smoothed_quaternions.find(key->value);
            // No smoothed sample at this key means no correction; a sample row does not
            // interpolate one from its neighbours.
            smoothed = s == track.smoothed_quaternions.end() ? Eigen::Quaterniond::Identity() : s->second;
        } else {
            const double t = std::get<VideoTimeMs>(row.lookup).value;
            org = gyro_source::orientation_at(track, track.quaternions, t);
            smoothed = gyro_source::orientation_at(track, track.smoothed_quaternions, t);
        }
        const Eigen::Quaterniond corr = org * smoothed.conjugate();
        double focus = 0.0;
        // Lens entries are keyed in whole microseconds, so the row's time in milliseconds is
        // scaled and rounded.
        if (const auto* lens = nearest_lens_params(file.lens_params, std::llround(row.timestamp_ms * 1000.0))) {
            if (lens->focal_length) focal = *lens->focal_length;
            if (lens->focus_distance) focus = *lens->focus_distance;
        }
        // Exact equality is intended: JSON numbers must be written with enough digits to read back
        // as the same doubles.
        EXPECT_EQ(got["org_quat"], (json::Value::array({org.w(), org.x(), org.y(), org.z()}))) << row.timestamp_ms;
        EXPECT_EQ(got["stab_quat"], (json::Value::array({corr.w(), corr.x(), corr.y(), corr.z()}))) << row.timestamp_ms;
        EXPECT_EQ(got["focal_length"], focal.value_or(0.0)) << row.timestamp_ms;
        EXPECT_EQ(got["focus_distance"], focus) << row.timestamp_ms;
    };
    const char* frames =
        R"({"original":{"quaternion":true,"focus_distances":true},"stabilized":{"quaternion":true},)"
        R"("zooming":{"focal_length":true}})";
    const auto frame_list = json::parse(exported(*m, frames, "a.json")).value();
    // Must be called with the values the manager holds: 60 frames at 30 fps, no readout time and
    // the same offsets.
    const auto want_frames = frame_rows(60, 30.0, 0.0, file.per_frame_time_offsets);
    ASSERT_EQ(frame_list.size(), want_frames.size());
    std::optional<double> focal;
    for (std::size_t i = 0; i < want_frames.size(); ++i) want_row(want_frames[i], focal, frame_list[i]);

    // Sample rows whose times run backwards through a steep synchronisation offset.
    track.offsets = {{0, 0.0}, {1'000'000, -2500.0}};
    // The pointer moved by one skips the opening brace of the frame request, so that the switch
    // put in front and the rest form one object.
    const std::string samples = std::string(R"({"export_all_samples":true,)") + (frames + 1);
    const auto sample_list = json::parse(exported(*m, samples.c_str(), "a.json")).value();
    const auto want_samples = sample_rows(track, 30.0, file.per_frame_time_offsets);
    ASSERT_EQ(sample_list.size(), want_samples.size());
    // The second export starts without a focal length from the first, so the reference has to
    // start over too.
    focal.reset();
    for (std::size_t i = 0; i < want_samples.size(); ++i) want_row(want_samples[i], focal, sample_list[i]);
}

// One frame above the limit is refused before any rows are returned, and the log names the number
// of frames that was asked for.
TEST(CameraExportRows, TooManyFramesFails) {
    auto m = clip(stabilization::kMaxZoomFrames + 1, 25.0);
    support::LogCapture logs;
    const auto r = export_camera_data(*m, kNoFlags, "a.csv");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<CoreError::InvalidData>(r.error().value));
    EXPECT_THAT(logs.texts("tarvelon_core::gyro_export"),
                ElementsAre("Too many frames for the camera export: " +
                            std::to_string(stabilization::kMaxZoomFrames + 1)));
}

// ---------------------------------------------------------------- rotations

// The rotation angles rebuild the quaternion's rotation: Z · Y · X.
Eigen::Matrix3d from_angles(const std::array<double, 3>& deg) {
    // The rightmost factor acts first: the turn about X, then Y, then Z. This is the inverse of
    // what euler_angles_deg takes apart.
    return (Eigen::AngleAxisd(deg[2] * kDeg, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(deg[1] * kDeg, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(deg[0] * kDeg, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

TEST(CameraExportAngles, AgreeWithEigenCompositions) {
    // The angles about Y stay within 90 degrees on either side, where the split into three angles
    // has one answer. The values 89.5 and -89.9 come close to the limit, where the other two
    // angles are hardest to separate.
    for (const auto& [ax, ay, az] : std::vector<std::array<double, 3>>{
             {0, 0, 0}, {10, 20, 30}, {-170, 45, 100}, {90, -60, -135}, {5, 89.5, -5}, {0, -89.9, 179}}) {
        const Eigen::Quaterniond q(Eigen::AngleAxisd(az * kDeg, Eigen::Vector3d::UnitZ()) *
                                   Eigen::AngleAxisd(ay * kDeg, Eigen::Vector3d::UnitY()) *
                                   Eigen::AngleAxisd(ax * kDeg, Eigen::Vector3d::UnitX()));
        const auto got = euler_angles_deg(q);
        EXPECT_NEAR(got[0], ax, 1e-9);
        EXPECT_NEAR(got[1], ay, 1e-9);
        EXPECT_NEAR(got[2], az, 1e-9);
    }
}

TEST(CameraExportAngles, GimbalBranches) {
    // Exact quaternions of Ry(±90°) · Rx(90°): R20 is exactly -1 and +1.
    const Eigen::Quaterniond down(0.5, 0.5, 0.5, -0.5);  // w, x, y, z
    const Eigen::Quaterniond up(0.5, 0.5, -0.5, 0.5);
    // With Y at 90 degrees either way, the turns about X and Z share an axis and cannot be told
    // apart. The rule is to put all of it on X and leave Z at 0.
    EXPECT_EQ(euler_angles_deg(down), (std::array<double, 3>{90.0, 90.0, 0.0}));
    EXPECT_EQ(euler_angles_deg(up), (std::array<double, 3>{90.0, -90.0, 0.0}));
    // Rebuilding the rotation shows that moving everything to X loses nothing.
    for (const auto& q : {down, up}) {
        EXPECT_TRUE(from_angles(euler_angles_deg(q)).isApprox(q.toRotationMatrix(), 1e-12));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Ordered comparisons with a NaN are false, so the branches tested by comparison are passed
    // over, and the result has the shape of the -90 case. X still shows that the input was broken.
    const auto broken = euler_angles_deg(Eigen::Quaterniond(nan, 0, 0, 0));
    EXPECT_TRUE(std::isnan(broken[0]));
    EXPECT_EQ(broken[1], -90.0);
    EXPECT_EQ(broken[2], 0.0);
}

TEST(CameraExportAngles, CorrectionIsOriginalTimesConjugateOfSmoothed) {
    auto m = clip(1, 30.0);
    auto& track = m->gyro->track;
    // The axes differ from that of the smoothed rotation, so the factors cannot be swapped without
    // changing the result. The turns about a single axis used elsewhere would hide a wrong order.
    const Eigen::Quaterniond org(Eigen::AngleAxisd(90 * kDeg, Eigen::Vector3d::UnitX()) *
                                 Eigen::AngleAxisd(20 * kDeg, Eigen::Vector3d::UnitY()));
    const Eigen::Quaterniond smoothed(Eigen::AngleAxisd(90 * kDeg, Eigen::Vector3d::UnitZ()));
    track.quaternions[0] = org;
    track.smoothed_quaternions[0] = smoothed;
    const auto rows = json::parse(exported(*m, R"({"export_all_samples":true,"original":{"quaternion":true},)"
                                                R"("stabilized":{"quaternion":true},"zooming":{}})",
                                           "a.json"))
                          .value();
    const auto& s = rows[0]["stab_quat"];
    // The export lists w first, and this constructor takes it first as well.
    const Eigen::Quaterniond got(s[0].get<double>(), s[1].get<double>(), s[2].get<double>(), s[3].get<double>());
    // As rotations: R(original) · R(smoothed)ᵀ.
    const Eigen::Matrix3d want = org.toRotationMatrix() * smoothed.toRotationMatrix().transpose();
    // Compares matrices because a quaternion and its negative stand for the same rotation.
    EXPECT_TRUE(got.toRotationMatrix().isApprox(want, 1e-12));
    EXPECT_EQ(rows[0]["org_quat"][0], org.w());
}

// ---------------------------------------------------------------- texts

TEST(CameraExportCsv, EveryLineHasTheHeadersFieldsAndReadsBack) {
    auto m = clip(4, 30.0);
    auto& track = m->gyro->track;
    // Goes past the end of the clip: four frames at 30 fps last 133.3 ms.
    for (std::int64_t ms = 0; ms <= 140; ms += 10) {
        const Eigen::Quaterniond q(Eigen::AngleAxisd(0.01 * static_cast<double>(ms) * kDeg, Eigen::Vector3d::UnitY()) *
                                   Eigen::AngleAxisd(-3 * kDeg, Eigen::Vector3d::UnitX()));
        track.quaternions[ms * 1000] = q;
        track.smoothed_quaternions[ms * 1000] = Eigen::Quaterniond(Eigen::AngleAxisd(kDeg, Eigen::Vector3d::UnitZ()));
        file_of(*m).raw_imu.push_back(
            motion_meta::IMUData{static_cast<double>(ms), {{0.1, -0.2, 0.3}}, {{1.5, 2.5, -9.81}}, std::nullopt});
    }
    m->settings->value.fovs = {1.0, 1.1, 1.2, 1.3};
    // The first request gives one line per sample with all columns, the second one line per frame
    // with a single group.
    for (const char* request : {kAllFlags, R"({"original":{"quaternion":true},"stabilized":{},"zooming":{}})"}) {
        const std::string text = exported(*m, request, "out.csv");
        // Line ends must be a bare newline on each platform, and the last line has to end with one
        // too.
        EXPECT_EQ(text.find('\r'), std::string::npos);
        ASSERT_TRUE(text.ends_with("\n"));
        const auto lines = lines_of(text);
        // The header and at least one line for each of the four frames.
        ASSERT_GE(lines.size(), 5u);
        const std::size_t width = fields_of(lines[0]).size();
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto fields = fields_of(lines[i]);
            ASSERT_EQ(fields.size(), width) << lines[i];
            // Each field must read back as a number, which rules out empty fields and words in the
            // rows.
            for (const auto& f : fields) EXPECT_TRUE(support::parse_decimal(f).has_value()) << f;
        }
    }
    // Frame rows: the orientation read back to its printed digits.
    const std::string text = exported(*m, R"({"original":{"quaternion":true},"stabilized":{},"zooming":{}})", "out.csv");
    const auto lines = lines_of(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = fields_of(lines[i]);
        // The orientation is looked up at the time as printed, so the check needs nothing but the
        // file and the track.
        const double t = support::parse_decimal(f[1]).value();
        const Eigen::Quaterniond q = gyro_source::orientation_at(track, track.quaternions, t);
        // Half a unit of the sixth decimal, the most that rounding to six places can change.
        EXPECT_NEAR(support::parse_decimal(f[2]).value(), q.w(), 5e-7);
        EXPECT_NEAR(support::parse_decimal(f[3]).value(), q.x(), 5e-7);
        EXPECT_NEAR(support::parse_decimal(f[4]).value(), q.y(), 5e-7);
        EXPECT_NEAR(support::parse_decimal(f[5]).value(), q.z(), 5e-7);
    }
}

TEST(CameraExportJson, RowObjects) {
    auto m = clip(2, 25.0);
    EXPECT_EQ(exported(*m, kNoFlags, "a.json"), R"([{"frame":0,"timestamp_ms":0.0},{"frame":1,"timestamp_ms":40.0}])");
    // JSON has no infinity, so this value has to come out as null and leave the text readable.
    m->settings->value.fovs = {std::numeric_limits<double>::infinity()};
    // Cuts the 26 characters of the sample switch that follow the opening brace, which leaves the
    // same columns for frame rows.
    const std::string every_column = std::string(kAllFlags).replace(1, 26, "");  // frame rows
    const auto rows = json::parse(exported(*m, every_column.c_str(), "a.json")).value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0]["fov_scale"].is_null());
    // A clip without motion samples exports the identity, w first.
    EXPECT_EQ(rows[0]["org_quat"], (json::Value::array({1.0, 0.0, 0.0, 0.0})));
    // The frame number and the time plus the ten requested columns. The second frame has no
    // field-of-view entry but keeps the key.
    EXPECT_EQ(rows[1].size(), 12u);
}

// Compared character by character, indentation included. The leading semicolon ends the data
// object, which is where the readers below cut the script.
constexpr std::string_view kScriptTail =
    ";\n            var comp = app.project.activeItem;\n            var TarvelonCamera = "
    "comp.layers.addCamera(\"TarvelonCamera\",[0,0]);\n            TarvelonCamera.inPoint = 0.0;\n            "
    "TarvelonCamera.outPoint = data[\"duration_s\"];\n            "
    "TarvelonCamera.property(\"orientation\").setValuesAtTimes(data[\"frame_times\"], data[\"orientations\"]);\n"
    "            TarvelonCamera.property(\"zoom\").setValue(data[\"zoom\"]);\n            if "
    "(data[\"zooms\"].length)\n                "
    "TarvelonCamera.property(\"zoom\").setValuesAtTimes(data[\"frame_times\"], data[\"zooms\"]);";

// The data object as the "Create camera" button reads it.
json::Value script_data(const std::string& script) {
    // The first semicolon is taken as the end of the data, so no text inside the object may
    // contain one.
    std::string head = script.substr(0, script.find(';'));
    // Each occurrence of the 11 characters is removed, leaving bare JSON.
    for (std::size_t at; (at = head.find("var data = ")) != std::string::npos;) head.erase(at, 11);
    auto v = json::parse(head);
    EXPECT_TRUE(v.has_value() && v->is_object());
    // A script that cannot be read gives an empty value after the failure has been recorded, so
    // the caller's checks go on without a missing value being used.
    return v ? *v : json::Value();
}

// Only parses the script and does not run it, so the host application's objects need not exist.
// The process id in the name keeps test processes running side by side apart.
bool node_checks(const std::string& script, std::string& log) {
    const auto path = std::filesystem::temp_directory_path() / ("tarvelon_camera_" + std::to_string(::getpid()) + ".js");
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before node reads it.
    std::ofstream(path) << script;
    const auto out = path.string() + ".log";
    const int rc = std::system(("node --check '" + path.string() + "' > '" + out + "' 2>&1").c_str());
    std::ifstream in(out);
    log.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(path);
    std::filesystem::remove(out);
    return rc == 0;
}

TEST(CameraExportScript, DataObjectAndTail) {
    auto m = shaking(3);
    // Asking for the smoothed angles, and not the original ones, is what selects the smoothed
    // camera for the script.
    const std::string script = exported(*m, R"({"original":{},"stabilized":{"euler_angles":true},"zooming":{}})",
                                        "camera.jsx");
    ASSERT_TRUE(script.starts_with("var data = {"));
    EXPECT_TRUE(script.ends_with(kScriptTail));
    const json::Value data = script_data(script);
    // Three frames at 30 fps.
    EXPECT_EQ(data["duration_s"], 0.1);
    ASSERT_EQ(data["frame_times"].size(), 3u);
    EXPECT_EQ(data["frame_times"][1], 1.0 / 30.0);
    ASSERT_EQ(data["orientations"].size(), 3u);
    // Without lens entries per frame there is one zoom for the whole clip and no list.
    EXPECT_FALSE(data.contains("zooms"));
    EXPECT_TRUE(data["zoom"].is_number());

    // [about X, -(about Z), about Y] of the smoothed camera.
    const auto& track = m->gyro->track;
    // The time of frame 1 in milliseconds.
    const double t = 1000.0 / 30.0;
    const Eigen::Quaterniond cam = gyro_source::orientation_at(track, track.quaternions, t) *
                                   gyro_source::orientation_at(track, track.smoothed_quaternions, t).conjugate();
    const auto a = euler_angles_deg(cam);
    EXPECT_EQ(data["orientations"][1], (json::Value::array({a[0], -a[2], a[1]})));

    // Stands last because the skip returns from the test; the checks above have run by then and
    // their failures still count.
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node to check the script's syntax";
    std::string log;
    EXPECT_TRUE(node_checks(script, log)) << log;
}

TEST(CameraExportScript, ZoomsWithPerFrameLensDataAndTheOriginalCamera) {
    auto m = shaking(2);
    gyro_source::LensParams p;
    p.focal_length = 24.0f;
    // Two entries at the times of the two frames: 33,333 µs is frame 1 at 30 fps. They make the
    // script carry one zoom per frame.
    file_of(*m).lens_params = {{0, p}, {33'333, p}};
    const std::string original = exported(*m, kNoFlags, "camera.jsx");
    const json::Value data = script_data(original);
    ASSERT_TRUE(data.contains("zooms"));
    EXPECT_EQ(data["zooms"].size(), 2u);
    // Neither flag, or both: the original camera.
    const std::string both = exported(
        *m, R"({"original":{"euler_angles":true},"stabilized":{"euler_angles":true},"zooming":{}})", "camera.jsx");
    // Asking for both cameras gives the same script as asking for neither, down to the last
    // character.
    EXPECT_EQ(original, both);
    const auto& track = m->gyro->track;
    const auto a = euler_angles_deg(gyro_source::orientation_at(track, track.quaternions, 1000.0 / 30.0));
    EXPECT_EQ(data["orientations"][1], (json::Value::array({a[0], -a[2], a[1]})));
}


// ---------------------------------------------------------------- USD

constexpr std::string_view kUsdHead =
    "#usda 1.0\n            (\n                defaultPrim = \"root\"\n                doc = \"Tarvelon\"\n"
    "                endTimeCode = 3\n                metersPerUnit = 1\n                startTimeCode = 1\n"
    "                timeCodesPerSecond = 30.000000\n                upAxis = \"Z\"\n            )\n"
    "            def Xform \"root\" (\n                customData = {\n                    dictionary Blender = {\n"
    "                        bool generated = 1\n                    }\n                }\n            )\n"
    "            {\n                def Xform \"TarvelonCamera\"\n                {\n"
    "                    matrix4d xformOp:transform.timeSamples = {\n            ";

// The focal length of the default lens (0.8 x the width in pixels) on a 35 mm back.
double default_lens_focal(double w, double h) {
    // The diagonal field of view of a lens whose focal length is 0.8 of the width, in pixels.
    const double fov = 2.0 * std::atan(std::hypot(w, h) / (2.0 * 0.8 * w));
    // The height of a 35 mm wide back with the video's shape: 19.6875 for 1920 x 1080.
    const double back_h = 35.0 * h / w;
    // The back's diagonal (1225 is 35 squared) over twice the tangent of half the angle gives the
    // focal length in mm. For 1920 x 1080 that is 28 mm, 0.8 of 35, and the division by 100 makes
    // it 0.28, the same scale as the 0.35 aperture.
    return std::sqrt(back_h * back_h + 1225.0) / (2.0 * std::tan(fov / 2.0)) / 100.0;
}

TEST(CameraExportUsd, ThreeFrameLayer) {
    const auto m = clip(3, 30.0);
    const std::string text = exported(*m, kNoFlags, "camera.usd");
    // A clip without motion gives the identity in each frame, always at the same fixed position in
    // the last row.
    const std::string identity = "(1,0,0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (7.0, -7.0, 1.5, 1) ),\n";
    // Time codes count from 1, so frames 0 to 2 become 1 to 3, matching the start and end codes in
    // the head.
    const std::string want_rows = "                1: ( " + identity + "                2: ( " + identity +
                                  "                3: ( " + identity + "\n}";
    ASSERT_TRUE(text.starts_with(kUsdHead));
    // Head, rows and tail are compared one by one, so a failure shows which part of the layer
    // differs.
    EXPECT_EQ(text.substr(kUsdHead.size(), want_rows.size()), want_rows);
    const std::string tail = text.substr(kUsdHead.size() + want_rows.size());
    const std::string focal = support::plain_decimal(default_lens_focal(1920, 1080));
    // The vertical aperture follows the video's shape: 0.35 x 1080 / 1920 = 0.196875. The line of
    // 20 spaces is where the focal length samples would stand.
    EXPECT_EQ(tail,
              "\n                uniform token[] xformOpOrder = [\"xformOp:transform\"]\n\n"
              "                def Camera \"TarvelonCamera\"\n                {\n"
              "                    float2 clippingRange = (0.1, 100)\n                    float focalLength = " +
                  focal + "\n" + std::string(20, ' ') +
                  "\n                    float horizontalAperture = 0.35\n"
                  "                    float horizontalApertureOffset = 0\n"
                  "                    token projection = \"perspective\"\n"
                  "                    float verticalAperture = 0.196875\n"
                  "                    float verticalApertureOffset = 0\n                }\n            }\n        }");
    // Skips the 14 characters of "focalLength = " and reads the number back, which checks its
    // value apart from its digits.
    const double got = std::stod(tail.substr(tail.find("focalLength = ") + 14));
    EXPECT_NEAR(got, default_lens_focal(1920, 1080), 1e-12);
}

TEST(CameraExportUsd, FocalLengthSamplesAndTheEmptyList) {
    auto m = clip(3, 30.0);
    gyro_source::LensParams p;
    p.focal_length = 24.0f;
    // The clip lasts 100 ms, so none of these entries reaches a frame. That they exist is enough
    // to switch the samples on, and each sample then holds the default lens.
    file_of(*m).lens_params = {{50'000'000, p}, {60'000'000, p}};  // far from every frame
    const std::string text = exported(*m, kNoFlags, "camera.usd");
    const std::string f = support::plain_decimal(default_lens_focal(1920, 1080));
    EXPECT_NE(text.find("float focalLength = " + f + "\n                    float focalLength.timeSamples = {\n"
                        "                1: " + f + ",\n                2: " + f + ",\n                3: " + f +
                        ",\n}\n                    float horizontalAperture = 0.35\n"),
              std::string::npos)
        << text;

    // No frames with per-frame lens data: the field of view at time 0, no samples; the
    // same layer as a clip without per-frame lens data.
    m->settings->value.num_frames = 0;
    // With no frames there is nothing to sample, so the lens entries must not leave an empty
    // sample block behind.
    const std::string none = exported(*m, kNoFlags, "camera.usd");
    file_of(*m).lens_params.clear();
    EXPECT_EQ(none, exported(*m, kNoFlags, "camera.usd"));
    // The blank line in place of the samples shows that only the single value was written.
    EXPECT_NE(none.find("float focalLength = " + f + "\n" + std::string(20, ' ') + "\n"), std::string::npos);
}

// Layers for the independent USD parser run by CTest (gyro_export.usda_parser): each
// with what it must hold. Written only for that run, which names the folder.
TEST(UsdLayers, WriteForTheParser) {
    // A skip keeps ordinary test runs from writing files.
    const char* dir = std::getenv("TARVELON_USDA_DIR");
    if (dir == nullptr) GTEST_SKIP() << "written only for the USD parser check (TARVELON_USDA_DIR)";
    const std::filesystem::path folder(dir);
    // Deletes the named folder with its contents, so that layers of an earlier run cannot be
    // mistaken for new ones. The variable must therefore name a folder kept for this purpose
    // alone.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    // Writes each layer next to a JSON file of the same name that says what the parser should find
    // in it. The last argument has to match the camera that the request selects, as it decides
    // which orientations are expected.
    const auto write = [&](const std::string& name, const StabManager& m, const char* request, bool smoothed) {
        // The export is asked for under a .usd name because .usda would be taken for CSV; only the
        // file on disk gets the other extension.
        const std::string text = exported(m, request, "camera.usd");
        std::ofstream(folder / (name + ".usda")) << text;
        json::Value want = json::Value::object();
        const auto& s = m.settings->value;
        const auto& track = m.gyro->track;
        json::Value quats = json::Value::array();
        for (std::uint64_t i = 0; i < s.num_frames; ++i) {
            // Plain frame times, without readout or frame offsets; the managers written below set
            // neither.
            const double t = static_cast<double>(i) * 1000.0 / s.fps;
            Eigen::Quaterniond q = gyro_source::orientation_at(track, track.quaternions, t);
            // The same correction as in the export: the original times the conjugate of the
            // smoothed rotation.
            if (smoothed) q = q * gyro_source::orientation_at(track, track.smoothed_quaternions, t).conjugate();
            quats.push_back(json::Value::array({q.w(), q.x(), q.y(), q.z()}));
        }
        want["orientations"] = quats;
        // Focal length samples are expected from two lens entries and two frames on. The cast only
        // serves to reach the helper, which takes a changeable manager; nothing is changed.
        want["samples"] = file_of(const_cast<StabManager&>(m)).lens_params.size() >= 2 && s.num_frames >= 2;
        // The aperture follows the video's shape: 0.196875 for 1920 x 1080, and 0.35 for a square
        // video.
        want["vertical_aperture"] = 0.35 * static_cast<double>(s.video_size[1]) / static_cast<double>(s.video_size[0]);
        std::ofstream(folder / (name + ".json")) << json::write(want);
    };
    // The unturned camera comes first, the simplest layer the parser can be checked with.
    write("identity_3", *clip(3, 30.0), kNoFlags, false);
    const auto shake = shaking(12);
    write("original_12", *shake, kNoFlags, false);
    write("smoothed_12", *shake, R"({"original":{},"stabilized":{"euler_angles":true},"zooming":{}})", true);
    auto zoom = shaking(4);
    gyro_source::LensParams p;
    p.focal_length = 24.0f;
    file_of(*zoom).lens_params = {{0, p}, {33'333, p}};
    // A square picture makes both apertures equal and sets this layer's aperture apart from the
    // others.
    zoom->settings->value.video_size = {1000, 1000};
    write("samples_4", *zoom, kNoFlags, false);
}

}  // namespace
}  // namespace tarvelon_core::gyro_export
