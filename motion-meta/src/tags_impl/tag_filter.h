#pragma once
// The caller's reading options and the one operation through which every reader
// stores a tag, honouring the allowed and denied filters.

#include "motion-meta/src/tags_impl/tag_ids.h"
#include "motion-meta/src/tags_impl/tag_map.h"

#include <cstddef>
#include <functional>
#include <unordered_set>
#include <variant>

namespace motion_meta {

// One rule matching tag descriptions by the identifiers' equality (payload included;
// Any matches only Any).
struct TagFilter {
    struct WholeGroup {
        GroupId group;
        bool operator==(const WholeGroup&) const = default;
    };
    struct TagInAnyGroup {
        TagId tag;
        bool operator==(const TagInAnyGroup&) const = default;
    };
    struct TagInGroup {
        GroupId group;
        TagId tag;
        bool operator==(const TagInGroup&) const = default;
    };

    std::variant<WholeGroup, TagInAnyGroup, TagInGroup> rule;

    static TagFilter whole_group(GroupId g) { return {WholeGroup{std::move(g)}}; }
    static TagFilter tag_in_any_group(TagId t) { return {TagInAnyGroup{std::move(t)}}; }
    static TagFilter tag_in_group(GroupId g, TagId t) { return {TagInGroup{std::move(g), std::move(t)}}; }

    bool matches(const GroupId& group, const TagId& id) const noexcept;
    bool operator==(const TagFilter&) const = default;
};

}  // namespace motion_meta

template <>
struct std::hash<motion_meta::TagFilter> {
    std::size_t operator()(const motion_meta::TagFilter& f) const noexcept;
};

namespace motion_meta {

using TagFilterSet = std::unordered_set<TagFilter>;

// Travels from the caller of format detection through every reader unchanged. The
// defaults store every tag.
struct InputOptions {
    TagFilterSet allowed_tags;  // when non-empty, only tags matched by one of these are stored
    TagFilterSet denied_tags;   // tags matched by any of these are not stored
    bool engine_read = false;   // set by the engine's motion loading; read by readers only
    bool first_sample_only = false;
    bool no_other_files = false;  // no sidecar or part files beside the input
};

// Whether any filter of the set matches the group and tag.
bool matches_any(const TagFilterSet& filters, const GroupId& group, const TagId& id);

// Stores the description in the map under its group and id, replacing an earlier one
// with an equal id, unless the options filter it out (a tag matched by both sets is
// dropped). A group is created only for a tag that is stored. Never fails.
void insert_tag(GroupedTagMap& map, TagDescription tag, const InputOptions& options);

}  // namespace motion_meta
