/*
 * Runs zlib's crc32 over the bytes in pieces of at most 1 GiB, carrying the running value from
 * call to call; empty input gives 0.
 */
#include "support/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>

namespace support {

std::uint32_t crc32(std::string_view bytes) noexcept {
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min(kChunk, bytes.size() - at);
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
        at += n;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace support
