/*
 * Hashes bytes by mixing four-byte blocks into a running state, then the one to three left over,
 * then the length, and finally scrambling the state.
 */
#include "support/murmur3.h"

#include "support/endian.h"

#include <bit>

namespace support {

std::uint32_t murmur3_x86_32(std::span<const std::uint8_t> data, std::uint32_t seed) noexcept {
    constexpr std::uint32_t c1 = 0xcc9e2d51u;
    constexpr std::uint32_t c2 = 0x1b873593u;
    const std::size_t n = data.size();
    const std::size_t blocks = n / 4;
    std::uint32_t h = seed;
    for (std::size_t i = 0; i < blocks; ++i) {
        // Blocks are read little-endian whatever the machine, so ids agree everywhere.
        std::uint32_t k = load_le<std::uint32_t>(data, 4 * i);
        k *= c1;
        k = std::rotl(k, 15);
        k *= c2;
        h ^= k;
        h = std::rotl(h, 13);
        h = h * 5 + 0xe6546b64u;
    }
    std::uint32_t k = 0;
    const std::size_t tail = blocks * 4;
    // The cases fall through to gather the tail as a little-endian number: 7 bytes make one block,
    // and bytes 6, 5 and 4 fill k.
    switch (n & 3) {
    case 3: k ^= std::uint32_t(data[tail + 2]) << 16; [[fallthrough]];
    case 2: k ^= std::uint32_t(data[tail + 1]) << 8; [[fallthrough]];
    case 1:
        k ^= data[tail];
        k *= c1;
        k = std::rotl(k, 15);
        k *= c2;
        h ^= k;
    }
    // Zero tail bytes leave h unchanged, so the length is what separates inputs differing only in
    // those.
    h ^= static_cast<std::uint32_t>(n);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

}  // namespace support
