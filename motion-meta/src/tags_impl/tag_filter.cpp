/*
 * Decides whether a tag passes the caller's filters and stores those that pass in the two-level
 * map. Both filter checks run before the map is touched, so a rejected tag leaves no empty group
 * behind. The hash at the end lets rules live in an unordered set and branches on the same three
 * rule shapes as the matching.
 */
#include "motion-meta/src/tags_impl/tag_filter.h"

namespace motion_meta {

bool TagFilter::matches(const GroupId& group, const TagId& id) const noexcept {
    return std::visit(
        [&](const auto& r) -> bool {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, WholeGroup>) {
                return r.group == group;
            } else if constexpr (std::is_same_v<R, TagInAnyGroup>) {
                return r.tag == id;
            } else {
                return r.group == group && r.tag == id;
            }
        },
        rule);
}

bool matches_any(const TagFilterSet& filters, const GroupId& group, const TagId& id) {
    // A scan, because a set lookup finds only an equal rule, not one that covers this tag.
    for (const auto& f : filters) {
        if (f.matches(group, id)) return true;
    }
    return false;
}

void insert_tag(GroupedTagMap& map, TagDescription tag, const InputOptions& options) {
    // An empty set matches nothing, so without the emptiness test the default options would drop
    // every tag.
    if (!options.allowed_tags.empty() && !matches_any(options.allowed_tags, tag.group, tag.id)) return;
    if (!options.denied_tags.empty() && matches_any(options.denied_tags, tag.group, tag.id)) return;

    TagMap& group = map.try_emplace(tag.group).first->second;
    // One search serves both cases: it finds an equal id or the place to insert.
    auto it = group.lower_bound(tag.id);
    if (it != group.end() && it->first == tag.id) {
        it->second = std::move(tag);
    } else {
        // Copied before the move, since key and description each need the id.
        TagId key = tag.id;
        group.emplace_hint(it, std::move(key), std::move(tag));
    }
}

}  // namespace motion_meta

std::size_t std::hash<motion_meta::TagFilter>::operator()(const motion_meta::TagFilter& f) const noexcept {
    using motion_meta::TagFilter;
    // Keeps the rule shapes apart: the factor is 0, 1 or 2 by position in the variant.
    const std::size_t salt = f.rule.index() * 0x9e3779b97f4a7c15ULL;
    return std::visit(
        [&](const auto& r) -> std::size_t {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, TagFilter::WholeGroup>) {
                return salt ^ std::hash<motion_meta::GroupId>{}(r.group);
            } else if constexpr (std::is_same_v<R, TagFilter::TagInAnyGroup>) {
                return salt ^ std::hash<motion_meta::TagId>{}(r.tag);
            } else {
                // The shift stops equal group and tag hashes from cancelling to zero under the
                // exclusive or.
                return salt ^ std::hash<motion_meta::GroupId>{}(r.group) ^
                       (std::hash<motion_meta::TagId>{}(r.tag) << 1);
            }
        },
        f.rule);
}
