// Portrait swap, compatible-settings expansion and the JSON merge they use.

#include "src/core/lens/derived_budget.h"
#include "src/core/lens/lens_profile.h"
#include "support/cast.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using support::json::Value;
using tarvelon_core::Dimensions;
using tarvelon_core::LensProfile;
using tarvelon_core::merge_json;

namespace {

// Dereferences the parse result directly, so the text passed in must be valid JSON.
Value parse(const char* text) { return *support::json::parse(text); }

// 4000 x 3000 with fx = fy = 2000 and the principal point at the centre.
LensProfile landscape() {
    LensProfile p;
    p.name = "landscape";
    p.calib_dimension = {4000, 3000};
    p.orig_dimension = {4000, 3000};
    p.output_dimension = Dimensions{3840, 2160};
    // The two stretches differ, so that exchanging them is visible.
    p.input_horizontal_stretch = 1.0;
    p.input_vertical_stretch = 0.75;
    p.fps = 30.0;
    p.fisheye_params.camera_matrix = {{2000, 0, 2000}, {0, 2000, 1500}, {0, 0, 1}};
    p.fisheye_params.distortion_coeffs = {0.1, 0.2, 0.3, 0.4};
    return p;
}

// ---- Portrait swap ------------------------------------------------------------------

TEST(Swapped, ExchangesEveryWidthAndHeight) {
    LensProfile p = landscape();
    // The off-diagonal 5 and 7 and the unequal focal lengths give the matrix entries distinct
    // roles, so an exchange of the wrong pair would show.
    p.fisheye_params.camera_matrix = {{2000, 5, 2000}, {7, 1900, 1500}, {0, 0, 1}};
    p.compatible_settings = {parse(R"({"width": 3840, "height": 2160, "fps": 60})"),
                             parse(R"({"width": 3840.0, "height": 2160})"), Value(42)};
    p.parsed_interpolations[24'000'000] = landscape();

    const LensProfile s = p.swapped();
    EXPECT_EQ(s.calib_dimension, (Dimensions{3000, 4000}));
    EXPECT_EQ(s.orig_dimension, (Dimensions{3000, 4000}));
    EXPECT_EQ(s.output_dimension, (Dimensions{2160, 3840}));
    EXPECT_EQ(s.input_horizontal_stretch, 0.75);
    EXPECT_EQ(s.input_vertical_stretch, 1.0);
    // The diagonal pair 2000 and 1900 trades places, and so does the last column's 2000 and 1500.
    // The 5 and 7 stay where they were.
    const std::vector<std::array<double, 3>> matrix{{1900, 5, 1500}, {7, 2000, 2000}, {0, 0, 1}};
    EXPECT_EQ(s.fisheye_params.camera_matrix, matrix);
    // Compared as text because the keys must keep their places: only the numbers under width and
    // height move, and fps is untouched.
    EXPECT_EQ(support::json::write(s.compatible_settings[0]), R"({"width":2160,"height":3840,"fps":60})");
    EXPECT_TRUE(s.compatible_settings[0]["width"].is_number_unsigned());
    // A float width is not a size: the entry is left as it was.
    EXPECT_EQ(s.compatible_settings[1], p.compatible_settings[1]);
    EXPECT_EQ(s.compatible_settings[2], Value(42));
    // The swap also reaches profiles held in the interpolation map.
    EXPECT_EQ(s.parsed_interpolations.at(24'000'000).calib_dimension, (Dimensions{3000, 4000}));
    EXPECT_EQ(s.fisheye_params.distortion_coeffs, p.fisheye_params.distortion_coeffs);
    // Twice is the identity.
    EXPECT_EQ(s.swapped(), p);
}

// With two rows instead of three there is no full matrix to exchange, so it must come back
// unchanged. The absent output size must stay absent and not turn into a zero size.
TEST(Swapped, LeavesAMatrixOfOtherShapeAlone) {
    LensProfile p = landscape();
    p.fisheye_params.camera_matrix = {{2000, 0, 2000}, {0, 1000, 1500}};
    p.output_dimension.reset();
    const LensProfile s = p.swapped();
    EXPECT_EQ(s.fisheye_params.camera_matrix, p.fisheye_params.camera_matrix);
    EXPECT_FALSE(s.output_dimension);
}

// ---- Compatible settings ------------------------------------------------------------

std::vector<LensProfile> expand(LensProfile p, const char* entries) {
    // Kept in a variable because both iterators below have to come from the same living array.
    const Value list = parse(entries);
    p.compatible_settings.edit().assign(list.begin(), list.end());
    return p.expand_compatible_settings();
}

// Only objects yield a copy, so four entries with one object among them give two profiles: the
// original and one copy.
TEST(ExpandCompatibleSettings, FirstTheProfileThenOneCopyPerObject) {
    const LensProfile base = landscape();
    auto out = expand(base, R"([{"width": 1920, "height": 1440}, 42, "x", null])");
    ASSERT_EQ(out.size(), 2u);
    // The original keeps its whole list while a copy has none, so expanding a copy again would
    // find no entries.
    EXPECT_EQ(out[0].compatible_settings.size(), 4u);
    EXPECT_FALSE(out[0].is_copy);
    const LensProfile& c = out[1];
    EXPECT_TRUE(c.is_copy);
    EXPECT_TRUE(c.compatible_settings.empty());
    // 1920/4000 and 1440/3000 are both 0.48. That common ratio also scales the output size and the
    // matrix below, for example 2000 * 0.48 = 960 and 1500 * 0.48 = 720.
    EXPECT_EQ(c.calib_dimension, (Dimensions{1920, 1440}));
    EXPECT_EQ(c.orig_dimension, (Dimensions{1920, 1440}));
    EXPECT_EQ(c.output_dimension, (Dimensions{1842, 1036}));  // 1843.2 and 1036.8, made even
    const std::vector<std::array<double, 3>> matrix{{960, 0, 960}, {0, 960, 720}, {0, 0, 1}};
    EXPECT_EQ(c.fisheye_params.camera_matrix, matrix);
}

// 1920/4000 is 0.48 but 1500/3000 is 0.5. Without one common ratio the matrix is left in the units
// of the old size.
TEST(ExpandCompatibleSettings, UnequalRatiosKeepTheMatrix) {
    auto out = expand(landscape(), R"([{"width": 1920, "height": 1500}])");
    EXPECT_EQ(out[1].calib_dimension, (Dimensions{1920, 1500}));
    EXPECT_EQ(out[1].fisheye_params.camera_matrix, landscape().fisheye_params.camera_matrix);
}

// The entry repeats the calibration size, so the ratios are 1 and only the evening acts: 1001
// becomes 1000 and 3001 becomes 3000.
TEST(ExpandCompatibleSettings, SizesAreMadeEven) {
    LensProfile p = landscape();
    p.calib_dimension = {1001, 3000};
    p.orig_dimension = {1001, 3001};
    auto out = expand(p, R"([{"width": 1001, "height": 3000}])");
    EXPECT_EQ(out[1].calib_dimension, (Dimensions{1000, 3000}));
    EXPECT_EQ(out[1].orig_dimension, (Dimensions{1000, 3000}));
}

TEST(ExpandCompatibleSettings, DigitalLensWidensTheWidthRatio) {
    auto out = expand(landscape(), R"([
        {"width": 1920, "height": 1440, "digital_lens": "gopro_superview"},
        {"width": 1920, "height": 1440, "digital_lens": "gopro_hyperview"}])");
    // 0.48 / 1.33333333333 is about 0.36, and 4000 * 0.36 gives 1440. The height ratio stays 0.48.
    const double super = 1920.0 / 4000.0 / 1.33333333333;
    // Clearing the lowest bit turns an odd width into the even number just below it.
    EXPECT_EQ(out[1].calib_dimension.w, support::round_cast<std::uint64_t>(4000 * super) & ~1ull);
    EXPECT_EQ(out[1].calib_dimension.w, 1440u);
    EXPECT_EQ(out[1].digital_lens, "gopro_superview");
    EXPECT_EQ(out[2].calib_dimension.w, 1234u);  // 1234.28...
    // The ratios now differ, so the matrix is kept.
    EXPECT_EQ(out[1].fisheye_params.camera_matrix, landscape().fisheye_params.camera_matrix);
}

// Covers a missing height, a zero, a real and a negative number. An unusable size does not drop
// the entry: each one still yields a copy, which keeps the 4000 x 3000 of the profile.
TEST(ExpandCompatibleSettings, SizeNeedsTwoNonZeroUnsignedIntegers) {
    auto out = expand(landscape(), R"([{"width": 1920}, {"width": 1920, "height": 0},
                                       {"width": 1920.0, "height": 1440}, {"width": -1920, "height": 1440}])");
    ASSERT_EQ(out.size(), 5u);
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].calib_dimension, (Dimensions{4000, 3000})) << i;
}

TEST(ExpandCompatibleSettings, KeysAsTheTableSays) {
    LensProfile p = landscape();
    // The optional fields get values here so that the second copy can show them being cleared,
    // which would look the same as never having been set.
    p.frame_readout_time = 10.0;
    p.crop = 1.2;
    p.digital_lens = "gopro_superview";
    p.focal_length = 24.0;
    p.crop_factor = 1.5;
    p.lens_model = "Wide";
    p.identifier = "base-id";
    // The first entry gives usable values, the second gives the same keys with null or a wrong
    // type. A bad value either clears the field or leaves the profile's value, depending on the
    // key.
    auto out = expand(p, R"([
        {"frame_readout_time": 8.5, "fps": 59.94, "crop": 2, "interpolations": {"24": {}},
         "digital_lens": "gopro_hyperview", "focal_length": 12, "crop_factor": 2.0,
         "input_horizontal_stretch": 1.33, "input_vertical_stretch": 2, "lens_model": "Linear",
         "distortion_coeffs": [1, "x", 3.5, null, 5, 6], "output_dimension": {"w": 1280, "h": 720},
         "identifier": "copy-id"},
        {"frame_readout_time": null, "fps": "fast", "crop": "x", "interpolations": null,
         "digital_lens": 7, "focal_length": null, "crop_factor": false,
         "input_horizontal_stretch": null, "input_vertical_stretch": "1", "lens_model": 3,
         "distortion_coeffs": 5, "output_dimension": {"w": 1280}, "identifier": 12}])");
    ASSERT_EQ(out.size(), 3u);
    const LensProfile& a = out[1];
    EXPECT_EQ(a.frame_readout_time, 8.5);
    EXPECT_EQ(a.fps, 59.94);
    // A whole number in the JSON is accepted for a real field.
    EXPECT_EQ(a.crop, 2.0);
    EXPECT_EQ(a.interpolations, parse(R"({"24": {}})"));
    EXPECT_EQ(a.digital_lens, "gopro_hyperview");
    EXPECT_EQ(a.focal_length, 12.0);
    EXPECT_EQ(a.crop_factor, 2.0);
    EXPECT_EQ(a.input_horizontal_stretch, 1.33);
    EXPECT_EQ(a.input_vertical_stretch, 2.0);
    EXPECT_EQ(a.lens_model, "Linear");
    // Numbers replace the coefficient at their position; "x" and null leave 0.2 and 0.4 in place,
    // and the 5 and 6 beyond the fourth slot are ignored.
    EXPECT_EQ(a.fisheye_params.distortion_coeffs, (std::vector<double>{1, 0.2, 3.5, 0.4}));
    EXPECT_EQ(a.output_dimension, (Dimensions{1280, 720}));
    EXPECT_EQ(a.identifier, "copy-id");

    const LensProfile& b = out[2];
    // The readout time, crop, digital lens, focal length and crop factor become absent on a bad
    // value, whereas fps, the stretches, the lens model, the coefficients and the output size keep
    // what the profile had.
    EXPECT_FALSE(b.frame_readout_time);
    EXPECT_EQ(b.fps, 30.0);
    EXPECT_FALSE(b.crop);
    ASSERT_TRUE(b.interpolations);  // a present null
    EXPECT_TRUE(b.interpolations->is_null());
    EXPECT_FALSE(b.digital_lens);
    EXPECT_FALSE(b.focal_length);
    EXPECT_FALSE(b.crop_factor);
    EXPECT_EQ(b.input_horizontal_stretch, 1.0);
    EXPECT_EQ(b.input_vertical_stretch, 0.75);
    EXPECT_EQ(b.lens_model, "Wide");
    EXPECT_EQ(b.fisheye_params.distortion_coeffs, p.fisheye_params.distortion_coeffs);
    // A size without its height is not a size, so the profile's one remains.
    EXPECT_EQ(b.output_dimension, p.output_dimension);
    // A non-string identifier leaves the copy with an empty one; the profile's "base-id" is not
    // carried over.
    EXPECT_EQ(b.identifier, "");
}

// For this entry the rescale alone would give 1842 x 1036, so the explicit size must be what
// remains at the end.
TEST(ExpandCompatibleSettings, ExplicitOutputSizeWinsOverTheRescale) {
    auto out = expand(landscape(), R"([{"width": 1920, "height": 1440, "output_dimension": {"w": 1000, "h": 500}}])");
    EXPECT_EQ(out[1].output_dimension, (Dimensions{1000, 500}));
}

TEST(ExpandCompatibleSettings, SyncSettings) {
    LensProfile p = landscape();
    // With no settings in the profile there is nothing to merge into, and the entry's object is
    // taken as it is.
    auto none = expand(p, R"([{"sync_settings": {"a": 1}}])");
    EXPECT_EQ(none[1].sync_settings, parse(R"({"a": 1})"));

    p.sync_settings = parse(R"({"custom_sync_pattern": [1, 2], "x": [1], "y": {"k": 1}, "z": 0})");
    // merge_json appends arrays, as x shows by becoming [1,2]. The old pattern therefore has to go
    // before the merge, or the result would be [1,2,3].
    auto out = expand(p, R"([{"sync_settings": {"x": [2], "custom_sync_pattern": [3], "y": {"m": 2}, "w": 5}}])");
    // The pattern is replaced, not extended; the last key took its place.
    EXPECT_EQ(support::json::write(*out[1].sync_settings),
              R"({"z":0,"x":[1,2],"y":{"k":1,"m":2},"custom_sync_pattern":[3],"w":5})");
    // Merging into a copy must not reach back into the profile it was made from.
    EXPECT_EQ(out[0].sync_settings, p.sync_settings);
}

// Copies are made from the profile without its list: none keeps room for the entries.
TEST(ExpandCompatibleSettings, CopiesHoldNoRoomForTheList) {
    LensProfile p = landscape();
    p.compatible_settings.edit().assign(500, Value::object());
    const auto out = p.expand_compatible_settings();
    ASSERT_EQ(out.size(), 501u);
    // Checks capacity and not size, because clearing a vector keeps its storage. Copying the full
    // list and then emptying it would leave room for 500 entries in every copy.
    for (std::size_t i = 1; i < out.size(); ++i) ASSERT_EQ(out[i].compatible_settings.get().capacity(), 0u) << i;
    EXPECT_EQ(out[500], out[1]);
}

// A heavy member copied once per entry would grow with the square of the profile: the
// copies stop at what the profile may derive.
TEST(ExpandCompatibleSettings, StopsAtWhatTheProfileMayDerive) {
    LensProfile p = landscape();
    // The warning expected below names the profile by this path.
    p.path_to_file = "Brand/heavy.json";
    p.sync_settings = Value::array();
    // Makes the settings heavy, so that the budget runs out well before the 400 entries do.
    for (int i = 0; i < 4000; ++i) p.sync_settings.edit().push_back(0);
    for (int i = 0; i < 400; ++i) p.compatible_settings.edit().push_back({{"identifier", "copy-" + std::to_string(i)}});
    // Has to exist before the expansion, or the warning would not be captured.
    support::LogCapture logs;
    const auto out = p.expand_compatible_settings();

    // Budget and cost per copy are asked from the same classes instead of being written as
    // constants, so the expected count follows when the limits change.
    const std::size_t budget = tarvelon_core::DerivedBudget::for_source(p).left();
    const tarvelon_core::CompatibleCopies copies(p);
    const std::size_t each = copies.size(p.compatible_settings[0]);
    // Dividing by the cost of entry 0 assumes the same cost for the others; the entries differ
    // only in the digits of their identifier.
    const std::size_t made = budget / each;
    // If everything fitted, the limit would not be reached and the checks below would prove
    // nothing about it.
    ASSERT_LT(made, 400u);
    ASSERT_EQ(out.size(), 1 + made);
    // Copies are counted from 0, so the last one made is made - 1, and the warning names made as
    // the first entry left out.
    EXPECT_EQ(out.back().identifier, "copy-" + std::to_string(made - 1));
    // The cut falls between copies: the last one still has its full settings.
    EXPECT_EQ(out.back().sync_settings, p.sync_settings);
    EXPECT_THAT(logs.texts("tarvelon_core::lens_profile", support::LogLevel::Warn),
                ::testing::ElementsAre("Compatible settings of lens profile Brand/heavy.json left out from entry " +
                                       std::to_string(made) + " on: the copies would take too much memory"));
}

// ---- merge_json ---------------------------------------------------------------------

struct MergeCase {
    const char* name;
    const char* target;
    const char* source;
    // Compared with the written text, so key order and number spelling are part of the
    // expectation.
    const char* result;
};

class MergeJson : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeJson, Merges) {
    Value t = parse(GetParam().target);
    // Changes the first argument in place; the source is only read.
    merge_json(t, parse(GetParam().source));
    EXPECT_EQ(support::json::write(t), GetParam().result);
}

// An array target takes in another array's elements or a whole object, but a scalar replaces it.
// Among objects a key already there keeps its place: a is overwritten, b grows to [1,2], c is
// merged one level down and the new e goes last. A new array key is stored once, not stored and
// then appended to itself.
INSTANTIATE_TEST_SUITE_P(
    Lens, MergeJson,
    ::testing::Values(MergeCase{"arrays_append", "[1,2]", "[3,[4]]", "[1,2,3,[4]]"},
                      MergeCase{"object_into_array", "[1]", R"({"a":1})", R"([1,{"a":1}])"},
                      MergeCase{"objects_by_key", R"({"a":1,"b":[1],"c":{"d":[]}})",
                                R"({"e":2,"c":{"d":[5],"f":true},"b":[2],"a":"x"})",
                                R"({"a":"x","b":[1,2],"c":{"d":[5],"f":true},"e":2})"},
                      MergeCase{"new_array_key_not_doubled", R"({})", R"({"a":[1]})", R"({"a":[1]})"},
                      MergeCase{"array_replaced_by_scalar", "[1]", "5", "5"},
                      MergeCase{"object_replaced_by_array", R"({"a":1})", "[1]", "[1]"},
                      MergeCase{"null_replaced", "null", R"({"a":1})", R"({"a":1})"}),
    [](const auto& i) { return std::string(i.param.name); });

// Objects of 16 keys and more are merged through an index of their keys: the same rule.
TEST(MergeJsonLarge, MergesByKeyAndAppendsNewKeysInOrder) {
    // Twenty keys put the target above the limit of 16, so the merge goes through the index.
    Value target = Value::object();
    for (int i = 0; i < 20; ++i) target["k" + std::to_string(i)] = Value::array({i});
    const Value source = parse(R"({"new1": 1, "k5": [50], "new0": {"a": 0}, "k19": {"b": 2}, "k0": 7})");
    merge_json(target, source);

    Value want = Value::object();
    // Rebuilds the target and applies the rule by hand: k0, k5 and k19 keep their places, and new1
    // comes before new0 because that is their order in the source, not sorted order.
    for (int i = 0; i < 20; ++i) want["k" + std::to_string(i)] = Value::array({i});
    want["k0"] = 7;
    want["k5"] = Value::array({5, 50});
    // An object merged into an array becomes one more element, here after the 19.
    want["k19"] = Value::array({19, Value::object({{"b", 2}})});
    want["new1"] = 1;
    want["new0"] = Value::object({{"a", 0}});
    EXPECT_EQ(support::json::write(target), support::json::write(want));
}

// Both trees have the same 5000 levels, so the merge must go all the way down to join the two
// arrays at the bottom. A function calling itself per level would need stack in proportion to that
// depth.
TEST(MergeJsonDeep, WithoutRecursion) {
    Value a = Value::object();
    Value b = Value::object();
    Value* pa = &a;
    Value* pb = &b;
    for (int i = 0; i < 5000; ++i) {
        // Moves the pointer to the child just inserted. It stays valid because the parent object
        // gets no further keys.
        pa = &((*pa)["k"] = Value::object());
        pb = &((*pb)["k"] = Value::object());
    }
    *pa = Value::array({1});
    *pb = Value::array({2});
    merge_json(a, b);
    const Value* p = &a;
    for (int i = 0; i < 5000; ++i) p = &(*p)["k"];
    EXPECT_EQ(*p, Value::array({1, 2}));
}

// Source and target are the same value, so the array being read is also the one that grows. Its
// elements must be appended exactly once, giving [1,1].
TEST(MergeJsonDeep, IntoItself) {
    Value a = parse(R"({"a":[1]})");
    merge_json(a, a);
    EXPECT_EQ(support::json::write(a), R"({"a":[1,1]})");
}

}  // namespace
