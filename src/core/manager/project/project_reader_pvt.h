#pragma once
// What the project reader's sections share: typed member lookups in the project's
// number kinds, and the video size the closing recomputation fits the output to.

#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvelon_core::project {

// The size named by the document (video_info, then output); the output is fitted to it.
struct KnownSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// A member of `object` as a non-negative integer, or an integer within the signed
// 64-bit range; nothing when absent or of another kind (any number:
// support::json::member_number).
std::optional<std::uint64_t> member_u64(const support::json::Value& object, std::string_view key);
std::optional<std::int64_t> member_i64(const support::json::Value& object, std::string_view key);

}  // namespace tarvelon_core::project
