#pragma once
// SipHash (Aumasson and Bernstein): a keyed 64-bit hash of a byte string. The variant
// with one compression and three finalisation rounds is what parameter hashes use;
// the 2-4 variant is there because the published test vectors are for it, and both
// share one implementation.

#include <cstdint>
#include <span>

namespace support {

// SipHash-1-3 of `data` under the key (k0, k1), read as two little-endian words.
std::uint64_t siphash13(std::span<const std::uint8_t> data, std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

// SipHash-2-4, the variant of the reference test vectors.
std::uint64_t siphash24(std::span<const std::uint8_t> data, std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

}  // namespace support
