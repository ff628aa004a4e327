/*
 * Checks the text that export_project writes: its date, member order, derived values and
 * replacement of bytes that are not UTF-8. It also imports that text again and compares the
 * managers. The helpers form a cycle: imported fills a manager from text, exported writes one to
 * text with a fixed clock. Running the cycle twice shows whether writing is stable, and comparing
 * the two managers shows whether state that the text does not reveal was lost. Known losses sit in
 * a table of change and check functions run through the same cycle.
 */
#include "src/core/manager/project/project.h"

#include "src/core/file_metadata/file_metadata.h"
#include "src/core/filesystem/apple.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tarvelon_core::project {
namespace {

namespace json = support::json;
using namespace std::chrono;

// 2026-03-07 23:30 UTC.
const system_clock::time_point kInstant = sys_days{year{2026} / 3 / 7} + hours{23} + minutes{30};

// The clock has two parts, the current instant and the local offset for an instant; nullopt stands
// for an offset that cannot be found. The offset is captured by value, so the clock stays usable
// after this call returns.
ExportClock pinned(std::optional<seconds> offset = seconds{0}) {
    return ExportClock{[] { return kInstant; }, [offset](system_clock::time_point) { return offset; }};
}

// The fixed default clock makes two exports comparable as text, since the date cannot change
// between them. A failed export is recorded and gives an empty string.
std::string exported(const StabManager& m, const ExportClock& clock = pinned()) {
    auto text = export_project(m, clock);
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
}

// Keeps the order in which the object lists its members, so comparing the result checks order as
// well as presence.
std::vector<std::string> keys(const json::Value& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

TEST(ProjectDate, OffsetsAndLimits) {
    EXPECT_EQ(project_date(kInstant, seconds{0}), "2026-03-07");
    // 23:30 plus one hour is 00:30 on the next day.
    EXPECT_EQ(project_date(kInstant, hours{1}), "2026-03-08");
    EXPECT_EQ(project_date(kInstant, -hours{24}), "2026-03-06");
    // 25:59:59 is the largest offset accepted. Added to 23:30 it reaches 01:29:59 two days on,
    // hence the 9th; one second more, in either direction, gives an empty date.
    const seconds limit = hours{25} + minutes{59} + seconds{59};
    EXPECT_EQ(project_date(kInstant, limit), "2026-03-09");
    EXPECT_EQ(project_date(kInstant, limit + seconds{1}), "");
    EXPECT_EQ(project_date(kInstant, -limit - seconds{1}), "");
    EXPECT_EQ(project_date(kInstant, std::nullopt), "");
    // Month and day are padded to two digits.
    EXPECT_EQ(project_date(sys_days{year{2000} / 1 / 2}, seconds{0}), "2000-01-02");
}

TEST(ExportProject, LayoutOfAFreshManager) {
    StabManager m;
    // JSON has no form for NaN, so this member has to come out as null and still keep its place.
    m.settings->value.light_refraction_coefficient = std::numeric_limits<double>::quiet_NaN();
    const std::string text = exported(m);
    EXPECT_TRUE(text.starts_with("{\n  \"title\": \"Tarvelon data file\",\n  \"version\": 3,\n  \"app_version\": \"1.6.2\","));
    EXPECT_FALSE(text.ends_with("\n"));
    const json::Value doc = json::parse(text).value();
    // The full list in order: a member added, removed or moved in the writer has to be changed
    // here too. No output section appears, even for a fresh manager.
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"title", "version", "app_version", "videofile", "calibration_data",
                                                   "date", "image_sequence_start", "image_sequence_fps",
                                                   "background_color", "background_mode", "background_margin",
                                                   "background_margin_feather", "light_refraction_coefficient",
                                                   "video_info", "stabilization", "gyro_source", "offsets",
                                                   "keyframes", "trim_ranges_ms", "videofile_bookmark"}));
    EXPECT_EQ(doc["videofile"], "");
    EXPECT_EQ(doc["videofile_bookmark"], "");
    EXPECT_EQ(doc["date"], "2026-03-07");
    EXPECT_TRUE(doc["light_refraction_coefficient"].is_null());
    EXPECT_EQ(keys(doc["gyro_source"]),
              (std::vector<std::string>{"filepath", "lpf", "mf", "rotation", "acc_rotation", "imu_orientation",
                                        "gyro_bias", "integration_method", "sample_index", "detected_source",
                                        "filepath_bookmark", "file_metadata"}));
    EXPECT_EQ(keys(doc["stabilization"]).size(), 22u);
    EXPECT_TRUE(doc["stabilization"]["max_zoom"] == 130.0);

    // The 33 profile members, in the profile writer's order.
    auto full = m.lens->value.serialize().value();
    std::vector<std::string> want = keys(full);
    // The profile writer's later members are left out of a project, so the list is cut to its
    // first 33. Were it shorter, resize would add empty names and the comparison would fail.
    want.resize(33);
    EXPECT_EQ(keys(doc["calibration_data"]), want);
}

TEST(ExportProject, VideoInfoStabilizationAndTrims) {
    StabManager m;
    // A reference into the manager, so the change to fps_scale further down affects the second
    // export.
    auto& s = m.settings->value;
    s.fps = 30;
    s.duration_ms = 20000;
    s.trim_ranges = {{0.1, 0.9}};
    s.frame_readout_time = -20;
    s.frame_readout_direction = ReadoutDirection::BottomToTop;
    // Sets amount 50 and roll 3, then the lock is switched off. The export writes an amount of 0
    // for a lock that is off but keeps the roll.
    m.smoothing->set.set_horizon_from_project(50, 3);
    m.smoothing->set.horizon_lock_enabled = false;
    json::Value doc = json::parse(exported(m)).value();
    EXPECT_EQ(doc["video_info"]["fps_scale"], nullptr);
    // Without a scale the two vfr members repeat the plain rate and duration.
    EXPECT_EQ(doc["video_info"]["vfr_fps"], 30.0);
    EXPECT_EQ(doc["video_info"]["vfr_duration_ms"], 20000.0);
    // The fractions are turned back into milliseconds: 0.1 and 0.9 of 20000 are 2000 and 18000.
    EXPECT_EQ(doc["trim_ranges_ms"], json::parse("[[2000.0, 18000.0]]").value());
    // The time is written without its sign, as the direction member carries that information.
    EXPECT_EQ(doc["stabilization"]["frame_readout_time"], 20.0);
    EXPECT_EQ(doc["stabilization"]["frame_readout_direction"], "BottomToTop");
    EXPECT_EQ(doc["stabilization"]["horizon_lock_amount"], 0.0);
    EXPECT_EQ(doc["stabilization"]["horizon_lock_roll"], 3.0);

    // The scale multiplies the rate and divides the duration: 30 * 2 = 60 and 20000 / 2 = 10000.
    s.fps_scale = 2.0;
    doc = json::parse(exported(m)).value();
    EXPECT_EQ(doc["video_info"]["vfr_fps"], 60.0);
    EXPECT_EQ(doc["video_info"]["vfr_duration_ms"], 10000.0);
}

// A document with every section, read into a fresh manager and written, read into
// another and written again: the two texts agree (the date is pinned).
std::string full_document() {
    // Fifty samples 10 ms apart run from 0 to 490 ms and so span the 500 ms video. The gyro x
    // value grows by 0.1 per sample, which makes a lost or swapped sample visible when the records
    // are compared.
    gyro_source::GyroFileData record;
    record.detected_source = "Rec";
    for (int i = 0; i < 50; ++i) {
        record.raw_imu.push_back({i * 10.0, motion_meta::Vec3{0.1 * i, 0, 0}, motion_meta::Vec3{0, 9.8, 0}, {}});
    }
    // The record is encoded and spliced in as a JSON value. The other values are mostly chosen to
    // differ from one another, so that a member dropped or mixed up on the way shows.
    std::string doc = R"({
      "videofile": "file:///clips/clip.mp4",
      "image_sequence_start": 3, "image_sequence_fps": 24,
      "video_info": {"width": 1920, "height": 1080, "rotation": 0, "num_frames": 15, "fps": 30,
                     "duration_ms": 500, "fps_scale": null},
      "calibration_data": {"name": "Lens", "calib_dimension": {"w": 1920, "h": 1080},
                           "orig_dimension": {"w": 1920, "h": 1080}, "fps": 30,
                           "fisheye_params": {"camera_matrix": [[1000, 0, 960], [0, 1000, 540], [0, 0, 1]],
                                              "distortion_coeffs": [0.1, 0.01, 0, 0]}},
      "gyro_source": {"filepath": "file:///clips/log.csv", "lpf": 40, "mf": 3, "rotation": [0, 90, 0],
                      "imu_orientation": "YxZ", "gyro_bias": [0.1, 0.2, 0.3], "integration_method": 1,
                      "file_metadata": )" + json::write(json::Value(*file_metadata::encode_file_metadata(record))) +
                            R"(},
      "stabilization": {"fov": 1.2, "method": "Plain 3D", "smoothing_params": [{"name": "time_constant", "value": 0.4}],
                        "frame_readout_time": -20, "horizon_lock_amount": 70, "horizon_lock_roll": 2,
                        "max_zoom": 140, "frame_offset": -2, "additional_rotation": [1, 2, 3]},
      "offsets": {"0": 10.5, "250000": 11.0},
      "keyframes": {"Fov": {"100000": {"id": 7, "value": 1.5, "easing": "EaseIn"},
                            "200000": {"id": 8, "value": 2.0, "easing": "EaseInOut"}},
                    "VideoSpeed": {"0": {"id": 9, "value": 1.0, "easing": "NoEasing"}}},
      "trim_ranges_ms": [[50, 450]],
      "background_color": [0.1, 0.2, 0.3, 1], "background_mode": 3, "background_margin": 0.05,
      "background_margin_feather": 0.1, "light_refraction_coefficient": 1.33
    })";
    return doc;
}

TEST(ExportProject, RoundTrip) {
    const std::string doc = full_document();
    StabManager first;
    bool preset = false;
    ASSERT_TRUE(import_project(first, doc, std::nullopt, nullptr, preset).has_value());
    // The hand-written document itself is not compared, because the export has its own layout and
    // number forms. Stability is asked of the exported text: once and twice must match to the last
    // character.
    const std::string once = exported(first);
    StabManager second;
    ASSERT_TRUE(import_project(second, once, std::nullopt, nullptr, preset).has_value());
    const std::string twice = exported(second);
    EXPECT_EQ(once, twice);

    const json::Value written = json::parse(once).value();
    EXPECT_EQ(written["stabilization"]["method"], "Plain 3D");
    EXPECT_EQ(written["stabilization"]["frame_readout_time"], 20.0);  // the sign is lost to the direction
    EXPECT_EQ(written["gyro_source"]["rotation"], json::parse("[0.0, 90.0, 0.0]").value());
    EXPECT_EQ(written["keyframes"]["Fov"]["200000"]["easing"], "EaseInOut");
    // Equal texts do not show that the data was read correctly, since both could lack the same
    // part, so the managers are compared too.
    EXPECT_EQ(second.gyro->track.file_data->data, first.gyro->track.file_data->data);
    EXPECT_EQ(second.settings->value.trim_ranges, first.settings->value.trim_ranges);
    EXPECT_EQ(second.gyro->track.offsets, first.gyro->track.offsets);
}


// Gives a manager filled from the text. A failed import is recorded as a test failure, and the
// caller then gets the manager as the import left it.
StabManager imported(const std::string& text) {
    StabManager m;
    bool preset = false;
    EXPECT_TRUE(import_project(m, text, std::nullopt, nullptr, preset).has_value());
    return m;
}

// After a write and a read, the second manager's state is the first's, part by part.
TEST(ExportProject, RoundTripKeepsTheManagerState) {
    const StabManager first = imported(full_document());
    const StabManager second = imported(exported(first));
    // The document's readout time is negative; its sign is the one documented loss here.
    auto settings = first.settings->value;
    // Makes sure the document still exercises the sign; with a positive time the adjustment below
    // would do nothing.
    EXPECT_LT(settings.frame_readout_time, 0.0);
    // Adjusts a copy of the first settings, so the comparison after it can cover the whole
    // settings value instead of single members.
    settings.frame_readout_time = std::abs(settings.frame_readout_time);
    EXPECT_TRUE(second.settings->value == settings);
    EXPECT_TRUE(second.lens->value == first.lens->value);
    // Compared through their JSON form, which covers the types, times, values and easings that
    // form holds.
    EXPECT_EQ(keyframes::keyframes_to_json(second.keyframes->value), keyframes::keyframes_to_json(first.keyframes->value));
    const auto& a = first.smoothing->set;
    const auto& b = second.smoothing->set;
    EXPECT_EQ(b.current_index, a.current_index);
    // The index alone would not show a parameter falling back to its default, so the values are
    // compared as well.
    EXPECT_EQ(b.current().parameters_json(), a.current().parameters_json());
    EXPECT_EQ(b.horizon_lock_amount, a.horizon_lock_amount);
    EXPECT_EQ(b.horizon_lock_roll, a.horizon_lock_roll);
    EXPECT_EQ(b.horizon_lock_enabled, a.horizon_lock_enabled);
    const auto& ta = first.gyro->track;
    const auto& tb = second.gyro->track;
    EXPECT_EQ(tb.lpf, ta.lpf);
    EXPECT_EQ(tb.mf, ta.mf);
    EXPECT_EQ(tb.integration_method, ta.integration_method);
    EXPECT_EQ(tb.file_url, ta.file_url);
    EXPECT_EQ(tb.offsets, ta.offsets);
    // These are derived from the offsets on import, so equality here shows that the second import
    // repeated that step with the same result.
    EXPECT_EQ(tb.corrected_offsets, ta.corrected_offsets);
    EXPECT_EQ(tb.imu_transforms.imu_rotation_angles, ta.imu_transforms.imu_rotation_angles);
    EXPECT_EQ(tb.imu_transforms.gyro_bias, ta.imu_transforms.gyro_bias);
    EXPECT_EQ(tb.imu_transforms.imu_orientation, ta.imu_transforms.imu_orientation);
    EXPECT_TRUE(tb.file_data->data == ta.file_data->data);
    EXPECT_EQ(second.input_file->value.video_url, first.input_file->value.video_url);
    EXPECT_EQ(second.input_file->value.image_sequence_start, first.input_file->value.image_sequence_start);
    EXPECT_EQ(second.input_file->value.image_sequence_fps, first.input_file->value.image_sequence_fps);
}

// The losses the format documents, one row each: a state changed in the first manager,
// and what a write and a read give back.
struct LossCase {
    const char* name;
    // Plain function pointers are enough because the lambdas in the table capture nothing; one
    // that captured could not be stored here.
    void (*change)(StabManager&);
    void (*check)(const StabManager&);
};

// The name appears in the trace when a row fails. A check looks at the manager read back, not at
// the one that was changed.
const LossCase kLosses[] = {
    {"readout_sign",
     [](StabManager& m) {
         // The sign and the direction disagree on purpose. The direction is written by name and
         // survives, while the time comes back as 20.
         m.settings->value.frame_readout_time = -20;
         m.settings->value.frame_readout_direction = ReadoutDirection::TopToBottom;
     },
     [](const StabManager& m) {
         EXPECT_EQ(m.settings->value.frame_readout_time, 20.0);
         EXPECT_EQ(m.settings->value.frame_readout_direction, ReadoutDirection::TopToBottom);
     }},
    {"horizon_amount_while_off",
     [](StabManager& m) {
         // While the lock is off its amount is written as 0, so 70 cannot come back. The roll is
         // written as it is and does.
         m.smoothing->set.horizon_lock_amount = 70;
         m.smoothing->set.horizon_lock_roll = 2;
         m.smoothing->set.horizon_lock_enabled = false;
     },
     [](const StabManager& m) {
         EXPECT_FALSE(m.smoothing->set.horizon_lock_enabled);
         EXPECT_NE(m.smoothing->set.horizon_lock_amount, 70.0);
         EXPECT_EQ(m.smoothing->set.horizon_lock_roll, 2.0);
     }},
    {"lens_local_members",
     [](StabManager& m) {
         // These four belong to the lens in memory and are not part of what the project stores, so
         // they come back empty or unset.
         m.lens->value.path_to_file = "/profiles/lens.json";
         m.lens->value.optimal_fov = 1.25;
         m.lens->value.rating = 4.0;
         m.lens->value.checksum = "abc";
     },
     [](const StabManager& m) {
         EXPECT_EQ(m.lens->value.path_to_file, "");
         EXPECT_EQ(m.lens->value.optimal_fov, std::nullopt);
         EXPECT_EQ(m.lens->value.rating, std::nullopt);
         EXPECT_EQ(m.lens->value.checksum, std::nullopt);
     }},
    {"sample_index",
     [](StabManager& m) { m.gyro->track.file_load_options.sample_index = 2; },
     [](const StabManager& m) { EXPECT_EQ(m.gyro->track.file_load_options.sample_index, std::nullopt); }},
    {"output_never_written",
     [](StabManager& m) { m.input_file->value.project_output_size = std::pair<std::uint64_t, std::uint64_t>{1280, 720}; },
     [](const StabManager& m) { EXPECT_EQ(m.input_file->value.project_output_size, std::nullopt); }},
};

TEST(ExportProject, DocumentedLosses) {
    for (const LossCase& c : kLosses) {
        SCOPED_TRACE(c.name);
        // A new manager for each row keeps one row's change from reaching the next.
        StabManager first = imported(full_document());
        c.change(first);
        // The change was made before this export, so a value that survives here went through the
        // text.
        const StabManager second = imported(exported(first));
        c.check(second);
        // Nothing else moved: the second write equals the first.
        EXPECT_EQ(exported(second), exported(imported(exported(second))));
    }
}

}  // namespace
}  // namespace tarvelon_core::project

namespace tarvelon_core::project {
namespace {

// Texts from motion files need not be UTF-8; what is written must still read back, and
// a preset's trim ranges must not shrink at each save.
TEST(ExportProject, WhatIsWrittenReadsBack) {
    StabManager m;
    auto data = gyro_source::GyroFileData{};
    // The bytes 0xFF and 0xFE cannot occur in UTF-8. Each is replaced by its own U+FFFD, hence two
    // marks in the check below.
    data.detected_source = std::string("Cam\xff\xfe");
    m.gyro->track.file_data->data = data;
    // 0xC3 opens a two-byte sequence but a full stop follows, so that byte alone is replaced and
    // the rest of the name stays.
    m.gyro->track.file_url = "file:///log\xc3.csv";
    m.settings->value.trim_ranges = {{0.25, 0.5}};  // no duration: a preset
    const std::string once = exported(m);
    StabManager back;
    bool preset = false;
    ASSERT_TRUE(import_project(back, once, std::nullopt, nullptr, preset).has_value());
    // Without a duration the fractions cannot be turned into milliseconds; scaling them by zero
    // would collapse 0.25 and 0.5. They have to be written as they are, and the import leaves them
    // unscaled for a zero duration.
    EXPECT_EQ(back.settings->value.trim_ranges, m.settings->value.trim_ranges);
    const json::Value doc = json::parse(once).value();
    // The replacement happens in the exported text, so it is checked there and not in the manager
    // read back.
    EXPECT_EQ(doc["gyro_source"]["detected_source"], "Cam\uFFFD\uFFFD");
    EXPECT_EQ(doc["gyro_source"]["filepath"], "file:///log\uFFFD.csv");
}

}  // namespace
}  // namespace tarvelon_core::project
