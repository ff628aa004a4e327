/*
 * Checks how LensProfile::from_json turns JSON text into a profile, and which message it gives
 * when it refuses. Accepted input runs through a table whose rows edit a default profile into the
 * expected one, and the two are compared whole; refused input runs through two tables that compare
 * the complete message. Separate tests cover the error line, the nesting budget, the radial
 * distortion limit and the array form. field and repeat build the text, text_error runs the
 * reader, and full_profile supplies the richest round trip. The last test leaves parsing aside and
 * checks how model names are looked up.
 */
#include "src/core/lens/lens_profile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using support::json::Value;
using tarvelon_core::CameraParams;
using tarvelon_core::Dimensions;
using tarvelon_core::LensProfile;
using tarvelon_core::ReadoutDirection;

namespace {

// Ending shared by the messages for an unknown direction name. Whole strings are compared, so the
// order of the names and the backticks count.
const char* const kDirections =
    "one of `TopToBottom`, `BottomToTop`, `LeftToRight`, `RightToLeft`";

// A profile with every field away from its default.
LensProfile full_profile() {
    // ArrayFormReadsLikeTheObject relies on these values: a field left at its default could be
    // lost on the way and still compare equal. A field added to LensProfile needs a line here too.
    LensProfile p;
    p.name = "GoPro HERO9 Wide";
    p.note = "note \"quoted\"";
    p.calibrated_by = "someone";
    p.camera_brand = "GoPro";
    p.camera_model = "HERO9";
    p.lens_model = "Wide";
    p.camera_setting = "4K 30";
    p.calib_dimension = {3840, 2160};
    p.orig_dimension = {3840, 2160};
    p.output_dimension = Dimensions{1920, 1080};
    p.frame_readout_time = 15.5;
    p.frame_readout_direction = ReadoutDirection::RightToLeft;
    p.gyro_lpf = 50.0;
    p.input_horizontal_stretch = 1.0;
    p.input_vertical_stretch = 1.25;
    p.num_images = 18;
    p.fps = 29.97;
    p.crop = 0.9;
    p.official = true;
    p.asymmetrical = true;
    p.fisheye_params.RMS_error = 0.25;
    p.fisheye_params.camera_matrix = {{1000, 0, 960}, {0, 1000.5, 540}, {0, 0, 1}};
    p.fisheye_params.distortion_coeffs = {0.1, -0.05, 0.01, -0.002};
    p.identifier = "gopro_hero9_wide";
    p.calibrator_version = "1.5.4";
    p.date = "2024-01-02";
    p.compatible_settings = {Value::parse(R"({"identifier":"x","fps":60,"crop":0.5})")};
    p.sync_settings = Value::parse(R"({"do_autosync":true,"initial_offset":-0.5})");
    p.distortion_model = "poly5";
    p.digital_lens = "gopro_superview";
    p.digital_lens_params = std::vector<double>{1.5, -2.0};
    // Raw JSON with text keys such as "24.0", separate from parsed_interpolations below, which
    // maps whole numbers to profiles. Neither is derived from the other here, so both are filled
    // by hand.
    p.interpolations = Value::parse(R"({"24.0":"other","35.0":{"focal_length":35}})");
    p.focal_length = 24.0;
    p.crop_factor = 5.6;
    p.global_shutter = true;
    p.path_to_file = "/profiles/a.json";
    p.optimal_fov = 1.1;
    p.is_copy = true;
    p.rating = 4.5;
    p.checksum = "abc123";
    LensProfile nested;
    nested.name = "at 35mm";
    nested.fisheye_params.distortion_coeffs = {0.2};
    // Set by hand because reading does not compute limits for nested profiles: 2.5 has to come
    // back just as it was written.
    nested.fisheye_params.radial_distortion_limit = 2.5;
    p.parsed_interpolations.emplace(35000000, nested);
    p.parsed_interpolations.emplace(-5, LensProfile{});
    // Comes after the model and the coefficients, which the result depends on. from_json computes
    // the limit of the outer profile too, so without this call the profile read back could hold a
    // limit that this one lacks.
    p.update_radial_distortion_limit();
    return p;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string text_error(const std::string& text) {
    // Reduces a result to one string, so that a row or an assertion needs a single comparison. The
    // error's position is dropped here; ErrorsCarryTheirPosition checks it.
    auto r = LensProfile::from_json(text);
    return r ? std::string("OK") : r.error().message;
}

// ---- Text reader: accepted forms ------------------------------------------------

struct AcceptCase {
    const char* name;
    std::string text;
    // A row states only what differs, so the fields it does not touch are checked to be at their
    // defaults.
    std::function<void(LensProfile&)> want;  // applied to a default profile
};

class FromJsonAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(FromJsonAccepts, ReadsTheRecord) {
    auto got = LensProfile::from_json(GetParam().text);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    LensProfile want;
    GetParam().want(want);
    EXPECT_EQ(*got, want);
}

void nothing(LensProfile&) {}
void full_hd(LensProfile& p) { p.calib_dimension = {1920, 1080}; }

// Field names are case-sensitive: "Name" is skipped as unknown and name keeps its default. A
// repeated key is fine inside parsed_interpolations, where the later entry replaces the earlier,
// though a repeated field of a record is an error. An integer is accepted for a real, so 30 gives
// an fps of 30.0. A skipped value may be nested 500 deep, although the budget for values that are
// read is 127.
INSTANTIATE_TEST_SUITE_P(
    Text, FromJsonAccepts,
    ::testing::Values(
        AcceptCase{"empty_object", "{}", nothing},
        AcceptCase{"blanks_around", " \n\t{}\r\n ", nothing},
        AcceptCase{"empty_array", "[]", nothing},
        AcceptCase{"unknown_and_legacy_keys_skipped",
                   R"({"Name":"x","filename":"y","use_opencv_fisheye":true,"use_opencv_standard":1,
                       "calib_params":{"a":[1,{"b":null}]},"distortion_model_id":3,"is_superview":false})",
                   nothing},
        AcceptCase{"null_model_is_absent", R"({"distortion_model":null})", nothing},
        AcceptCase{"integer_real", R"({"fps":30})", [](LensProfile& p) { p.fps = 30.0; }},
        AcceptCase{"null_sync_settings_absent", R"({"sync_settings":null})", nothing},
        AcceptCase{"number_sync_settings", R"({"sync_settings":5})",
                   [](LensProfile& p) { p.sync_settings = Value(5); }},
        AcceptCase{"array_of_one_name", R"(["A"])", [](LensProfile& p) { p.name = "A"; }},
        AcceptCase{"dimensions_object", R"({"calib_dimension":{"w":1920,"h":1080}})", full_hd},
        AcceptCase{"dimensions_reordered", R"({"calib_dimension":{"h":1080,"w":1920}})", full_hd},
        AcceptCase{"dimensions_array", R"({"calib_dimension":[1920,1080]})", full_hd},
        AcceptCase{"dimensions_extra_member", R"({"calib_dimension":{"w":1920,"h":1080,"x":5}})",
                   full_hd},
        AcceptCase{"null_output_dimension", R"({"output_dimension":null})", nothing},
        AcceptCase{"camera_params_empty_object", R"({"fisheye_params":{}})", nothing},
        AcceptCase{"camera_params_empty_array", R"({"fisheye_params":[]})", nothing},
        AcceptCase{"camera_params_array",
                   R"({"fisheye_params":[0.5,[[1000,0,960],[0,1000,540],[0,0,1]],[0.1,0.01,0,0]]})",
                   [](LensProfile& p) {
                       // The array form goes by position: error, matrix, coefficients, limit. The
                       // fourth element may be left out, and from_json then computes the limit
                       // from the coefficients.
                       p.fisheye_params.RMS_error = 0.5;
                       p.fisheye_params.camera_matrix = {{1000, 0, 960}, {0, 1000, 540}, {0, 0, 1}};
                       p.fisheye_params.distortion_coeffs = {0.1, 0.01, 0, 0};
                       p.update_radial_distortion_limit();
                   }},
        AcceptCase{"two_matrix_rows", R"({"fisheye_params":{"camera_matrix":[[1,2,3],[4,5,6]]}})",
                   [](LensProfile& p) { p.fisheye_params.camera_matrix = {{1, 2, 3}, {4, 5, 6}}; }},
        AcceptCase{"camera_params_unknown_keys",
                   R"({"fisheye_params":{"rms_error":"x","fisheye_params":[1],"RMS_error":2}})",
                   [](LensProfile& p) { p.fisheye_params.RMS_error = 2.0; }},
        AcceptCase{"null_limit_absent", R"({"fisheye_params":{"radial_distortion_limit":null}})",
                   nothing},
        AcceptCase{"limit_kept_without_coefficients",
                   R"({"fisheye_params":{"distortion_coeffs":[],"radial_distortion_limit":2.5}})",
                   [](LensProfile& p) { p.fisheye_params.radial_distortion_limit = 2.5; }},
        AcceptCase{"direction_name", R"({"frame_readout_direction":"BottomToTop"})",
                   [](LensProfile& p) { p.frame_readout_direction = ReadoutDirection::BottomToTop; }},
        AcceptCase{"direction_object", R"({"frame_readout_direction":{"BottomToTop":null}})",
                   [](LensProfile& p) { p.frame_readout_direction = ReadoutDirection::BottomToTop; }},
        AcceptCase{"direction_null", R"({"frame_readout_direction":null})", nothing},
        AcceptCase{"interpolation_key_twice_later_wins",
                   R"({"parsed_interpolations":{"24000000":{},"24000000":{"name":"B"}}})",
                   [](LensProfile& p) { p.parsed_interpolations[24000000].name = "B"; }},
        AcceptCase{"interpolation_keys_ordered",
                   R"({"parsed_interpolations":{"24000000":[],"-5":[],"0":[]}})",
                   [](LensProfile& p) {
                       // Subscripting inserts a default profile under the key, which is what an
                       // empty array reads as. The text lists 24000000 first, but the order of
                       // insertion plays no part in the comparison.
                       p.parsed_interpolations[-5];
                       p.parsed_interpolations[0];
                       p.parsed_interpolations[24000000];
                   }},
        AcceptCase{"nested_profile_keeps_its_limit",
                   R"({"parsed_interpolations":{"1":{"fisheye_params":{"distortion_coeffs":[-0.5]}},
                       "2":{"fisheye_params":{"distortion_coeffs":[-0.5],"radial_distortion_limit":9}}}})",
                   [](LensProfile& p) {
                       // No limit is set for key 1 although it has coefficients, because only the
                       // outer profile's limit is computed on reading. For key 2 the 9 from the
                       // text stays, where an outer profile with these coefficients would have it
                       // replaced.
                       p.parsed_interpolations[1].fisheye_params.distortion_coeffs = {-0.5};
                       p.parsed_interpolations[2].fisheye_params.distortion_coeffs = {-0.5};
                       p.parsed_interpolations[2].fisheye_params.radial_distortion_limit = 9.0;
                   }},
        AcceptCase{"skipped_values_do_not_count_toward_nesting",
                   "{\"deep\":" + repeat("[", 500) + repeat("]", 500) + "}", nothing}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Text reader: failures ------------------------------------------------------

struct ErrorCase {
    const char* name;
    std::string json;
    std::string message;
};

// {"<key>": <value>}
std::string field(std::string_view key, std::string_view value) {
    // Joins the pieces without quoting or escaping, so the value must already be JSON text:
    // "\"30\"" gives the string in {"fps":"30"}, while "30" would give a number.
    return "{\"" + std::string(key) + "\":" + std::string(value) + "}";
}

class FromJsonFails : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FromJsonFails, WithTheReadersMessage) { EXPECT_EQ(text_error(GetParam().json), GetParam().message); }

// The 39 values of a valid record in field order, then one more.
std::string forty_elements() {
    Value array = Value::array();
    // Held in a named variable because items() refers to the object it walks over, which has to
    // live through the loop.
    const Value record = *LensProfile{}.serialize();
    for (const auto& [key, v] : record.items()) array.push_back(v);
    // The reader takes its 39 elements and then wants the closing bracket, so this one is reported
    // as trailing characters, not as a bad field.
    array.push_back(1);
    return support::json::write(array);
}

// The kind of number matters for a count: 12.0 and 1e2 have the wrong type, while -1 is an integer
// with a wrong value. A repeated field is noticed at its key, so the broken `tru` after the second
// name is never reached. Interpolation keys must be plain JSON integers without blanks or leading
// zeros; 9223372036854775808 is 2^63, one more than an i64 can hold.
INSTANTIATE_TEST_SUITE_P(
    Record, FromJsonFails,
    ::testing::Values(
        ErrorCase{"empty_text", "", "EOF while parsing a value"},
        ErrorCase{"blank_text", "  \n", "EOF while parsing a value"},
        ErrorCase{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value"},
        ErrorCase{"string_top_level", R"("A")", R"(invalid type: string "A", expected struct LensProfile)"},
        ErrorCase{"duplicate_equal", R"({"name":"a","name":"a"})", "duplicate field `name`"},
        ErrorCase{"duplicate_before_malformed_value", R"({"name":"a","name": tru})",
                  "duplicate field `name`"},
        ErrorCase{"null_text", field("name", "null"), "invalid type: null, expected a string"},
        ErrorCase{"string_for_real", field("fps", "\"30\""), R"(invalid type: string "30", expected f64)"},
        ErrorCase{"null_real", field("fps", "null"), "invalid type: null, expected f64"},
        ErrorCase{"real_count", field("num_images", "12.0"),
                  "invalid type: floating point `12.0`, expected usize"},
        ErrorCase{"exponent_count", field("num_images", "1e2"),
                  "invalid type: floating point `100.0`, expected usize"},
        ErrorCase{"negative_count", field("num_images", "-1"), "invalid value: integer `-1`, expected usize"},
        ErrorCase{"number_flag", field("official", "1"), "invalid type: integer `1`, expected a boolean"},
        ErrorCase{"null_list", field("compatible_settings", "null"), "invalid type: null, expected a sequence"},
        ErrorCase{"text_after", "{} x", "trailing characters"},
        ErrorCase{"second_brace", "{}}", "trailing characters"},
        ErrorCase{"forty_elements", forty_elements(), "trailing characters"},
        ErrorCase{"null_map", field("parsed_interpolations", "null"), "invalid type: null, expected a map"},
        ErrorCase{"fraction_key", field("parsed_interpolations", R"({"24.5":{}})"),
                  "invalid type: floating point `24.5`, expected i64"},
        ErrorCase{"blank_key", field("parsed_interpolations", R"({" 24":{}})"),
                  "invalid value: expected key to be a number in quotes"},
        ErrorCase{"letter_key", field("parsed_interpolations", R"({"abc":{}})"),
                  "invalid value: expected key to be a number in quotes"},
        ErrorCase{"trailing_in_key", field("parsed_interpolations", R"({"24x":{}})"),
                  "invalid value: expected key to be a number in quotes"},
        ErrorCase{"leading_zero_key", field("parsed_interpolations", R"({"024":{}})"),
                  "invalid value: expected key to be a number in quotes"},
        ErrorCase{"out_of_range_key", field("parsed_interpolations", R"({"9223372036854775808":{}})"),
                  "invalid value: integer `9223372036854775808`, expected i64"},
        ErrorCase{"bad_nested_profile", field("parsed_interpolations", R"({"1":{"fps":"x"}})"),
                  R"(invalid type: string "x", expected f64)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second table for the same fixture; its prefix keeps the test names apart. Arrays that are too
// short report their length, as in "invalid length 1", but ones that are too long give "trailing
// characters", because the closing bracket is expected after the last wanted element. With both
// dimensions missing, `w` is the one reported. A direction has to be a string or an object; a
// number, flag or array gives only "expected value".
INSTANTIATE_TEST_SUITE_P(
    SubRecords, FromJsonFails,
    ::testing::Values(
        ErrorCase{"dims_missing_h", field("calib_dimension", R"({"w":1920})"), "missing field `h`"},
        ErrorCase{"dims_missing_both", field("calib_dimension", "{}"), "missing field `w`"},
        ErrorCase{"dims_other_case", field("calib_dimension", R"({"W":1920,"H":1080})"), "missing field `w`"},
        ErrorCase{"dims_long_names", field("calib_dimension", R"({"width":1920,"height":1080})"),
                  "missing field `w`"},
        ErrorCase{"dims_one_element", field("calib_dimension", "[1920]"),
                  "invalid length 1, expected struct Dimensions with 2 elements"},
        ErrorCase{"dims_no_element", field("calib_dimension", "[]"),
                  "invalid length 0, expected struct Dimensions with 2 elements"},
        ErrorCase{"dims_three_elements", field("calib_dimension", "[1920,1080,1]"), "trailing characters"},
        ErrorCase{"dims_real", field("calib_dimension", R"({"w":1920.0,"h":1080})"),
                  "invalid type: floating point `1920.0`, expected usize"},
        ErrorCase{"dims_negative", field("calib_dimension", R"({"w":-1,"h":1080})"),
                  "invalid value: integer `-1`, expected usize"},
        ErrorCase{"dims_string", field("calib_dimension", R"({"w":"1920","h":1080})"),
                  R"(invalid type: string "1920", expected usize)"},
        ErrorCase{"dims_null", field("calib_dimension", "null"), "invalid type: null, expected struct Dimensions"},
        ErrorCase{"dims_duplicate", field("calib_dimension", R"({"w":1920,"w":1280,"h":720})"),
                  "duplicate field `w`"},
        ErrorCase{"params_null", field("fisheye_params", "null"),
                  "invalid type: null, expected struct CameraParams"},
        ErrorCase{"params_five_elements", field("fisheye_params", "[0,[],[],null,1]"), "trailing characters"},
        ErrorCase{"params_duplicate", field("fisheye_params", R"({"distortion_coeffs":[],"distortion_coeffs":[]})"),
                  "duplicate field `distortion_coeffs`"},
        ErrorCase{"params_null_rms", field("fisheye_params", R"({"RMS_error":null})"),
                  "invalid type: null, expected f64"},
        ErrorCase{"matrix_not_list", field("fisheye_params", R"({"camera_matrix":"x"})"),
                  R"(invalid type: string "x", expected a sequence)"},
        ErrorCase{"matrix_row_not_list", field("fisheye_params", R"({"camera_matrix":[1]})"),
                  "invalid type: integer `1`, expected an array of length 3"},
        ErrorCase{"matrix_short_row", field("fisheye_params", R"({"camera_matrix":[[1000,0]]})"),
                  "invalid length 2, expected an array of length 3"},
        ErrorCase{"matrix_long_row", field("fisheye_params", R"({"camera_matrix":[[1,2,3,4]]})"),
                  "trailing characters"},
        ErrorCase{"coeffs_not_list", field("fisheye_params", R"({"distortion_coeffs":{}})"),
                  "invalid type: map, expected a sequence"},
        ErrorCase{"direction_lower_case", field("frame_readout_direction", R"("bottomtotop")"),
                  std::string("unknown variant `bottomtotop`, expected ") + kDirections},
        ErrorCase{"direction_unknown_key", field("frame_readout_direction", R"({"Up":null})"),
                  std::string("unknown variant `Up`, expected ") + kDirections},
        ErrorCase{"direction_number", field("frame_readout_direction", "1"), "expected value"},
        ErrorCase{"direction_bool", field("frame_readout_direction", "true"), "expected value"},
        ErrorCase{"direction_array", field("frame_readout_direction", "[]"), "expected value"},
        ErrorCase{"direction_empty_object", field("frame_readout_direction", "{}"), "expected value"},
        ErrorCase{"direction_second_member",
                  field("frame_readout_direction", R"({"LeftToRight":null,"x":null})"), "expected value"},
        ErrorCase{"direction_non_null_value", field("frame_readout_direction", R"({"BottomToTop":1})"),
                  "invalid type: integer `1`, expected unit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FromJson, ErrorsCarryTheirPosition) {
    // The second name stands on the third line of this text, counting from one. Its value also has
    // the wrong type, but the duplicate is reported first.
    auto r = LensProfile::from_json("{\n  \"name\": \"a\",\n  \"name\": 1\n}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "duplicate field `name`");
    EXPECT_EQ(r.error().line, 3u);
}

// The record, a JSON value held in it and nested profiles share one 127-level budget.
TEST(FromJson, NestingLimit) {
    auto sync = [](int arrays) {
        return field("sync_settings", repeat("[", arrays) + repeat("]", arrays));
    };
    // The enclosing object uses up one level, so 126 arrays reach 1 + 126 = 127 and pass, and one
    // more fails.
    EXPECT_EQ(text_error(sync(126)), "OK");
    EXPECT_EQ(text_error(sync(127)), "recursion limit exceeded");

    // Each nested profile opens two levels: its map and itself.
    auto nested = [](int profiles) {
        return repeat(R"({"parsed_interpolations":{"1":)", profiles) + "{}" + repeat("}}", profiles);
    };
    // 63 profiles take 63 × 2 levels and the innermost {} one more, 127 in all; 64 would need 129.
    EXPECT_EQ(text_error(nested(63)), "OK");
    EXPECT_EQ(text_error(nested(64)), "recursion limit exceeded");
}

TEST(FromJson, CompletesTheRadialDistortionLimit) {
    // No model is named, so the OpenCV fisheye default applies, and the 3.0 in the text gives way
    // to the computed limit. The expected number agrees with that model's curve: θ(1 − 0.5θ²)
    // stops growing where 1 − 1.5θ² = 0, at θ ≈ 0.816, and tan θ ≈ 1.064, within the 0.005 allowed
    // around 1.06.
    auto computed = LensProfile::from_json(
        R"({"fisheye_params":{"distortion_coeffs":[-0.5],"radial_distortion_limit":3.0}})");
    ASSERT_TRUE(computed.has_value());
    ASSERT_TRUE(computed->fisheye_params.radial_distortion_limit.has_value());
    EXPECT_NEAR(*computed->fisheye_params.radial_distortion_limit, 1.06, 0.005);

    // With this model the computation yields no limit, and that result replaces the 3.0 as well:
    // absence is an outcome here, not a reason to keep the text's value.
    auto none = LensProfile::from_json(
        R"({"distortion_model":"gopro_superview","fisheye_params":{"distortion_coeffs":[-0.5],"radial_distortion_limit":3.0}})");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->fisheye_params.radial_distortion_limit.has_value());

    // Fourteen coefficients are kept; the limit sees the first twelve.
    auto many = LensProfile::from_json(
        R"({"distortion_model":"poly5","fisheye_params":{"distortion_coeffs":[-0.3,0,0,0,0,0,0,0,0,0,0,0,-9,-9]}})");
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->fisheye_params.distortion_coeffs.size(), 14u);
    ASSERT_TRUE(many->fisheye_params.radial_distortion_limit.has_value());
    // The two -9 entries stand at places thirteen and fourteen and leave no trace: -0.3 alone
    // gives 1 − 0.9x² = 0, so x ≈ 1.054, whose tangent is about 1.76.
    EXPECT_NEAR(*many->fisheye_params.radial_distortion_limit, 1.76, 0.005);

    // The digital lens plays no part.
    auto digital = LensProfile::from_json(
        R"({"digital_lens":"insta360","fisheye_params":{"distortion_coeffs":[-0.5]}})");
    ASSERT_TRUE(digital.has_value());
    // insta360 as the distortion_model would leave the limit absent, as the value tests show, so a
    // limit here proves that the two fields are kept apart.
    EXPECT_TRUE(digital->fisheye_params.radial_distortion_limit.has_value());
}

TEST(FromJson, ArrayFormReadsLikeTheObject) {
    const LensProfile p = full_profile();
    const Value object = *p.serialize();
    Value array = Value::array();
    for (const auto& [key, v] : object.items()) array.push_back(v);
    // Reading by position allows no gaps: a field left out when absent would shift all that
    // follow. The count has to change when a field is added.
    ASSERT_EQ(array.size(), 39u);
    auto from_array = LensProfile::from_json(support::json::write(array));
    auto from_object = LensProfile::from_json(support::json::write(object));
    ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
    ASSERT_TRUE(from_object.has_value()) << from_object.error().to_string();
    EXPECT_EQ(*from_array, *from_object);
    // The comparison above would also pass if both forms lost the same field; this one ties them
    // to the source profile.
    EXPECT_EQ(*from_object, p);
}

TEST(LensProfileModels, NamesOfTheProfile) {
    namespace dm = tarvelon_core::stabilization::distortion_models;
    LensProfile p;
    // An unset distortion model counts as OpenCV fisheye, while an unset digital lens has no id at
    // all.
    EXPECT_EQ(p.distortion_model_id(), dm::DistortionModel::OpencvFisheye);
    EXPECT_FALSE(p.digital_lens_id().has_value());
    p.digital_lens = "gopro_hyperview";
    EXPECT_EQ(p.digital_lens_id(), dm::DistortionModel::GoproHyperview);
    p.digital_lens = "unknown";
    // An unknown name falls back to OpenCV fisheye and not to an absent id, so has_value tells
    // whether a lens was named, not whether its name is known.
    EXPECT_EQ(p.digital_lens_id(), dm::DistortionModel::OpencvFisheye);
    p.distortion_model = "sony";
    EXPECT_EQ(p.distortion_model_id(), dm::DistortionModel::Sony);
}

}  // namespace
