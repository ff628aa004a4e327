#pragma once
// The four pixel layouts of the render path and their conversions to and from the
// working form: four singles at the type's own scale, in the buffer's channel order.
//
// Each layout is a small traits struct; the samplers and the row warp are templates
// over it, so the per-pixel code has no branch or call on the type.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarvelon_core::stabilization {

enum class PixelType { U8x4, U16x4, F16x4, F32x4 };

using WorkingColor = std::array<float, 4>;

// IEEE 754 binary16 <-> binary32: exact widening; narrowing rounds to nearest, ties to
// even, overflows to infinity and keeps NaN a (quiet) NaN. Integer-only, so the host's
// floating-point mode (flush-to-zero) cannot change a result; inline, as every tap of
// a half-float frame converts four channels.
inline float half_to_float(std::uint16_t h) noexcept {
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
    return std::bit_cast<float>(bits);
}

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

inline WorkingColor rgba_f16_to_f32(const std::array<std::uint16_t, 4>& h) noexcept {
    return {half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]), half_to_float(h[3])};
}

inline std::array<std::uint16_t, 4> rgba_f32_to_f16(const WorkingColor& c) noexcept {
    return {float_to_half(c[0]), float_to_half(c[1]), float_to_half(c[2]), float_to_half(c[3])};
}

namespace detail {

// Clamp to [0, hi] and truncate; NaN gives 0.
template <class T>
T clamp_truncate(float v, float hi) noexcept {
    if (!(v > 0.0f)) return 0;
    if (!(v < hi)) return static_cast<T>(hi);
    return static_cast<T>(v);
}

}  // namespace detail

// Members of every layout: `type`, `bytes` (the pixel size), `channels` (the stored
// form), `cpu_max_pixel_value` and `cpu_pixel_value_limit` (what the CPU path writes
// into the frame record for the type), `load`/`store` on unaligned bytes, and the
// conversions `to_working`/`from_working`.

struct PixelU8x4 {
    static constexpr PixelType type = PixelType::U8x4;
    static constexpr std::size_t bytes = 4;
    static constexpr float cpu_max_pixel_value = 255.0f;
    static constexpr float cpu_pixel_value_limit = 255.0f;
    std::array<std::uint8_t, 4> channels{};

    static PixelU8x4 load(const std::byte* p) noexcept {
        PixelU8x4 px;
        std::memcpy(px.channels.data(), p, bytes);
        return px;
    }
    void store(std::byte* p) const noexcept { std::memcpy(p, channels.data(), bytes); }
    WorkingColor to_working() const noexcept {
        return {float(channels[0]), float(channels[1]), float(channels[2]), float(channels[3])};
    }
    static PixelU8x4 from_working(const WorkingColor& c) noexcept {
        PixelU8x4 px;
        for (std::size_t i = 0; i < 4; ++i) px.channels[i] = detail::clamp_truncate<std::uint8_t>(c[i], 255.0f);
        return px;
    }
    friend bool operator==(const PixelU8x4&, const PixelU8x4&) = default;
};

struct PixelU16x4 {
    static constexpr PixelType type = PixelType::U16x4;
    static constexpr std::size_t bytes = 8;
    static constexpr float cpu_max_pixel_value = 65535.0f;
    static constexpr float cpu_pixel_value_limit = 65535.0f;
    std::array<std::uint16_t, 4> channels{};  // native byte order

    static PixelU16x4 load(const std::byte* p) noexcept {
        PixelU16x4 px;
        std::memcpy(px.channels.data(), p, bytes);
        return px;
    }
    void store(std::byte* p) const noexcept { std::memcpy(p, channels.data(), bytes); }
    WorkingColor to_working() const noexcept {
        return {float(channels[0]), float(channels[1]), float(channels[2]), float(channels[3])};
    }
    static PixelU16x4 from_working(const WorkingColor& c) noexcept {
        PixelU16x4 px;
        for (std::size_t i = 0; i < 4; ++i) px.channels[i] = detail::clamp_truncate<std::uint16_t>(c[i], 65535.0f);
        return px;
    }
    friend bool operator==(const PixelU16x4&, const PixelU16x4&) = default;
};

struct PixelF16x4 {
    static constexpr PixelType type = PixelType::F16x4;
    static constexpr std::size_t bytes = 8;
    static constexpr float cpu_max_pixel_value = 1.0f;
    static constexpr float cpu_pixel_value_limit = 3.4028235e38f;  // largest finite single
    std::array<std::uint16_t, 4> channels{};  // binary16 bit patterns, native byte order

    static PixelF16x4 load(const std::byte* p) noexcept {
        PixelF16x4 px;
        std::memcpy(px.channels.data(), p, bytes);
        return px;
    }
    void store(std::byte* p) const noexcept { std::memcpy(p, channels.data(), bytes); }
    WorkingColor to_working() const noexcept { return rgba_f16_to_f32(channels); }
    static PixelF16x4 from_working(const WorkingColor& c) noexcept {
        PixelF16x4 px;
        px.channels = rgba_f32_to_f16(c);
        return px;
    }
    friend bool operator==(const PixelF16x4&, const PixelF16x4&) = default;
};

struct PixelF32x4 {
    static constexpr PixelType type = PixelType::F32x4;
    static constexpr std::size_t bytes = 16;
    static constexpr float cpu_max_pixel_value = 1.0f;
    static constexpr float cpu_pixel_value_limit = 3.4028235e38f;
    WorkingColor channels{};

    static PixelF32x4 load(const std::byte* p) noexcept {
        PixelF32x4 px;
        std::memcpy(px.channels.data(), p, bytes);
        return px;
    }
    void store(std::byte* p) const noexcept { std::memcpy(p, channels.data(), bytes); }
    WorkingColor to_working() const noexcept { return channels; }
    static PixelF32x4 from_working(const WorkingColor& c) noexcept {
        PixelF32x4 px;
        px.channels = c;
        return px;
    }
    // Bitwise, so that NaN channels compare as stored.
    friend bool operator==(const PixelF32x4& a, const PixelF32x4& b) noexcept {
        return std::memcmp(a.channels.data(), b.channels.data(), bytes) == 0;
    }
};

// The pixel size of a type, as the frame record's `bytes_per_pixel` holds it.
constexpr std::size_t bytes_per_pixel(PixelType t) noexcept {
    switch (t) {
    case PixelType::U8x4: return PixelU8x4::bytes;
    case PixelType::U16x4: return PixelU16x4::bytes;
    case PixelType::F16x4: return PixelF16x4::bytes;
    case PixelType::F32x4: return PixelF32x4::bytes;
    }
    return 0;  // unreachable
}

}  // namespace tarvelon_core::stabilization
