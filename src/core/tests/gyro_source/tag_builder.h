/*
 * Builds sample metadata in memory, without reading a file. Typed values and JSON text both end up
 * in one grouped map, and each insertion returns the builder so that calls can be chained. The
 * finished builder is then turned into a SampleInfo.
 */
#pragma once
// Tag maps built by hand for the motion-file steps: values already parsed, with their
// debug text as the formatted value.

#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "support/json.h"

#include <string>
#include <utility>

namespace tarvelon_core::testing {

using motion_meta::GroupId;
using motion_meta::TagId;
using motion_meta::TagKind;

struct Tags {
    motion_meta::GroupedTagMap map;

    // K has to be spelled out by the caller, since it can't be deduced from v. A second put under
    // the same group and id replaces the first.
    template <TagKind K>
    Tags& put(const GroupId& g, const TagId& id, motion_meta::kind_type_t<K> v) {
        using T = motion_meta::kind_type_t<K>;
        map[g].insert_or_assign(id, motion_meta::TagDescription{g, id, std::nullopt, "",
                                                                motion_meta::TagValue::ready<K>(
                                                                    std::move(v), &motion_meta::format_debug_value<T>)});
        return *this;
    }
    // Text that fails to parse is stored as a default Value; the test is not stopped.
    Tags& json(const GroupId& g, const TagId& id, std::string_view text) {
        auto v = support::json::parse(text);
        return put<TagKind::Json>(g, id, v ? *v : support::json::Value());
    }
};

// Taking the builder by value lets a named one be reused, because only the copy's map is moved
// out.
inline motion_meta::SampleInfo sample_of(Tags t, double timestamp_ms = 0.0, std::uint64_t index = 0) {
    motion_meta::SampleInfo s;
    s.tag_map = std::move(t.map);
    s.timestamp_ms = timestamp_ms;
    s.sample_index = index;
    return s;
}

}  // namespace tarvelon_core::testing
