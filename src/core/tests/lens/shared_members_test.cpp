// Derived profiles share the JSON members they keep with their source, and a change to
// one profile never reaches another.

#include "src/core/lens/lens_profile.h"
#include "src/core/lens/lens_profile_database.h"
#include "src/core/lens/lens_profile_interpolation.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>

namespace tarvelon_core {
namespace {

using support::json::Value;

// The text must be valid JSON, since the result is dereferenced without a check.
Value parse(const char* text) { return *support::json::parse(text); }

// The nested sync_settings is the member whose sharing the tests follow; it has two levels so that
// a merge can be told from a replacement.
LensProfile bulky() {
    LensProfile p;
    p.name = "p";
    p.identifier = "p-id";
    p.calib_dimension = {1920, 1080};
    p.fisheye_params.camera_matrix = {{1000, 0, 960}, {0, 1000, 540}, {0, 0, 1}};
    p.fisheye_params.distortion_coeffs = {0.1, 0.2, 0.3, 0.4};
    p.sync_settings = parse(R"({"a": [1, 2, 3], "b": {"c": 4}})");
    return p;
}

// Gives the address of the held value, so equal results mean one shared object and not merely
// equal contents. Two empty members both give null and would compare equal as well, so the
// source's member has to be set for the comparison to mean anything.
template <class T>
const T* address(const SharedOptional<T>& v) {
    return v ? &*v : nullptr;
}

TEST(SharedMembers, CompatibleCopiesShareWhatTheyKeep) {
    LensProfile p = bulky();
    p.interpolations = parse(R"({"24": {}, "70": {}})");
    p.compatible_settings = {parse(R"({"identifier": "c0", "width": 960, "height": 540})"),
                             parse(R"({"identifier": "c1", "sync_settings": {"b": {"d": 5}}})"),
                             parse(R"({"identifier": "c2", "interpolations": {"35": {}}})")};
    const auto out = p.expand_compatible_settings();
    // The profile itself comes first, followed by one copy for each of the three settings.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(address(out[1].sync_settings), address(p.sync_settings));
    EXPECT_EQ(address(out[1].interpolations), address(p.interpolations));
    EXPECT_EQ(&out[0].compatible_settings.get(), &p.compatible_settings.get());

    // A changed member is the copy's own; the source reads as before.
    EXPECT_NE(address(out[2].sync_settings), address(p.sync_settings));
    // sync_settings is merged at depth: "b" keeps its c and gains d.
    EXPECT_EQ(*out[2].sync_settings, parse(R"({"a": [1, 2, 3], "b": {"c": 4, "d": 5}})"));
    EXPECT_EQ(*p.sync_settings, parse(R"({"a": [1, 2, 3], "b": {"c": 4}})"));
    // Unlike sync_settings, interpolations is replaced whole: the source's 24 and 70 are gone from
    // this copy.
    EXPECT_EQ(*out[3].interpolations, parse(R"({"35": {}})"));
    EXPECT_EQ(address(out[3].sync_settings), address(p.sync_settings));
}

TEST(SharedMembers, ZoomEntriesShareWhatTheyKeep) {
    LensProfile p = bulky();
    p.compatible_settings = {parse(R"({"identifier": "c0"})")};
    // Neither entry overrides sync_settings or compatible_settings, so both members must still be
    // the source's own objects in each derived profile.
    p.interpolations = parse(R"({"24": {"focal_length": 24}, "70": {"distortion_coeffs": [0.5]}})");
    const std::unordered_map<std::string, LensProfile> none;
    resolve_interpolations(p, none);
    ASSERT_EQ(p.parsed_interpolations.size(), 2u);
    for (const auto& [key, entry] : p.parsed_interpolations) {
        EXPECT_EQ(address(entry.sync_settings), address(p.sync_settings)) << key;
        EXPECT_EQ(&entry.compatible_settings.get(), &p.compatible_settings.get()) << key;
        EXPECT_FALSE(entry.interpolations) << key;
    }
    // Entries drop their interpolations, but that must not empty the object they were derived
    // from.
    EXPECT_EQ(*p.interpolations, parse(R"({"24": {"focal_length": 24}, "70": {"distortion_coeffs": [0.5]}})"));
}

TEST(SharedMembers, DatabaseCopiesShareWithTheirSource) {
    std::string text = R"({"name": "p", "identifier": "p-id", "calib_dimension": {"w": 1920, "h": 1080},
        "fisheye_params": {"RMS_error": 0, "camera_matrix": [[1000, 0, 960], [0, 1000, 540], [0, 0, 1]],
                           "distortion_coeffs": [0.1, 0.2, 0.3, 0.4]},
        "sync_settings": {"a": [1, 2, 3]},
        "compatible_settings": [{"identifier": "c0"}, {"identifier": "c1", "fps": 60}]})";
    LensProfileDatabase db;
    db.add_profile(JsonText{text}, "p.json");
    const LensProfile* source = db.find("p-id");
    ASSERT_NE(source, nullptr);
    // add_profile also files the compatible copies under their own identifiers. They have to share
    // with the stored source, not with a temporary that was parsed from the text.
    for (const char* key : {"c0", "c1"}) {
        const LensProfile* copy = db.find(key);
        ASSERT_NE(copy, nullptr) << key;
        EXPECT_EQ(address(copy->sync_settings), address(source->sync_settings)) << key;
    }
}

// Copies read as deep: a change through one never shows in another.
TEST(SharedMembers, ChangesStayWithTheChangedProfile) {
    LensProfile a = bulky();
    a.compatible_settings = {parse(R"({"identifier": "x", "width": 10, "height": 20})")};
    // After this copy both profiles may point at the same values; edit() is what gives b its own
    // before the write goes through.
    LensProfile b = a;
    EXPECT_EQ(a, b);
    b.sync_settings.edit()["a"].push_back(9);
    b.compatible_settings.edit()[0]["identifier"] = "y";
    // Both sides are checked: b really changed, and the lines below show that a still reads as it
    // was built.
    EXPECT_NE(a, b);
    EXPECT_EQ(*a.sync_settings, parse(R"({"a": [1, 2, 3], "b": {"c": 4}})"));
    EXPECT_EQ(a.compatible_settings[0]["identifier"], Value("x"));

    // The portrait swap changes its own list only.
    const LensProfile s = a.swapped();
    // swapped() exchanges width and height inside the settings too, so 10x20 becomes 20x10 in s.
    // The list was shared until then, hence the look at a afterwards.
    EXPECT_EQ(s.compatible_settings[0]["width"], Value(20u));
    EXPECT_EQ(a.compatible_settings[0]["width"], Value(10u));

    // Equal values compare equal whether shared or not.
    LensProfile c = bulky();
    c.compatible_settings = {parse(R"({"identifier": "x", "width": 10, "height": 20})")};
    EXPECT_EQ(a, c);
    c.sync_settings.reset();
    EXPECT_NE(a, c);
    // c is already empty through reset(). Assigning nullopt must lead to the same state, and two
    // empty members compare equal.
    c.sync_settings = std::nullopt;
    a.sync_settings = std::nullopt;
    EXPECT_EQ(a, c);
}

}  // namespace
}  // namespace tarvelon_core
