#pragma once
// Byte-string search over probe and file buffers of up to hundreds of MiB: glibc's
// memmem, which is linear in the buffer and runs near memory speed, so that a detector
// can test several texts against a whole probe.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace motion_meta::util {

inline constexpr std::size_t kNotFound = std::string_view::npos;

// The first position of `needle` in `hay` at or after `from`; kNotFound when it does
// not occur there, when `from` lies past the end, and for an empty needle.
std::size_t find(std::span<const std::uint8_t> hay, std::string_view needle, std::size_t from = 0) noexcept;

// Whether `needle` occurs anywhere in `hay`; case-sensitive, byte for byte.
inline bool contains(std::span<const std::uint8_t> hay, std::string_view needle) noexcept {
    return find(hay, needle) != kNotFound;
}

}  // namespace motion_meta::util
