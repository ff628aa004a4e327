/*
 * Checks how keyframes_from_json and keyframes_to_json turn a KeyframeStore's keyframes into JSON
 * and back. The layout is an object of type names, each holding an object from microsecond times,
 * written as strings, to keyframes. Reading replaces the whole set: one malformed part empties the
 * store, and the exception is a keyframe whose value is null, which is skipped with a warning.
 * Writing uses a single form, while reading also takes keyframes as arrays and easings as objects.
 * Reads through the read helper start from a store that already holds a VideoSpeed keyframe, so
 * leftovers would show.
 */
#include "src/core/keyframes/keyframes.h"

#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarvelon_core::keyframes {
namespace {

using support::json::Value;
using ::testing::ElementsAre;

Value json(const char* text) { return Value::parse(text); }

// A store that already holds keyframes, so that emptying shows.
KeyframeStore filled_store() {
    KeyframeStore s;
    s.keyframes[KeyframeType::VideoSpeed] = {{0, {9, 1.0, Easing::NoEasing}}};
    return s;
}

// Loads into a store that isn't empty and returns it. If VideoSpeed is still there afterwards, the
// reader merged or left the old keyframes in place instead of replacing them.
KeyframeStore read(const Value& v) {
    auto s = filled_store();
    keyframes_from_json(s, v);
    return s;
}

// One text and whether the reader takes it. An accepted text must name Fov and leave out
// VideoSpeed, since the test below checks exactly those two keys.
struct JsonCase {
    const char* name;
    const char* text;
    bool accepted;
};
// A keyframe is either an object with value, easing and an optional id, or an array of exactly id,
// value and easing. Ids are whole numbers from 0 to 4294967295, so 1.0 and −1 are refused. In an
// array the id can't be left out or null. An easing is an exact name, or an object whose single
// member is that name with null. Unknown members of a keyframe object are ignored, but unknown
// type names reject the whole text.
class KeyframesFromJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(KeyframesFromJson, AcceptsOrEmptiesTheStore) {
    const auto s = read(json(GetParam().text));
    if (GetParam().accepted) {
        EXPECT_TRUE(s.keyframes.contains(KeyframeType::Fov));
        EXPECT_FALSE(s.keyframes.contains(KeyframeType::VideoSpeed));
    } else {
        // Rejection leaves nothing behind, neither the old keyframes nor valid ones read before
        // the fault.
        EXPECT_TRUE(s.keyframes.empty());
    }
}

// Wraps one keyframe at 1000 us, so KF("1") becomes {"Fov": {"1000": 1}}. It joins adjacent string
// literals, so the argument must be a literal and not a variable.
#define KF(k) R"({"Fov": {"1000": )" k "}}"
// Times must be plain decimal integers that fit std::int64_t: an optional minus, then digits
// without a leading zero. Both limits are accepted and one step beyond either is refused, so
// 9223372036854775808 does not wrap or clamp. Plus signs, blanks, fractions and exponents are
// refused, although "-0" passes. The bad_after_good case has a valid Fov and a valid first MaxZoom
// keyframe, yet one unknown easing name rejects them all.
INSTANTIATE_TEST_SUITE_P(
    Keyframes, KeyframesFromJson,
    ::testing::Values(
        JsonCase{"object", KF(R"({"id": 1, "value": 2.5, "easing": "EaseIn"})"), true},
        JsonCase{"empty_type", R"({"Fov": {}})", true},
        JsonCase{"integer_value", KF(R"({"id": 1, "value": 3, "easing": "NoEasing"})"), true},
        JsonCase{"negative_value", KF(R"({"id": 1, "value": -3e2, "easing": "NoEasing"})"), true},
        JsonCase{"no_id", KF(R"({"value": 1, "easing": "NoEasing"})"), true},
        JsonCase{"max_id", KF(R"({"id": 4294967295, "value": 1, "easing": "NoEasing"})"), true},
        JsonCase{"extra_member", KF(R"({"id": 1, "value": 1, "easing": "EaseOut", "x": [1, {"y": null}]})"), true},
        JsonCase{"easing_object", KF(R"({"id": 1, "value": 1, "easing": {"EaseOut": null}})"), true},
        JsonCase{"array", KF(R"([7, 0.5, "EaseIn"])"), true},
        JsonCase{"array_easing_object", KF(R"([7, 0.5, {"EaseInOut": null}])"), true},
        JsonCase{"negative_time", R"({"Fov": {"-40000": {"id": 1, "value": 1, "easing": "NoEasing"}}})", true},
        JsonCase{"minus_zero_time", R"({"Fov": {"-0": {"id": 1, "value": 1, "easing": "NoEasing"}}})", true},
        JsonCase{"min_time", R"({"Fov": {"-9223372036854775808": [1, 1, "NoEasing"]}})", true},
        JsonCase{"max_time", R"({"Fov": {"9223372036854775807": [1, 1, "NoEasing"]}})", true},

        JsonCase{"null", "null", false},
        JsonCase{"number", "5", false},
        JsonCase{"string", R"("Fov")", false},
        JsonCase{"boolean", "true", false},
        JsonCase{"array_top", "[]", false},
        JsonCase{"lower_case_type", R"({"Fov": {}, "fov": {}})", false},
        JsonCase{"unknown_type", R"({"Fov": {}, "Zoom": {}})", false},
        JsonCase{"type_not_object", R"({"Fov": []})", false},
        JsonCase{"type_null", R"({"Fov": null})", false},
        JsonCase{"time_fraction", R"({"Fov": {"1.5": [1, 1, "NoEasing"]}})", false},
        JsonCase{"time_exponent", R"({"Fov": {"1e3": [1, 1, "NoEasing"]}})", false},
        JsonCase{"time_too_big", R"({"Fov": {"9223372036854775808": [1, 1, "NoEasing"]}})", false},
        JsonCase{"time_too_small", R"({"Fov": {"-9223372036854775809": [1, 1, "NoEasing"]}})", false},
        JsonCase{"time_leading_zero", R"({"Fov": {"01": [1, 1, "NoEasing"]}})", false},
        JsonCase{"time_plus", R"({"Fov": {"+1": [1, 1, "NoEasing"]}})", false},
        JsonCase{"time_blank", R"({"Fov": {" 1": [1, 1, "NoEasing"]}})", false},
        JsonCase{"time_trailing", R"({"Fov": {"1 ": [1, 1, "NoEasing"]}})", false},
        JsonCase{"time_minus_only", R"({"Fov": {"-": [1, 1, "NoEasing"]}})", false},
        JsonCase{"time_empty", R"({"Fov": {"": [1, 1, "NoEasing"]}})", false},
        JsonCase{"time_word", R"({"Fov": {"one": [1, 1, "NoEasing"]}})", false},
        JsonCase{"keyframe_number", KF("1"), false},
        JsonCase{"keyframe_null", KF("null"), false},
        JsonCase{"no_value", KF(R"({"id": 1, "easing": "NoEasing"})"), false},
        JsonCase{"no_easing", KF(R"({"id": 1, "value": 1})"), false},
        JsonCase{"value_string", KF(R"({"id": 1, "value": "1", "easing": "NoEasing"})"), false},
        JsonCase{"value_bool", KF(R"({"id": 1, "value": true, "easing": "NoEasing"})"), false},
        JsonCase{"id_negative", KF(R"({"id": -1, "value": 1, "easing": "NoEasing"})"), false},
        JsonCase{"id_too_big", KF(R"({"id": 4294967296, "value": 1, "easing": "NoEasing"})"), false},
        JsonCase{"id_fraction", KF(R"({"id": 1.0, "value": 1, "easing": "NoEasing"})"), false},
        JsonCase{"id_null", KF(R"({"id": null, "value": 1, "easing": "NoEasing"})"), false},
        JsonCase{"easing_unknown", KF(R"({"id": 1, "value": 1, "easing": "Linear"})"), false},
        JsonCase{"easing_case", KF(R"({"id": 1, "value": 1, "easing": "easein"})"), false},
        JsonCase{"easing_number", KF(R"({"id": 1, "value": 1, "easing": 0})"), false},
        JsonCase{"easing_object_value", KF(R"({"id": 1, "value": 1, "easing": {"EaseOut": 1}})"), false},
        JsonCase{"easing_object_two", KF(R"({"id": 1, "value": 1, "easing": {"EaseOut": null, "EaseIn": null}})"), false},
        JsonCase{"easing_object_empty", KF(R"({"id": 1, "value": 1, "easing": {}})"), false},
        JsonCase{"easing_object_unknown", KF(R"({"id": 1, "value": 1, "easing": {"Linear": null}})"), false},
        JsonCase{"array_two", KF("[7, 0.5]"), false},
        JsonCase{"array_four", KF(R"([7, 0.5, "EaseIn", 1])"), false},
        JsonCase{"array_bad_id", KF(R"([-7, 0.5, "EaseIn"])"), false},
        JsonCase{"array_null_id", KF(R"([null, 0.5, "EaseIn"])"), false},
        JsonCase{"array_bad_easing", KF(R"([7, 0.5, "Ease"])"), false},
        // one bad keyframe rejects the valid ones beside it
        JsonCase{"bad_after_good",
                 R"({"Fov": {"0": [1, 1, "NoEasing"]}, "MaxZoom": {"0": [1, 1, "NoEasing"], "1": [1, 1, "Nope"]}})",
                 false}),
    [](const auto& i) { return std::string(i.param.name); });
#undef KF

// Mixes both keyframe forms and both easing forms, with types, times and members out of order, to
// show that the position in the text doesn't matter except inside an array.
TEST(KeyframesFromJson, ReadsEveryField) {
    const auto s = read(json(R"({
        "LockHorizonAmount": {"2000000": {"id": 103, "value": 0.0, "easing": "EaseIn"},
                              "0": {"easing": "NoEasing", "value": 100, "id": 102}},
        "Fov": {"1500000": [101, 1.25, {"EaseInOut": null}]},
        "VideoSpeed": {}})"));
    // VideoSpeed stays as an entry with an empty timeline, and the keyframe that read put there
    // beforehand is gone. Comparing whole maps also catches surplus types or keyframes.
    const KeyframeMap want = {
        {KeyframeType::Fov, {{1'500'000, {101, 1.25, Easing::EaseInOut}}}},
        {KeyframeType::LockHorizonAmount,
         {{0, {102, 100.0, Easing::NoEasing}}, {2'000'000, {103, 0.0, Easing::EaseIn}}}},
        {KeyframeType::VideoSpeed, {}},
    };
    EXPECT_EQ(s.keyframes, want);
    EXPECT_FALSE(s.is_keyframed(KeyframeType::VideoSpeed));
    EXPECT_EQ(s.keyframe_value(KeyframeType::VideoSpeed, 0.0), std::nullopt);
}

// Text without a decimal point parses as an integer, yet value is a double in the store, so both
// spellings must give equal keyframes.
TEST(KeyframesFromJson, IntegerAndRealValueAreTheSame) {
    const auto a = read(json(R"({"Fov": {"0": [1, 3, "NoEasing"]}})"));
    const auto b = read(json(R"({"Fov": {"0": [1, 3.0, "NoEasing"]}})"));
    EXPECT_EQ(a.keyframes, b.keyframes);
    EXPECT_EQ(a.keyframes.at(KeyframeType::Fov).at(0).value, 3.0);
}

// Omitting the id is allowed in the object form. The bounds are those that insert keeps to, and
// the load is repeated because a generated id may differ from one run to the next.
TEST(KeyframesFromJson, MissingIdGetsOneInRange) {
    for (int i = 0; i < 50; ++i) {
        const auto s = read(json(R"({"Fov": {"0": {"value": 1, "easing": "NoEasing"}}})"));
        const auto id = s.keyframes.at(KeyframeType::Fov).at(0).id;
        EXPECT_GE(id, 1u);
        EXPECT_LE(id, 2147483639u);
    }
}

// The two get there by different routes: {} is a valid, empty set of keyframes, while null is not
// an object and is rejected. The resulting store is the same.
TEST(KeyframesFromJson, EmptyObjectAndNullEmptyTheStore) {
    EXPECT_TRUE(read(json("{}")).keyframes.empty());
    EXPECT_TRUE(read(Value()).keyframes.empty());
}

TEST(KeyframesFromJson, ValueTreesBuiltInCodeAreReadAlike) {
    // Integers made in code are signed even when positive; ids must still read.
    Value v = Value::object();
    v["Fov"]["-5"] = Value::array({5, 2, "EaseOut"});
    // The negative id makes this entry invalid, so the good Fov entry is lost with it. Once
    // MaxZoom is erased the same tree reads, which shows that id 5 was never the problem.
    v["MaxZoom"]["0"] = Value::array({-5, 2, "EaseOut"});
    EXPECT_TRUE(read(v).keyframes.empty());
    v.erase("MaxZoom");
    const auto s = read(v);
    EXPECT_EQ(s.keyframes.at(KeyframeType::Fov).at(-5), (Keyframe{5, 2.0, Easing::EaseOut}));
}

// The keyframes are added out of order on purpose. Types come out in enum order and times in
// numeric order, so "-40000" precedes "1500000". The exact text also fixes the member order id,
// value, easing, the decimal point in whole values such as 100.0, and that an empty timeline is
// written as {}.
TEST(KeyframesToJson, WritesTypesInOrderTimesAscending) {
    KeyframeStore s;
    s.keyframes[KeyframeType::LockHorizonAmount] = {{2'000'000, {103, 0.0, Easing::EaseIn}},
                                                    {0, {102, 100.0, Easing::NoEasing}}};
    s.keyframes[KeyframeType::Fov] = {{1'500'000, {101, 1.25, Easing::EaseInOut}}, {-40000, {7, -2.0, Easing::EaseOut}}};
    s.keyframes[KeyframeType::VideoSpeed] = {};
    s.fps_scale = 2.0;  // not part of the value
    // Offsets, like the scale above, are settings of the store and don't appear in the text.
    s.offsets[0] = 1.0;
    EXPECT_EQ(keyframes_to_json(s).dump(),
              R"({"Fov":{"-40000":{"id":7,"value":-2.0,"easing":"EaseOut"},)"
              R"("1500000":{"id":101,"value":1.25,"easing":"EaseInOut"}},)"
              R"("LockHorizonAmount":{"0":{"id":102,"value":100.0,"easing":"NoEasing"},)"
              R"("2000000":{"id":103,"value":0.0,"easing":"EaseIn"}},)"
              R"("VideoSpeed":{}})");
    EXPECT_EQ(keyframes_to_json(KeyframeStore{}).dump(), "{}");
}

// Uses the limits of each field: the smallest and largest time, ids 0 and 4294967295, and values
// from 1e-300 to 1e300. Multiples of 0.1 have no exact binary form, so the text must carry enough
// digits to restore the same double. Equality is exact.
TEST(KeyframesToJson, RoundTripsThroughText) {
    KeyframeStore s;
    for (std::size_t i = 0; i < kKeyframeTypeCount; ++i) {
        const auto t = static_cast<KeyframeType>(i);
        s.keyframes[t] = {{std::numeric_limits<std::int64_t>::min(), {0, 0.1 * static_cast<double>(i), Easing::EaseIn}},
                          {-1, {4294967295u, -1e-300, Easing::EaseOut}},
                          {std::numeric_limits<std::int64_t>::max(), {static_cast<std::uint32_t>(i), 1e300, Easing::EaseInOut}}};
    }
    // Replaces the timeline that the loop gave this type, so that an empty one is part of the
    // round trip. It has to come after the loop, which would fill it again.
    s.keyframes[KeyframeType::ZoomingCenterX] = {};
    KeyframeStore back;
    keyframes_from_json(back, Value::parse(keyframes_to_json(s).dump()));
    EXPECT_EQ(back.keyframes, s.keyframes);
}

// A non-finite value is written as null; reading it back skips only that keyframe.
TEST(KeyframesToJson, NonFiniteValueSkipsOnlyItsKeyframe) {
    KeyframeStore s;
    s.keyframes[KeyframeType::Fov] = {{0, {1, std::numeric_limits<double>::quiet_NaN(), Easing::NoEasing}},
                                      {1000, {2, 1.5, Easing::EaseIn}}};
    s.keyframes[KeyframeType::MaxZoom] = {{5, {3, std::numeric_limits<double>::infinity(), Easing::NoEasing}}};
    s.keyframes[KeyframeType::VideoSpeed] = {{0, {4, 2.0, Easing::NoEasing}}};
    const Value written = keyframes_to_json(s);
    // NaN and infinity have no JSON number, and both are already null in the tree, before any text
    // is made. The two can't be told apart after that.
    EXPECT_TRUE(written["Fov"]["0"]["value"].is_null());
    EXPECT_TRUE(written["MaxZoom"]["5"]["value"].is_null());

    // The capture has to exist before the read, since the warnings are logged during it.
    support::LogCapture logs;
    KeyframeStore back;
    keyframes_from_json(back, Value::parse(written.dump()));
    // MaxZoom loses its single keyframe but keeps its entry, now empty. The other Fov keyframe and
    // VideoSpeed come through unchanged.
    const KeyframeMap want = {
        {KeyframeType::Fov, {{1000, {2, 1.5, Easing::EaseIn}}}},
        {KeyframeType::MaxZoom, {}},
        {KeyframeType::VideoSpeed, {{0, {4, 2.0, Easing::NoEasing}}}},
    };
    EXPECT_EQ(back.keyframes, want);
    // ElementsAre wants exactly these two messages in this order, so each skipped keyframe is
    // reported once, with its type and its time in microseconds.
    EXPECT_THAT(logs.texts("tarvelon_core::keyframes", support::LogLevel::Warn),
                ElementsAre("Skipping Fov keyframe at 0 us: its value is null",
                            "Skipping MaxZoom keyframe at 5 us: its value is null"));
}

// A null value is forgiven only if the rest of the keyframe is valid. The first text has a
// negative id and the second lacks an easing, so both empty the store.
TEST(KeyframesFromJson, NullValueWithOtherFaultStillRejects) {
    EXPECT_TRUE(read(json(R"({"Fov": {"0": {"id": -1, "value": null, "easing": "NoEasing"}}})")).keyframes.empty());
    EXPECT_TRUE(read(json(R"({"Fov": {"0": {"value": null}}})")).keyframes.empty());
    // The array form gets the same leniency. Fov still being there proves that the text was
    // accepted, as a rejection would have removed all types.
    EXPECT_TRUE(read(json(R"({"Fov": {"0": [1, null, "EaseIn"]}})")).keyframes.contains(KeyframeType::Fov));
}

}  // namespace
}  // namespace tarvelon_core::keyframes
