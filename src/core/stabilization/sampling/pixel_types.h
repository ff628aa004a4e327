#pragma once
// The four pixel layouts of the render path and their conversions to and from the
// working form: four singles at the type's own scale, in the buffer's channel order.
//
// Each layout is a small traits struct; the samplers and the row warp are templates
// over it, so the per-pixel code has no branch or call on the type.

#include "support/half_float.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarvelon_core::stabilization {

enum class PixelType { U8x4, U16x4, F16x4, F32x4 };

using WorkingColor = std::array<float, 4>;

// The pixel code names the half-float conversions here; they are support's.
using support::float_to_half;
using support::half_to_float;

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
