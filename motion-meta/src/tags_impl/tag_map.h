#pragma once
// One tag, the maps of one sample's tags and the sample record that every reader
// returns. The maps are ordered by the identifiers' total order; every consumer relies
// on iterating in that order (Gyroscope before Accelerometer before Magnetometer).

#include "motion-meta/src/tags_impl/tag_ids.h"
#include "motion-meta/src/tags_impl/tag_value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace motion_meta {

// Owns its value. Not shared between threads while a reader is still filling it.
struct TagDescription {
    GroupId group;
    TagId id;
    std::optional<std::uint32_t> native_id;  // the tag's code in its source format
    std::string description;                 // "Accelerometer unit", "Lens name"
    TagValue value;
};

// The tags of one group of one sample; the key equals the description's `id`.
using TagMap = std::map<TagId, TagDescription>;
// Every tag of one sample; the key equals the `group` of each inner description. A
// group exists only once a tag was inserted into it.
using GroupedTagMap = std::map<GroupId, TagMap>;

struct SampleInfo {
    std::optional<GroupedTagMap> tag_map;       // absent when the sample carries no tags
    std::optional<std::uint32_t> video_rotation;  // degrees, 0/90/180/270, from the video track
    std::uint64_t sample_index = 0;             // within its metadata track, from 0
    std::uint64_t track_index = 0;              // the track's position in the file, from 0
    double timestamp_ms = 0.0;
    double duration_ms = 0.0;
};

// Lookups: the stored description, or null; they never create entries.
inline const TagDescription* tag_map_get(const TagMap& map, const TagId& id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}
inline TagDescription* tag_map_get(TagMap& map, const TagId& id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}
inline const TagMap* grouped_tag_map_get(const GroupedTagMap& map, const GroupId& group) {
    auto it = map.find(group);
    return it == map.end() ? nullptr : &it->second;
}
inline TagMap* grouped_tag_map_get(GroupedTagMap& map, const GroupId& group) {
    auto it = map.find(group);
    return it == map.end() ? nullptr : &it->second;
}

// Typed lookup: the parsed value of the tag when it exists and is of kind K (parsing
// it now on first access), else null. No conversion between kinds: an f32 tag asked
// for as f64 gives null.
template <TagKind K>
const kind_type_t<K>* get_t(const TagMap& map, TagId id) {
    const TagDescription* d = tag_map_get(map, id);
    if (d == nullptr) return nullptr;
    const auto* cell = d->value.as<K>();
    if (cell == nullptr) return nullptr;
    auto v = cell->get();
    return v ? *v : nullptr;
}

// The same for readers that change a value in place.
template <TagKind K>
kind_type_t<K>* get_t_mut(TagMap& map, TagId id) {
    TagDescription* d = tag_map_get(map, id);
    if (d == nullptr) return nullptr;
    auto* cell = d->value.as<K>();
    if (cell == nullptr) return nullptr;
    auto v = cell->get_mut();
    return v ? *v : nullptr;
}

// Debug text: TagDescription { group: Gyroscope, id: Data, native_id: Some(5),
// description: "...", value: <the value's debug text> }.
std::string debug_text(const TagDescription& tag);

}  // namespace motion_meta
