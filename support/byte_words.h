#pragma once
// Eight bytes of text tested at once, for the scans that run over long texts (JSON
// strings, UTF-8 checks, CSV records). A word is loaded little-endian, so on every host the text's
// first byte is the word's lowest. A mask flags bytes in their high bit, and only its
// lowest flag is sure (but for all_bytes_equal): a borrow runs upwards from a flagged
// byte and may flag the bytes above it. That is all a scan asks, the first byte of a
// kind; the tests hold each mask against a byte-by-byte twin.

#include "support/endian.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace support::byte_words {

inline constexpr std::size_t kWidth = 8;
inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighs = 0x8080808080808080u;

// The kWidth bytes at p.
inline std::uint64_t load(const char* p) noexcept {
    return load_le<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(p));
}

// Bytes with their high bit set (every flag sure).
constexpr std::uint64_t high_bytes(std::uint64_t w) noexcept { return w & kHighs; }
// Bytes below `limit` (at most 0x80).
constexpr std::uint64_t bytes_below(std::uint64_t w, unsigned char limit) noexcept {
    return (w - kOnes * limit) & ~w & kHighs;
}
constexpr std::uint64_t zero_bytes(std::uint64_t w) noexcept { return bytes_below(w, 1); }
constexpr std::uint64_t bytes_equal(std::uint64_t w, char c) noexcept {
    return zero_bytes(w ^ (kOnes * static_cast<unsigned char>(c)));
}

// Bytes equal to c with every flag sure (no carry crosses bytes), for a scan that takes
// each flag of a word in turn.
constexpr std::uint64_t all_bytes_equal(std::uint64_t w, char c) noexcept {
    constexpr std::uint64_t kLows = ~kHighs;
    const std::uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
    return ~(((x & kLows) + kLows) | x | kLows);
}

// The place in its word of the byte that a mask's lowest flag marks; the mask is not 0.
constexpr std::size_t first_flagged(std::uint64_t mask) noexcept {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

}  // namespace support::byte_words
