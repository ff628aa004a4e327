/*
 * Checks how a lens profile's interpolations object becomes parsed_interpolations, a table of
 * whole profiles keyed by the numeric key times one million. The tests call
 * resolve_interpolations, which also corrects the size of two kinds of digital lens, or
 * resolve_interpolations_within, which takes the memory budget as an argument. An entry starts
 * from a base profile, either the one being resolved or one found by identifier, and then takes
 * its own overrides. Most tests compare whole profiles before and after, so an unexpected side
 * effect on another member fails them too.
 */
#include "src/core/lens/lens_profile_interpolation.h"

#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>

namespace tarvelon_core {
namespace {

using support::json::Value;

// The matrix and coefficients are all set to distinct values, so a test can tell a number kept
// from this base from one that an entry overrode.
LensProfile zoom_profile() {
    LensProfile p;
    p.calib_dimension = {3840, 2160};
    p.fisheye_params.camera_matrix = {{{1000, 0, 1920}, {0, 1000, 1080}, {0, 0, 1}}};
    p.fisheye_params.distortion_coeffs = {0.1, 0.2, 0.3, 0.4};
    return p;
}

const std::map<std::string, LensProfile> kNoDatabase;
// Finds nothing for any identifier, which makes the profile itself the base of each entry.
const ProfileLookup kNoLookup = [](const std::string&) -> const LensProfile* { return nullptr; };

struct GoproCase {
    const char* name;
    const char* digital_lens;
    Dimensions size;
    Dimensions want;
    const char* lens_model;
};

class GoproFix : public ::testing::TestWithParam<GoproCase> {};

// The width becomes height * 16 / 9 with the fraction dropped: 3000 gives 5333 and 3500 gives
// 6222. A size that is already 16:9 stays, and so does one with zero height, but lens_model is
// still renamed in both cases. An unrelated digital lens changes neither.
TEST_P(GoproFix, StretchesOnlyTheSqueezedAspect) {
    LensProfile p;
    p.digital_lens = GetParam().digital_lens;
    p.calib_dimension = GetParam().size;
    p.lens_model = "Wide";
    resolve_interpolations(p, kNoDatabase);
    EXPECT_EQ(p.calib_dimension, GetParam().want);
    EXPECT_EQ(p.lens_model, GetParam().lens_model);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, GoproFix,
    ::testing::Values(
        GoproCase{"superview_4_3", "gopro_superview", {4000, 3000}, {5333, 3000}, "Superview"},
        GoproCase{"superview_16_9_kept", "gopro_superview", {3840, 2160}, {3840, 2160}, "Superview"},
        GoproCase{"superview6", "gopro6_superview", {4000, 3000}, {5333, 3000}, "Superview"},
        GoproCase{"hyperview_8_7", "gopro_hyperview", {4000, 3500}, {6222, 3500}, "Hyperview"},
        GoproCase{"zero_height", "gopro_superview", {4000, 0}, {4000, 0}, "Superview"},
        GoproCase{"other_model", "digital_stretch", {4000, 3000}, {4000, 3000}, "Wide"}),
    [](const auto& i) { return std::string(i.param.name); });

// One existing entry is enough to mark the profile as resolved. The 4:3 superview size is there on
// purpose: comparing with the copy shows that the stretch is skipped as well as the parsing.
TEST(ResolveInterpolations, AlreadyParsedIsLeftAlone) {
    LensProfile p;
    p.digital_lens = "gopro_superview";
    p.calib_dimension = {4000, 3000};
    p.parsed_interpolations[1] = LensProfile{};
    p.interpolations = Value::parse(R"({"24": {"focal_length": 24}})");
    const LensProfile before = p;
    resolve_interpolations(p, kNoDatabase);
    EXPECT_EQ(p, before);
}

TEST(ResolveInterpolations, ParsesKeysAndOverrides) {
    LensProfile p = zoom_profile();
    // Five keys give two entries. "24" and "24.0000001" both land on 24000000, "1e2" reads as 100
    // and lands on 100000000, "wide" is no number, and the value of "70" is no object.
    p.interpolations = Value::parse(R"({
        "24": {"focal_length": 1},
        "24.0000001": {"focal_length": 24, "camera_matrix": [[900, "x", 1900], [], [0, 0, 1], [5, 5, 5]],
                       "distortion_coeffs": [0.5, null, 0.7, 0, 0, 9]},
        "wide": {"focal_length": 3},
        "70": 5,
        "1e2": {"camera_matrix": "no"}
    })");
    resolve_interpolations(p, kNoDatabase);
    ASSERT_EQ(p.parsed_interpolations.size(), 2u);
    ASSERT_TRUE(p.parsed_interpolations.contains(24'000'000));
    ASSERT_TRUE(p.parsed_interpolations.contains(100'000'000));

    const LensProfile& at24 = p.parsed_interpolations.at(24'000'000);
    EXPECT_EQ(at24.focal_length, 24.0);  // the later key replaced the earlier
    EXPECT_FALSE(at24.interpolations);
    EXPECT_TRUE(at24.parsed_interpolations.empty());
    using Row = std::array<double, 3>;
    // Overrides apply element by element over the base: the empty second row keeps 0, 1000, 1080,
    // and the fourth row is dropped. The coefficients may outgrow the base's four, and the null
    // among them keeps the base's 0.2.
    EXPECT_EQ(at24.fisheye_params.camera_matrix,
              (std::vector<Row>{{900, 0, 1900}, {0, 1000, 1080}, {0, 0, 1}}));
    EXPECT_EQ(at24.fisheye_params.distortion_coeffs, (std::vector<double>{0.5, 0.2, 0.7, 0, 0, 9}));

    const LensProfile& at100 = p.parsed_interpolations.at(100'000'000);
    // A camera_matrix that is not an array is ignored, and the entry itself still gets into the
    // table.
    EXPECT_EQ(at100.fisheye_params, zoom_profile().fisheye_params);
}

TEST(ResolveInterpolations, StartsFromTheDatabaseProfile) {
    std::unordered_map<std::string, LensProfile> db;
    LensProfile other = zoom_profile();
    other.name = "Tele end";
    db.emplace("tele", other);

    LensProfile p = zoom_profile();
    p.name = "Wide end";
    // An identifier found in the database replaces the base, so the entry at 50 carries that
    // profile's name. One that is not found falls back to the profile being resolved instead of
    // dropping the entry.
    p.interpolations = Value::parse(R"({"50": {"identifier": "tele"}, "60": {"identifier": "missing"}})");
    resolve_interpolations(p, db);
    ASSERT_EQ(p.parsed_interpolations.size(), 2u);
    EXPECT_EQ(p.parsed_interpolations.at(50'000'000).name, "Tele end");
    EXPECT_EQ(p.parsed_interpolations.at(60'000'000).name, "Wide end");
}

// A heavy member copied into every entry would grow with the square of the profile:
// a table beyond what the profile may derive is left out whole.
TEST(ResolveInterpolations, TableBeyondTheBudgetIsLeftOutWhole) {
    LensProfile p = zoom_profile();
    p.interpolations = Value::parse(R"({"24": {"focal_length": 24}, "70": {"focal_length": 70}})");
    const LensProfile before = p;
    // Each entry costs its copy of the profile (which has no interpolations) and its overrides.
    LensProfile entry_base = p;
    entry_base.interpolations.reset();
    // Both overrides have the same shape, one key with one integer, so a single figure serves for
    // the two entries.
    const std::size_t each = approximate_size(entry_base) + approximate_size(Value::parse(R"({"focal_length": 24})"));

    SizeCache sizes;
    DerivedBudget short_budget(2 * each - 1);
    EXPECT_FALSE(resolve_interpolations_within(p, kNoLookup, short_budget, sizes));
    EXPECT_EQ(p, before);
    // One unit short of two entries refuses both, and the budget is left untouched: the first
    // entry is not charged although it would have fitted.
    EXPECT_EQ(short_budget.left(), 2 * each - 1);

    DerivedBudget budget(2 * each);
    EXPECT_TRUE(resolve_interpolations_within(p, kNoLookup, budget, sizes));
    // The exact cost is accepted, so the limit is inclusive.
    EXPECT_EQ(budget.left(), 0u);
    ASSERT_EQ(p.parsed_interpolations.size(), 2u);
    EXPECT_EQ(p.parsed_interpolations.at(70'000'000).focal_length, 70.0);
    EXPECT_EQ(p.interpolations, before.interpolations);
}

TEST(ResolveInterpolations, HeavyProfileWithManyEntriesGetsNoTable) {
    LensProfile p = zoom_profile();
    p.name = "heavy";
    p.sync_settings = Value::array();
    // Copied into 1000 entries, these 4000 elements would count as four million, while the profile
    // itself stays small.
    for (int i = 0; i < 4000; ++i) p.sync_settings.edit().push_back(0);
    p.interpolations = Value::object();
    for (int i = 1; i <= 1000; ++i) p.interpolations.edit()[std::to_string(i)] = Value::object();
    support::LogCapture logs;
    resolve_interpolations(p, kNoDatabase);
    EXPECT_TRUE(p.parsed_interpolations.empty());
    EXPECT_THAT(logs.texts("tarvelon_core::lens_profile_interpolation", support::LogLevel::Warn),
                ::testing::ElementsAre("Interpolations of lens profile heavy left out: the table would take too much memory"));

    // The same table on the plain profile fits.
    p.sync_settings.reset();
    // The refused call left parsed_interpolations empty, so this one is not taken for already
    // resolved and builds the table.
    resolve_interpolations(p, kNoDatabase);
    EXPECT_EQ(p.parsed_interpolations.size(), 1000u);
}

TEST(ResolveInterpolations, NonObjectLeavesItEmpty) {
    LensProfile p = zoom_profile();
    p.interpolations = Value::parse("[1, 2]");
    resolve_interpolations(p, kNoDatabase);
    EXPECT_TRUE(p.parsed_interpolations.empty());
}

}  // namespace
}  // namespace tarvelon_core
