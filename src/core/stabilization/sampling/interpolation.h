#pragma once
// The samplers of the CPU warp: one working colour read from the input frame at a
// fractional source position, by a separable 32-phase table kernel (bilinear, bicubic,
// Lanczos4) or by an elliptical weighted average with a cylindrical BC cubic.
//
// A frame is validated once (make_input_frame), then sampled per pixel by templates
// over the pixel layout: no allocation, no virtual call, no branch on the type.
// Positions are in input-buffer pixels; integer positions are pixel centres.

#include "src/core/stabilization/sampling/interpolation_tables.h"
#include "src/core/stabilization/sampling/pixel_types.h"
#include "src/core/stabilization/sampling/interpolation_kind.h"
#include "support/expected.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// Jacobian of the output-to-input mapping at an output pixel: x = du/dx, y = du/dy,
// z = dv/dx, w = dv/dy.
struct Jacobian {
    float x;
    float y;
    float z;
    float w;
};

// The quadratic form a·dx² + b·dx·dy + c·dy² used as squared distance by the EWA sampler.
struct Ellipse {
    float a;
    float b;
    float c;
};

// The EWA footprint is capped at this half-extent in input pixels, i.e. a minification
// of at most 8: a neighbour without a source position makes the Jacobian huge (up to
// the frame size times 100), which would otherwise have one output pixel visit billions
// of input pixels. The ellipse axes are limited to the same radius, so within the cap
// the filter is exact and beyond it the footprint stays the capped ellipse.
inline constexpr float kEwaMaxHalfExtent = 16.0f;
// Smallest principal coefficient of the form: the filter support (distance 2) then
// reaches at most kEwaMaxHalfExtent pixels.
inline constexpr float kEwaMinAxisCoefficient = (2.0f / kEwaMaxHalfExtent) * (2.0f / kEwaMaxHalfExtent);

namespace detail {

inline Ellipse ellipse_from(Jacobian j, float min_axis) noexcept {
    const float det = j.x * j.w - j.y * j.z;
    const float f = std::fmax(0.1f, det * det);
    const float a = (j.z * j.z + j.w * j.w) / f;
    const float b = -2.0f * (j.x * j.z + j.y * j.w) / f;
    const float c = (j.x * j.x + j.y * j.y) / f;
    const float vx = c - a;
    const float vy = -b;
    const float l = std::sqrt(vx * vx + vy * vy);
    const float e = l > 0.01f ? vx / l : 1.0f;
    // fmax turns a NaN argument into the other one, 0.
    const float cs = std::sqrt(std::fmax(0.0f, 1.0f + e) / 2.0f);
    float sn = std::sqrt(std::fmax(0.0f, 1.0f - e) / 2.0f);
    float a0 = a * cs * cs - b * cs * sn + c * sn * sn;
    float c0 = a * sn * sn + b * cs * sn + c * cs * cs;
    const float t1 = b * (cs * cs - sn * sn);
    const float t2 = 2.0f * (a - c) * cs * sn;
    float b0 = t1 + t2;
    if (std::fabs(t1 + t2) > std::fabs(t1 - t2)) {
        b0 = t1 - t2;
        sn = -sn;
    }
    // At least the filter's own support along each axis; a NaN gives 1.
    a0 = a0 < 1.0f ? a0 : 1.0f;
    c0 = c0 < 1.0f ? c0 : 1.0f;
    if (min_axis > 0.0f) {
        a0 = a0 > min_axis ? a0 : min_axis;
        c0 = c0 > min_axis ? c0 : min_axis;
    }
    const float n = -sn;
    return Ellipse{a0 * cs * cs - b0 * cs * n + c0 * n * n,
                   2.0f * a0 * cs * n + b0 * cs * cs - b0 * n * n - 2.0f * c0 * cs * n,
                   a0 * n * n + b0 * cs * n + c0 * cs * cs};
}

}  // namespace detail

// The ellipse of the Jacobian with its principal coefficients limited to at most 1, so
// that enlarging never shrinks the footprint below the filter. The identity gives
// (1, 0, 1). The GPU kernels use this form.
inline Ellipse clamped_ellipse(Jacobian j) noexcept { return detail::ellipse_from(j, 0.0f); }

// clamped_ellipse with the principal coefficients also limited from below to
// kEwaMinAxisCoefficient: the footprint the CPU EWA sampler uses.
inline Ellipse footprint_ellipse(Jacobian j) noexcept {
    return detail::ellipse_from(j, kEwaMinAxisCoefficient);
}

enum class SamplingError { PixelSizeMismatch, RectOutsideBuffer };

constexpr std::string_view message(SamplingError e) {
    switch (e) {
    case SamplingError::PixelSizeMismatch: return "bytes per pixel does not match the pixel type";
    case SamplingError::RectOutsideBuffer: return "source rectangle reaches outside the input buffer";
    }
    return "unknown";  // unreachable
}

// The frame-record fields the samplers read, by these names: `stride` (input row bytes),
// `bytes_per_pixel`, `source_rect` (x, y, w, h of the frame in the buffer),
// `pixel_value_limit`, `ewa_coeffs_p` and `ewa_coeffs_q`.
template <class P>
concept SamplerParamsSource = requires(const P& p) {
    { p.stride } -> std::convertible_to<std::int32_t>;
    { p.bytes_per_pixel } -> std::convertible_to<std::int32_t>;
    { std::span<const std::int32_t, 4>(p.source_rect) };
    { p.pixel_value_limit } -> std::convertible_to<float>;
    { std::span<const float, 4>(p.ewa_coeffs_p) };
    { std::span<const float, 4>(p.ewa_coeffs_q) };
};

// The sampler fields alone, for callers without a frame record.
struct SamplerParams {
    std::int32_t stride = 0;
    std::int32_t bytes_per_pixel = 0;
    std::array<std::int32_t, 4> source_rect{};
    float pixel_value_limit = 0.0f;
    std::array<float, 4> ewa_coeffs_p{};
    std::array<float, 4> ewa_coeffs_q{};
};

// One input frame checked for sampling: every pixel of the source rectangle lies
// inside the bytes, so a sample never reads outside them. Holds a view of the bytes
// (which must outlive it) and the frame's limit and EWA filter. Read-only; shareable
// between the threads of one frame.
template <class Px>
class InputFrame {
public:
    bool contains(std::int64_t col, std::int64_t row) const noexcept {
        return col >= x0_ && col < x1_ && row >= y0_ && row < y1_;
    }
    bool contains_row(std::int64_t row) const noexcept { return row >= y0_ && row < y1_; }
    bool contains_col(std::int64_t col) const noexcept { return col >= x0_ && col < x1_; }
    // Only for a position that `contains`.
    WorkingColor pixel(std::int64_t col, std::int64_t row) const noexcept {
        return Px::load(pixel_address(col, row)).to_working();
    }
    // Only for a position that `contains`, so that the address lies inside the bytes.
    const std::byte* pixel_address(std::int64_t col, std::int64_t row) const noexcept {
        return data_ + (row * stride_ + col * static_cast<std::int64_t>(Px::bytes));
    }
    float pixel_value_limit() const noexcept { return limit_; }
    const EwaFilter& ewa_filter() const noexcept { return filter_; }
    // The source rectangle: columns [col_begin, col_end), rows [row_begin, row_end).
    std::int64_t col_begin() const noexcept { return x0_; }
    std::int64_t col_end() const noexcept { return x1_; }
    std::int64_t row_begin() const noexcept { return y0_; }
    std::int64_t row_end() const noexcept { return y1_; }

    // See make_input_frame.
    template <SamplerParamsSource P>
    static support::Expected<InputFrame, SamplingError> make(std::span<const std::byte> bytes, const P& params);

private:
    InputFrame() = default;
    const std::byte* data_ = nullptr;
    std::int64_t stride_ = 0;
    std::int64_t x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
    float limit_ = 0.0f;
    EwaFilter filter_{};
};

// Checks the record against the pixel type and the bytes: `bytes_per_pixel` must be the
// type's size, and a non-empty source rectangle must lie inside the bytes at the
// record's stride, each of its rows inside one stride. An empty rectangle is valid:
// every tap is then background.
template <class Px, SamplerParamsSource P>
support::Expected<InputFrame<Px>, SamplingError> make_input_frame(std::span<const std::byte> bytes,
                                                                  const P& params) {
    return InputFrame<Px>::make(bytes, params);
}

template <class Px>
template <SamplerParamsSource P>
support::Expected<InputFrame<Px>, SamplingError> InputFrame<Px>::make(std::span<const std::byte> bytes,
                                                                      const P& params) {
    const auto bpp = static_cast<std::int32_t>(params.bytes_per_pixel);
    if (bpp != static_cast<std::int32_t>(Px::bytes)) return support::unexpected(SamplingError::PixelSizeMismatch);
    const std::span<const std::int32_t, 4> rect(params.source_rect);
    const std::int64_t x = rect[0];
    const std::int64_t y = rect[1];
    const std::int64_t w = rect[2];
    const std::int64_t h = rect[3];
    const auto stride = static_cast<std::int64_t>(static_cast<std::int32_t>(params.stride));
    InputFrame f;
    f.data_ = bytes.data();
    f.stride_ = stride;
    f.limit_ = static_cast<float>(params.pixel_value_limit);
    const std::span<const float, 4> p(params.ewa_coeffs_p);
    const std::span<const float, 4> q(params.ewa_coeffs_q);
    f.filter_ = EwaFilter{{p[0], p[1], p[2], p[3]}, {q[0], q[1], q[2], q[3]}};
    if (w > 0 && h > 0) {
        // Each row of the rectangle within its stride, and the last pixel within the
        // bytes; every other pixel ends before that one. No overflow: each factor is
        // below 2^33.
        const std::int64_t row_end = (x + w) * static_cast<std::int64_t>(Px::bytes);
        if (x < 0 || y < 0 || row_end > stride) return support::unexpected(SamplingError::RectOutsideBuffer);
        const std::int64_t end = (y + h - 1) * stride + row_end;
        if (std::cmp_greater(end, bytes.size())) return support::unexpected(SamplingError::RectOutsideBuffer);
        f.x0_ = x;
        f.x1_ = x + w;
        f.y0_ = y;
        f.y1_ = y + h;
    }
    return f;
}

namespace detail {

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

}  // namespace detail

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

namespace detail {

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

}  // namespace detail

namespace detail {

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

}  // namespace detail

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

#if defined(__x86_64__) && defined(__GNUC__)
namespace detail {

// fixed_positions_near on eight lanes, the same operations; `reach` is all ones where it holds.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i fixed_positions_near8(__m256 c, __m256& reach) noexcept {
    const __m256 t = _mm256_mul_ps(c, _mm256_set1_ps(32.0f));
    reach = _mm256_and_ps(_mm256_cmp_ps(t, _mm256_set1_ps(1073741824.0f), _CMP_LT_OQ),
                          _mm256_cmp_ps(t, _mm256_set1_ps(-1073741824.0f), _CMP_GT_OQ));
    const __m256 kept = _mm256_and_ps(t, reach);
    const __m256i i = _mm256_cvttps_epi32(kept);
    const __m256 f = _mm256_sub_ps(kept, _mm256_cvtepi32_ps(i));
    const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(f, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    const __m256i down = _mm256_castps_si256(_mm256_cmp_ps(f, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
    return _mm256_add_epi32(_mm256_sub_epi32(i, up), down);
}

// All ones where lo <= b <= hi.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i within8(__m256i b, __m256i lo, __m256i hi) noexcept {
    return _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(lo, b), _mm256_cmpgt_epi32(b, hi)),
                               _mm256_set1_epi32(-1));
}

// The tap origins a bilinear sample may have for both of its taps in both rows to lie
// inside the source rectangle.
struct BilinearBounds8 {
    __m256i lo_u, hi_u, lo_v, hi_v;
};

template <class Px>
[[gnu::target("avx2"), gnu::always_inline]] inline void bilinear_bounds8(const InputFrame<Px>& in,
                                                                        BilinearBounds8& b) noexcept {
    const auto bound = [](std::int64_t x) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX));
    };
    b.lo_u = _mm256_set1_epi32(bound(in.col_begin()));
    b.hi_u = _mm256_set1_epi32(bound(in.col_end() - 2));
    b.lo_v = _mm256_set1_epi32(bound(in.row_begin()));
    b.hi_v = _mm256_set1_epi32(bound(in.row_end() - 2));
}

// Eight bilinear positions: their tap origins (bu, bv) and phases (ax, ay), and whether
// all eight are given (`ok`), within reach of the fixed-point form and inside `b`.
[[gnu::target("avx2"), gnu::always_inline]] inline bool bilinear_group8(const BilinearBounds8& b, const float* u,
                                                                       const float* v, const std::int32_t* ok,
                                                                       __m256i& bu, __m256i& bv, __m256i& ax,
                                                                       __m256i& ay) noexcept {
    __m256 reach_u;
    __m256 reach_v;
    const __m256i pu = fixed_positions_near8(_mm256_loadu_ps(u), reach_u);
    const __m256i pv = fixed_positions_near8(_mm256_loadu_ps(v), reach_v);
    const __m256i phase = _mm256_set1_epi32((1 << kInterBits) - 1);
    bu = _mm256_srai_epi32(pu, kInterBits);
    bv = _mm256_srai_epi32(pv, kInterBits);
    ax = _mm256_and_si256(pu, phase);
    ay = _mm256_and_si256(pv, phase);
    const __m256i has = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ok));
    __m256i all = _mm256_andnot_si256(_mm256_cmpeq_epi32(has, _mm256_setzero_si256()),
                                      _mm256_castps_si256(_mm256_and_ps(reach_u, reach_v)));
    all = _mm256_and_si256(all, _mm256_and_si256(within8(bu, b.lo_u, b.hi_u), within8(bv, b.lo_v, b.hi_v)));
    return _mm256_movemask_ps(_mm256_castsi256_ps(all)) == 0xff;
}

// The 8 bytes (two pixels) at `top` and at `bottom`, in one register.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i two_rows(const std::byte* top,
                                                                   const std::byte* bottom) noexcept {
    const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(t), reinterpret_cast<const double*>(bottom)));
}

// 32 bytes to a 16-byte aligned address with non-temporal stores.
[[gnu::target("avx2"), gnu::always_inline]] inline void stream_halves(std::byte* out, __m256i v) noexcept {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(v, 1));
}

// sample_run<PixelU8x4, 2> for processors with AVX2 (the caller checks): eight positions
// are converted and checked in one register, and where all eight have their taps inside,
// their pixels are summed two to a register: pmaddubsw weighs the left and right byte of
// each channel by (32 - ax, ax), pmaddwd the two rows by (32 - ay, ay). That is the
// exact integer sum of bilinear_fixed_store, so the pixels are the same; any other group
// of eight goes through sample_run_body. With `Stream` (`out` 16-byte aligned) each
// group of eight is written with non-temporal stores.
template <bool Stream = false>
[[gnu::target("avx2")]] inline void sample_run_bilinear_u8_avx2(const InputFrame<PixelU8x4>& in, const float* u,
                                                                const float* v, const std::int32_t* ok,
                                                                std::size_t n, const WorkingColor& bg,
                                                                std::byte* out) noexcept {
    using Px = PixelU8x4;
    if (!(in.pixel_value_limit() >= 255.0f)) {
        sample_run_body<Px, 2>(in, u, v, ok, n, bg, out);
        return;
    }
    BilinearBounds8 bounds;
    bilinear_bounds8(in, bounds);
    const __m256i one = _mm256_set1_epi32(1 << kInterBits);
    // Per 128-bit lane: the bytes of a row's left and right pixel channel by channel, and
    // then the 16-bit sums of the upper and lower row channel by channel.
    const __m256i pair_bytes = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6,
                                                3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i pair_words = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                                10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i bu, bv, ax, ay;
        if (!bilinear_group8(bounds, u + i, v + i, ok + i, bu, bv, ax, ay)) {
            if constexpr (Stream) {
                alignas(32) std::byte group[8 * Px::bytes];
                sample_run_body<Px, 2>(in, u + i, v + i, ok + i, 8, bg, group);
                stream_halves(out + i * Px::bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(group)));
            } else {
                sample_run_body<Px, 2>(in, u + i, v + i, ok + i, 8, bg, out + i * Px::bytes);
            }
            continue;
        }
        // (32 - ax, ax) as two bytes, twice per dword; (32 - ay, ay) as two words.
        __m256i wh = _mm256_or_si256(_mm256_sub_epi32(one, ax), _mm256_slli_epi32(ax, 8));
        wh = _mm256_or_si256(wh, _mm256_slli_epi32(wh, 16));
        const __m256i wv = _mm256_or_si256(_mm256_sub_epi32(one, ay), _mm256_slli_epi32(ay, 16));
        alignas(32) std::int32_t cu[8];
        alignas(32) std::int32_t cv[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(cu), bu);
        _mm256_store_si256(reinterpret_cast<__m256i*>(cv), bv);
        __m256i sums[4];
        for (int k = 0; k < 4; ++k) {
            const int a = 2 * k;
            const int b = 2 * k + 1;
            // Pixel a's two rows in the lower lane, pixel b's in the upper one.
            const __m128i rows_a = two_rows(in.pixel_address(cu[a], cv[a]), in.pixel_address(cu[a], cv[a] + 1));
            const __m128i rows_b = two_rows(in.pixel_address(cu[b], cv[b]), in.pixel_address(cu[b], cv[b] + 1));
            const __m256i taps =
                _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(rows_a), rows_b, 1), pair_bytes);
            const __m256i pick = _mm256_setr_epi32(a, a, a, a, b, b, b, b);
            const __m256i rows = _mm256_maddubs_epi16(taps, _mm256_permutevar8x32_epi32(wh, pick));
            const __m256i sum = _mm256_madd_epi16(_mm256_shuffle_epi8(rows, pair_words),
                                                  _mm256_permutevar8x32_epi32(wv, pick));
            sums[k] = _mm256_srli_epi32(sum, 2 * kInterBits);
        }
        // Lanes hold pixels (0 2 4 6 | 1 3 5 7) after the packs.
        const __m256i words_lo = _mm256_packus_epi32(sums[0], sums[1]);
        const __m256i words_hi = _mm256_packus_epi32(sums[2], sums[3]);
        const __m256i pixels = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words_lo, words_hi), order);
        if constexpr (Stream) {
            stream_halves(out + i * Px::bytes, pixels);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * Px::bytes), pixels);
        }
    }
    if (i < n) sample_run_body<Px, 2>(in, u + i, v + i, ok + i, n - i, bg, out + i * Px::bytes);
}

// sample_run<PixelF32x4, 2> for processors with AVX2 (the caller checks): eight positions
// converted and checked in one register; where all eight have their taps inside, each
// pixel is the sum of separable_inside and the limit of store_limited, the same float
// operations in the same order, without a test per position. Any other group of eight
// goes through sample_run_body. With `Stream` (`out` 16-byte aligned) the pixels are
// written with non-temporal stores.
template <bool Stream = false>
[[gnu::target("avx2")]] inline void sample_run_bilinear_f32_avx2(const InputFrame<PixelF32x4>& in, const float* u,
                                                                 const float* v, const std::int32_t* ok,
                                                                 std::size_t n, const WorkingColor& bg,
                                                                 std::byte* out) noexcept {
    using Px = PixelF32x4;
    BilinearBounds8 bounds;
    bilinear_bounds8(in, bounds);
    const __m128 limit = _mm_set1_ps(in.pixel_value_limit());
    const __m128 zero = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i bu, bv, ax, ay;
        if (!bilinear_group8(bounds, u + i, v + i, ok + i, bu, bv, ax, ay)) {
            sample_run_body<Px, 2, Stream>(in, u + i, v + i, ok + i, 8, bg, out + i * Px::bytes);
            continue;
        }
        alignas(32) std::int32_t cu[8];
        alignas(32) std::int32_t cv[8];
        alignas(32) std::int32_t px[8];
        alignas(32) std::int32_t py[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(cu), bu);
        _mm256_store_si256(reinterpret_cast<__m256i*>(cv), bv);
        _mm256_store_si256(reinterpret_cast<__m256i*>(px), ax);
        _mm256_store_si256(reinterpret_cast<__m256i*>(py), ay);
        for (int k = 0; k < 8; ++k) {
            const auto& wx = kBilinearWeights[static_cast<std::size_t>(px[k])];
            const auto& wy = kBilinearWeights[static_cast<std::size_t>(py[k])];
            const auto* top = reinterpret_cast<const float*>(in.pixel_address(cu[k], cv[k]));
            const auto* bottom = reinterpret_cast<const float*>(in.pixel_address(cu[k], cv[k] + 1));
            const __m128 wx0 = _mm_set1_ps(wx[0]);
            const __m128 wx1 = _mm_set1_ps(wx[1]);
            // 0 + first product as there: a -0 product becomes +0.
            const __m128 row0 = _mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(wx0, _mm_loadu_ps(top))),
                                           _mm_mul_ps(wx1, _mm_loadu_ps(top + 4)));
            const __m128 row1 = _mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(wx0, _mm_loadu_ps(bottom))),
                                           _mm_mul_ps(wx1, _mm_loadu_ps(bottom + 4)));
            const __m128 sum = _mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(_mm_set1_ps(wy[0]), row0)),
                                          _mm_mul_ps(_mm_set1_ps(wy[1]), row1));
            const __m128 limited = _mm_and_ps(_mm_min_ps(sum, limit), _mm_cmpord_ps(sum, sum));
            auto* dst = reinterpret_cast<float*>(out + (i + static_cast<std::size_t>(k)) * Px::bytes);
            if constexpr (Stream) {
                _mm_stream_ps(dst, limited);
            } else {
                _mm_storeu_ps(dst, limited);
            }
        }
    }
    if (i < n) sample_run_body<Px, 2, Stream>(in, u + i, v + i, ok + i, n - i, bg, out + i * Px::bytes);
}

// sample_run<PixelF16x4, 2> for processors with AVX2 and F16C (the caller checks): as
// sample_run_bilinear_f32_avx2, with the halves converted by vcvtph2ps and vcvtps2ph.
// Both are exact where the conversions here are (every half is a float; results round to
// nearest even, subnormal halves included); they differ only in the payload of a NaN
// tap, and a NaN sum is stored as 0 either way.
[[gnu::target("avx2,f16c")]] inline void sample_run_bilinear_f16_avx2(const InputFrame<PixelF16x4>& in, const float* u,
                                                                      const float* v, const std::int32_t* ok,
                                                                      std::size_t n, const WorkingColor& bg,
                                                                      std::byte* out) noexcept {
    using Px = PixelF16x4;
    BilinearBounds8 bounds;
    bilinear_bounds8(in, bounds);
    const __m128 limit = _mm_set1_ps(in.pixel_value_limit());
    const __m128 zero = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i bu, bv, ax, ay;
        if (!bilinear_group8(bounds, u + i, v + i, ok + i, bu, bv, ax, ay)) {
            sample_run_body<Px, 2>(in, u + i, v + i, ok + i, 8, bg, out + i * Px::bytes);
            continue;
        }
        alignas(32) std::int32_t cu[8];
        alignas(32) std::int32_t cv[8];
        alignas(32) std::int32_t px[8];
        alignas(32) std::int32_t py[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(cu), bu);
        _mm256_store_si256(reinterpret_cast<__m256i*>(cv), bv);
        _mm256_store_si256(reinterpret_cast<__m256i*>(px), ax);
        _mm256_store_si256(reinterpret_cast<__m256i*>(py), ay);
        for (int k = 0; k < 8; ++k) {
            const auto& wx = kBilinearWeights[static_cast<std::size_t>(px[k])];
            const auto& wy = kBilinearWeights[static_cast<std::size_t>(py[k])];
            // Both taps of a row, eight halves, in one conversion.
            const __m256 top = _mm256_cvtph_ps(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.pixel_address(cu[k], cv[k]))));
            const __m256 bottom = _mm256_cvtph_ps(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.pixel_address(cu[k], cv[k] + 1))));
            const __m128 wx0 = _mm_set1_ps(wx[0]);
            const __m128 wx1 = _mm_set1_ps(wx[1]);
            // 0 + first product as in separable_inside: a -0 product becomes +0.
            const __m128 row0 = _mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(wx0, _mm256_castps256_ps128(top))),
                                           _mm_mul_ps(wx1, _mm256_extractf128_ps(top, 1)));
            const __m128 row1 = _mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(wx0, _mm256_castps256_ps128(bottom))),
                                           _mm_mul_ps(wx1, _mm256_extractf128_ps(bottom, 1)));
            const __m128 sum = _mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(_mm_set1_ps(wy[0]), row0)),
                                          _mm_mul_ps(_mm_set1_ps(wy[1]), row1));
            const __m128 limited = _mm_and_ps(_mm_min_ps(sum, limit), _mm_cmpord_ps(sum, sum));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (i + static_cast<std::size_t>(k)) * Px::bytes),
                             _mm_cvtps_ph(limited, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        }
    }
    if (i < n) sample_run_body<Px, 2>(in, u + i, v + i, ok + i, n - i, bg, out + i * Px::bytes);
}

}  // namespace detail
#endif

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
