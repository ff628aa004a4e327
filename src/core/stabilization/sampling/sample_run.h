#pragma once
// The batch sampler of the separable kinds: a run of source positions sampled and stored
// as pixels, the positions converted and checked four at a time. Its body is also
// compiled for wider instruction sets by the callers that choose one at run time.

#include "src/core/stabilization/sampling/input_frame.h"
#include "src/core/stabilization/sampling/interpolation_tables.h"
#include "src/core/stabilization/sampling/pixel_types.h"
#include "src/core/stabilization/sampling/sample_input.h"
#include "src/core/stabilization/sampling/sample_lanes_pvt.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvelon_core::stabilization {

namespace detail {

using V4f = float __attribute__((vector_size(16)));
using V4i = std::int32_t __attribute__((vector_size(16)));

// fixed_position_near on four coordinates at once; `reach` is -1 where it holds.
inline V4i fixed_positions_near(V4f c, V4i& reach) noexcept {
    const V4f t = c * 32.0f;
    reach = (t < 1073741824.0f) & (t > -1073741824.0f);  // NaN fails both
    const V4f kept = reach ? t : V4f{};
    const V4i i = __builtin_convertvector(kept, V4i);
    const V4f f = kept - __builtin_convertvector(i, V4f);
    return i - (f >= 0.5f) + (f <= -0.5f);  // a true comparison is -1
}

inline V4i clamp_to_i32(std::int64_t v) noexcept {
    const std::int64_t c = std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX);
    return V4i{} + static_cast<std::int32_t>(c);
}

// `Taps` neighbouring pixels of a row into lanes, the same values as load_lanes gives
// them; 8- and 16-bit pixels are widened sixteen bytes at a time.
template <class Px, int Taps>
[[gnu::always_inline]] inline void load_row_lanes(const std::byte* p, std::array<Lanes, Taps>& px) noexcept {
#if defined(__SSE2__)
    if constexpr (Px::type == PixelType::U8x4 && Taps % 4 == 0) {
        const __m128i zero = _mm_setzero_si128();
        for (int k = 0; k < Taps; k += 4) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * Px::bytes));
            const __m128i lo = _mm_unpacklo_epi8(b, zero);
            const __m128i hi = _mm_unpackhi_epi8(b, zero);
            px[k] = Lanes(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
            px[k + 1] = Lanes(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
            px[k + 2] = Lanes(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
            px[k + 3] = Lanes(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
        }
        return;
    } else if constexpr (Px::type == PixelType::U16x4 && Taps % 2 == 0) {
        const __m128i zero = _mm_setzero_si128();
        for (int k = 0; k < Taps; k += 2) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * Px::bytes));
            px[k] = Lanes(_mm_cvtepi32_ps(_mm_unpacklo_epi16(b, zero)));
            px[k + 1] = Lanes(_mm_cvtepi32_ps(_mm_unpackhi_epi16(b, zero)));
        }
        return;
    }
#endif
    for (int i = 0; i < Taps; ++i) px[i] = load_lanes<Px>(p + i * Px::bytes);
}

// The separable sum of sample_input for a position all of whose taps lie inside: the
// same operations in the same order, without the tests per tap.
template <class Px, int Taps>
[[gnu::always_inline]] inline Lanes separable_inside(const InputFrame<Px>& in, std::int32_t fu,
                                                     std::int32_t fv) noexcept {
    const auto& table = weight_table<Taps>();
    constexpr std::int32_t phase_mask = (1 << kInterBits) - 1;
    const auto& wx = table[static_cast<std::size_t>(fu & phase_mask)];
    const auto& wy = table[static_cast<std::size_t>(fv & phase_mask)];
    const std::int64_t base_u = fu >> kInterBits;
    const std::int64_t base_v = fv >> kInterBits;
    Lanes sum{};
    for (int j = 0; j < Taps; ++j) {
        const std::byte* p = in.pixel_address(base_u, base_v + j);
        std::array<Lanes, Taps> px;
        load_row_lanes<Px, Taps>(p, px);
        Lanes value{};
        for (int i = 0; i < Taps; ++i) value += wx[i] * px[i];
        sum += wy[j] * value;
    }
    return sum;
}

// Px::from_working(apply_limit(c, limit)).store(out) on the four lanes at once: the
// limit, NaN to 0, and for the integer types the clamp and truncation.
template <class Px>
[[gnu::always_inline]] inline void store_limited(Lanes c, float limit, std::byte* out) noexcept {
#if defined(__SSE2__)
    const __m128 v = __m128(c);
    // minps(v, limit) is v < limit ? v : limit; the NaN lanes then become +0.
    const __m128 limited = _mm_and_ps(_mm_min_ps(v, _mm_set1_ps(limit)), _mm_cmpord_ps(v, v));
    if constexpr (Px::type == PixelType::U8x4 || Px::type == PixelType::U16x4) {
        constexpr float top = Px::type == PixelType::U8x4 ? 255.0f : 65535.0f;
        // No NaN is left: max and min are the clamp, the conversion truncates.
        const __m128 clamped = _mm_min_ps(_mm_max_ps(limited, _mm_setzero_ps()), _mm_set1_ps(top));
        __m128i i = _mm_cvttps_epi32(clamped);
        if constexpr (Px::type == PixelType::U8x4) {
            i = _mm_packus_epi16(_mm_packs_epi32(i, i), i);
            const std::int32_t bits = _mm_cvtsi128_si32(i);
            std::memcpy(out, &bits, sizeof bits);
        } else {
            // 0 .. 65535 recentred for the signed pack, then back.
            i = _mm_sub_epi32(i, _mm_set1_epi32(32768));
            i = _mm_xor_si128(_mm_packs_epi32(i, i), _mm_set1_epi16(static_cast<std::int16_t>(-32768)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), i);
        }
        return;
    } else if constexpr (Px::type == PixelType::F32x4) {
        _mm_storeu_ps(reinterpret_cast<float*>(out), limited);
        return;
    } else if constexpr (Px::type == PixelType::F16x4) {
        // float_to_half on four lanes, in integers as there, for everything but results
        // that are subnormal halves (|v| below 2^-14, above 2^-25), which go the scalar
        // way. No NaN is left after the limit.
        const __m128i x = _mm_castps_si128(limited);
        const __m128i a = _mm_and_si128(x, _mm_set1_epi32(0x7fffffff));
        const __m128i sign = _mm_and_si128(_mm_srli_epi32(x, 16), _mm_set1_epi32(0x8000));
        // Signed compares are right here: a is below 2^31.
        const __m128i subnormal = _mm_and_si128(_mm_cmpgt_epi32(a, _mm_set1_epi32(0x33000000)),
                                                _mm_cmplt_epi32(a, _mm_set1_epi32(0x38800000)));
        if (_mm_movemask_epi8(subnormal) == 0) {
            const __m128i r = _mm_sub_epi32(a, _mm_set1_epi32(0x38000000));
            const __m128i rounded = _mm_add_epi32(
                _mm_add_epi32(r, _mm_set1_epi32(0xfff)), _mm_and_si128(_mm_srli_epi32(r, 13), _mm_set1_epi32(1)));
            __m128i h = _mm_srli_epi32(rounded, 13);
            const __m128i overflow = _mm_cmpgt_epi32(a, _mm_set1_epi32(0x477fefff));  // a >= 0x477ff000
            const __m128i zero = _mm_cmplt_epi32(a, _mm_set1_epi32(0x33000001));     // a <= 0x33000000
            h = _mm_or_si128(_mm_andnot_si128(overflow, h), _mm_and_si128(overflow, _mm_set1_epi32(0x7c00)));
            h = _mm_andnot_si128(zero, h);
            h = _mm_or_si128(h, sign);
            // Sign-extend the 16-bit results so that the signed pack keeps their bits.
            h = _mm_srai_epi32(_mm_slli_epi32(h, 16), 16);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(h, h));
            return;
        }
    }
#endif
    Px::from_working(apply_limit(from_lanes(c), limit)).store(out);
}

}  // namespace detail

// A run of n positions sampled with `Taps` taps per axis, each stored as a pixel at
// out + i * Px::bytes: `bg` as a pixel where ok[i] is 0, else the pixel of
// sample_input<Px, Taps>(in, u[i], v[i], bg). The positions are converted and checked
// four at a time; those whose taps all lie inside skip the per-tap tests, and bilinear
// 8- and 16-bit ones are summed in integer arithmetic as sample_bilinear_fixed does
// (the same pixel for 8-bit frames, at most one unit off for 16-bit ones). Every other
// result is the per-position sampler's, bit for bit.
template <class Px, int Taps>
void sample_run(const InputFrame<Px>& in, const float* u, const float* v, const std::int32_t* ok, std::size_t n,
                const WorkingColor& bg, std::byte* out) noexcept;

namespace detail {

// The body of sample_run, for callers that compile it for a wider instruction set.
// With `Stream` (32-bit float pixels only, `out` 16-byte aligned) every pixel goes
// straight to `out` with a non-temporal store: a finished output pixel is one register.
template <class Px, int Taps, bool Stream = false>
[[gnu::always_inline]] inline void sample_run_body(const InputFrame<Px>& in, const float* u, const float* v,
                                                   const std::int32_t* ok, std::size_t n, const WorkingColor& bg,
                                                   std::byte* out) noexcept {
    static_assert(Taps == 2 || Taps == 4 || Taps == 8, "separable kinds have 2, 4 or 8 taps");
#if defined(__SSE2__)
    static_assert(!Stream || Px::type == PixelType::F32x4, "streamed runs are of 32-bit float pixels");
#else
    static_assert(!Stream, "streamed runs need SSE2");
#endif
    using detail::V4f;
    using detail::V4i;
    constexpr bool integer = Px::type == PixelType::U8x4 || Px::type == PixelType::U16x4;
#if defined(__SSE2__)
    constexpr bool can_fix = Taps == 2 && integer;
#else
    constexpr bool can_fix = false;
#endif
    const bool fixed = can_fix && in.pixel_value_limit() >= (Px::type == PixelType::U16x4 ? 65535.0f : 255.0f);
    (void)fixed;
    const Px bg_pixel = Px::from_working(bg);
    constexpr float s_offset = static_cast<float>(Taps / 2 - 1);
    // Bases from col_begin to col_end - Taps lie inside; the bases reached here are
    // below 2^25 in size, so the bounds can be held as int32.
    const V4i lo_u = detail::clamp_to_i32(in.col_begin());
    const V4i hi_u = detail::clamp_to_i32(in.col_end() - Taps);
    const V4i lo_v = detail::clamp_to_i32(in.row_begin());
    const V4i hi_v = detail::clamp_to_i32(in.row_end() - Taps);
    constexpr std::size_t kChunk = 16;
    for (std::size_t c0 = 0; c0 < n; c0 += kChunk) {
        const std::size_t m = std::min(kChunk, n - c0);
        alignas(16) std::int32_t fu[kChunk];
        alignas(16) std::int32_t fv[kChunk];
        alignas(16) std::int32_t inside[kChunk];
        for (std::size_t g = 0; g < m; g += 4) {
            V4f gu{};
            V4f gv{};
            V4i gok{};
            if (m - g >= 4) {
                std::memcpy(&gu, u + c0 + g, sizeof gu);
                std::memcpy(&gv, v + c0 + g, sizeof gv);
                std::memcpy(&gok, ok + c0 + g, sizeof gok);
            } else {
                // The last few: the lanes beyond n are not positions (ok stays 0).
                for (std::size_t k = 0; g + k < m; ++k) {
                    gu[k] = u[c0 + g + k];
                    gv[k] = v[c0 + g + k];
                    gok[k] = ok[c0 + g + k];
                }
            }
            V4i reach_u;
            V4i reach_v;
            const V4i pu = detail::fixed_positions_near(gu - s_offset, reach_u);
            const V4i pv = detail::fixed_positions_near(gv - s_offset, reach_v);
            const V4i bu = pu >> kInterBits;
            const V4i bv = pv >> kInterBits;
            const V4i in_u = (bu >= lo_u) & (bu <= hi_u);
            const V4i in_v = (bv >= lo_v) & (bv <= hi_v);
            const V4i all = (gok != 0) & reach_u & reach_v & in_u & in_v;
            std::memcpy(fu + g, &pu, sizeof pu);
            std::memcpy(fv + g, &pv, sizeof pv);
            std::memcpy(inside + g, &all, sizeof all);
        }
        for (std::size_t i = 0; i < m; ++i) {
            std::byte* dst = out + (c0 + i) * Px::bytes;
            if (inside[i] != 0) {
#if defined(__SSE2__)
                if constexpr (can_fix) {
                    if (fixed) {
                        const std::int64_t bu = fu[i] >> kInterBits;
                        const std::int64_t bv = fv[i] >> kInterBits;
                        detail::bilinear_fixed_store<Px>(in.pixel_address(bu, bv), in.pixel_address(bu, bv + 1),
                                                         fu[i], fv[i], dst);
                        continue;
                    }
                }
#endif
#if defined(__SSE2__)
                if constexpr (Stream) {
                    // store_limited's float steps, kept in the register.
                    const __m128 c = __m128(detail::separable_inside<Px, Taps>(in, fu[i], fv[i]));
                    const __m128 limited = _mm_and_ps(_mm_min_ps(c, _mm_set1_ps(in.pixel_value_limit())),
                                                      _mm_cmpord_ps(c, c));
                    _mm_stream_ps(reinterpret_cast<float*>(dst), limited);
                    continue;
                }
#endif
                detail::store_limited<Px>(detail::separable_inside<Px, Taps>(in, fu[i], fv[i]), in.pixel_value_limit(),
                                          dst);
                continue;
            }
            if constexpr (Stream) {
#if defined(__SSE2__)
                alignas(16) std::byte pixel[Px::bytes];
                if (ok[c0 + i] == 0) {
                    bg_pixel.store(pixel);
                } else {
                    Px::from_working(sample_input<Px, Taps>(in, u[c0 + i], v[c0 + i], bg)).store(pixel);
                }
                _mm_stream_ps(reinterpret_cast<float*>(dst), _mm_load_ps(reinterpret_cast<const float*>(pixel)));
#endif
            } else if (ok[c0 + i] == 0) {
                bg_pixel.store(dst);
            } else {
                Px::from_working(sample_input<Px, Taps>(in, u[c0 + i], v[c0 + i], bg)).store(dst);
            }
        }
    }
}

}  // namespace detail

template <class Px, int Taps>
void sample_run(const InputFrame<Px>& in, const float* u, const float* v, const std::int32_t* ok, std::size_t n,
                const WorkingColor& bg, std::byte* out) noexcept {
    detail::sample_run_body<Px, Taps>(in, u, v, ok, n, bg, out);
}

}  // namespace tarvelon_core::stabilization
