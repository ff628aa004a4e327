/*
 * Runs tags through insert_tag under different InputOptions and checks what ends up in the
 * GroupedTagMap, then checks how TagFilter values compare and hash. The parameterized suite feeds
 * one fixed sequence of tags through each set of options, flattens the map into "Group/Tag"
 * strings and compares them, order included, with the expected list. An expectation can therefore
 * break through a change in filtering or in the ordering of ids. The later tests read stored
 * values back with get_t, or use a TagFilterSet without any map.
 */
#include "motion-meta/src/tags_impl/tag_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using motion_meta::GroupId;
using motion_meta::InputOptions;
using motion_meta::TagDescription;
using motion_meta::TagFilter;
using motion_meta::TagId;
using motion_meta::TagKind;
using motion_meta::TagValue;

// The marker becomes the tag's u32 value, which lets a test tell apart two descriptions that carry
// the same group and id.
TagDescription make(GroupId g, TagId id, std::uint32_t marker = 0) {
    return {std::move(g), std::move(id), std::nullopt, "t", TagValue::ready<TagKind::u32>(marker, nullptr)};
}

// "Group/Tag" for every stored tag, in map order.
std::vector<std::string> stored(const motion_meta::GroupedTagMap& map) {
    std::vector<std::string> out;
    for (const auto& [g, tags] : map) {
        // A group whose tags were filtered out must not stay behind as an empty entry.
        EXPECT_FALSE(tags.empty()) << "group without tags: " << debug_text(g);
        for (const auto& [id, d] : tags) {
            // The map keys repeat what the description holds, so both copies have to agree.
            EXPECT_EQ(d.group, g);
            EXPECT_EQ(d.id, id);
            out.push_back(debug_text(g) + "/" + debug_text(id));
        }
    }
    return out;
}

// The two denied groups print as UnknownGroup(61440) and UnknownGroup(0). Group 1 is not denied,
// so its tag must survive.
InputOptions engine_options() {
    InputOptions o;
    o.denied_tags = {TagFilter::whole_group(GroupId::unknown_group(0xF000)),
                     TagFilter::whole_group(GroupId::unknown_group(0))};
    o.engine_read = true;
    return o;
}

// The name becomes the test's suffix, so it has to be unique and made of letters, digits and
// underscores. The wanted strings are listed in map order, not insertion order.
struct InsertCase {
    const char* name;
    InputOptions options;
    std::vector<std::string> want;
};

class InsertTag : public ::testing::TestWithParam<InsertCase> {};

// The same six tags through each set of options.
TEST_P(InsertTag, KeepsWhatTheFiltersAllow) {
    motion_meta::GroupedTagMap map;
    for (auto g : {GroupId::Gyroscope, GroupId::Accelerometer, GroupId::Magnetometer}) {
        insert_tag(map, make(g, TagId::Data), GetParam().options);
    }
    // Inserted after the other groups' Data tags, yet expected right behind Gyroscope/Data,
    // because the map sorts by group first.
    insert_tag(map, make(GroupId::Gyroscope, TagId::Unit), GetParam().options);
    // One number serves as both group and tag id: 1 gives "UnknownGroup(1)/Unknown(1)".
    for (std::uint32_t n : {0u, 1u, 0xF000u}) {
        insert_tag(map, make(GroupId::unknown_group(n), TagId::unknown(n)), GetParam().options);
    }
    insert_tag(map, make(GroupId::custom("a"), TagId::custom("a")), GetParam().options);
    // The match is ordered and exact, so an empty list demands an empty map.
    EXPECT_THAT(stored(map), ::testing::ElementsAreArray(GetParam().want));
}

InputOptions allow(std::initializer_list<TagFilter> f) {
    InputOptions o;
    o.allowed_tags = f;
    return o;
}
// Gyroscope/Unit fails the allow list. Magnetometer/Data passes it but is then denied, which
// leaves the Data tags of Gyroscope and Accelerometer.
InputOptions allow_data_deny_magnetometer() {
    InputOptions o = allow({TagFilter::tag_in_any_group(TagId::Data)});
    o.denied_tags = {TagFilter::tag_in_group(GroupId::Magnetometer, TagId::Data)};
    return o;
}

// Without filters everything is stored; with an allow list a tag needs a match to get in.
// GroupId::Any in a filter is an ordinary value, not a wildcard: no inserted tag has that group,
// so nothing is kept.
INSTANTIATE_TEST_SUITE_P(
    Filters, InsertTag,
    ::testing::Values(
        InsertCase{"defaults_store_all",
                   {},
                   {"Gyroscope/Data", "Gyroscope/Unit", "Accelerometer/Data", "Magnetometer/Data",
                    "UnknownGroup(0)/Unknown(0)", "UnknownGroup(1)/Unknown(1)", "UnknownGroup(61440)/Unknown(61440)",
                    "Custom(\"a\")/Custom(\"a\")"}},
        InsertCase{"allow_whole_gyroscope",
                   allow({TagFilter::whole_group(GroupId::Gyroscope)}),
                   {"Gyroscope/Data", "Gyroscope/Unit"}},
        InsertCase{"allow_data_deny_magnetometer_data",
                   allow_data_deny_magnetometer(),
                   {"Gyroscope/Data", "Accelerometer/Data"}},
        InsertCase{"engine_drops_catch_all_groups",
                   engine_options(),
                   {"Gyroscope/Data", "Gyroscope/Unit", "Accelerometer/Data", "Magnetometer/Data",
                    "UnknownGroup(1)/Unknown(1)", "Custom(\"a\")/Custom(\"a\")"}},
        InsertCase{"custom_is_case_sensitive", allow({TagFilter::whole_group(GroupId::custom("A"))}), {}},
        InsertCase{"custom_matches_its_text",
                   allow({TagFilter::tag_in_group(GroupId::custom("a"), TagId::custom("a"))}),
                   {"Custom(\"a\")/Custom(\"a\")"}},
        InsertCase{"any_matches_only_any", allow({TagFilter::whole_group(GroupId::Any)}), {}},
        InsertCase{"allowed_and_denied_is_dropped",
                   [] {
                       // Gyroscope/Unit is on both lists and the denial wins. The other tags are
                       // not on the allow list, so the result is empty.
                       InputOptions o = allow({TagFilter::tag_in_group(GroupId::Gyroscope, TagId::Unit)});
                       o.denied_tags = {TagFilter::tag_in_any_group(TagId::Unit)};
                       return o;
                   }(),
                   {}}),
    [](const auto& i) { return std::string(i.param.name); });

// Markers 1 and 3 share one id, so the second Data insert must overwrite the first, while Scale
// between them keeps its 2.
TEST(InsertTagReplace, LaterTagWithSameIdWins) {
    motion_meta::GroupedTagMap map;
    insert_tag(map, make(GroupId::Gyroscope, TagId::Data, 1), {});
    insert_tag(map, make(GroupId::Gyroscope, TagId::Scale, 2), {});
    insert_tag(map, make(GroupId::Gyroscope, TagId::Data, 3), {});
    const auto& gyro = map.at(GroupId::Gyroscope);
    ASSERT_EQ(gyro.size(), 2u);
    EXPECT_EQ(*motion_meta::get_t<TagKind::u32>(gyro, TagId::Data), 3u);
    EXPECT_EQ(*motion_meta::get_t<TagKind::u32>(gyro, TagId::Scale), 2u);
}

TEST(TagFilters, EqualAndHashedByRuleAndPayload) {
    motion_meta::TagFilterSet set{TagFilter::whole_group(GroupId::unknown_group(0)),
                                  TagFilter::tag_in_any_group(TagId::Data),
                                  TagFilter::tag_in_group(GroupId::Gyroscope, TagId::Data)};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.count(TagFilter::whole_group(GroupId::unknown_group(0))), 1u);
    EXPECT_EQ(set.count(TagFilter::whole_group(GroupId::unknown_group(1))), 0u);
    EXPECT_EQ(set.count(TagFilter::tag_in_group(GroupId::Gyroscope, TagId::Data)), 1u);
    EXPECT_EQ(set.count(TagFilter::tag_in_group(GroupId::Accelerometer, TagId::Data)), 0u);
    // A whole-group filter and a filter for the tag Any in that group are different rules, even
    // though their names suggest the same reach.
    EXPECT_NE(TagFilter::whole_group(GroupId::Default), TagFilter::tag_in_group(GroupId::Default, TagId::Any));
}

}  // namespace
