#pragma once
// The cylindrical BC cubic filters of the elliptical weighted average kinds: their B and
// C, the polynomials a frame record carries and the weight of a distance. Apart from the
// samplers so that the record's builder needs only these.

#include "src/core/stabilization/sampling/interpolation_kind.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tarvelon_core::stabilization {

// The B and C of the cubic filter of each EWA interpolation kind, as singles written
// with seven decimals (Mitchell's 0.3333333 is not the nearest single to 1/3).
struct BcParams {
    float b;
    float c;
};
inline constexpr BcParams kRobidouxSharpBc{0.2620145f, 0.3689927f};
inline constexpr BcParams kRobidouxBc{0.3782157f, 0.3108921f};
inline constexpr BcParams kMitchellBc{0.3333333f, 0.3333333f};
inline constexpr BcParams kCatmullRomBc{0.0f, 0.5f};
static_assert(std::bit_cast<std::uint32_t>(kRobidouxSharpBc.b) == 0x3e8626c4u &&
              std::bit_cast<std::uint32_t>(kRobidouxSharpBc.c) == 0x3ebcec9cu &&
              std::bit_cast<std::uint32_t>(kRobidouxBc.b) == 0x3ec1a57du &&
              std::bit_cast<std::uint32_t>(kRobidouxBc.c) == 0x3e9f2d40u &&
              std::bit_cast<std::uint32_t>(kMitchellBc.b) == 0x3eaaaaaau);

// The filter as the frame record carries it: coefficients of x^0 to x^3 of the cubic for
// distances below 1 (`p`) and from 1 to below 2 (`q`).
struct EwaFilter {
    std::array<float, 4> p{};
    std::array<float, 4> q{};
};

constexpr EwaFilter ewa_filter(BcParams bc) noexcept {
    const float b = bc.b;
    const float c = bc.c;
    return EwaFilter{
        {(6.0f - 2.0f * b) / 6.0f, 0.0f, (-18.0f + 12.0f * b + 6.0f * c) / 6.0f,
         (12.0f - 9.0f * b - 6.0f * c) / 6.0f},
        {(8.0f * b + 24.0f * c) / 6.0f, (-12.0f * b - 48.0f * c) / 6.0f,
         (6.0f * b + 30.0f * c) / 6.0f, (-b - 6.0f * c) / 6.0f}};
}

// The filter a frame of `kind` carries; zeros for the separable kinds.
constexpr EwaFilter ewa_filter(InterpolationKind kind) noexcept {
    switch (kind) {
    case InterpolationKind::Bilinear:
    case InterpolationKind::Bicubic:
    case InterpolationKind::Lanczos4: return EwaFilter{};
    case InterpolationKind::RobidouxSharp: return ewa_filter(kRobidouxSharpBc);
    case InterpolationKind::Robidoux: return ewa_filter(kRobidouxBc);
    case InterpolationKind::Mitchell: return ewa_filter(kMitchellBc);
    case InterpolationKind::CatmullRom: return ewa_filter(kCatmullRomBc);
    }
    return EwaFilter{};
}

constexpr bool is_ewa(InterpolationKind kind) noexcept { return static_cast<std::int32_t>(kind) > 8; }

// The filter weight of a distance: the p cubic below 1, the q cubic from 1 to below 2,
// else (NaN included) 0.
inline float bc2(float x, const EwaFilter& f) noexcept {
    x = std::fabs(x);
    const float x2 = x * x;
    const float x3 = x2 * x;
    if (x < 1.0f) return f.p[0] + f.p[1] * x + f.p[2] * x2 + f.p[3] * x3;
    if (x < 2.0f) return f.q[0] + f.q[1] * x + f.q[2] * x2 + f.q[3] * x3;
    return 0.0f;
}
}  // namespace tarvelon_core::stabilization
