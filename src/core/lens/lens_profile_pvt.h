#pragma once
// Helpers shared by the files of the lens-profile record: reading the loosely typed
// members of compatible-settings entries.

#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvelon_core::detail {

// A JSON integer that is not negative.
std::optional<std::uint64_t> unsigned_of(const support::json::Value& v);
// The member `key` of an object, or null (also when `object` is no object).
const support::json::Value* member(const support::json::Value& object, std::string_view key);

}  // namespace tarvelon_core::detail
