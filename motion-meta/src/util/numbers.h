#pragma once
// Number conversions that several readers share.

#include "support/json.h"

#include <cstdint>

namespace motion_meta::util {

// Nearest 32-bit float, overflowing to infinity as IEEE rounding does (a plain cast of
// an out-of-range double is undefined).
float to_f32(double v) noexcept;

// A real as a JSON value: a non-finite one is stored as null.
support::json::Value real_or_null(double v);
// A signed integer as a JSON value: one of 0 or more is stored as unsigned, as a JSON
// reader gives it back.
support::json::Value integer(std::int64_t v);

}  // namespace motion_meta::util
