#pragma once
// IEEE 754 binary16, the half-float of pixel buffers and CBOR: the one conversion to and
// from binary32, and the exact widening to binary64.

#include <bit>
#include <cstdint>

namespace support {

// IEEE 754 binary16 <-> binary32: exact widening, a NaN keeping its sign and payload;
// narrowing rounds to nearest, ties to even, overflows to infinity and keeps NaN a
// (quiet) NaN. Integer-only, so the host's floating-point mode (flush-to-zero) cannot
// change a result; inline, as every tap of a half-float frame converts four channels.
inline std::uint32_t half_bits_to_float_bits(std::uint16_t h) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exp = (h >> 10) & 0x1fu;
    std::uint32_t mant = h & 0x3ffu;
    std::uint32_t bits;
    if (exp == 0x1fu) {
        bits = sign | 0x7f800000u | (mant << 13);  // infinity, or NaN with its payload
    } else if (exp != 0) {
        bits = sign | ((exp + 112u) << 23) | (mant << 13);
    } else if (mant == 0) {
        bits = sign;
    } else {
        // Subnormal, mant * 2^-24: shift the leading one up to the implicit bit.
        const auto shift = static_cast<std::uint32_t>(std::countl_zero(mant)) - 21u;
        mant <<= shift;
        bits = sign | ((113u - shift) << 23) | ((mant & 0x3ffu) << 13);
    }
    return bits;
}

inline float half_to_float(std::uint16_t h) noexcept { return std::bit_cast<float>(half_bits_to_float_bits(h)); }

// binary32 -> binary64 on the bits: exact, and a signalling NaN keeps its pattern (a
// conversion instruction would make it quiet), so a stored value reads back as stored.
inline double float_bits_to_double(std::uint32_t f) noexcept {
    const std::uint64_t sign = static_cast<std::uint64_t>(f & 0x80000000u) << 32;
    const std::uint32_t exp = (f >> 23) & 0xffu;
    const std::uint64_t mant = f & 0x7fffffu;
    std::uint64_t bits;
    if (exp == 0xffu) {
        bits = sign | 0x7ff0000000000000ull | (mant << 29);  // infinity, or NaN with its payload
    } else if (exp != 0) {
        bits = sign | (static_cast<std::uint64_t>(exp + 896u) << 52) | (mant << 29);
    } else if (mant == 0) {
        bits = sign;
    } else {
        // Subnormal, mant * 2^-149: the leading one becomes the implicit bit.
        const auto top = 63 - std::countl_zero(mant);  // 0 to 22
        bits = sign | (static_cast<std::uint64_t>(top + 874) << 52) | ((mant << (52 - top)) & 0xfffffffffffffull);
    }
    return std::bit_cast<double>(bits);
}

// binary16 -> binary64, exact and on the bits like the above: sign and NaN payload kept.
inline double half_to_double(std::uint16_t h) noexcept { return float_bits_to_double(half_bits_to_float_bits(h)); }

inline std::uint16_t float_to_half(float f) noexcept {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t a = x & 0x7fffffffu;
    if (a > 0x7f800000u) {
        // NaN: keep it quiet, with the top of its payload.
        return static_cast<std::uint16_t>(sign | 0x7e00u | ((a >> 13) & 0x3ffu));
    }
    if (a >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);  // >= 65520
    if (a >= 0x38800000u) {
        // Normal half: rebias the exponent, then round the 13 dropped bits to even; a
        // carry out of the mantissa moves to the next binade correctly.
        const std::uint32_t r = a - 0x38000000u;
        const std::uint32_t rounded = r + 0xfffu + ((r >> 13) & 1u);
        return static_cast<std::uint16_t>(sign | (rounded >> 13));
    }
    if (a <= 0x33000000u) return sign;  // at most half the smallest subnormal: ties to 0
    // Subnormal half: the value in units of 2^-24, rounded to even.
    const std::uint32_t e = a >> 23;
    const std::uint32_t m = (a & 0x7fffffu) | 0x800000u;
    const std::uint32_t shift = 126u - e;  // 14 to 24
    std::uint32_t q = m >> shift;
    const std::uint32_t rem = m & ((1u << shift) - 1u);
    const std::uint32_t half = 1u << (shift - 1u);
    if (rem > half || (rem == half && (q & 1u) != 0)) ++q;
    return static_cast<std::uint16_t>(sign | q);
}

}  // namespace support
