#pragma once
// The format functions that readers attach to their tag values: the text that
// TagValue::to_string shows.

#include "motion-meta/src/tags_impl/value_records.h"
#include "motion-meta/src/util/debug_text.h"
#include "support/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace motion_meta {

// The value's debug text; `&format_debug_value<T>` fits the format slot of a T value.
template <class T>
std::string format_debug_value(const T& v) {
    return util::debug_value(v);
}

// "1.12 mm": two decimals rounded from the exact stored value, ties to even.
std::string format_mm(const float& v);

// The text itself, unquoted and unescaped.
std::string format_string(const std::string& v);

std::string format_time_quaternions(const std::vector<TimeQuaternion>& v);

// The value's compact JSON text.
std::string format_json(const support::json::Value& v);

// "{n} bytes": the size of an opaque byte value (an embedded thumbnail).
std::string format_byte_count(const std::vector<std::uint8_t>& v);

}  // namespace motion_meta
