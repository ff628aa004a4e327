#pragma once
// MurmurHash3, x86 32-bit variant (Austin Appleby). The effect's parameter storage ids
// are this hash, so saved host projects depend on it bit for bit.

#include <cstdint>
#include <span>

namespace support {

std::uint32_t murmur3_x86_32(std::span<const std::uint8_t> data, std::uint32_t seed = 0) noexcept;

}  // namespace support
