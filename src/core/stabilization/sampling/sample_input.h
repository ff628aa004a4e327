#pragma once
// The per-position samplers of the CPU warp: one working colour read from the input
// frame at a fractional source position, by a separable 32-phase table kernel (bilinear,
// bicubic, Lanczos4) or by an elliptical weighted average with a cylindrical BC cubic.
//
// A frame is validated once (make_input_frame), then sampled per pixel by templates
// over the pixel layout: no allocation, no virtual call, no branch on the type.
// Positions are in input-buffer pixels; integer positions are pixel centres.

#include "src/core/stabilization/sampling/ewa_footprint.h"
#include "src/core/stabilization/sampling/input_frame.h"
#include "src/core/stabilization/sampling/interpolation_tables.h"
#include "src/core/stabilization/sampling/pixel_types.h"
#include "src/core/stabilization/sampling/sample_lanes_pvt.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tarvelon_core::stabilization {

// Separable sample with `Taps` taps per axis: 2 bilinear, 4 bicubic (Keys, a = -0.75),
// 8 Lanczos4, the InterpolationKind values of these kinds. Taps outside the source
// rectangle take `bg`; the weights are the table rows, not renormalised.
template <class Px, int Taps>
WorkingColor sample_input(const InputFrame<Px>& in, float u, float v, const WorkingColor& bg) noexcept {
    static_assert(Taps == 2 || Taps == 4 || Taps == 8, "separable kinds have 2, 4 or 8 taps");
    using detail::Lanes;
    constexpr float s_offset = static_cast<float>(Taps / 2 - 1);
    const auto& table = detail::weight_table<Taps>();
    const std::int32_t fu = detail::fixed_position(u - s_offset);
    const std::int32_t fv = detail::fixed_position(v - s_offset);
    const std::int64_t base_u = fu >> kInterBits;  // floor division, also below 0
    const std::int64_t base_v = fv >> kInterBits;
    constexpr std::int32_t phase_mask = (1 << kInterBits) - 1;  // low bits, also below 0
    const auto& wx = table[static_cast<std::size_t>(fu & phase_mask)];
    const auto& wy = table[static_cast<std::size_t>(fv & phase_mask)];
    const Lanes bg_lanes = detail::to_lanes(bg);

    // Inside the frame every column is; only near its edges are they tested one by one.
    const bool all_columns = in.contains_col(base_u) && in.contains_col(base_u + Taps - 1);
    std::array<bool, Taps> col_inside{};
    for (int i = 0; i < Taps; ++i) col_inside[i] = in.contains_col(base_u + i);

    Lanes sum{};
    for (int j = 0; j < Taps; ++j) {
        const std::int64_t row = base_v + j;
        Lanes value;
        if (!in.contains_row(row)) {
            value = bg_lanes;
        } else {
            value = Lanes{};
            if (all_columns) {
                const std::byte* p = in.pixel_address(base_u, row);
                for (int i = 0; i < Taps; ++i) value += wx[i] * detail::load_lanes<Px>(p + i * Px::bytes);
            } else {
                // Addresses only of columns inside: a far-off base would point outside the bytes.
                for (int i = 0; i < Taps; ++i) {
                    const Lanes px = col_inside[i] ? detail::load_lanes<Px>(in.pixel_address(base_u + i, row)) : bg_lanes;
                    value += wx[i] * px;
                }
            }
        }
        sum += wy[j] * value;
    }
    return detail::apply_limit(detail::from_lanes(sum), in.pixel_value_limit());
}

// Bilinear sample of an 8- or 16-bit frame in integer arithmetic, stored straight as a
// pixel at `out`: the table weights are k/32, so the four-tap sum is an exact integer in
// 1/1024 and one shift truncates it as from_working does. For 8-bit pixels that is bit
// for bit the pixel of from_working(sample_input<Px, 2>(...)), whose float steps are all
// exact; for 16-bit ones the float sum rounds above 2^24 and may end one unit off.
// Only where all four taps lie inside the frame and its limit is at least the type's
// largest value; otherwise returns false and writes nothing.
template <class Px>
[[gnu::always_inline]] inline bool sample_bilinear_fixed(const InputFrame<Px>& in, float u, float v,
                                                     std::byte* out) noexcept {
    static_assert(Px::type == PixelType::U8x4 || Px::type == PixelType::U16x4, "8- and 16-bit pixels only");
#if defined(__SSE2__)
    constexpr bool wide = Px::type == PixelType::U16x4;
    if (!(in.pixel_value_limit() >= (wide ? 65535.0f : 255.0f))) return false;
    std::int32_t fu;
    std::int32_t fv;
    if (!detail::fixed_position_near(u, fu) || !detail::fixed_position_near(v, fv)) return false;
    const std::int64_t bu = fu >> kInterBits;
    const std::int64_t bv = fv >> kInterBits;
    if (!in.contains(bu, bv) || !in.contains(bu + 1, bv + 1)) return false;
    detail::bilinear_fixed_store<Px>(in.pixel_address(bu, bv), in.pixel_address(bu, bv + 1), fu, fv, out);
    return true;
#else
    (void)in, (void)u, (void)v, (void)out;
    return false;
#endif
}

// Elliptical weighted average over the footprint of the Jacobian, with the frame's BC
// filter; the four EWA kinds differ only in that filter. Taps of weight 0 are not read;
// taps outside the source rectangle take `bg`. A sample with no weighted tap (a NaN
// position, say) gives 0.
template <class Px>
WorkingColor sample_input(const InputFrame<Px>& in, float u, float v, Jacobian j, const WorkingColor& bg) noexcept {
    // fmax ignores a NaN term.
    float hx = 2.0f * std::fmax(1.0f, std::fmax(std::fabs(j.x + j.y), std::fabs(j.x - j.y)));
    float hy = 2.0f * std::fmax(1.0f, std::fmax(std::fabs(j.z + j.w), std::fabs(j.z - j.w)));
    hx = std::fmin(hx, kEwaMaxHalfExtent);
    hy = std::fmin(hy, kEwaMaxHalfExtent);
    const std::int64_t c0 = detail::floor_to_i32(u - hx);
    const std::int64_t c1 = detail::ceil_to_i32(u + hx);
    const std::int64_t r0 = detail::floor_to_i32(v - hy);
    const std::int64_t r1 = detail::ceil_to_i32(v + hy);
    const Ellipse e = footprint_ellipse(j);
    const EwaFilter& filter = in.ewa_filter();

    using detail::Lanes;
    const Lanes bg_lanes = detail::to_lanes(bg);
    Lanes sum{};
    float wsum = 0.0f;
    for (std::int64_t r = r0; r <= r1; ++r) {
        const float dy = static_cast<float>(r) - v;
        const bool row_inside = in.contains_row(r);
        for (std::int64_t c = c0; c <= c1; ++c) {
            const float dx = static_cast<float>(c) - u;
            const float w = bc2(std::sqrt(e.a * dx * dx + e.b * dx * dy + e.c * dy * dy), filter);
            if (w == 0.0f) continue;
            const Lanes px = row_inside && in.contains_col(c) ? detail::load_lanes<Px>(in.pixel_address(c, r)) : bg_lanes;
            sum += w * px;
            wsum += w;
        }
    }
    return detail::apply_limit(detail::from_lanes(sum / wsum), in.pixel_value_limit());
}

}  // namespace tarvelon_core::stabilization
