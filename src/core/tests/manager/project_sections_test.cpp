/*
 * Loads small project documents through import_project and checks what lands in the manager's
 * settings, smoothing, gyro track, keyframes and output. The fixture wraps a text in a load call,
 * and the tests then read the manager's state or the returned document. Loads within one test act
 * on the same manager, so a member missing from a later document shows the value an earlier one
 * left. Many expected values depend on that order, and moving a load changes what the next check
 * means.
 */
#include "src/core/manager/project/project.h"

#include "src/core/filesystem/apple.h"
#include "src/core/tests/filesystem/fs_test_util.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tarvelon_core::project {
namespace {

namespace json = support::json;
using ::testing::Contains;
using ::testing::ElementsAre;

// GoogleTest builds a new fixture for each test, so the manager starts fresh there, but it keeps
// its state across the loads inside one test.
class ProjectSections : public ::testing::Test {
protected:
    // Returns the document as the import hands it back, which may differ from the text: some
    // members are removed or replaced. A failed import is recorded as a test failure and gives a
    // default value, so the checks after it still run.
    json::Value load(const std::string& text, std::optional<std::string> project_url = std::nullopt) {
        bool is_preset = false;
        std::optional<std::string_view> url;
        // The view borrows the characters of project_url, a by-value parameter that lives until
        // load returns.
        if (project_url) url = *project_url;
        auto r = import_project(manager_, text, url, nullptr, is_preset);
        EXPECT_TRUE(r.has_value());
        return r ? *r : json::Value();
    }
    // Splices raw member text between the braces, so the caller supplies the commas; an empty
    // string gives an empty stabilization object.
    json::Value stab(const std::string& members) { return load(R"({"stabilization": {)" + members + "}}"); }
    stabilization::StabilizationSettings& s() { return manager_.settings->value; }
    smoothing::SmoothingSet& set() { return manager_.smoothing->set; }

    StabManager manager_;
};

TEST_F(ProjectSections, ReadoutTimeAndDirection) {
    struct Case {
        const char* members;
        double time;
        ReadoutDirection direction;
    };
    // The rows run in order on one manager. Without a direction the sign of the time picks it: -20
    // gives BottomToTop. A stated direction wins over the sign, and an unknown number or a name in
    // the wrong case gives TopToBottom. The float 2.0 is not taken as a direction, so RightToLeft
    // from the row before stays. A true horizontal_rs overrides the stated direction and goes by
    // the sign: negative is RightToLeft, zero or more is LeftToRight. Rows without a time expect
    // the last one set.
    const Case cases[] = {
        {R"("frame_readout_time": -20)", -20, ReadoutDirection::BottomToTop},
        {R"("frame_readout_time": -20, "frame_readout_direction": "TopToBottom")", -20, ReadoutDirection::TopToBottom},
        {R"("frame_readout_time": 5, "frame_readout_direction": 2)", 5, ReadoutDirection::LeftToRight},
        {R"("frame_readout_direction": 7)", 5, ReadoutDirection::TopToBottom},
        {R"("frame_readout_direction": "RightToLeft")", 5, ReadoutDirection::RightToLeft},
        {R"("frame_readout_direction": 2.0)", 5, ReadoutDirection::RightToLeft},
        {R"("frame_readout_direction": "righttoleft")", 5, ReadoutDirection::TopToBottom},
        {R"("frame_readout_time": -20, "horizontal_rs": true, "frame_readout_direction": 1)", -20,
         ReadoutDirection::RightToLeft},
        {R"("frame_readout_time": 20, "horizontal_rs": true)", 20, ReadoutDirection::LeftToRight},
        {R"("frame_readout_time": 0, "horizontal_rs": true, "frame_readout_direction": 3)", 0,
         ReadoutDirection::LeftToRight},
        {R"("frame_readout_direction": 1, "horizontal_rs": false)", 0, ReadoutDirection::BottomToTop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        stab(c.members);
        EXPECT_EQ(s().frame_readout_time, c.time);
        EXPECT_EQ(s().frame_readout_direction, c.direction);
    }
}

TEST_F(ProjectSections, SmoothingMethodAndParameters) {
    // A parameter list is applied to the method named beside it; time_constant exists for this
    // one.
    stab(R"("method": "Plain 3D", "smoothing_params": [{"name": "time_constant", "value": 0.4}])");
    EXPECT_EQ(set().current_index, 2u);
    EXPECT_EQ(set().current().parameters_json()[0]["value"], 0.4);

    // Created after the first load so that it collects the messages of the second alone.
    support::LogCapture logs;
    // Method names are matched by case, so this falls back to index 1 instead of staying at 2.
    // That method has no time_constant, which logs the single error. Entries with a boolean or
    // text value, and the bare 5, are passed over without a message, and per_axis after them is
    // still applied.
    stab(R"("method": "plain 3d", "smoothing_params": [{"name": "time_constant", "value": 0.4},
         {"name": "smoothness", "value": true}, {"name": "smoothness", "value": "1"}, 5,
         {"name": "per_axis", "value": 1}])");
    EXPECT_EQ(set().current_index, 1u);
    EXPECT_THAT(logs.texts("tarvelon_core::smoothing::default_algo", support::LogLevel::Error),
                ElementsAre("Invalid parameter name: time_constant"));
    bool per_axis = false;
    // Looked up by name, so the test does not depend on the order of the parameters.
    for (const auto& p : set().current().parameters_json()) {
        if (p["name"] == "per_axis") per_axis = p["value"] == 1;
    }
    EXPECT_TRUE(per_axis);
}

TEST_F(ProjectSections, HorizonLockNeedsBoth) {
    // An amount without a roll changes nothing, so 100 remains.
    stab(R"("horizon_lock_amount": 50)");
    EXPECT_EQ(set().horizon_lock_amount, 100.0);
    EXPECT_FALSE(set().horizon_lock_enabled);
    // With both members present the values are stored as given, but an amount this close to zero
    // leaves the lock off.
    stab(R"("horizon_lock_amount": 5e-7, "horizon_lock_roll": 5)");
    EXPECT_EQ(set().horizon_lock_amount, 5e-7);
    EXPECT_EQ(set().horizon_lock_roll, 5.0);
    EXPECT_FALSE(set().horizon_lock_enabled);
    stab(R"("horizon_lock_amount": 80, "horizon_lock_roll": 1)");
    EXPECT_TRUE(set().horizon_lock_enabled);
}

TEST_F(ProjectSections, GravityVectorsIntegrateOnlyOnChange) {
    // An unknown method makes every integration visible in the log: a changed member
    // integrates once more than the closing re-derivation does.
    manager_.gyro->track.integration_method = 9;
    const auto integrations = [&](const std::string& members) {
        // The capture lives for one call, so each count covers a single load.
        support::LogCapture logs;
        stab(members);
        return logs.texts("tarvelon_core::gyro_source", support::LogLevel::Error).size();
    };
    // The baseline is the number of integrations a load makes when no member changes anything.
    const std::size_t closing = integrations("");
    const std::int32_t method = manager_.gyro->track.horizon_lock_integration_method;
    // Both members repeat the current state, so no extra integration may happen.
    EXPECT_EQ(integrations(R"("use_gravity_vectors": false, "horizon_lock_integration_method": )" +
                           std::to_string(method)),
              closing);
    EXPECT_EQ(integrations(R"("use_gravity_vectors": true)"), closing + 1);
    EXPECT_TRUE(manager_.gyro->track.use_gravity_vectors);
    // 4294967299 is 2^32 + 3 and becomes 3 when cut to 32 bits. The flag is already true, so the
    // extra integration comes from the method alone.
    EXPECT_EQ(integrations(R"("use_gravity_vectors": true, "horizon_lock_integration_method": 4294967299)"),
              closing + 1);
    EXPECT_EQ(manager_.gyro->track.horizon_lock_integration_method, 3);
}

TEST_F(ProjectSections, SettingsMembers) {
    // Short arrays are filled with zeros and a text entry counts as zero. The frame offset
    // 4294967297 is 2^32 + 1 and is cut to 1. A null max_zoom leaves 130, and 2.0 is not accepted
    // as an iteration count, so 5 stays.
    auto doc = stab(R"("adaptive_zoom_center_offset": [0.1], "additional_rotation": [1, "x", 3],
        "additional_translation": [], "frame_offset": 4294967297, "max_zoom": null, "max_zoom_iterations": 2.0,
        "adaptive_zoom_method": -1, "fov": 1.5, "video_speed": 2, "video_speed_affects_zooming": false,
        "adaptive_zoom_fovs": [1, 2], "lens_correction_amount": 0.5)");
    EXPECT_EQ(s().adaptive_zoom_center_offset, (std::array{0.1, 0.0}));
    EXPECT_EQ(s().additional_rotation, (std::array{1.0, 0.0, 3.0}));
    EXPECT_EQ(s().additional_translation, (std::array{0.0, 0.0, 0.0}));
    EXPECT_EQ(s().frame_offset, 1);
    EXPECT_EQ(s().max_zoom, 130.0);
    EXPECT_EQ(s().max_zoom_iterations, 5u);
    EXPECT_EQ(s().adaptive_zoom_method, -1);
    EXPECT_EQ(s().fov, 1.5);
    EXPECT_EQ(s().video_speed, 2.0);
    EXPECT_FALSE(s().video_speed_affects_zooming);
    EXPECT_EQ(s().lens_correction_amount, 0.5);
    // The import takes this member out of the document it returns.
    EXPECT_FALSE(doc["stabilization"].contains("adaptive_zoom_fovs"));
    stab(R"("frame_offset": -1, "max_zoom": 150, "max_zoom_iterations": -2)");
    EXPECT_EQ(s().frame_offset, -1);
    EXPECT_EQ(s().max_zoom, 150.0);
    EXPECT_EQ(s().max_zoom_iterations, 5u);  // a negative count leaves it
}

TEST_F(ProjectSections, Output) {
    // A size needs both members, and both as integers: a width alone, or 1920.0 in the next load,
    // sets nothing.
    load(R"({"output": {"output_width": 1920}})");
    EXPECT_EQ(manager_.input_file->value.project_output_size, std::nullopt);
    load(R"({"output": {"output_width": 1920.0, "output_height": 1080}})");
    EXPECT_EQ(manager_.input_file->value.project_output_size, std::nullopt);
    load(R"({"output": {"output_width": 1920, "output_height": 1080, "interpolation": "EWA: Catmull-Rom"}})");
    EXPECT_EQ(manager_.input_file->value.project_output_size, (std::pair<std::uint64_t, std::uint64_t>{1920, 1080}));
    EXPECT_EQ(manager_.stabilizer->stabilizer.interpolation, stabilization::InterpolationKind::CatmullRom);
    // An unknown name resets to Lanczos4 instead of keeping the CatmullRom set just before.
    load(R"({"output": {"interpolation": "Nearest"}})");
    EXPECT_EQ(manager_.stabilizer->stabilizer.interpolation, stabilization::InterpolationKind::Lanczos4);

    // Not a preset: the size is the output's shape, not a preset size.
    manager_.input_file->value.project_output_size.reset();
    // 200 by 100 is a shape of 2:1. Fitted to the 1000 pixel wide video it gives 1000 by 500.
    load(R"({"videofile": "file:///v.mp4", "video_info": {"width": 1000, "height": 1000},
             "output": {"output_width": 200, "output_height": 100}})");
    EXPECT_EQ(manager_.input_file->value.project_output_size, std::nullopt);
    EXPECT_EQ(s().output_size, (std::array<std::uint64_t, 2>{1000, 500}));

    filesystem::testing::TempDir dir;
    // The bookmark points to a real directory, which has to exist until the load below is done.
    const std::string bookmark = filesystem::apple::create_bookmark(dir.url(), true);
    auto doc = load(R"({"output": {"output_folder": "old", "x": 1, "output_folder_bookmark": )" +
                    json::write(json::Value(bookmark)) + "}}");
    // The folder found through the bookmark replaces the stored "old".
    EXPECT_EQ(doc["output"]["output_folder"], dir.url());
    // The replaced member keeps its first place in the section.
    EXPECT_EQ(doc["output"].begin().key(), "output_folder");
}

TEST_F(ProjectSections, OffsetsAndKeyframes) {
    // An entry is dropped if its key is not an integer or its value not a number; the good one
    // beside them is kept and goes to both the gyro track and the keyframes.
    auto doc = load(R"({"offsets": {"1000000": 12.5, "abc": 3, "2000000": "x"},
        "keyframes": {"Fov": {"5": {"value": 1.5, "easing": "EaseIn", "id": 3}}}})");
    EXPECT_EQ(manager_.gyro->track.offsets, (gyro_source::OffsetMap{{1000000, 12.5}}));
    EXPECT_EQ(manager_.keyframes->value.offsets, (std::map<std::int64_t, double>{{1000000, 12.5}}));
    EXPECT_FALSE(doc.contains("offsets"));
    EXPECT_TRUE(manager_.keyframes->value.is_keyframed(keyframes::KeyframeType::Fov));

    // "5" and "+5" are the same key and the later value wins, leaving two entries.
    load(R"({"offsets": {"5": 1, "+5": 2, "-5": 3}})");
    EXPECT_EQ(manager_.gyro->track.offsets, (gyro_source::OffsetMap{{-5, 3.0}, {5, 2.0}}));
    // A missing section leaves the state alone, while a section that is present replaces it:
    // below, an empty object clears the offsets and an array in place of an object clears the
    // keyframes.
    load("{}");
    EXPECT_EQ(manager_.gyro->track.offsets.size(), 2u);
    EXPECT_TRUE(manager_.keyframes->value.is_keyframed(keyframes::KeyframeType::Fov));
    load(R"({"offsets": {}, "keyframes": []})");
    EXPECT_TRUE(manager_.gyro->track.offsets.empty());
    EXPECT_FALSE(manager_.keyframes->value.is_keyframed(keyframes::KeyframeType::Fov));
}

TEST_F(ProjectSections, ManyOffsetsAllKeptWithOneWarning) {
    std::string offsets;
    // Builds "0": 7, "100000": 7 and so on, with a comma before each entry but the first.
    for (int i = 0; i < 200; ++i) offsets += (i ? ", \"" : "\"") + std::to_string(i * 100000) + "\": 7";
    support::LogCapture logs;
    load(R"({"offsets": {)" + offsets + "}}");
    EXPECT_EQ(manager_.gyro->track.offsets.size(), 200u);
    EXPECT_EQ(manager_.gyro->track.corrected_offsets.size(), 200u);
    // ElementsAre with one text demands exactly one warning for the whole load, however often the
    // offsets are fitted.
    EXPECT_THAT(logs.texts("tarvelon_core::gyro_source", support::LogLevel::Warn),
                ElementsAre("Fitting 200 offsets by least squares: too many for the robust fit"));
}

TEST_F(ProjectSections, TrimRanges) {
    using Ranges = std::vector<std::pair<double, double>>;
    // Milliseconds are stored as fractions of the duration: 2000 / 20000 = 0.1 and 18000 / 20000 =
    // 0.9.
    load(R"({"video_info": {"duration_ms": 20000}, "trim_ranges_ms": [[2000, 18000]]})");
    EXPECT_EQ(s().trim_ranges, (Ranges{{0.1, 0.9}}));
    // The duration of 20000 carries over, so 500 becomes 0.025. Entries that are not two numbers
    // are dropped, and trim_start and trim_end count for nothing beside a list.
    load(R"({"trim_ranges_ms": [[0, 500], [1, 2, 3], "x", [1, null]], "trim_start": 0.2, "trim_end": 0.3})");
    EXPECT_EQ(s().trim_ranges, (Ranges{{0.0, 0.025}}));
    load(R"({"trim_start": 0.2, "trim_end": 0.3})");
    EXPECT_EQ(s().trim_ranges, (Ranges{{0.2, 0.3}}));
    // A list that is present but empty still wins over the start and end pair, so the ranges are
    // cleared.
    load(R"({"trim_ranges_ms": [], "trim_start": 0.2, "trim_end": 0.3})");
    EXPECT_TRUE(s().trim_ranges.empty());
    load(R"({"trim_ranges": [[0.5, 0.6]]})");
    EXPECT_EQ(s().trim_ranges, (Ranges{{0.5, 0.6}}));
    // With a zero duration there is nothing to divide by, so the numbers are stored unscaled.
    load(R"({"video_info": {"duration_ms": 0}, "trim_ranges_ms": [[3, 4]]})");
    EXPECT_EQ(s().trim_ranges, (Ranges{{3.0, 4.0}}));
}

TEST_F(ProjectSections, Background) {
    load(R"({"background_color": [1, 0.5, 0.25, 1], "background_mode": 2, "background_margin": 0.1,
             "background_margin_feather": 0.2, "light_refraction_coefficient": 1.33})");
    EXPECT_EQ(s().background_color, (std::array{1.0f, 0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(s().background_mode, 2);
    EXPECT_EQ(s().background_margin, 0.1);
    EXPECT_EQ(s().background_margin_feather, 0.2);
    EXPECT_EQ(s().light_refraction_coefficient, 1.33);
    // A colour needs four entries, the mode an integer and the margin a number; otherwise the
    // earlier values stay.
    load(R"({"background_color": [0, 0], "background_mode": 2.0, "background_margin": null})");
    EXPECT_EQ(s().background_color, (std::array{1.0f, 0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(s().background_mode, 2);
    EXPECT_EQ(s().background_margin, 0.1);
    // With four entries the colour is taken: text and null become 0, and 1e300 is clamped to the
    // largest float. Mode 7 is unknown and gives 0.
    load(R"({"background_color": [0.5, "x", null, 1e300], "background_mode": 7})");
    EXPECT_EQ(s().background_color, (std::array{0.5f, 0.0f, 0.0f, std::numeric_limits<float>::max()}));
    EXPECT_EQ(s().background_mode, 0);
    // Set to 3 first because the mode is already 0, and the next check would otherwise pass
    // without a write.
    s().background_mode = 3;
    load(R"({"background_mode": -1})");
    EXPECT_EQ(s().background_mode, 0);
}

}  // namespace
}  // namespace tarvelon_core::project
