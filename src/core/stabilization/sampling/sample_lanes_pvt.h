#pragma once
// What the per-position samplers and the batch sampler share: a working colour in one
// vector register, pixels loaded into it, the limit of every sample, the weight tables by
// tap count, the position conversions and the integer bilinear sum of 8- and 16-bit taps.

#include "src/core/stabilization/sampling/interpolation_tables.h"
#include "src/core/stabilization/sampling/pixel_types.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvelon_core::stabilization::detail {

// The four channels of a working colour in one vector register, so that a tap costs one
// multiply and one add on all of them; lane for lane the same single-precision
// arithmetic as the scalar form.
using Lanes = float __attribute__((vector_size(16)));
static_assert(sizeof(Lanes) == sizeof(WorkingColor));

inline Lanes to_lanes(const WorkingColor& c) noexcept {
    Lanes l;
    std::memcpy(&l, c.data(), sizeof l);
    return l;
}
inline WorkingColor from_lanes(Lanes l) noexcept {
    WorkingColor c;
    std::memcpy(c.data(), &l, sizeof l);
    return c;
}

// One pixel straight into lanes; with SSE2 the integer types widen all four channels
// in three instructions (the compiler's own widening is done channel by channel).
template <class Px>
inline Lanes load_lanes(const std::byte* p) noexcept {
#if defined(__SSE2__)
    if constexpr (Px::type == PixelType::U8x4 || Px::type == PixelType::U16x4) {
        const __m128i zero = _mm_setzero_si128();
        __m128i v;
        if constexpr (Px::type == PixelType::U8x4) {
            std::int32_t bits;
            std::memcpy(&bits, p, sizeof bits);
            v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero), zero);
        } else {
            std::int64_t bits;
            std::memcpy(&bits, p, sizeof bits);
            v = _mm_unpacklo_epi16(_mm_cvtsi64_si128(bits), zero);
        }
        return Lanes(_mm_cvtepi32_ps(v));
    } else if constexpr (Px::type == PixelType::F16x4) {
        // half_to_float on four lanes: rebias the exponent; infinities and NaNs get a
        // second rebias, zeros and subnormals one more exponent step and then lose
        // 2^-14 again, a subtraction of normal numbers that is exact and immune to
        // flush-to-zero.
        std::int64_t bits;
        std::memcpy(&bits, p, sizeof bits);
        const __m128i h = _mm_unpacklo_epi16(_mm_cvtsi64_si128(bits), _mm_setzero_si128());
        const __m128i exp = _mm_and_si128(h, _mm_set1_epi32(0x7c00));
        __m128i o = _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7fff)), 13),
                                  _mm_set1_epi32(112 << 23));
        const __m128i inf_nan = _mm_cmpeq_epi32(exp, _mm_set1_epi32(0x7c00));
        const __m128i small = _mm_cmpeq_epi32(exp, _mm_setzero_si128());
        o = _mm_add_epi32(o, _mm_and_si128(inf_nan, _mm_set1_epi32(112 << 23)));
        o = _mm_add_epi32(o, _mm_and_si128(small, _mm_set1_epi32(1 << 23)));
        // Only the small lanes go through the subtraction, so a signalling NaN keeps its bits.
        const __m128 of = _mm_castsi128_ps(o);
        const __m128 lowered = _mm_sub_ps(of, _mm_set1_ps(6.103515625e-05f));  // 2^-14
        const __m128 small_f = _mm_castsi128_ps(small);
        const __m128 magnitude = _mm_or_ps(_mm_and_ps(small_f, lowered), _mm_andnot_ps(small_f, of));
        const __m128i sign = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16);
        return Lanes(_mm_or_ps(magnitude, _mm_castsi128_ps(sign)));
    }
#endif
    return to_lanes(Px::load(p).to_working());
}

// The last step of every sampler: at most the limit; NaN becomes 0, not the limit,
// so that a failed sample does not turn into a full-scale (or 3.4e38) pixel.
inline WorkingColor apply_limit(WorkingColor c, float limit) noexcept {
    for (float& v : c) v = std::isnan(v) ? 0.0f : (v < limit ? v : limit);
    return c;
}

template <int Taps>
constexpr const auto& weight_table() noexcept {
    if constexpr (Taps == 2) return kBilinearWeights;
    if constexpr (Taps == 4) return kBicubicWeights;
    if constexpr (Taps == 8) return kLanczos4Weights;
}

// The conversions below are support::round_cast and saturating casts of floor and ceil,
// written out: without SSE4.1 the library's round, floor and ceil are calls, and the
// samplers make two to four of them per output pixel. A single is exact in a double,
// and so is a single plus or minus 0.5.
constexpr double kI32Min = -2147483648.0;
constexpr double kI32Max = 2147483647.0;

// Fixed-point position in 1/32 pixel: round half away from zero, saturating; NaN is 0.
inline std::int32_t fixed_position(float v) noexcept {
    const double d = static_cast<double>(v * 32.0f);
    if (!(d > kI32Min - 0.5)) return d != d ? 0 : INT32_MIN;
    if (d >= kI32Max + 0.5) return INT32_MAX;
    return static_cast<std::int32_t>(d >= 0.0 ? d + 0.5 : d - 0.5);  // truncates
}

inline std::int32_t floor_to_i32(float v) noexcept {
    const double d = static_cast<double>(v);
    if (!(d >= kI32Min)) return d != d ? 0 : INT32_MIN;
    if (d >= kI32Max) return INT32_MAX;
    auto t = static_cast<std::int64_t>(d);
    if (static_cast<double>(t) > d) --t;
    return static_cast<std::int32_t>(t);
}

inline std::int32_t ceil_to_i32(float v) noexcept {
    const double d = static_cast<double>(v);
    if (!(d > kI32Min)) return d != d ? 0 : INT32_MIN;
    if (d >= kI32Max) return INT32_MAX;
    auto t = static_cast<std::int64_t>(d);
    if (static_cast<double>(t) < d) ++t;
    return static_cast<std::int32_t>(t);
}

// fixed_position for |v · 32| below 2^30 without the detour through a double; false
// beyond (and for NaN). The fraction left by truncation is exact, so halves round away
// from zero as there.
inline bool fixed_position_near(float v, std::int32_t& out) noexcept {
    const float t = v * 32.0f;
    if (!(std::fabs(t) < 1073741824.0f)) return false;
    auto i = static_cast<std::int32_t>(t);
    const float f = t - static_cast<float>(i);
    i += static_cast<std::int32_t>(f >= 0.5f) - static_cast<std::int32_t>(f <= -0.5f);
    out = i;
    return true;
}

#if defined(__SSE2__)
// The integer bilinear sum of the 2 x 2 taps at a0 (top left; a1 the pixel below it)
// for the fixed-point position (fu, fv), stored as a pixel at `out`.
template <class Px>
[[gnu::always_inline]] inline void bilinear_fixed_store(const std::byte* a0, const std::byte* a1, std::int32_t fu,
                                                        std::int32_t fv, std::byte* out) noexcept {
    constexpr bool wide = Px::type == PixelType::U16x4;
    constexpr std::int32_t mask = (1 << kInterBits) - 1;
    const std::int32_t ax = fu & mask;
    const std::int32_t ay = fv & mask;
    constexpr std::int32_t one = 1 << kInterBits;
    // Weights of the left and right tap of each row, side by side in 16-bit halves.
    const __m128i w0 = _mm_set1_epi32(((one - ax) * (one - ay)) | ((ax * (one - ay)) << 16));
    const __m128i w1 = _mm_set1_epi32(((one - ax) * ay) | ((ax * ay) << 16));
    __m128i r0;
    __m128i r1;
    if constexpr (wide) {
        r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a0));
        r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a1));
        // madd multiplies signed halves: centre the samples, add the centre back below.
        const __m128i bias = _mm_set1_epi16(static_cast<std::int16_t>(-32768));
        r0 = _mm_xor_si128(r0, bias);
        r1 = _mm_xor_si128(r1, bias);
    } else {
        std::int64_t b0;
        std::int64_t b1;
        std::memcpy(&b0, a0, sizeof b0);
        std::memcpy(&b1, a1, sizeof b1);
        const __m128i zero = _mm_setzero_si128();
        r0 = _mm_unpacklo_epi8(_mm_cvtsi64_si128(b0), zero);
        r1 = _mm_unpacklo_epi8(_mm_cvtsi64_si128(b1), zero);
    }
    // Left and right value of each channel next to each other.
    r0 = _mm_unpacklo_epi16(r0, _mm_srli_si128(r0, 8));
    r1 = _mm_unpacklo_epi16(r1, _mm_srli_si128(r1, 8));
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(r0, w0), _mm_madd_epi16(r1, w1));
    if constexpr (wide) {
        sum = _mm_add_epi32(sum, _mm_set1_epi32(32768 << (2 * kInterBits)));  // the weights sum to 1024
        sum = _mm_srli_epi32(sum, 2 * kInterBits);
        // Recentre for the signed pack, then back.
        sum = _mm_sub_epi32(sum, _mm_set1_epi32(32768));
        sum = _mm_xor_si128(_mm_packs_epi32(sum, sum), _mm_set1_epi16(static_cast<std::int16_t>(-32768)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), sum);
    } else {
        sum = _mm_srli_epi32(sum, 2 * kInterBits);
        sum = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
        const std::int32_t bits = _mm_cvtsi128_si32(sum);
        std::memcpy(out, &bits, sizeof bits);
    }
}
#endif

}  // namespace tarvelon_core::stabilization::detail
