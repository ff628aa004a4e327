#pragma once
// Look-ups in a sample's tags through groups or tags that may be missing: each step
// passes a missing one on as null.

#include "motion-meta/src/tags_impl/tag_map.h"

namespace tarvelon_core::tag_lookup {

inline const motion_meta::TagMap* group(const motion_meta::GroupedTagMap& tags, const motion_meta::GroupId& id) {
    return motion_meta::grouped_tag_map_get(tags, id);
}
// A sample without tags has no groups.
inline const motion_meta::TagMap* group(const motion_meta::SampleInfo& s, const motion_meta::GroupId& id) {
    return s.tag_map ? group(*s.tag_map, id) : nullptr;
}

// The value of tag `id` when it holds kind K.
template <motion_meta::TagKind K>
const motion_meta::kind_type_t<K>* tag(const motion_meta::TagMap* map, const motion_meta::TagId& id) {
    return map == nullptr ? nullptr : motion_meta::get_t<K>(*map, id);
}
template <motion_meta::TagKind K, class Tags>
const motion_meta::kind_type_t<K>* tag(const Tags& tags, const motion_meta::GroupId& g, const motion_meta::TagId& id) {
    return tag<K>(group(tags, g), id);
}

}  // namespace tarvelon_core::tag_lookup
