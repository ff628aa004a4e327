/*
 * Computes a keyed 64-bit hash with one template, whose parameters C and D set the rounds run per
 * input word and at the end. The key is mixed into four state words, the data is absorbed eight
 * bytes at a time, then a last word with the length in it, and the state is folded into the
 * result.
 */
#include "support/siphash.h"

#include "support/endian.h"

#include <bit>
#include <cstddef>

namespace support {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

template <int C, int D>
std::uint64_t siphash(std::span<const std::uint8_t> data, std::uint64_t k0, std::uint64_t k1) noexcept {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    // Rounds down to a multiple of 8: 13 bytes give 8 and leave 5. At most 7 remain, so they never
    // reach the length byte.
    const std::size_t whole = data.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        const std::uint64_t m = load_le<std::uint64_t>(data, i);
        s.v3 ^= m;
        for (int r = 0; r < C; ++r) s.round();
        s.v0 ^= m;
    }
    // The last word carries the remaining bytes and the length modulo 256 in its top byte.
    const std::uint64_t last = load_le_uint(data.subspan(whole)) | (std::uint64_t{data.size() & 0xff} << 56);
    s.v3 ^= last;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    for (int r = 0; r < D; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> data, std::uint64_t k0, std::uint64_t k1) noexcept {
    return siphash<1, 3>(data, k0, k1);
}

std::uint64_t siphash24(std::span<const std::uint8_t> data, std::uint64_t k0, std::uint64_t k1) noexcept {
    return siphash<2, 4>(data, k0, k1);
}

}  // namespace support
