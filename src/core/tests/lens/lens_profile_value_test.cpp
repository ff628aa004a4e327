/*
 * Checks the readers that take a JSON value already in memory: from_json_value, from_value and
 * load_from_json_value, plus the readers of single fields. Refused values go through the first
 * two, which must give the same message. load_from_json_value starts from a profile that already
 * holds data, and must either replace all of it or leave it as it was. It computes the outer
 * radial distortion limit and from_value does not, so their expected profiles differ. The last
 * tests call the field readers directly, including those that step through an array with a shared
 * cursor.
 */
#include "src/core/lens/lens_profile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using support::json::Value;
using tarvelon_core::LensProfile;
using tarvelon_core::ReadoutDirection;

namespace {

const char* const kDirections =
    "one of `TopToBottom`, `BottomToTop`, `LeftToRight`, `RightToLeft`";

// A profile that differs from the default in many fields, for all-or-nothing checks.
LensProfile calibrated() {
    // Built anew on each call, so a test can change one copy and compare it with a fresh one.
    // These values must give way to defaults after a successful load that does not mention them,
    // and survive a refused one.
    LensProfile p;
    p.name = "old";
    p.camera_brand = "Sony";
    p.calib_dimension = {3840, 2160};
    p.distortion_model = "sony";
    p.fps = 25.0;
    p.fisheye_params.camera_matrix = {{1, 0, 2}, {0, 1, 3}, {0, 0, 1}};
    p.fisheye_params.distortion_coeffs = {1.0, -0.5};
    p.update_radial_distortion_limit();
    // Subscripting creates the entry. A load that merged maps instead of replacing them would
    // leave key 7 behind.
    p.parsed_interpolations[7].name = "nested";
    return p;
}

// The 39 values of a valid record in field order, then nulls up to `n` elements.
Value array_of(std::size_t n) {
    // Never returns fewer than 39 elements, since the loop only adds; array_of(40) is the record
    // and one null.
    Value a = Value::array();
    const Value record = *LensProfile{}.serialize();
    for (const auto& [key, v] : record.items()) a.push_back(v);
    while (a.size() < n) a.push_back(nullptr);
    return a;
}

std::string value_error(const Value& v) {
    auto r = LensProfile::from_json_value(v);
    return r ? std::string("OK") : r.error().message;
}

// ---- Messages of the value readers (they differ from the text reader's) ---------

struct ValueErrorCase {
    const char* name;
    Value value;
    std::string message;
};

class FromValueFails : public ::testing::TestWithParam<ValueErrorCase> {};

TEST_P(FromValueFails, BorrowedAndOwnedGiveTheSameMessage) {
    const auto& c = GetParam();
    EXPECT_EQ(value_error(c.value), c.message);
    auto owned = LensProfile::from_value(c.value);
    // A result that holds a value has no error to read, so the test stops here if from_value
    // accepts.
    ASSERT_FALSE(owned.has_value());
    EXPECT_EQ(owned.error().message, c.message);
    EXPECT_EQ(owned.error().line, 0u);  // a value has no position
}

Value with(const char* key, Value v) {
    // Wraps one value as a record with a single field. The C++ type of the argument decides the
    // JSON kind: 15.0 becomes a real and is refused as a count, -1 an integer, nullptr a JSON
    // null.
    Value o = Value::object();
    o[key] = std::move(v);
    return o;
}

// Where the text reader says "trailing characters", these readers name the full size:
// [1920,1080,1] gives "invalid length 3". Elements are still read first, so with forty elements
// and a 5 in the second place the message is about the 5, not the length. A direction of the wrong
// kind gives "expected string or map", and an object must have a single key. Interpolation keys
// follow number syntax: 1e3 is the real 1000.0 and so no i64, while +5 is no number at all.
INSTANTIATE_TEST_SUITE_P(
    Value, FromValueFails,
    ::testing::Values(
        ValueErrorCase{"text_top_level", Value("A"), R"(invalid type: string "A", expected struct LensProfile)"},
        ValueErrorCase{"null_top_level", Value(nullptr), "invalid type: null, expected struct LensProfile"},
        ValueErrorCase{"forty_elements", array_of(40), "invalid length 40, expected fewer elements in array"},
        ValueErrorCase{"element_error_before_length", [] { auto a = array_of(40); a[1] = 5; return a; }(),
                       "invalid type: integer `5`, expected a string"},
        ValueErrorCase{"null_text", with("name", nullptr), "invalid type: null, expected a string"},
        ValueErrorCase{"real_count", with("num_images", 15.0),
                       "invalid type: floating point `15.0`, expected usize"},
        ValueErrorCase{"negative_count", with("num_images", -1), "invalid value: integer `-1`, expected usize"},
        ValueErrorCase{"string_real", with("fps", "30"), R"(invalid type: string "30", expected f64)"},
        ValueErrorCase{"null_list", with("compatible_settings", nullptr), "invalid type: null, expected a sequence"},
        ValueErrorCase{"dims_three", with("calib_dimension", Value::parse("[1920,1080,1]")),
                       "invalid length 3, expected fewer elements in array"},
        ValueErrorCase{"dims_one", with("calib_dimension", Value::parse("[1920]")),
                       "invalid length 1, expected struct Dimensions with 2 elements"},
        ValueErrorCase{"dims_missing_h", with("calib_dimension", Value::parse(R"({"w":1920})")),
                       "missing field `h`"},
        ValueErrorCase{"dims_real", with("calib_dimension", Value::parse(R"({"w":1920.0,"h":1080})")),
                       "invalid type: floating point `1920.0`, expected usize"},
        ValueErrorCase{"params_five", with("fisheye_params", Value::parse("[0,[],[],null,1]")),
                       "invalid length 5, expected fewer elements in array"},
        ValueErrorCase{"params_number", with("fisheye_params", 1),
                       "invalid type: integer `1`, expected struct CameraParams"},
        ValueErrorCase{"row_four", with("fisheye_params", Value::parse(R"({"camera_matrix":[[1,2,3,4]]})")),
                       "invalid length 4, expected fewer elements in array"},
        ValueErrorCase{"row_two", with("fisheye_params", Value::parse(R"({"camera_matrix":[[1,2]]})")),
                       "invalid length 2, expected an array of length 3"},
        ValueErrorCase{"string_coefficient",
                       with("fisheye_params", Value::parse(R"({"distortion_coeffs":[1,"2"]})")),
                       R"(invalid type: string "2", expected f64)"},
        ValueErrorCase{"direction_number", with("frame_readout_direction", 1),
                       "invalid type: integer `1`, expected string or map"},
        ValueErrorCase{"direction_array", with("frame_readout_direction", Value::array()),
                       "invalid type: sequence, expected string or map"},
        ValueErrorCase{"direction_empty_object", with("frame_readout_direction", Value::object()),
                       "invalid value: map, expected map with a single key"},
        ValueErrorCase{"direction_two_members",
                       with("frame_readout_direction", Value::parse(R"({"LeftToRight":null,"x":null})")),
                       "invalid value: map, expected map with a single key"},
        ValueErrorCase{"direction_non_null",
                       with("frame_readout_direction", Value::parse(R"({"BottomToTop":1})")),
                       "invalid type: integer `1`, expected unit"},
        ValueErrorCase{"direction_lower_case", with("frame_readout_direction", "bottomToTop"),
                       std::string("unknown variant `bottomToTop`, expected ") + kDirections},
        ValueErrorCase{"map_null", with("parsed_interpolations", nullptr), "invalid type: null, expected a map"},
        ValueErrorCase{"key_blank", with("parsed_interpolations", Value::parse(R"({" 24000000":{}})")),
                       "invalid value: expected key to be a number in quotes"},
        ValueErrorCase{"key_empty", with("parsed_interpolations", Value::parse(R"({"":{}})")),
                       "invalid value: expected key to be a number in quotes"},
        ValueErrorCase{"key_plus", with("parsed_interpolations", Value::parse(R"({"+5":{}})")),
                       "invalid value: expected key to be a number in quotes"},
        ValueErrorCase{"key_fraction", with("parsed_interpolations", Value::parse(R"({"24.5":{}})")),
                       "invalid type: floating point `24.5`, expected i64"},
        ValueErrorCase{"key_exponent", with("parsed_interpolations", Value::parse(R"({"1e3":{}})")),
                       "invalid type: floating point `1000.0`, expected i64"},
        ValueErrorCase{"key_too_large",
                       with("parsed_interpolations", Value::parse(R"({"9223372036854775808":{}})")),
                       "invalid value: integer `9223372036854775808`, expected i64"},
        ValueErrorCase{"nested_bad", with("parsed_interpolations", Value::parse(R"({"1":{"name":1}})")),
                       "invalid type: integer `1`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Database values are outside input: their nesting gets the text reader's limit.
TEST(FromValue, NestingLimitMatchesTheTextReader) {
    // Builds from the inside out in a loop, handing each value on with std::move, so that the
    // construction itself needs no recursion even for 5000 profiles.
    auto nested = [](int profiles) {
        Value v = Value::object();
        for (int i = 0; i < profiles; ++i) {
            Value map = Value::object();
            map["1"] = std::move(v);
            Value outer = Value::object();
            outer["parsed_interpolations"] = std::move(map);
            v = std::move(outer);
        }
        return v;
    };
    // Two levels per profile and one for the innermost object: 63 × 2 + 1 = 127 passes, 64 × 2 + 1
    // = 129 does not.
    EXPECT_EQ(value_error(nested(63)), "OK");
    EXPECT_EQ(value_error(nested(64)), "recursion limit exceeded");
    // 5000 × 2 + 1 = 10001 levels, far past the limit, still have to end in the ordinary error and
    // not in a stack overflow.
    EXPECT_EQ(value_error(nested(5000)), "recursion limit exceeded");

    auto deep_sync = [](int arrays) {
        // The loop below starts at 1 because this innermost array already counts.
        Value v = Value::array();
        for (int i = 1; i < arrays; ++i) {
            Value outer = Value::array();
            outer.push_back(std::move(v));
            v = std::move(outer);
        }
        return with("sync_settings", std::move(v));
    };
    // The object made by with is one level of its own: 126 + 1 = 127 is the last depth accepted.
    EXPECT_EQ(value_error(deep_sync(126)), "OK");
    EXPECT_EQ(value_error(deep_sync(127)), "recursion limit exceeded");
}

// ---- load_from_json_value: all or nothing ----------------------------------------

struct LoadCase {
    const char* name;
    Value value;
    // An empty function and one that does nothing mean different things: the first expects the old
    // profile kept, the second, as in null_model, a successful load that resets all fields to
    // their defaults.
    std::function<void(LensProfile&)> want;  // applied to a default profile; empty: unchanged
};

class LoadFromJsonValue : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadFromJsonValue, ReplacesWholeOrLeavesUnchanged) {
    const auto& c = GetParam();
    LensProfile p = calibrated();
    p.load_from_json_value(c.value);
    if (!c.want) {
        // Comparing the whole profile also catches a partial load, as in bad_nested_late, where
        // name is valid but the fps nested under key "2" is not.
        EXPECT_EQ(p, calibrated());
        return;
    }
    // Starts from the defaults, not from calibrated(), because a load replaces: {"name":"A"} also
    // resets the brand and the 25.0 fps.
    LensProfile want;
    c.want(want);
    EXPECT_EQ(p, want);
    // Loading the same value again gives the same profile.
    LensProfile again = p;
    // The second load meets a profile that already holds its own result, computed limit included,
    // and nothing may add up or drift.
    again.load_from_json_value(c.value);
    EXPECT_EQ(again, p);
}

// A default-constructed std::function is empty and converts to false, which is the mark the test
// looks for.
const std::function<void(LensProfile&)> kUnchanged;

// An integer serves for a real, so fps 30 loads, but a real does not serve for a count, not even
// 12.0. Null is accepted for distortion_model and sync_settings, which may be absent, and refused
// for note and compatible_settings. Unknown members are skipped both in the record and within
// dimensions. At the top only an object or an array is taken; text, a number, a flag or null
// leaves the profile as it is.
INSTANTIATE_TEST_SUITE_P(
    Value, LoadFromJsonValue,
    ::testing::Values(
        LoadCase{"name_only_resets_the_rest", Value::parse(R"({"name":"A"})"),
                 [](LensProfile& p) { p.name = "A"; }},
        LoadCase{"integer_real", Value::parse(R"({"fps":30})"), [](LensProfile& p) { p.fps = 30.0; }},
        LoadCase{"string_real", Value::parse(R"({"fps":"30"})"), kUnchanged},
        LoadCase{"count", Value::parse(R"({"num_images":12})"), [](LensProfile& p) { p.num_images = 12; }},
        LoadCase{"real_count", Value::parse(R"({"num_images":12.0})"), kUnchanged},
        LoadCase{"negative_count", Value::parse(R"({"num_images":-1})"), kUnchanged},
        LoadCase{"null_note", Value::parse(R"({"note":null})"), kUnchanged},
        LoadCase{"null_model", Value::parse(R"({"distortion_model":null})"), [](LensProfile&) {}},
        LoadCase{"unknown_member", Value::parse(R"({"name":"A","foo":1})"),
                 [](LensProfile& p) { p.name = "A"; }},
        LoadCase{"text", Value("A"), kUnchanged},
        LoadCase{"number", Value(5), kUnchanged},
        LoadCase{"bool", Value(true), kUnchanged},
        LoadCase{"null", Value(nullptr), kUnchanged},
        LoadCase{"array_form", Value::parse(R"(["A","B"])"),
                 [](LensProfile& p) {
                     // The first two places are name and note; the other 37 of the 39 fields are
                     // missing from the array and take their defaults.
                     p.name = "A";
                     p.note = "B";
                 }},
        LoadCase{"forty_elements", array_of(40), kUnchanged},
        LoadCase{"limit_recomputed",
                 Value::parse(R"({"fisheye_params":{"distortion_coeffs":[-0.5],"radial_distortion_limit":3.0}})"),
                 [](LensProfile& p) {
                     p.fisheye_params.distortion_coeffs = {-0.5};
                     // The 3.0 in the input is not expected back: with coefficients present the
                     // limit is computed anew. The next row has none, and there the given 2.5
                     // stays.
                     p.update_radial_distortion_limit();
                 }},
        LoadCase{"limit_kept_without_coefficients",
                 Value::parse(R"({"fisheye_params":{"distortion_coeffs":[],"radial_distortion_limit":2.5}})"),
                 [](LensProfile& p) { p.fisheye_params.radial_distortion_limit = 2.5; }},
        LoadCase{"limit_absent_for_insta360",
                 Value::parse(R"({"distortion_model":"insta360","fisheye_params":{"distortion_coeffs":[0.1],"radial_distortion_limit":2.5}})"),
                 [](LensProfile& p) {
                     // No limit is set on the expected profile: for this model none is computed,
                     // and the 2.5 from the input must go although there are coefficients.
                     p.distortion_model = "insta360";
                     p.fisheye_params.distortion_coeffs = {0.1};
                 }},
        LoadCase{"dims_array", Value::parse(R"({"calib_dimension":[1920,1080]})"),
                 [](LensProfile& p) { p.calib_dimension = {1920, 1080}; }},
        LoadCase{"dims_extra_member", Value::parse(R"({"calib_dimension":{"w":1920,"h":1080,"x":1}})"),
                 [](LensProfile& p) { p.calib_dimension = {1920, 1080}; }},
        LoadCase{"dims_missing_h", Value::parse(R"({"calib_dimension":{"w":1920}})"), kUnchanged},
        LoadCase{"dims_short_array", Value::parse(R"({"calib_dimension":[1920]})"), kUnchanged},
        LoadCase{"direction_name", Value::parse(R"({"frame_readout_direction":"BottomToTop"})"),
                 [](LensProfile& p) { p.frame_readout_direction = ReadoutDirection::BottomToTop; }},
        LoadCase{"direction_object", Value::parse(R"({"frame_readout_direction":{"LeftToRight":null}})"),
                 [](LensProfile& p) { p.frame_readout_direction = ReadoutDirection::LeftToRight; }},
        LoadCase{"direction_other_case", Value::parse(R"({"frame_readout_direction":"lefttoright"})"),
                 kUnchanged},
        LoadCase{"direction_non_null", Value::parse(R"({"frame_readout_direction":{"LeftToRight":1}})"),
                 kUnchanged},
        LoadCase{"nested_profile", Value::parse(R"({"parsed_interpolations":{"24000000":{"name":"B"}}})"),
                 [](LensProfile& p) { p.parsed_interpolations[24000000].name = "B"; }},
        LoadCase{"nested_keeps_its_limit",
                 Value::parse(R"({"parsed_interpolations":{"1":{"fisheye_params":{"distortion_coeffs":[-0.5]}}}})"),
                 [](LensProfile& p) { p.parsed_interpolations[1].fisheye_params.distortion_coeffs = {-0.5}; }},
        LoadCase{"key_fraction", Value::parse(R"({"parsed_interpolations":{"24.5":{}}})"), kUnchanged},
        LoadCase{"key_exponent", Value::parse(R"({"parsed_interpolations":{"1e3":{}}})"), kUnchanged},
        LoadCase{"key_letters", Value::parse(R"({"parsed_interpolations":{"abc":{}}})"), kUnchanged},
        LoadCase{"key_too_large", Value::parse(R"({"parsed_interpolations":{"9223372036854775808":{}}})"),
                 kUnchanged},
        LoadCase{"bad_nested_late", Value::parse(R"({"name":"A","parsed_interpolations":{"1":{},"2":{"fps":null}}})"),
                 kUnchanged},
        LoadCase{"null_compatible_settings", Value::parse(R"({"compatible_settings":null})"), kUnchanged},
        LoadCase{"null_sync_settings", Value::parse(R"({"sync_settings":null})"), [](LensProfile&) {}},
        LoadCase{"sync_settings_copied", Value::parse(R"({"sync_settings":{"do_autosync":true}})"),
                 [](LensProfile& p) { p.sync_settings = Value::parse(R"({"do_autosync":true})"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadFromJsonValue, LeavesTheSourceValueAlone) {
    const Value source = Value::parse(R"({"name":"A","sync_settings":{"a":[1,2]},"compatible_settings":[{"x":1}]})");
    const Value copy = source;
    LensProfile p;
    p.load_from_json_value(source);
    EXPECT_EQ(source, copy);
    // Checked as well, since an unchanged source would prove little if nothing had been read from
    // it.
    EXPECT_EQ(p.sync_settings, copy["sync_settings"]);
}

// ---- from_value: database entries -----------------------------------------------

TEST(FromValue, DatabaseEntry) {
    auto r = LensProfile::from_value(Value::parse(R"({
        "name": "entry", "calib_params": {"x": 1}, "use_opencv_fisheye": true,
        "use_opencv_standard": false, "distortion_model_id": 2, "is_superview": true,
        "input_horizontal_stretch": 1, "input_vertical_stretch": 1.0, "distortion_model": null,
        "fisheye_params": {"distortion_coeffs": [-0.5]},
        "parsed_interpolations": {"24000000": {"fisheye_params": {"distortion_coeffs": [-0.5]}}, "-5": {}}
    })"));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->name, "entry");
    EXPECT_EQ(r->input_horizontal_stretch, 1.0);
    EXPECT_EQ(r->input_vertical_stretch, 1.0);
    EXPECT_FALSE(r->distortion_model.has_value());
    // The database completes the outer profile; the reader itself does not.
    EXPECT_FALSE(r->fisheye_params.radial_distortion_limit.has_value());
    ASSERT_EQ(r->parsed_interpolations.size(), 2u);
    // The map is ordered by number, so -5 comes first though the text names it last.
    EXPECT_EQ(r->parsed_interpolations.begin()->first, -5);
    EXPECT_EQ(r->parsed_interpolations.rbegin()->first, 24000000);
    // A caller of from_value has to take this step itself to get the limit; from_json and
    // load_from_json_value include it.
    r->update_radial_distortion_limit();
    EXPECT_TRUE(r->fisheye_params.radial_distortion_limit.has_value());
    // Updating the outer profile does not reach into the nested ones, even when they hold the same
    // coefficients.
    EXPECT_FALSE(r->parsed_interpolations.at(24000000).fisheye_params.radial_distortion_limit.has_value());
}

TEST(FromValue, EmptyFormsAndOneText) {
    // No field is required: an empty object and an empty array both read as the default profile.
    EXPECT_EQ(*LensProfile::from_value(Value::object()), LensProfile{});
    EXPECT_EQ(*LensProfile::from_value(Value::array()), LensProfile{});
    LensProfile named;
    named.name = "only";
    EXPECT_EQ(*LensProfile::from_value(Value::parse(R"(["only"])")), named);
}

// ---- Field readers -------------------------------------------------------------

TEST(FieldReaders, ReadoutDirection) {
    using tarvelon_core::read_readout_direction;
    // The star takes off the result, and what remains is an optional: null is a successful read
    // with no direction, not an error.
    EXPECT_EQ(*read_readout_direction(Value(nullptr)), std::nullopt);
    EXPECT_EQ(*read_readout_direction(Value("RightToLeft")), ReadoutDirection::RightToLeft);
    EXPECT_EQ(*read_readout_direction(Value::parse(R"({"LeftToRight":null})")), ReadoutDirection::LeftToRight);
    auto lower = read_readout_direction(Value("lefttoright"));
    ASSERT_FALSE(lower.has_value());
    EXPECT_EQ(lower.error().message, std::string("unknown variant `lefttoright`, expected ") + kDirections);
}

TEST(FieldReaders, CameraParamsAndMatrix) {
    using tarvelon_core::read_camera_matrix;
    using tarvelon_core::read_camera_params;
    EXPECT_EQ(*read_camera_params(Value::object()), tarvelon_core::CameraParams{});
    // Fewer than four elements are fine: 1 goes to RMS_error, as a real, and the rest keep their
    // defaults.
    auto one = read_camera_params(Value::parse("[1]"));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->RMS_error, 1.0);
    EXPECT_TRUE(one->camera_matrix.empty());
    // Four places exist, the last being the limit, where null means absent; the fifth element is
    // what makes this fail.
    EXPECT_FALSE(read_camera_params(Value::parse("[1,[],[],null,0]")).has_value());
    EXPECT_EQ(read_camera_matrix(Value::parse("[[1,2]]")).error().message,
              "invalid length 2, expected an array of length 3");
    auto rows = read_camera_matrix(Value::parse("[[1,2,3],[4,5,6.5]]"));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->at(1)[2], 6.5);
}

TEST(FieldReaders, ParsedInterpolations) {
    using tarvelon_core::read_parsed_interpolations;
    // The nested profile under -5 is in array form, so "b" lands in its name; both forms may be
    // mixed in one map.
    auto map = read_parsed_interpolations(Value::parse(R"({"24000000":{"name":"a"},"-5":["b"]})"));
    ASSERT_TRUE(map.has_value());
    ASSERT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at(-5).name, "b");
    EXPECT_EQ(read_parsed_interpolations(Value(nullptr)).error().message, "invalid type: null, expected a map");
}

TEST(FieldReaders, SequenceElements) {
    const Value array = Value::parse(R"([1, null, [2.5, 3], {"a": 1}, "x"])");
    // Points at array and starts at index 0. It does not own the array, which has to stay alive
    // while the cursor is used. The readers below share the cursor and each call moves it on by
    // one, so their order must follow the elements.
    tarvelon_core::ArrayCursor c{&array, 0};
    auto first = tarvelon_core::next_optional_number(c);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->end);
    EXPECT_EQ(first->value, 1.0);
    auto second = tarvelon_core::next_optional_json(c);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->end);
    // A null element gives no value though the array goes on; the end flag is what tells this from
    // having run out.
    EXPECT_FALSE(second->value.has_value());
    auto third = tarvelon_core::next_optional_number_list(c);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->value, (std::vector<double>{2.5, 3.0}));
    auto fourth = tarvelon_core::next_optional_json(c);
    ASSERT_TRUE(fourth.has_value());
    EXPECT_EQ(fourth->value, Value::parse(R"({"a":1})"));
    auto fifth = tarvelon_core::next_optional_number(c);
    ASSERT_FALSE(fifth.has_value());
    EXPECT_EQ(fifth.error().message, R"(invalid type: string "x", expected f64)");
    // Reports the end, so the failed read of "x" at index 4 has used up its element; otherwise
    // this call would meet the text again. Reaching the end is a success with end set, not an
    // error.
    auto end = tarvelon_core::next_optional_number_list(c);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->end);
}

}  // namespace
