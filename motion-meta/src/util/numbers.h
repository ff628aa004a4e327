#pragma once
// A JSON number that several readers make.

#include "support/json.h"

#include <cstdint>

namespace motion_meta::util {

// A signed integer as a JSON value: one of 0 or more is stored as unsigned, as a JSON
// reader gives it back.
support::json::Value integer(std::int64_t v);

}  // namespace motion_meta::util
