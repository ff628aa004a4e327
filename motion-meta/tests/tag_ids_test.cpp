/*
 * Fixes the ordering, equality, hashing and printed text of GroupId and TagId, and then the
 * behaviour of the maps keyed by them. The order matters because the maps iterate by it: named ids
 * come first, then unknown numbers, then text ids, with Any last. Tables of cases drive the
 * ordering and text checks, while single tests cover hashing, map lookups and the debug text of a
 * whole TagDescription.
 */
#include "motion-meta/src/tags_impl/tag_ids.h"
#include "motion-meta/src/tags_impl/tag_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

using motion_meta::fourcc;
using motion_meta::GroupId;
using motion_meta::TagId;

// A pair in which lo must sort before hi; the name becomes the test's suffix.
struct LessCase {
    const char* name;
    TagId lo;
    TagId hi;
};

class TagIdOrder : public ::testing::TestWithParam<LessCase> {};

// Checks both directions as well as inequality, since a sorted map misbehaves if two keys each
// claim to be less than the other.
TEST_P(TagIdOrder, SortsStrictlyBefore) {
    const auto& c = GetParam();
    EXPECT_LT(c.lo, c.hi);
    EXPECT_FALSE(c.hi < c.lo);
    EXPECT_NE(c.lo, c.hi);
}

// The variant is compared before the payload: unknown(0xffffffff) still precedes file(""), and
// file("z") precedes custom("a"). Named tags follow a fixed position rather than the alphabet, so
// Metadata precedes IrisFStop. Text compares as unsigned bytes: 'z' is 0x7a and sorts before 0xc3,
// which as a signed char would be negative and come first.
INSTANTIATE_TEST_SUITE_P(
    Tags, TagIdOrder,
    ::testing::Values(LessCase{"variant_position", TagId::Metadata, TagId::IrisFStop},
                      LessCase{"unknown_by_number", TagId::unknown(5), TagId::unknown(6)},
                      LessCase{"unknown_after_named", TagId::OrientationOut, TagId::unknown(0)},
                      LessCase{"unknown_before_file", TagId::unknown(0xffffffff), TagId::file("")},
                      LessCase{"file_before_custom", TagId::file("z"), TagId::custom("a")},
                      LessCase{"prefix_first", TagId::custom("a"), TagId::custom("ab")},
                      LessCase{"bytewise", TagId::custom("ab"), TagId::custom("b")},
                      LessCase{"bytes_unsigned", TagId::custom("z"), TagId::custom("\xc3\xa9")},
                      LessCase{"case_matters", TagId::custom("A"), TagId::custom("a")},
                      LessCase{"any_last", TagId::custom("\xff\xff"), TagId::Any}),
    [](const auto& i) { return std::string(i.param.name); });

struct GroupLessCase {
    const char* name;
    GroupId lo;
    GroupId hi;
};

class GroupIdOrder : public ::testing::TestWithParam<GroupLessCase> {};

TEST_P(GroupIdOrder, SortsStrictlyBefore) {
    const auto& c = GetParam();
    EXPECT_LT(c.lo, c.hi);
    EXPECT_FALSE(c.hi < c.lo);
    EXPECT_NE(c.lo, c.hi);
}

// Groups follow the same scheme: the number decides among unknown groups, but even the empty
// custom text sorts after unknown_group(61440).
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupIdOrder,
    ::testing::Values(GroupLessCase{"gyro_before_accl", GroupId::Gyroscope, GroupId::Accelerometer},
                      GroupLessCase{"cooke_before_unknown", GroupId::Cooke, GroupId::unknown_group(0)},
                      GroupLessCase{"unknown_by_number", GroupId::unknown_group(0), GroupId::unknown_group(61440)},
                      GroupLessCase{"unknown_before_custom", GroupId::unknown_group(61440), GroupId::custom("")},
                      GroupLessCase{"custom_before_any", GroupId::custom("zz"), GroupId::Any}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Identifiers, EqualityAndHashFollowPayload) {
    EXPECT_EQ(TagId::unknown(7), TagId::unknown(7));
    // The same text under a different variant is a different id.
    EXPECT_NE(TagId::file("a"), TagId::custom("a"));
    EXPECT_NE(GroupId::custom("a"), GroupId::custom("A"));
    EXPECT_NE(GroupId::Any, GroupId::Default);
    // The lookups below build fresh ids, so they succeed only if equal ids also hash equally.
    std::unordered_set<TagId> tags{TagId::Data, TagId::unknown(1), TagId::custom("x")};
    EXPECT_EQ(tags.count(TagId::unknown(1)), 1u);
    EXPECT_EQ(tags.count(TagId::unknown(2)), 0u);
    EXPECT_EQ(tags.count(TagId::custom("x")), 1u);
    // Any is not a wildcard here: it is absent although the set holds other tags.
    EXPECT_EQ(tags.count(TagId::Any), 0u);
}

// The first character lands in the highest byte: 'T' is 0x54, 'I' 0x49, 'C' 0x43 and 'K' 0x4b,
// giving 0x5449434b.
TEST(Identifiers, FourccIsBigEndian) {
    EXPECT_EQ(fourcc("TICK"), 0x5449434bu);
    EXPECT_EQ(TagId::unknown(fourcc("TICK")).number(), 0x5449434bu);
}

// The text is already computed when the table is built; the test body merely compares two strings.
struct DebugCase {
    const char* name;
    std::string text;
    std::string want;
};

class IdDebugText : public ::testing::TestWithParam<DebugCase> {};

TEST_P(IdDebugText, Prints) { EXPECT_EQ(GetParam().text, GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Ids, IdDebugText,
    ::testing::Values(
        DebugCase{"named_group", debug_text(GroupId::Gyroscope), "Gyroscope"},
        DebugCase{"gps_group", debug_text(GroupId::GPS), "GPS"},
        DebugCase{"unknown_group", debug_text(GroupId::unknown_group(61440)), "UnknownGroup(61440)"},
        DebugCase{"custom_group", debug_text(GroupId::custom("Angle")), "Custom(\"Angle\")"},
        DebugCase{"any_group", debug_text(GroupId::Any), "Any"},
        DebugCase{"named_tag", debug_text(TagId::FocalLength), "FocalLength"},
        DebugCase{"lens_zoom", debug_text(TagId::LensZoom35mm), "LensZoom35mm"},
        DebugCase{"unknown_tag", debug_text(TagId::unknown(4294967295u)), "Unknown(4294967295)"},
        DebugCase{"file_tag", debug_text(TagId::file("a\"b\\c\n")), "File(\"a\\\"b\\\\c\\n\")"},
        DebugCase{"custom_escapes", debug_text(TagId::custom(std::string("'\t\r\0", 4))), "Custom(\"'\\t\\r\\0\")"},
        DebugCase{"custom_control_and_mark", debug_text(TagId::custom("\x01" "e\xcc\x81\xc3\xa9")),
                  "Custom(\"\\u{1}e\\u{301}\xc3\xa9\")"},
        DebugCase{"fmt_uses_debug_text", fmt::format("{}/{}", GroupId::custom("x"), TagId::Any), "Custom(\"x\")/Any"}),
    [](const auto& i) { return std::string(i.param.name); });

// A filler description for tests that look at keys and not at values.
motion_meta::TagDescription unknown_tag(GroupId g, TagId id) {
    return {std::move(g), std::move(id), std::nullopt, "", motion_meta::TagValue::unknown({})};
}

TEST(TagMaps, IterateInKeyOrder) {
    motion_meta::GroupedTagMap map;
    // Inserted out of key order, so the expected sequence can come from sorting alone.
    for (auto g : {GroupId::Magnetometer, GroupId::Gyroscope, GroupId::Default}) map.try_emplace(g);
    std::vector<std::string> order;
    for (const auto& [g, tags] : map) order.push_back(debug_text(g));
    EXPECT_THAT(order, ::testing::ElementsAre("Default", "Gyroscope", "Magnetometer"));
}

// With just Data stored, asking for Any must miss instead of returning some tag. Once a tag is
// stored under Any itself, that one is found.
TEST(TagMaps, AnyFindsOnlyAny) {
    motion_meta::TagMap tags;
    tags.emplace(TagId::Data, unknown_tag(GroupId::Default, TagId::Data));
    EXPECT_EQ(motion_meta::tag_map_get(tags, TagId::Any), nullptr);
    tags.emplace(TagId::Any, unknown_tag(GroupId::Default, TagId::Any));
    const auto* found = motion_meta::tag_map_get(tags, TagId::Any);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, TagId::Any);
    EXPECT_EQ(tags.size(), 2u);
}

TEST(TagMaps, LookupsDoNotCreateEntries) {
    motion_meta::GroupedTagMap map;
    EXPECT_EQ(motion_meta::grouped_tag_map_get(map, GroupId::Gyroscope), nullptr);
    EXPECT_TRUE(map.empty());
    // Indexing does create the group, in contrast to the lookup function, so the map now holds one
    // entry with no tags in it.
    map[GroupId::unknown_group(0)];
    // A miss on another number must leave the size at 1, which is checked at the end.
    EXPECT_EQ(motion_meta::grouped_tag_map_get(map, GroupId::unknown_group(61440)), nullptr);
    EXPECT_NE(motion_meta::grouped_tag_map_get(map, GroupId::unknown_group(0)), nullptr);
    EXPECT_EQ(map.size(), 1u);
}

// The description is quoted and escaped, whereas the value's own multi-line text is embedded with
// real newlines and tabs. An unknown value has no "Formatted value" line.
TEST(TagDescriptionText, PrintsFieldsInOrder) {
    motion_meta::TagDescription with_id{GroupId::Gyroscope, TagId::unknown(5), 5, "Gyro \"raw\"",
                                        motion_meta::TagValue::unknown(motion_meta::RawBytes::copy(
                                            std::vector<std::uint8_t>{0x01, 0xab, 0xff}))};
    EXPECT_EQ(debug_text(with_id),
              "TagDescription { group: Gyroscope, id: Unknown(5), native_id: Some(5), "
              "description: \"Gyro \\\"raw\\\"\", value: TagValue(\n\tType: Unknown\n\tValue: 3 bytes: 01 ab ff \n) }");

    // A missing native id prints as None, and the formatter passed to ready supplies the extra
    // "Formatted value" line next to the plain 7.
    auto without_id = motion_meta::TagDescription{
        GroupId::custom("Angle"), TagId::Data, std::nullopt, "Data",
        motion_meta::TagValue::ready<motion_meta::TagKind::u32>(7, [](const std::uint32_t& v) {
            return std::to_string(v) + " units";
        })};
    EXPECT_EQ(debug_text(without_id),
              "TagDescription { group: Custom(\"Angle\"), id: Data, native_id: None, description: \"Data\", "
              "value: TagValue(\n\tType: u32\n\tValue: 7\n\tFormatted value: 7 units\n) }");
}

}  // namespace
