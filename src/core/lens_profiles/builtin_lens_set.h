#pragma once
// The built-in lens-profile set, compiled into the module at build time from the JSON
// profiles of this folder: gzip-compressed CBOR in the database's set format.

#include <cstdint>
#include <span>

namespace tarvelon_core::detail {

std::span<const std::uint8_t> builtin_lens_set();

}  // namespace tarvelon_core::detail
