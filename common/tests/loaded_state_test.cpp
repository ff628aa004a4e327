/*
 * Runs the loaded-state helpers against FakeParams, which logs each call as a line of text, so
 * that the tests can compare both the values and their order. Two plain tests cover the switch
 * between loaded and unloaded controls and the text of a load error. The WriteBack fixture fills a
 * StabManager and a BaseInstance by hand; its tests change single fields, then run() copies them
 * into the parameters and gives up at the first write that fails.
 */
#include "common/src/loaded_state.h"

#include "common/tests/fake_params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelon_plugin_base {
namespace {

using tarvelon_core::StabManager;
using tarvelon_core::keyframes::KeyframeType;
using testing::FakeParams;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The order is part of the expectation: the list is compared element by element with the logged
// calls, so a control added or moved in update_loaded_state has to be added or moved here too.
const std::vector<std::string> kEnabledOrder = {
    "Fov", "Smoothness", "ZoomLimit", "LensCorrectionStrength", "HorizonLockAmount", "HorizonLockRoll",
    "AdditionalPitch", "AdditionalYaw", "Rotation", "VideoSpeed", "DisableStretch", "IntegrationMethod",
    "ToggleOverview", "ReloadProject", "OutputWidth", "OutputHeight", "OutputSizeToTimeline", "OutputSizeSwap",
};

TEST(UpdateLoadedState, SwitchesTheControlsStatusAndLabel) {
    for (const bool loaded : {true, false}) {
        FakeParams params;
        // The failing call is still logged, so the expected list keeps its Smoothness entry.
        params.failing = {"set_enabled Smoothness"};  // stops no other
        update_loaded_state(params, loaded);
        std::vector<std::string> want;
        for (const auto& n : kEnabledOrder) want.push_back("set_enabled " + n + (loaded ? " true" : " false"));
        want.push_back(loaded ? "set_string Status OK" : "set_string Status Project not loaded");
        want.push_back(loaded ? "set_label OpenTarvelon Open in Tarvelon" : "set_label OpenTarvelon Open Tarvelon");
        EXPECT_THAT(params.calls, ElementsAreArray(want));
        // count() tells whether the control was written at all; reading it with [] would insert a
        // default entry and hide the difference.
        EXPECT_EQ(params.enabled.count(ParamId::InputRotation), 0u) << "InputRotation stays usable";
    }
}

TEST(OnLoadGyroDataError, MessageAndNotLoadedState) {
    FakeParams params;
    // The call does two things: it returns the text to show and switches the parameters to the
    // not-loaded state itself.
    const std::string text = on_load_gyro_data_error(params, tarvelon_core::CoreError::UnsupportedFormat{"x.bin"});
    EXPECT_EQ(text, "load_gyro_data error: Unsupported file format x.bin");
    EXPECT_EQ(params.strings[ParamId::Status], "Project not loaded");
    EXPECT_EQ(params.enabled[ParamId::Fov], false);
}

class WriteBack : public ::testing::Test {
protected:
    void SetUp() override {
        // Smoothness and lens correction are fractions here and percentages in the parameters, so
        // 0.25 and 0.5 are expected as 25 and 50. The third additional rotation, 9.0, shows up in
        // no expected write, because Rotation takes video_rotation.
        auto& s = manager_.settings->value;
        s.fov = 1.25;
        s.max_zoom = 140.0;
        s.lens_correction_amount = 0.5;
        s.additional_rotation = {3.0, -4.0, 9.0};
        s.video_rotation = 90.0;
        auto& set = manager_.smoothing->set;
        set.current_mut()->set_parameter("smoothness", 0.25);
        set.horizon_lock_enabled = true;
        set.horizon_lock_amount = 80.0;
        set.horizon_lock_roll = 5.0;
        manager_.gyro->track.integration_method = 4;
        manager_.stabilizer->stabilizer.interpolation = tarvelon_core::stabilization::InterpolationKind::Mitchell;
        manager_.input_file->value.name = "Preset A";
        base_.output_width = 1920;
        base_.output_height = 1080;
    }
    ParamResult<void> run() {
        return write_back_project_values(params_, manager_, base_, manager_.settings->value);
    }

    StabManager manager_;
    BaseInstance base_;
    FakeParams params_;
};

TEST_F(WriteBack, WritesTheProjectsValuesInOrder) {
    ASSERT_TRUE(run().has_value());
    // Yaw comes before pitch: element 0 of additional_rotation (3) goes to AdditionalYaw and
    // element 1 (-4) to AdditionalPitch.
    EXPECT_THAT(params_.calls,
                ElementsAre("set_f64 Fov 1.25", "set_f64 Smoothness 25", "set_f64 ZoomLimit 140",
                            "set_f64 LensCorrectionStrength 50", "set_f64 HorizonLockAmount 80",
                            "set_f64 HorizonLockRoll 5", "set_f64 AdditionalYaw 3", "set_f64 AdditionalPitch -4",
                            "set_f64 Rotation 90", "set_popup IntegrationMethod 4", "set_f64 OutputWidth 1920",
                            "set_f64 OutputHeight 1080", "set_popup Interpolation 5",
                            "set_bool UseTarvelonsKeyframes false", "set_string LoadedPreset Preset A",
                            "set_string LoadedLens " + manager_.lens->value.get_display_name()));
}

TEST_F(WriteBack, ClampsAndZeroesWhatTheProjectLacks) {
    auto& s = manager_.settings->value;
    s.max_zoom.reset();
    // Out of range on purpose: it has to arrive as 100, not as 150.
    s.lens_correction_amount = 1.5;
    // The amount 80 and roll 5 from SetUp stay in the set, yet both parameters must read 0 while
    // the lock is off.
    manager_.smoothing->set.horizon_lock_enabled = false;
    manager_.smoothing->set.current_index = 3;  // fixed camera: no smoothness
    manager_.input_file->value.name.reset();
    // A single keyframe is enough to turn UseTarvelonsKeyframes on; without one the test above
    // expects false.
    manager_.keyframes->value.insert(KeyframeType::Fov, 0, 1.0);
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(params_.f64[ParamId::Smoothness], 0.0);
    EXPECT_EQ(params_.f64[ParamId::ZoomLimit], 0.0);
    EXPECT_EQ(params_.f64[ParamId::LensCorrectionStrength], 100.0);
    EXPECT_EQ(params_.f64[ParamId::HorizonLockAmount], 0.0);
    EXPECT_EQ(params_.f64[ParamId::HorizonLockRoll], 0.0);
    EXPECT_TRUE(params_.bools[ParamId::UseTarvelonsKeyframes]);
    EXPECT_TRUE(params_.calls_of("set_string").size() == 1u) << "no LoadedPreset without a preset name";
}

TEST_F(WriteBack, StopsAtTheFirstFailingWrite) {
    params_.failing = {"set_f64 LensCorrectionStrength"};
    const auto r = run();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "set_f64 LensCorrectionStrength failed");
    // Fov, Smoothness, ZoomLimit and the failing write itself make four logged calls; nothing
    // after them is tried.
    EXPECT_EQ(params_.calls.size(), 4u);
    EXPECT_EQ(params_.f64[ParamId::ZoomLimit], 140.0) << "earlier writes stay written";
}

}  // namespace
}  // namespace tarvelon_plugin_base
