// Parameters of the smoothing methods: descriptors, set/get by name, hashes, copies.
#include "src/core/smoothing/default_algo.h"
#include "src/core/smoothing/fixed.h"
#include "src/core/smoothing/no_smoothing.h"
#include "src/core/smoothing/plain.h"
#include "src/core/smoothing/smoothing_set.h"
#include "support/json.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace tarvelon_core::smoothing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Both are finite-looking to callers until the value is written or compared, so the tests below
// use them to check two spots: a numeric field that must become null in JSON, and a switch
// compared with a threshold.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The order is part of the contract: current_index selects by position, and the other tests reach
// a method by the same numbers, 0 to 3. Inserting a method before the end would shift them.
TEST(SmoothingSet, StartsWithFourMethodsAndDefaultSelected) {
    const SmoothingSet set;
    ASSERT_EQ(set.methods.size(), 4u);
    EXPECT_EQ(set.methods[0]->display_name(), "No smoothing");
    EXPECT_EQ(set.methods[1]->display_name(), "Default");
    EXPECT_EQ(set.methods[2]->display_name(), "Plain 3D");
    EXPECT_EQ(set.methods[3]->display_name(), "Fixed camera");
    EXPECT_EQ(set.current().display_name(), "Default");
    // The amount starts at 100 while the lock is off, so a non-zero amount here does not mean that
    // the horizon is being levelled.
    EXPECT_EQ(set.horizon_lock_amount, 100.0);
    EXPECT_EQ(set.horizon_lock_roll, 0.0);
    EXPECT_FALSE(set.horizon_lock_enabled);
}

// The methods are held through pointers, so copying the set has to duplicate what they point to.
// With shared pointers, the 4.0 written through b would also show up in a.
TEST(SmoothingSet, CopiesAreIndependentAndBadIndexKeepsOrientations) {
    SmoothingSet a;
    a.methods[2]->set_parameter("time_constant", 3.0);
    SmoothingSet b = a;
    b.methods[2]->set_parameter("time_constant", 4.0);
    EXPECT_EQ(a.methods[2]->get_parameter("time_constant"), 3.0);
    EXPECT_EQ(b.methods[2]->get_parameter("time_constant"), 4.0);

    support::LogCapture logs;
    // Index 9 is past the four methods. Reading falls back to the method at index 0, while mutable
    // access gives null, so a caller of current_mut has to check before it writes. The two calls
    // together leave a single record under this target.
    b.current_index = 9;
    EXPECT_EQ(b.current().display_name(), "No smoothing");
    EXPECT_EQ(b.current_mut(), nullptr);
    EXPECT_EQ(logs.texts("tarvelon_core::smoothing").size(), 1u);
}

// A project file carries only numbers, so the switch is derived from the amount. The cut-off is
// not exactly zero: 50 turns the lock on, while an amount as small as 1e-6 already counts as off.
TEST(SmoothingSet, ProjectHorizonValuesSwitchTheLock) {
    SmoothingSet set;
    set.set_horizon_from_project(50.0, 3.0);
    EXPECT_TRUE(set.horizon_lock_enabled);
    EXPECT_EQ(set.horizon().roll, 3.0);
    set.set_horizon_from_project(1e-6, 0.0);
    EXPECT_FALSE(set.horizon_lock_enabled);
}

TEST(ParametersJson, NoSmoothingHasNone) {
    const NoSmoothing m;
    EXPECT_EQ(support::json::write(m.parameters_json()), "[]");
    EXPECT_EQ(support::json::write(m.status_json()), "[]");
}

// The comparison is on text, so it also fixes the order of the keys and the way numbers are
// written. The check box has a boolean default next to a numeric value, 1.0 for on.
TEST(ParametersJson, Plain3dExactText) {
    Plain3d m;
    EXPECT_EQ(support::json::write(m.parameters_json()),
              R"([{"name":"time_constant","description":"Smoothness","type":"SliderWithField","from":0.01,)"
              R"("to":10.0,"value":0.25,"default":0.25,"unit":"s","keyframe":"SmoothingParamTimeConstant"},)"
              R"({"name":"trim_range_only","description":"Only within trim range","advanced":true,)"
              R"("type":"CheckBox","default":true,"value":1.0}])");
    // The default of a check box follows the stored value and not the initial one: after 0.0 is
    // stored it reads false, although a new Plain3d starts with true. The slider keeps a constant
    // default.
    m.set_parameter("trim_range_only", 0.0);
    m.set_parameter("time_constant", kInf);
    const auto v = m.parameters_json();
    // JSON has no notation for infinity, so a value that is not finite is written as null, and a
    // reader of the descriptor must accept null there.
    EXPECT_TRUE(v[0]["value"].is_null());
    EXPECT_EQ(support::json::write(v[1]["default"]), "false");
    EXPECT_EQ(support::json::write(v[1]["value"]), "0.0");
}

// Bounds and defaults are written as integers (-180, 0) but values as floating point (0.0, 12.5),
// and an exact text match tells the two apart. The NaN stored in yaw appears as null and leaves
// the other descriptors untouched.
TEST(ParametersJson, FixedCameraExactText) {
    FixedCamera m;
    m.set_parameter("pitch", 12.5);
    m.set_parameter("yaw", kNaN);
    EXPECT_EQ(support::json::write(m.parameters_json()),
              R"([{"name":"roll","description":"Roll angle","type":"SliderWithField","from":-180,"to":180,)"
              R"("value":0.0,"default":0,"unit":"°","keyframe":"SmoothingParamRoll"},)"
              R"({"name":"pitch","description":"Pitch angle","type":"SliderWithField","from":-90,"to":90,)"
              R"("value":12.5,"default":0,"unit":"°","keyframe":"SmoothingParamPitch"},)"
              R"({"name":"yaw","description":"Yaw angle","type":"SliderWithField","from":-180,"to":180,)"
              R"("value":null,"default":0,"unit":"°","keyframe":"SmoothingParamYaw"}])");
}

TEST(ParametersJson, DefaultExactText) {
    DefaultSmoothing m;
    m.set_parameter("smoothness", 2.0);  // past the slider's end: stored and shown as is
    m.set_parameter("per_axis", 1.0);
    auto v = m.parameters_json();
    // Position 4 is the per_axis descriptor. Its snippet is checked only for the pieces it needs,
    // the signal handler, the lookup of its own element and the four labels, so that its layout
    // may change without breaking the exact comparison further down.
    ASSERT_TRUE(v[4].contains("custom_qml"));
    const std::string qml = v[4]["custom_qml"].get<std::string>();
    EXPECT_THAT(qml, HasSubstr("Connections"));
    EXPECT_THAT(qml, HasSubstr("onCheckedChanged"));
    EXPECT_THAT(qml, HasSubstr("root.getParamElement(\"per_axis\")"));
    for (const char* label : {"smoothness-label", "smoothness_pitch-label", "smoothness_yaw-label",
                              "smoothness_roll-label"}) {
        EXPECT_THAT(qml, HasSubstr(label));
    }
    // The snippet is last in its descriptor; the rest is compared as text.
    EXPECT_EQ(v[4].rbegin().key(), "custom_qml");
    v[4].erase("custom_qml");
    // Two stored values show here: smoothness reads 2.0 although its slider ends at 1.0, and
    // per_axis has the default true because it was switched on above, not because it starts that
    // way.
    EXPECT_EQ(support::json::write(v),
              R"([{"name":"smoothness","description":"Smoothness","type":"SliderWithField","from":0.001,)"
              R"("to":1.0,"value":2.0,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamSmoothness"},)"
              R"({"name":"smoothness_pitch","description":"Pitch smoothness","type":"SliderWithField","from":0.001,)"
              R"("to":1.0,"value":0.5,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamPitch"},)"
              R"({"name":"smoothness_yaw","description":"Yaw smoothness","type":"SliderWithField","from":0.001,)"
              R"("to":1.0,"value":0.5,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamYaw"},)"
              R"({"name":"smoothness_roll","description":"Roll smoothness","type":"SliderWithField","from":0.001,)"
              R"("to":1.0,"value":0.5,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamRoll"},)"
              R"({"name":"per_axis","description":"Per axis","advanced":true,"type":"CheckBox","default":true,)"
              R"("value":1.0},)"
              R"({"name":"trim_range_only","description":"Only within trim range","advanced":true,)"
              R"("type":"CheckBox","default":true,"value":1.0},)"
              R"({"name":"max_smoothness","description":"Max smoothness","advanced":true,"type":"SliderWithField",)"
              R"("from":0.1,"to":5.0,"value":1.0,"default":1.0,"precision":3,"unit":"s",)"
              R"("keyframe":"SmoothingParamTimeConstant"},)"
              R"({"name":"alpha_0_1s","description":"Max smoothness at high velocity","advanced":true,)"
              R"("type":"SliderWithField","from":0.01,"to":1.0,"value":0.1,"default":0.1,"precision":3,"unit":"s",)"
              R"("keyframe":"SmoothingParamTimeConstant2"}])");
    // Position 7 is alpha_0_1s, the last descriptor. Negative infinity is treated like the
    // positive one and NaN.
    m.set_parameter("alpha_0_1s", -kInf);
    EXPECT_TRUE(m.parameters_json()[7]["value"].is_null());
}

TEST(StatusJson, EveryMethodGivesAnEmptyArray) {
    SmoothingSet set;
    // Each name belongs to one method and is unknown to the others, so the loop relies on
    // set_parameter ignoring unknown names instead of throwing. Default, Plain 3D and Fixed camera
    // thus each have one value changed between the two reads.
    for (auto& m : set.methods) {
        const auto before = support::json::write(m->status_json());
        m->set_parameter("smoothness", 0.9);
        m->set_parameter("roll", 0.9);
        m->set_parameter("time_constant", 0.9);
        EXPECT_EQ(before, "[]") << m->display_name();
        EXPECT_EQ(support::json::write(m->status_json()), "[]") << m->display_name();
    }
}

// The stored and the expected value differ where a parameter is a switch, which reads back as 0 or
// 1, and where the name is unknown, which reads back as 0.
struct SetGetCase {
    const char* name;
    int method;  // index in the set
    const char* param;
    double set;
    double want;
};

class SetGet : public ::testing::TestWithParam<SetGetCase> {};

TEST_P(SetGet, StoresAndReadsBack) {
    const auto& c = GetParam();
    // A new set for each case keeps a value stored by one case from reaching the next.
    SmoothingSet set;
    auto& m = *set.methods[c.method];
    m.set_parameter(c.param, c.set);
    EXPECT_EQ(m.get_parameter(c.param), c.want);
}

// Switches turn on strictly above 0.1: 0.1 itself gives 0 and 0.11 gives 1. A NaN fails that
// comparison and so reads as off. Numeric parameters are not clamped, hence -1.0 for roll
// smoothness and 120.0 for pitch come back as they went in. The lambda turns the name of a case
// into part of the test name, so names must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Smoothing, SetGet,
    ::testing::Values(SetGetCase{"none_anything", 0, "smoothness", 0.7, 0.0},
                      SetGetCase{"default_smoothness_past_range", 1, "smoothness", 2.0, 2.0},
                      SetGetCase{"default_pitch", 1, "smoothness_pitch", 0.25, 0.25},
                      SetGetCase{"default_yaw", 1, "smoothness_yaw", 0.125, 0.125},
                      SetGetCase{"default_roll", 1, "smoothness_roll", -1.0, -1.0},
                      SetGetCase{"default_max_smoothness", 1, "max_smoothness", 4.0, 4.0},
                      SetGetCase{"default_alpha", 1, "alpha_0_1s", 0.3, 0.3},
                      SetGetCase{"default_per_axis_at_threshold", 1, "per_axis", 0.1, 0.0},
                      SetGetCase{"default_per_axis_above", 1, "per_axis", 0.11, 1.0},
                      SetGetCase{"default_trim_off", 1, "trim_range_only", 0.0, 0.0},
                      SetGetCase{"default_second_pass_not_a_parameter", 1, "second_pass", 0.0, 0.0},
                      SetGetCase{"default_wrong_case", 1, "Smoothness", 0.3, 0.0},
                      SetGetCase{"plain_time_constant", 2, "time_constant", 1.5, 1.5},
                      SetGetCase{"plain_trim_nan_is_false", 2, "trim_range_only", kNaN, 0.0},
                      SetGetCase{"fixed_roll", 3, "roll", -170.0, -170.0},
                      SetGetCase{"fixed_pitch_past_range", 3, "pitch", 120.0, 120.0},
                      SetGetCase{"fixed_yaw", 3, "yaw", 33.0, 33.0},
                      SetGetCase{"fixed_unknown", 3, "zoom", 1.0, 0.0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(SetParameter, UnknownNamesAreLoggedUnderTheMethodsTarget) {
    support::LogCapture logs;
    DefaultSmoothing d;
    Plain3d p;
    FixedCamera f;
    NoSmoothing n;
    // The hash taken before the bad names shows that a rejected name changes none of the hashed
    // fields. The fields are also read directly below, because second_pass cannot be seen through
    // get_parameter.
    const auto before = d.parameters_hash();
    d.set_parameter("Smoothness", 0.3);
    d.set_parameter("second_pass", 0.0);
    p.set_parameter("smoothness", 1.0);
    f.set_parameter("Roll", 1.0);
    n.set_parameter("anything", 1.0);
    EXPECT_EQ(d.parameters_hash(), before);
    EXPECT_EQ(d.smoothness, 0.5);
    EXPECT_TRUE(d.second_pass);
    EXPECT_THAT(logs.texts("tarvelon_core::smoothing::default_algo", support::LogLevel::Error),
                ElementsAre("Invalid parameter name: Smoothness", "Invalid parameter name: second_pass"));
    EXPECT_THAT(logs.texts("tarvelon_core::smoothing::plain", support::LogLevel::Error),
                ElementsAre("Invalid parameter name: smoothness"));
    EXPECT_THAT(logs.texts("tarvelon_core::smoothing::fixed", support::LogLevel::Error),
                ElementsAre("Invalid parameter name: Roll"));
    // Two records from Default and one each from Plain and Fixed make four. Counting all records,
    // whatever their target, is what shows that the fifth object logged nothing.
    EXPECT_EQ(logs.records().size(), 4u);  // NoSmoothing ignores names silently
    // The earlier records must go first, or the check after the read would find them. Reading an
    // unknown name gives 0 without a log entry, unlike setting one.
    logs.clear();
    (void)d.get_parameter("nope");
    EXPECT_TRUE(logs.records().empty());
}

// Expected values: SipHash-1-3 (zero keys) of the byte layouts, from an independent
// implementation.
TEST(ParametersHash, ExactValuesOfTheDefaults) {
    // With no parameters there is nothing to hash, and the result is the plain number 0 instead of
    // the hash of empty input.
    EXPECT_EQ(NoSmoothing().parameters_hash(), 0u);
    EXPECT_EQ(Plain3d().parameters_hash(), 0x69b93fe830d62a14ULL);
    EXPECT_EQ(FixedCamera().parameters_hash(), 0xf9003207cf9e4d4cULL);
    FixedCamera rolled;
    rolled.roll = 1.0;
    EXPECT_EQ(rolled.parameters_hash(), 0x794e25bd068fc3a4ULL);
    DefaultSmoothing d;
    // Fixed constants catch a change in the order or width of the hashed fields, which the test
    // for inequality further down would let through.
    EXPECT_EQ(d.parameters_hash(), 0x082fc0098dfde79aULL);
    d.per_axis = true;
    EXPECT_EQ(d.parameters_hash(), 0xe2b9d12c75f2172cULL);
}

TEST(ParametersHash, FollowsEveryHashedFieldButNotTrimRangeOnly) {
    SmoothingSet set;
    // Rows are padded with null to a common width. The first two rows both belong to Default,
    // whose seven hashed names do not fit into one row of four.
    const char* hashed[][4] = {
        {"smoothness", "smoothness_pitch", "smoothness_yaw", "smoothness_roll"},
        {"max_smoothness", "alpha_0_1s", "per_axis", nullptr},
        {"time_constant", nullptr, nullptr, nullptr},
        {"roll", "pitch", "yaw", nullptr},
    };
    const int method_of_row[] = {1, 1, 2, 3};
    for (int row = 0; row < 4; ++row) {
        for (const char* name : hashed[row]) {
            if (!name) continue;
            auto& m = *set.methods[method_of_row[row]];
            const auto before = m.parameters_hash();
            const double old = m.get_parameter(name);
            // The new value must differ from the old one whatever that was: smoothness goes from
            // 0.5 to 0, roll from 0 to 1, and per_axis from 0 to 1, which is above its threshold.
            // Restoring the old value must bring the old hash back, so the hash depends on the
            // current values and not on earlier changes.
            m.set_parameter(name, old == 0.0 ? 1.0 : 0.0);
            EXPECT_NE(m.parameters_hash(), before) << name;
            m.set_parameter(name, old);
            EXPECT_EQ(m.parameters_hash(), before) << name;
        }
    }
    // Only Default and Plain have this switch, and it starts on, so storing 0 is a real change.
    // Code that compares hashes alone will not notice that trimming was switched.
    for (int i : {1, 2}) {
        auto& m = *set.methods[i];
        const auto before = m.parameters_hash();
        m.set_parameter("trim_range_only", 0.0);
        EXPECT_EQ(m.parameters_hash(), before) << m.display_name();
    }
    // Equal angles, equal hashes; a copy hashes like its original.
    FixedCamera a, b;
    a.yaw = b.yaw = 45.0;
    EXPECT_EQ(a.parameters_hash(), b.parameters_hash());
    EXPECT_EQ(a.clone_boxed()->parameters_hash(), a.parameters_hash());
}

TEST(CloneBoxed, CopiesEveryFieldAndStaysIndependent) {
    DefaultSmoothing d;
    d.set_parameter("alpha_0_1s", 0.3);
    d.set_parameter("trim_range_only", 0.0);
    auto c = d.clone_boxed();
    EXPECT_EQ(c->get_parameter("alpha_0_1s"), 0.3);
    EXPECT_EQ(c->get_parameter("trim_range_only"), 0.0);
    c->set_parameter("alpha_0_1s", 0.5);
    EXPECT_EQ(d.alpha_0_1s, 0.3);
    EXPECT_EQ(c->display_name(), "Default");
}

}  // namespace
