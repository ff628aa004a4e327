#pragma once
// Four-character codes as 32-bit numbers. Formats keep them in either byte order: MP4
// boxes and GoPro keys big-endian (the first character most significant, as read from
// the file), the Adobe hosts' pixel formats with the first character in the lowest byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace support {

// A key shorter than four characters is padded with zero bytes at its end, a longer
// one cut to four.
template <std::endian Order = std::endian::big>
    requires(Order == std::endian::big || Order == std::endian::little)
constexpr std::uint32_t fourcc(std::string_view key) noexcept {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t c = static_cast<std::uint8_t>(i < key.size() ? key[i] : 0);
        v |= c << (Order == std::endian::big ? 8 * (3 - i) : 8 * i);
    }
    return v;
}

}  // namespace support
