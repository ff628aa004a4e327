#pragma once
// The dictionary of RTMD local tags: for one item, the tag description that goes into
// the sample's tag map, with the item's bytes kept for a lazy parse.

#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tags_impl/value_type.h"

#include <cstdint>
#include <span>

namespace motion_meta::sony {

// The row of `tag` (the default row for a tag the table lacks), holding a copy of the
// value bytes. Never fails and never reads the bytes; native_id stays absent.
TagDescription rtmd_tag_info(std::uint16_t tag, std::span<const std::uint8_t> value);
// The same, keeping `value` as it is (a view into a buffer it shares, or a copy).
TagDescription rtmd_tag_info(std::uint16_t tag, RawBytes value);

}  // namespace motion_meta::sony
