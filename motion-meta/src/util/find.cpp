/*
 * Searches a byte buffer with memmem and turns the pointer it returns into an index from the
 * buffer's start.
 */
#include "motion-meta/src/util/find.h"

#include <string.h>

namespace motion_meta::util {

std::size_t find(std::span<const std::uint8_t> hay, std::string_view needle, std::size_t from) noexcept {
    // Testing `from` first keeps the subtraction from wrapping.
    if (needle.empty() || from > hay.size() || hay.size() - from < needle.size()) return kNotFound;
    const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    if (at == nullptr) return kNotFound;
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - hay.data());
}

}  // namespace motion_meta::util
