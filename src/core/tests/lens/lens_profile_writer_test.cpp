/*
 * Checks the JSON tree that LensProfile::serialize builds: which keys it holds, in what order, in
 * what number kinds, and how absent and non-finite values appear. A hand-filled profile from
 * full_profile feeds the tests of value forms, of reading back and of copying, while a default
 * profile covers the absent case. The round trip sends one tree through the text readers, the tree
 * readers and the in-place loader and compares whole profiles, so a field lost on either side
 * shows as inequality.
 */
#include "src/core/lens/lens_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using support::json::Value;
using tarvelon_core::Dimensions;
using tarvelon_core::LensProfile;
using tarvelon_core::ReadoutDirection;

namespace {

// The order is part of the expectation, since the tests compare this list with keys_of as a
// vector. A key added to the writer must be put here at the place where it is written. Nested
// profiles are held to the same list.
const std::vector<std::string> kKeys = {
    "name", "note", "calibrated_by", "camera_brand", "camera_model", "lens_model",
    "camera_setting", "calib_dimension", "orig_dimension", "output_dimension",
    "frame_readout_time", "frame_readout_direction", "gyro_lpf", "input_horizontal_stretch",
    "input_vertical_stretch", "num_images", "fps", "crop", "official", "asymmetrical",
    "fisheye_params", "identifier", "calibrator_version", "date", "compatible_settings",
    "sync_settings", "distortion_model", "digital_lens", "digital_lens_params",
    "interpolations", "focal_length", "crop_factor", "global_shutter", "path_to_file",
    "optimal_fov", "is_copy", "rating", "checksum", "parsed_interpolations"};

// Collects keys in the object's own iteration order, so a comparison with a list checks order as
// well as presence.
std::vector<std::string> keys_of(const Value& object) {
    std::vector<std::string> out;
    for (const auto& [key, v] : object.items()) out.push_back(key);
    return out;
}

// A field added to LensProfile needs a value here that differs from its default; otherwise the
// round trip cannot notice that the field was dropped.
LensProfile full_profile() {
    LensProfile p;
    p.name = "Full";
    p.note = "n";
    p.calibrated_by = "c";
    p.camera_brand = "Brand";
    p.camera_model = "Model";
    p.lens_model = "Lens";
    p.camera_setting = "Setting";
    // The three sizes all differ, so a writer or reader that mixes them up makes the profiles
    // unequal.
    p.calib_dimension = {3840, 2160};
    p.orig_dimension = {4000, 3000};
    p.output_dimension = Dimensions{1920, 1080};
    p.frame_readout_time = -12.25;
    p.frame_readout_direction = ReadoutDirection::BottomToTop;
    p.gyro_lpf = 40.0;
    p.input_horizontal_stretch = 1.0;
    p.input_vertical_stretch = 0.75;
    // 2^64 - 1 has no exact double, so a count that passes through a real on its way out or back
    // would be caught.
    p.num_images = std::numeric_limits<std::uint64_t>::max();
    p.fps = 59.94;
    p.crop = 0.9;
    p.official = true;
    p.asymmetrical = true;
    p.fisheye_params.RMS_error = 0.3;
    p.fisheye_params.camera_matrix = {{1500.5, 0, 1920}, {0, 1500.5, 1080}, {0, 0, 1}};
    p.fisheye_params.distortion_coeffs = {0.02, -0.01, 0.003, 0.0001};
    p.identifier = "id";
    p.calibrator_version = "2.0";
    p.date = "2023-05-06";
    // The second entry is a bare number, not an object: the list has to carry it through
    // unchanged.
    p.compatible_settings = {Value::parse(R"({"identifier":"b","fps":50,"crop":0.5})"), Value(3)};
    p.sync_settings = Value::parse(R"({"max_sync_points":5,"search_size":0.5})");
    p.distortion_model = "opencv_fisheye";
    p.digital_lens = "gopro_hyperview";
    p.digital_lens_params = std::vector<double>{0.25};
    // This raw JSON and the parsed_interpolations map below are set independently and hold
    // different keys. The round trip therefore also requires that readers take the map from its
    // own key and do not rebuild it from this value.
    p.interpolations = Value::parse(R"({"16.0":{"focal_length":16,"distortion_coeffs":[1,2]}})");
    p.focal_length = 16.0;
    p.crop_factor = 1.5;
    p.global_shutter = true;
    p.path_to_file = "C:\\profiles\\full.json";
    p.optimal_fov = 0.95;
    p.is_copy = true;
    p.rating = 3.0;
    p.checksum = "f00d";
    LensProfile nested;
    nested.name = "nested";
    nested.fisheye_params.distortion_coeffs = {-0.5};
    nested.fisheye_params.radial_distortion_limit = 7.0;  // not recomputed for nested profiles
    // Indexing creates the entry, which gives a third level of profiles for the key and deep-copy
    // checks.
    nested.parsed_interpolations[1].name = "deeper";
    p.parsed_interpolations.emplace(24000000, nested);
    // The smaller key goes in last, so the ascending order expected in the output cannot come from
    // the order of insertion. Its value is a default profile, which puts nulls on the nested level
    // too.
    p.parsed_interpolations.emplace(-5, LensProfile{});
    // Comes after the coefficients are in place, as the limit belongs to the finished parameters.
    // The nested profile keeps the 7.0 given above.
    p.update_radial_distortion_limit();
    return p;
}

TEST(Serialize, AllKeysInDeclarationOrderWithNullsForAbsent) {
    const auto written = LensProfile{}.serialize();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(keys_of(*written), kKeys);
    const Value& v = *written;
    // These fields are absent in a default profile, yet their keys must still be written, with
    // null as the value.
    for (const char* key : {"output_dimension", "frame_readout_time", "frame_readout_direction", "gyro_lpf",
                            "crop", "sync_settings", "distortion_model", "digital_lens", "digital_lens_params",
                            "interpolations", "focal_length", "crop_factor", "optimal_fov", "rating",
                            "checksum"}) {
        EXPECT_TRUE(v[key].is_null()) << key;
    }
    EXPECT_EQ(v["calib_dimension"], Value::parse(R"({"w":0,"h":0})"));
    EXPECT_EQ(keys_of(v["calib_dimension"]), (std::vector<std::string>{"w", "h"}));
    EXPECT_EQ(keys_of(v["fisheye_params"]),
              (std::vector<std::string>{"RMS_error", "camera_matrix", "distortion_coeffs", "radial_distortion_limit"}));
    EXPECT_TRUE(v["fisheye_params"]["radial_distortion_limit"].is_null());
    // The number kind matters here, not just the value: a real has to stay a real and a count an
    // unsigned integer.
    EXPECT_TRUE(v["fisheye_params"]["RMS_error"].is_number_float());
    EXPECT_TRUE(v["num_images"].is_number_unsigned());
    // Empty containers are written as {} and [], which keeps them apart from the null of an absent
    // field.
    EXPECT_EQ(v["parsed_interpolations"], Value::object());
    EXPECT_EQ(v["compatible_settings"], Value::array());
    EXPECT_EQ(v["official"], Value(false));
}

// Covers forms that a default profile cannot show: the direction as a name, an optional size as an
// object, and map keys as decimal text.
TEST(Serialize, ValueForms) {
    const auto written = full_profile().serialize();
    ASSERT_TRUE(written.has_value());
    const Value& v = *written;
    EXPECT_EQ(v["frame_readout_direction"], Value("BottomToTop"));
    EXPECT_EQ(v["output_dimension"], Value::parse(R"({"w":1920,"h":1080})"));
    EXPECT_EQ(v["num_images"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(v["fisheye_params"]["camera_matrix"][1], Value::parse("[0.0,1500.5,1080.0]"));
    // Copied values keep their integers as integers.
    EXPECT_TRUE(v["compatible_settings"][0]["fps"].is_number_unsigned());
    // Ascending keys; nested profiles carry all keys, their own map included.
    EXPECT_EQ(keys_of(v["parsed_interpolations"]), (std::vector<std::string>{"-5", "24000000"}));
    const Value& nested = v["parsed_interpolations"]["24000000"];
    EXPECT_EQ(keys_of(nested), kKeys);
    EXPECT_EQ(keys_of(nested["parsed_interpolations"]), (std::vector<std::string>{"1"}));
    EXPECT_EQ(nested["fisheye_params"]["radial_distortion_limit"], Value(7.0));
}

// JSON has no spelling for NaN or infinity, so such values must turn into null wherever they sit:
// in a plain real, an optional, a list of coefficients or a copied JSON tree.
TEST(Serialize, NonFiniteRealsBecomeNull) {
    LensProfile p;
    p.input_horizontal_stretch = std::nan("");
    p.fps = std::numeric_limits<double>::infinity();
    p.gyro_lpf = -std::numeric_limits<double>::infinity();
    p.fisheye_params.distortion_coeffs = {1.0, std::nan("")};
    p.sync_settings = Value::parse(R"({"a":[1.5]})");
    // Pushed into the tree after parsing, because JSON text cannot express a NaN.
    p.sync_settings.edit()["a"].push_back(std::nan(""));
    const auto written = p.serialize();
    ASSERT_TRUE(written.has_value());
    const Value& v = *written;
    EXPECT_EQ(keys_of(v), kKeys);
    EXPECT_TRUE(v["input_horizontal_stretch"].is_null());
    EXPECT_TRUE(v["fps"].is_null());
    EXPECT_TRUE(v["gyro_lpf"].is_null());
    // Null for the other reason: rating was not set at all. The output does not tell the two cases
    // apart.
    EXPECT_TRUE(v["rating"].is_null());
    // The null keeps its slot, so the array still has two elements.
    EXPECT_EQ(v["fisheye_params"]["distortion_coeffs"], Value::parse("[1.0,null]"));
    EXPECT_EQ(v["sync_settings"], Value::parse(R"({"a":[1.5,null]})"));
}

// What the writer produces, every reader reads back to the same profile.
TEST(Serialize, RoundTripsThroughEveryReader) {
    const LensProfile p = full_profile();
    const auto first = p.serialize();
    ASSERT_TRUE(first.has_value());

    auto from_text = LensProfile::from_json(support::json::write(*first));
    ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string();
    EXPECT_EQ(*from_text, p);
    auto pretty = LensProfile::from_json(support::json::write_pretty(*first));
    ASSERT_TRUE(pretty.has_value()) << pretty.error().to_string();
    EXPECT_EQ(*pretty, p);

    // The same tree without the detour through text, so a difference here points at the tree
    // readers and not at the parser.
    auto from_tree = LensProfile::from_json_value(*first);
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().to_string();
    EXPECT_EQ(*from_tree, p);
    auto owned = LensProfile::from_value(*first);
    ASSERT_TRUE(owned.has_value()) << owned.error().to_string();
    EXPECT_EQ(*owned, p);
    // This reader fills an existing object and is judged only by the state it leaves behind.
    LensProfile loaded;
    loaded.load_from_json_value(*first);
    EXPECT_EQ(loaded, p);

    const auto second = from_text->serialize();
    ASSERT_TRUE(second.has_value());
    // Comparing text also pins key order and number spelling, which equality of profiles does not
    // look at.
    EXPECT_EQ(support::json::write(*second), support::json::write(*first));

    // The default profile too: every null reads back as absent.
    auto empty = LensProfile::from_json(support::json::write(*LensProfile{}.serialize()));
    ASSERT_TRUE(empty.has_value()) << empty.error().to_string();
    EXPECT_EQ(*empty, LensProfile{});
}

// Changes the copy at two places where storage could be shared, a profile two maps down and a JSON
// value reached through edit(), and expects the original to keep "deeper" and 5.
TEST(Serialize, CopiesAreDeep) {
    LensProfile a = full_profile();
    LensProfile b = a;
    b.parsed_interpolations.at(24000000).parsed_interpolations.at(1).name = "changed";
    b.sync_settings.edit()["max_sync_points"] = 9;
    EXPECT_EQ(a.parsed_interpolations.at(24000000).parsed_interpolations.at(1).name, "deeper");
    EXPECT_EQ((*a.sync_settings)["max_sync_points"], Value(5));
}

}  // namespace
