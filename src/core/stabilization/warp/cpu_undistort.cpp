#include "src/core/stabilization/warp/cpu_undistort.h"

#include "src/core/stabilization/sampling/ewa_footprint.h"
#include "src/core/stabilization/sampling/input_frame.h"
#include "src/core/stabilization/sampling/sample_input.h"
#include "src/core/stabilization/sampling/sample_run.h"
#include "src/core/stabilization/sampling/sample_run_avx2.h"
#include "src/core/stabilization/point_mapping.h"
#include "src/core/stabilization/stabilization_params.h"
#include "support/log.h"
#include "support/cpu_features.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvelon_core::stabilization::cpu_undistort {

namespace {

constexpr std::string_view kTarget = "tarvelon_core::stabilization::cpu_undistort";

// ---------------------------------------------------------------------------------------
// Vector position math, written once over the lane count: four lanes (one SSE register)
// on every x86-64, eight (one AVX register) where the processor has AVX2, chosen at run
// time. Lane for lane both are the same IEEE single-precision arithmetic as the scalar
// mapping (no fused multiply-add, so the two widths give the same bits).
//
// The helpers are always inlined into a function compiled for their own width, so the
// ABI of passing 32-byte vectors between SSE2 and AVX code never comes into play (the
// warning about it is off for this file: template bodies are checked at its end).
#pragma GCC diagnostic ignored "-Wpsabi"

template <int N>
struct Vec;
template <>
struct Vec<4> {
    using F = float __attribute__((vector_size(16)));
    using I = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct Vec<8> {
    using F = float __attribute__((vector_size(32)));
    using I = std::int32_t __attribute__((vector_size(32)));
};

template <class F>
[[gnu::always_inline]] inline F splat(float v) noexcept {
    F r;
    for (std::size_t i = 0; i < sizeof(F) / sizeof(float); ++i) r[i] = v;
    return r;
}

// Square root on every lane: one sqrtps (SSE2 is there on every x86-64), or in the AVX
// function one vsqrtps on all eight.
template <class F>
[[gnu::always_inline]] inline F vsqrt(F v) noexcept {
#if defined(__SSE2__)
    if constexpr (sizeof(F) == 32) {
        return __builtin_ia32_sqrtps256(v);
    } else {
        return __builtin_ia32_sqrtps(v);
    }
#else
    F r;
    for (std::size_t i = 0; i < sizeof(F) / sizeof(float); ++i) r[i] = std::sqrt(v[i]);
    return r;
#endif
}

// atan(n / d) for n >= 0, d > 0 (NaN stays NaN): the classic three-interval reduction
// with a degree-9 odd polynomial, within two units in the last place of the library's
// atanf, without a call the compiler cannot vectorise. Taking the quotient apart lets
// the reduction's own division be the only one: (n - d) / (n + d) for the middle
// interval, -d / n above it.
template <class F>
[[gnu::always_inline]] inline F vatan_ratio(F n, F d) noexcept {
    const auto big = n > 2.414213562373095f * d;
    const auto mid = n > 0.4142135623730950f * d;
    const F y0 = big ? splat<F>(std::numbers::pi_v<float> / 2.0f)
                     : (mid ? splat<F>(std::numbers::pi_v<float> / 4.0f) : splat<F>(0.0f));
    const F num = big ? -d : (mid ? n - d : n);
    const F den = big ? n : (mid ? n + d : d);
    const F xr = num / den;
    const F z = xr * xr;
    const F p = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
                 3.33329491539e-1f) *
                    z * xr +
                xr;
    return y0 + p;
}

// Per-frame constants of the vector form of undistort_pixel. Only built for frames that
// need none of the steps it leaves out (see fast_mapping_of).
struct FastMapping {
    bool fisheye = false;  // else the direction itself (all-zero fisheye coefficients)
    float k0 = 0, k1 = 0, k2 = 0, k3 = 0;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    float t3x = 0, t3y = 0, t3z = 0;
    float r_limit_sq = 0;
    float hstretch = 0, vstretch = 0;  // 0: none
    // Output rectangle mapping and zoom centre.
    float rx = 0, ry = 0, ow = 0, oh = 0, rdx = 1, rdy = 1, t2x = 0, t2y = 0;
    // Rolling shutter.
    std::size_t count = 0;
    std::size_t middle = 0;
    bool multi = false;
    bool horizontal = false;
    std::int32_t limit = 0;
    // The last row matrix a line can select, min(limit, count - 1), and the same as a
    // single no larger than the largest below 2^31 (so that it converts back).
    std::int32_t row_cap = 0;
    float row_cap_f = 0;
    // Input rotation, background mode, source rectangle.
    bool rotate = false;
    float ca = 1, sa = 0, w = 0, h = 0, frame_x = 0, frame_y = 0;
    std::int32_t mode = 0;
    float sx = 0, sy = 0, sw = 0, sh = 0;
    // Quotients taken once per frame instead of per pixel; within an ulp of the
    // per-pixel form, exact for an output and source rectangle of the frame's own size.
    float x_scale = 1, source_scale_x = 1, source_scale_y = 1;
};

// Everything undistort_pixel computes that a frame may need and the vector form does
// not: the partial lens correction, a digital lens, the lens mesh and focal-plane bands,
// refraction, in-camera shifts and lens models other than opencv_fisheye.
std::optional<FastMapping> fast_mapping_of(const KernelParams& p, DistortionModel model,
                                           std::optional<DistortionModel> digital_lens,
                                           std::span<const float> matrices, std::span<const double> mesh,
                                           float r_limit_sq) {
    if (model != DistortionModel::OpencvFisheye) return std::nullopt;
    if (p.lens_correction_amount < 1.0f) return std::nullopt;
    if (digital_lens && (p.flags & kFlagDigitalLens) != 0) return std::nullopt;
    const float lrc = p.light_refraction_coefficient;
    if (lrc != 1.0f && lrc > 0.0f) return std::nullopt;
    if (mesh.size() >= kMeshHeaderSize && !(mesh[kMeshFocalPlaneIndex] <= 0.0)) return std::nullopt;

    FastMapping m;
    const std::size_t available = matrices.size() / kRowTransformSize;
    m.count = p.matrix_count > 0 ? std::min<std::size_t>(static_cast<std::size_t>(p.matrix_count), available) : 0;
    for (std::size_t r = 0; r < m.count; ++r) {
        const float* e = matrices.data() + r * kRowTransformSize;
        for (std::size_t i = kRowIbisShiftX; i <= kRowOisShiftY; ++i) {
            if (e[i] != 0.0f) return std::nullopt;
        }
    }
    m.multi = p.matrix_count > 1;
    m.middle = m.count > 0 ? std::min(static_cast<std::size_t>(p.matrix_count) / 2, m.count - 1) : 0;
    m.horizontal = (p.flags & kFlagHorizontalShutter) != 0;
    m.limit = std::max<std::int32_t>(m.horizontal ? p.width : p.height, 0);
    // count <= matrix_count, an int32.
    m.row_cap = m.count > 0 ? std::min(m.limit, static_cast<std::int32_t>(m.count - 1)) : 0;
    m.row_cap_f = std::min(static_cast<float>(m.row_cap), 2147483520.0f);

    m.fisheye = !(p.k[0] == 0.0f && p.k[1] == 0.0f && p.k[2] == 0.0f && p.k[3] == 0.0f);
    m.k0 = p.k[0], m.k1 = p.k[1], m.k2 = p.k[2], m.k3 = p.k[3];
    m.fx = p.f[0], m.fy = p.f[1], m.cx = p.c[0], m.cy = p.c[1];
    m.t3x = p.translation3d[0], m.t3y = p.translation3d[1], m.t3z = p.translation3d[2];
    m.r_limit_sq = r_limit_sq;
    m.hstretch = p.input_horizontal_stretch > 0.001f ? p.input_horizontal_stretch : 0.0f;
    m.vstretch = p.input_vertical_stretch > 0.001f ? p.input_vertical_stretch : 0.0f;

    const auto& r = p.output_rect;
    m.rx = static_cast<float>(r[0]);
    m.ry = static_cast<float>(r[1]);
    m.rdx = static_cast<float>(static_cast<std::int64_t>(r[0]) + r[2]) - m.rx;
    m.rdy = static_cast<float>(static_cast<std::int64_t>(r[1]) + r[3]) - m.ry;
    m.ow = static_cast<float>(p.output_width);
    m.oh = static_cast<float>(p.output_height);
    m.t2x = p.translation2d[0];
    m.t2y = p.translation2d[1];

    m.w = static_cast<float>(p.width);
    m.h = static_cast<float>(p.height);
    m.frame_x = m.w;
    m.frame_y = m.h;
    if (p.input_rotation != 0.0f) {
        const float a = p.input_rotation * std::numbers::pi_v<float> / 180.0f;
        m.rotate = true;
        m.ca = std::cos(a);
        m.sa = std::sin(a);
        m.frame_x = std::round(std::fabs(m.ca * m.w - m.sa * m.h));
        m.frame_y = std::round(std::fabs(m.sa * m.w + m.ca * m.h));
    }
    m.mode = p.background_mode;
    const auto& s = p.source_rect;
    m.sx = static_cast<float>(s[0]);
    m.sy = static_cast<float>(s[1]);
    m.sw = static_cast<float>(static_cast<std::int64_t>(s[0]) + s[2]) - m.sx;
    m.sh = static_cast<float>(static_cast<std::int64_t>(s[1]) + s[3]) - m.sy;
    m.x_scale = m.ow / m.rdx;
    m.source_scale_x = m.sw / m.frame_x;
    m.source_scale_y = m.sh / m.frame_y;
    return m;
}

template <class F>
struct MatN {
    F e[9];
};

template <class F>
[[gnu::always_inline]] inline void broadcast_matrix(const float* r, MatN<F>& e) noexcept {
    for (int k = 0; k < 9; ++k) e.e[k] = splat<F>(r[k]);
}

// a · b + c, fused in the eight-lane form (its function is compiled for FMA, chosen
// only where the processor has it), else rounded twice.
template <class F>
[[gnu::always_inline]] inline F madd(const F& a, const F& b, const F& c) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (sizeof(F) == 32) return __builtin_ia32_vfmaddps256(a, b, c);
#endif
    return a * b + c;
}

// The rotated ray of N positions through one matrix per lane, as (x, y) times `f`:
// for the fisheye lens the distorted point, else the point on the plane z = 1. `ok`
// lanes are -1 where a position exists.
template <class F, class I>
[[gnu::always_inline]] inline void ray_through(const FastMapping& m, const MatN<F>& e, const F& px, const F& py,
                                               F& x, F& y, F& f, I& ok) noexcept {
    const F w = madd(px, e.e[6], madd(py, e.e[7], e.e[8])) + m.t3z;
    ok = w > 0.0f;
    x = madd(px, e.e[0], madd(py, e.e[1], e.e[2])) + m.t3x;
    y = madd(px, e.e[3], madd(py, e.e[4], e.e[5])) + m.t3y;
    const F s2 = madd(x, x, y * y);
    if (m.r_limit_sq > 0.0f) {
        const I beyond = s2 / (w * w) > m.r_limit_sq;
        ok &= ~beyond;
    }
    if (m.fisheye) {
        // With s = |(x, y)| the ray's angle is atan(s / w) and the distorted point
        // (x, y) · theta_d / s: two divisions instead of x / w, y / w, the reduction's
        // and theta_d / r. Where s is 0 so are x and y, and so the point.
        const F s = vsqrt(s2);
        const F theta = vatan_ratio(s, w);
        const F t2 = theta * theta;
        const F poly = madd(t2, madd(t2, madd(t2, madd(t2, splat<F>(m.k3), splat<F>(m.k2)), splat<F>(m.k1)),
                                     splat<F>(m.k0)),
                            splat<F>(1.0f));
        const F theta_d = theta * poly;
        f = s2 != 0.0f ? theta_d / s : splat<F>(0.0f);
    } else {
        f = 1.0f / w;  // one division for both coordinates: within an ulp of x / w and y / w
    }
}

// rotate_and_distort on N positions through one matrix per lane.
template <class F, class I>
[[gnu::always_inline]] inline void rotate_and_distort(const FastMapping& m, const MatN<F>& e, const F& px,
                                                      const F& py, F& u, F& v, I& ok) noexcept {
    F x;
    F y;
    F f;
    ray_through(m, e, px, py, x, y, f, ok);
    u = madd(splat<F>(m.fx), x * f, splat<F>(m.cx));
    v = madd(splat<F>(m.fy), y * f, splat<F>(m.cy));
    if (m.hstretch != 0.0f) u = u / m.hstretch;
    if (m.vstretch != 0.0f) v = v / m.vstretch;
}

// Only the sensor-line coordinate of rotate_and_distort (v, or u for a horizontal
// shutter): all the row choice needs.
template <class F, class I>
[[gnu::always_inline]] inline F sensor_line(const FastMapping& m, const MatN<F>& e, const F& px, const F& py,
                                            I& ok) noexcept {
    F x;
    F y;
    F f;
    ray_through(m, e, px, py, x, y, f, ok);
    if (m.horizontal) {
        const F u = madd(splat<F>(m.fx), x * f, splat<F>(m.cx));
        return m.hstretch != 0.0f ? u / m.hstretch : u;
    }
    const F v = madd(splat<F>(m.fy), y * f, splat<F>(m.cy));
    return m.vstretch != 0.0f ? v / m.vstretch : v;
}

// The row matrix of each lane from its sensor line: the coordinate rounded to the
// nearest integer, halves away from zero, NaN and negatives 0, at most row_cap. The
// rounding takes the fraction left by truncation, which is exact, where adding 0.5 would
// round 0.49999997 up to 1.
template <class F, class I>
[[gnu::always_inline]] inline I rows_of(const FastMapping& m, const F& line) noexcept {
    F c = line > 0.0f ? line : splat<F>(0.0f);
    c = c < m.row_cap_f ? c : splat<F>(m.row_cap_f);
    const I t = __builtin_convertvector(c, I);
    const F frac = c - __builtin_convertvector(t, F);
    I r = t + (frac >= 0.5f ? I{} + 1 : I{});
    return r < m.row_cap ? r : I{} + m.row_cap;
}

// Pixels per batch of source positions; the scratch lives on the stack.
constexpr std::size_t kBatch = 64;
static_assert(kBatch % 16 == 0);

template <class F>
[[gnu::always_inline]] inline F lane_offsets() noexcept {
    F lane;
    for (std::size_t i = 0; i < sizeof(F) / sizeof(float); ++i) lane[i] = static_cast<float>(i);
    return lane;
}

// The output-side position of N slots: shared by the row choice and the mapping.
template <class F>
[[gnu::always_inline]] inline F output_x(const FastMapping& m, float x0, float dx) noexcept {
    const F bx = (x0 + lane_offsets<F>()) + dx;
    return (bx - m.rx) * m.x_scale + m.t2x;
}

// The row matrix of N slots through the middle row's matrix (rolling shutter), or the
// slot's own line when there is one matrix or no position.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::I row_choice(const FastMapping& m, const MatN<typename Vec<N>::F>& mid,
                                                            const typename Vec<N>::F& px,
                                                            const typename Vec<N>::F& py) noexcept {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    F line = m.horizontal ? px : py;
    if (m.multi) {
        I mok;
        const F mline = sensor_line(m, mid, px, py, mok);
        line = mok != 0 ? mline : line;
    }
    return rows_of<F, I>(m, line);
}

// Source positions of N output slots (x0 + lane + dx, y + dy) whose row matrices are
// `row`; m.count > 0.
template <int N>
[[gnu::always_inline]] inline void fast_positions(const FastMapping& m, const float* matrices, float x0, float dx,
                                                  const typename Vec<N>::F& py, const typename Vec<N>::I& row,
                                                  float* out_u, float* out_v, std::int32_t* out_ok) noexcept {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const F px = output_x<F>(m, x0, dx);
    std::int32_t lo = row[0];
    std::int32_t hi = row[0];
    for (int i = 1; i < N; ++i) {
        lo = std::min(lo, row[i]);
        hi = std::max(hi, row[i]);
    }
    MatN<F> e;
    if (lo == hi) {
        broadcast_matrix(matrices + static_cast<std::size_t>(lo) * kRowTransformSize, e);
    } else if (hi - lo == 1) {
        // Two neighbouring rows, the common case where a sensor line boundary crosses the
        // run: a blend of two broadcasts.
        const float* a = matrices + static_cast<std::size_t>(lo) * kRowTransformSize;
        const float* b = a + kRowTransformSize;
        const I upper = row == hi;
        for (int k = 0; k < 9; ++k) e.e[k] = upper ? splat<F>(b[k]) : splat<F>(a[k]);
    } else {
        alignas(32) float g[9][N];
        for (int i = 0; i < N; ++i) {
            const float* r = matrices + static_cast<std::size_t>(row[i]) * kRowTransformSize;
            for (int k = 0; k < 9; ++k) g[k][i] = r[k];
        }
        for (int k = 0; k < 9; ++k) std::memcpy(&e.e[k], g[k], sizeof(F));
    }
    F u;
    F v;
    I ok;
    rotate_and_distort(m, e, px, py, u, v, ok);

    if (m.rotate) {
        const F x = u - m.w / 2.0f;
        const F yy = v - m.h / 2.0f;
        u = m.ca * x - m.sa * yy + m.frame_x / 2.0f;
        v = m.sa * x + m.ca * yy + m.frame_y / 2.0f;
    }
    switch (m.mode) {
    case 1: {
        // NaN becomes 3, as in the scalar form.
        const F lo = splat<F>(3.0f);
        u = u > lo ? u : lo;
        v = v > lo ? v : lo;
        const F hx = splat<F>(m.w - 3.0f);
        const F hy = splat<F>(m.h - 3.0f);
        u = u < hx ? u : hx;
        v = v < hy ? v : hy;
        break;
    }
    case 2:
        for (int i = 0; i < N; ++i) {
            const float rx = std::round(u[i]);
            const float ry = std::round(v[i]);
            const float w3 = m.w - 3.0f;
            const float h3 = m.h - 3.0f;
            if (rx > w3) u[i] = 2.0f * w3 - rx;
            if (rx < 3.0f) u[i] = 6.0f - rx;
            if (ry > h3) v[i] = 2.0f * h3 - ry;
            if (ry < 3.0f) v[i] = 6.0f - ry;
        }
        break;
    default: break;
    }
    if (m.mode != 3) {
        u = m.sx + u * m.source_scale_x;
        v = m.sy + v * m.source_scale_y;
    }
    std::memcpy(out_u, &u, sizeof u);
    std::memcpy(out_v, &v, sizeof v);
    std::memcpy(out_ok, &ok, sizeof ok);
}

// n positions from slot x0 on (n <= kBatch; the scratch is kBatch long). The row choice
// of the whole run comes first and then the mapping, two vectors per step in each: a
// lens mapping is one long chain of dependent divisions and a square root, and the row
// choice feeds the mapping, so done slot by slot the processor would mostly wait.
template <int N>
[[gnu::always_inline]] inline void fast_positions_run(const FastMapping& m, const float* matrices, std::size_t x0,
                                                      std::size_t n, float dx, float y, float* u, float* v,
                                                      std::int32_t* ok) noexcept {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const F py = splat<F>((y - m.ry) * m.oh / m.rdy + m.t2y);
    MatN<F> mid;
    if (m.multi) broadcast_matrix(matrices + m.middle * kRowTransformSize, mid);
    alignas(32) std::int32_t rows[kBatch];
    for (std::size_t i = 0; i < n; i += 2 * N) {
        const float xa = static_cast<float>(x0 + i);
        const float xb = static_cast<float>(x0 + i + N);
        const I ra = row_choice<N>(m, mid, output_x<F>(m, xa, dx), py);
        const I rb = row_choice<N>(m, mid, output_x<F>(m, xb, dx), py);
        std::memcpy(rows + i, &ra, sizeof ra);
        std::memcpy(rows + i + N, &rb, sizeof rb);
    }
    for (std::size_t i = 0; i < n; i += N) {
        I row;
        std::memcpy(&row, rows + i, sizeof row);
        fast_positions<N>(m, matrices, static_cast<float>(x0 + i), dx, py, row, u + i, v + i, ok + i);
    }
}

// Both take the constants by value: through a reference the compiler would reload them
// after every store of a position, which might have changed them.
void fast_positions_sse2(const FastMapping& m, const float* matrices, std::size_t x0, std::size_t n, float dx,
                         float y, float* u, float* v, std::int32_t* ok) noexcept {
    const FastMapping local = m;
    fast_positions_run<4>(local, matrices, x0, n, dx, y, u, v, ok);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2,fma")]] void fast_positions_avx2(const FastMapping& m, const float* matrices, std::size_t x0,
                                                 std::size_t n, float dx, float y, float* u, float* v,
                                                 std::int32_t* ok) noexcept {
    const FastMapping local = m;
    fast_positions_run<8>(local, matrices, x0, n, dx, y, u, v, ok);
}
#endif

using FastPositionsFn = void (*)(const FastMapping&, const float*, std::size_t, std::size_t, float, float, float*,
                                 float*, std::int32_t*) noexcept;

// The widest form this processor runs.
FastPositionsFn fast_positions_for_this_cpu() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if (support::cpu::has_avx2_fma()) return fast_positions_avx2;
#endif
    return fast_positions_sse2;
}

// The batch sampler compiled for AVX2 as well (the same operations, in three-operand
// forms), chosen with the position code.
template <class Px, int Taps>
using SampleRunFn = void (*)(const InputFrame<Px>&, const float*, const float*, const std::int32_t*, std::size_t,
                             const WorkingColor&, std::byte*) noexcept;

#if defined(__x86_64__) && defined(__GNUC__)
template <class Px, int Taps>
[[gnu::target("avx2")]] void sample_run_avx2(const InputFrame<Px>& in, const float* u, const float* v,
                                             const std::int32_t* ok, std::size_t n, const WorkingColor& bg,
                                             std::byte* out) noexcept {
    detail::sample_run_body<Px, Taps>(in, u, v, ok, n, bg, out);
}
#endif

template <class Px, int Taps>
SampleRunFn<Px, Taps> sample_run_for_this_cpu() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if (support::cpu::has_avx2()) {
        if constexpr (Px::type == PixelType::U8x4 && Taps == 2) return detail::sample_run_bilinear_u8_avx2<>;
        if constexpr (Px::type == PixelType::F32x4 && Taps == 2) return detail::sample_run_bilinear_f32_avx2<>;
        if constexpr (Px::type == PixelType::F16x4 && Taps == 2) {
            if (support::cpu::has_avx2_f16c()) return detail::sample_run_bilinear_f16_avx2;
        }
        return sample_run_avx2<Px, Taps>;
    }
#endif
    return sample_run<Px, Taps>;
}

#if defined(__SSE2__)
// 32-bit float pixels straight into a 16-byte aligned output row, without the stack
// copy: each finished pixel is one non-temporal store.
template <int Taps>
void sample_run_streamed_sse2(const InputFrame<PixelF32x4>& in, const float* u, const float* v,
                              const std::int32_t* ok, std::size_t n, const WorkingColor& bg,
                              std::byte* out) noexcept {
    detail::sample_run_body<PixelF32x4, Taps, true>(in, u, v, ok, n, bg, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <int Taps>
[[gnu::target("avx2")]] void sample_run_streamed_avx2(const InputFrame<PixelF32x4>& in, const float* u,
                                                      const float* v, const std::int32_t* ok, std::size_t n,
                                                      const WorkingColor& bg, std::byte* out) noexcept {
    detail::sample_run_body<PixelF32x4, Taps, true>(in, u, v, ok, n, bg, out);
}
#endif

template <int Taps>
SampleRunFn<PixelF32x4, Taps> sample_run_streamed_for_this_cpu() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if (support::cpu::has_avx2()) {
        if constexpr (Taps == 2) return detail::sample_run_bilinear_f32_avx2<true>;
        return sample_run_streamed_avx2<Taps>;
    }
#endif
    return sample_run_streamed_sse2<Taps>;
}
#endif

// ---------------------------------------------------------------------------------------

// Whether output slot x (or row y) lies in the warped image: its mapping through the
// output rectangle lands in 0 .. output size. For an integer bound n and p >= 0,
// trunc(p) < n is p < n.
inline bool in_output(float p, std::int32_t n) noexcept {
    return p >= 0.0f && static_cast<double>(p) < static_cast<double>(n);
}

// What every row of one frame reads; built once by the driver, shared read-only.
template <class Px>
struct WarpRowContext {
    const KernelParams& params;
    WorkingColor background_color;
    bool fill_background;
    Px background_pixel;
    std::span<const float> matrices;
    DistortionModel distortion_model;
    std::optional<DistortionModel> digital_lens;
    float r_limit_sq;
    std::span<const double> mesh;
    Point2 output_center;
    Point2 output_focal;
    InputFrame<Px> input;
    std::span<const std::uint8_t> drawing;  // not drawn on the CPU
    bool limited_range;
    bool is_luma_plane;
    // Derived once per frame.
    std::size_t stride;  // output bytes per row
    std::optional<FastMapping> fast;
    float range_offset;  // limited range: (16/255) max_pixel_value
    float range_scale;   // limited range: 219/255 luma, 224/255 chroma
    FastPositionsFn fast_positions = fast_positions_sse2;
    // Separable kinds without limited range or feather: a batch of positions is sampled
    // straight into pixels (bilinear 8- and 16-bit frames in integer arithmetic).
    bool direct_sampling = false;
    // The slots of a row inside the output rectangle, the same for every row.
    std::size_t first_slot = 0;
    std::size_t last_slot = 0;
};

// The run [first, last) of slots of a full row whose mapping through the output
// rectangle lands inside the output width; the mapping is monotonic in x, so the inside
// slots are contiguous.
template <class Px>
void find_slot_range(WarpRowContext<Px>& ctx) noexcept {
    const KernelParams& p = ctx.params;
    const auto& r = p.output_rect;
    const float rdx = static_cast<float>(static_cast<std::int64_t>(r[0]) + r[2]) - static_cast<float>(r[0]);
    const std::size_t slots = ctx.stride / Px::bytes;
    std::size_t first = slots;
    std::size_t last = 0;
    for (std::size_t x = 0; x < slots; ++x) {
        const float px = (static_cast<float>(x) - static_cast<float>(r[0])) * static_cast<float>(p.output_width) / rdx;
        if (in_output(px, p.output_width)) {
            first = std::min(first, x);
            last = x + 1;
        } else if (last != 0) {
            break;
        }
    }
    ctx.first_slot = first;
    ctx.last_slot = last;
}

// Copies a finished run of output pixels into the frame, with non-temporal stores where
// the destination is 16-byte aligned: the frame is written once and not read back here,
// so it should not push the input out of the caches.
inline void stream_out(std::byte* dst, const std::byte* src, std::size_t n) noexcept {
#if defined(__SSE2__)
    const auto misalign = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(dst) & 15u);
    const std::size_t head = std::min(n, (16 - misalign) & 15u);
    std::memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + 16 <= n; i += 16) {
        __m128i v;
        std::memcpy(&v, src + i, sizeof v);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), v);
    }
    std::memcpy(dst + i, src + i, n - i);
#else
    std::memcpy(dst, src, n);
#endif
}

struct Positions {
    alignas(32) std::array<float, kBatch> u;
    alignas(32) std::array<float, kBatch> v;
    alignas(32) std::array<std::int32_t, kBatch> ok;
};

template <class Px>
void batch_positions(const WarpRowContext<Px>& ctx, std::size_t x0, std::size_t n, float y, float dx,
                     Positions& out) noexcept {
    if (ctx.fast) {
        if (ctx.fast->count == 0) {
            out.ok.fill(0);
        } else {
            ctx.fast_positions(*ctx.fast, ctx.matrices.data(), x0, n, dx, y, out.u.data(), out.v.data(),
                               out.ok.data());
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = undistort_pixel(Point2{static_cast<float>(x0 + i) + dx, y}, ctx.params, ctx.matrices,
                                       ctx.distortion_model, ctx.r_limit_sq, ctx.output_center,
                                       ctx.output_focal, ctx.digital_lens, ctx.mesh);
        out.ok[i] = s ? -1 : 0;
        out.u[i] = s ? s->x : 0.0f;
        out.v[i] = s ? s->y : 0.0f;
    }
}

// The input lines the next output row will read: one output row further down the
// source positions move by about one input row, so the tap rows of the next row are the
// ones below the lowest of this row's. Asked for a row ahead, the lines are in the cache
// when that row starts; a slanted path through the input otherwise meets a cold line
// every few pixels, a pattern the processor's own prefetching does not follow.
template <class Px, int Taps>
[[gnu::always_inline]] inline void prefetch_next_row(const InputFrame<Px>& in, const Positions& s,
                                                     std::size_t n) noexcept {
    constexpr std::size_t step = Px::bytes >= 32 ? 1 : 32 / Px::bytes;  // twice per cache line
    constexpr float below = static_cast<float>(Taps == 0 ? 3 : Taps / 2 + 1);
    for (std::size_t i = 0; i < n; i += step) {
        const float u = s.u[i];
        const float v = s.v[i] + below;
        // Only positions well inside the frame (NaN fails): the address must exist.
        if (s.ok[i] != 0 && u >= 0.0f && v >= 0.0f && u < 1073741824.0f && v < 1073741824.0f) {
            const auto c = static_cast<std::int64_t>(u);
            const auto r = static_cast<std::int64_t>(v);
            if (in.contains(c, r)) __builtin_prefetch(in.pixel_address(c, r));
        }
    }
}

// Kind tags: Taps 2, 4 and 8 are the separable kinds, 0 the EWA kinds.
template <class Px, int Taps>
inline WorkingColor sample(const WarpRowContext<Px>& ctx, float u, float v, Jacobian j) noexcept {
    if constexpr (Taps == 0) {
        return sample_input<Px>(ctx.input, u, v, j, ctx.background_color);
    } else {
        (void)j;
        return sample_input<Px, Taps>(ctx.input, u, v, ctx.background_color);
    }
}

// Margin with feather: blends the sample at s with one pulled in towards the centre.
template <class Px, int Taps>
WorkingColor feathered(const WarpRowContext<Px>& ctx, float sxp, float syp, Jacobian j) noexcept {
    const KernelParams& p = ctx.params;
    const float w = static_cast<float>(p.width);
    const float h = static_cast<float>(p.height);
    const float feather = std::fmax(p.background_margin_feather * (h - 1.0f), 0.0001f);
    float alpha = 1.0f;
    float qx = sxp;
    float qy = syp;
    if (sxp < feather || sxp > (w - 1.0f) - feather || syp < feather || syp > (h - 1.0f) - feather) {
        // fmin ignores a NaN operand.
        const float m = std::fmin(std::fmin(sxp, syp), std::fmin((w - 1.0f) - sxp, (h - 1.0f) - syp));
        const float a = m / feather;
        alpha = std::isnan(a) ? 1.0f : std::clamp(a, 0.0f, 1.0f);
        qx = (((sxp / w) - 0.5f) * (1.0f - p.background_margin) + 0.5f) * w;
        qy = (((syp / h) - 0.5f) * (1.0f - p.background_margin) + 0.5f) * h;
    }
    float fw = w;
    float fh = h;
    if (p.input_rotation != 0.0f) {
        const float theta = p.input_rotation * 0.017453292f;
        fw = std::round(std::fabs(std::cos(theta) * w - std::sin(theta) * h));
        fh = std::round(std::fabs(std::sin(theta) * w + std::cos(theta) * h));
    }
    const auto& s = p.source_rect;
    const float srx = static_cast<float>(s[0]);
    const float sry = static_cast<float>(s[1]);
    const float sw = static_cast<float>(static_cast<std::int64_t>(s[0]) + s[2]) - srx;
    const float sh = static_cast<float>(static_cast<std::int64_t>(s[1]) + s[3]) - sry;
    const WorkingColor c1 = sample<Px, Taps>(ctx, sxp * sw / fw + srx, syp * sh / fh + sry, j);
    const WorkingColor c2 = sample<Px, Taps>(ctx, qx * sw / fw + srx, qy * sh / fh + sry, j);
    WorkingColor c;
    for (std::size_t i = 0; i < 4; ++i) c[i] = alpha * c1[i] + (1.0f - alpha) * c2[i];
    return c;
}


template <class Px, int Taps>
void warp_row(const WarpRowContext<Px>& ctx, std::size_t y_index, std::byte* row, std::size_t row_bytes) noexcept {
    const KernelParams& p = ctx.params;
    const auto& r = p.output_rect;
    const float y = static_cast<float>(y_index);
    const float rdy = static_cast<float>(static_cast<std::int64_t>(r[1]) + r[3]) - static_cast<float>(r[1]);
    const float py = (y - static_cast<float>(r[1])) * static_cast<float>(p.output_height) / rdy;
    if (!in_output(py, p.output_height)) return;
    const std::size_t slots = row_bytes / Px::bytes;  // a shorter last slot is left alone
    const std::size_t first = ctx.first_slot;
    const std::size_t last = std::min(ctx.last_slot, slots);
    if (first >= last) return;

    if (ctx.fill_background) {
        for (std::size_t x = first; x < last; ++x) ctx.background_pixel.store(row + x * Px::bytes);
        return;
    }

    constexpr bool ewa = Taps == 0;
    Positions s;
    Positions sx;  // EWA: at x + 0.01
    Positions sy;  // EWA: at y + 0.01
    alignas(64) std::array<std::byte, kBatch * Px::bytes> done;
    for (std::size_t x0 = first; x0 < last; x0 += kBatch) {
        const std::size_t n = std::min(kBatch, last - x0);
        batch_positions(ctx, x0, n, y, 0.0f, s);
        prefetch_next_row<Px, Taps>(ctx.input, s, n);
        if constexpr (ewa) {
            batch_positions(ctx, x0, n, y, 0.01f, sx);
            batch_positions(ctx, x0, n, y + 0.01f, 0.0f, sy);
        }
        if constexpr (!ewa) {
            if (ctx.direct_sampling) {
#if defined(__SSE2__)
                if constexpr (Px::type == PixelType::F32x4) {
                    if ((reinterpret_cast<std::uintptr_t>(row) & 15u) == 0) {
                        static const SampleRunFn<Px, Taps> sample_streamed = sample_run_streamed_for_this_cpu<Taps>();
                        sample_streamed(ctx.input, s.u.data(), s.v.data(), s.ok.data(), n, ctx.background_color,
                                        row + x0 * Px::bytes);
                        continue;
                    }
                }
#if defined(__x86_64__) && defined(__GNUC__)
                if constexpr (Px::type == PixelType::U8x4 && Taps == 2) {
                    // Where the run starts 16-byte aligned the pixels stream straight in.
                    const bool wide = support::cpu::has_avx2();
                    if (wide && (reinterpret_cast<std::uintptr_t>(row + x0 * Px::bytes) & 15u) == 0) {
                        detail::sample_run_bilinear_u8_avx2<true>(ctx.input, s.u.data(), s.v.data(), s.ok.data(), n,
                                                                  ctx.background_color, row + x0 * Px::bytes);
                        continue;
                    }
                }
#endif
#endif
                static const SampleRunFn<Px, Taps> sample_batch = sample_run_for_this_cpu<Px, Taps>();
                sample_batch(ctx.input, s.u.data(), s.v.data(), s.ok.data(), n, ctx.background_color,
                                     done.data());
                stream_out(row + x0 * Px::bytes, done.data(), n * Px::bytes);
                continue;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            WorkingColor c;
            if (s.ok[i] == 0) {
                c = ctx.background_color;
            } else {
                const float u = s.u[i];
                const float v = s.v[i];
                Jacobian j{1.0f, 0.0f, 0.0f, 1.0f};
                if constexpr (ewa) {
                    const float ux = sx.ok[i] != 0 ? sx.u[i] : 0.0f;
                    const float vx = sx.ok[i] != 0 ? sx.v[i] : 0.0f;
                    const float uy = sy.ok[i] != 0 ? sy.u[i] : 0.0f;
                    const float vy = sy.ok[i] != 0 ? sy.v[i] : 0.0f;
                    j = Jacobian{(ux - u) / 0.01f, (uy - u) / 0.01f, (vx - v) / 0.01f, (vy - v) / 0.01f};
                }
                c = p.background_mode == 3 ? feathered<Px, Taps>(ctx, u, v, j) : sample<Px, Taps>(ctx, u, v, j);
            }
            if (ctx.limited_range) {
                for (float& ch : c) ch = ctx.range_offset + ch * ctx.range_scale;
            }
            Px::from_working(c).store(done.data() + i * Px::bytes);
        }
        stream_out(row + x0 * Px::bytes, done.data(), n * Px::bytes);
    }
}

// One run of rows, [first_row, first_row + count); `bytes` starts at the first row.
template <class Px, int Taps>
void warp_rows(const WarpRowContext<Px>& ctx, std::size_t first_row, std::span<std::byte> bytes) noexcept {
    std::size_t y = first_row;
    for (std::size_t off = 0; off < bytes.size(); off += ctx.stride, ++y) {
        const std::size_t len = std::min(ctx.stride, bytes.size() - off);
        warp_row<Px, Taps>(ctx, y, bytes.data() + off, len);
    }
#if defined(__SSE2__)
    _mm_sfence();  // the streamed rows are complete before the task reports done
#endif
}

template <class Px, int Taps>
void run_rows(const WarpRowContext<Px>& ctx, std::span<std::byte> out) {
    const std::size_t rows = (out.size() + ctx.stride - 1) / ctx.stride;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows), [&](const tbb::blocked_range<std::size_t>& r) {
        const std::size_t begin = r.begin() * ctx.stride;
        const std::size_t end = std::min(out.size(), r.end() * ctx.stride);
        warp_rows<Px, Taps>(ctx, r.begin(), out.subspan(begin, end - begin));
    });
}

bool stride_fits(std::uint64_t stride, std::uint64_t width, std::size_t pixel_bytes) {
    // width * pixel_bytes cannot overflow for any width that fits in host memory; a
    // larger one is not a valid buffer either.
    if (width > std::numeric_limits<std::uint64_t>::max() / pixel_bytes) return false;
    return stride >= width * pixel_bytes;
}

template <class Px>
support::Expected<void, WarpError> warp_frame(const CpuFrameBuffers& buffers, const KernelParams& params,
                                              DistortionModel model, std::optional<DistortionModel> digital_lens,
                                              std::span<const float> matrices, std::span<const std::uint8_t> drawing,
                                              std::span<const float> mesh) {
    if (!buffers.input.bytes || !buffers.output.bytes) return support::unexpected(WarpError::NotInCpuMemory);
    const CpuOutputBuffer& out = buffers.output;
    if (out.stride == 0) {
        support::log_error(kTarget, "buffers.output_size: ({}, {}, {})", out.width, out.height, out.stride);
        return support::unexpected(WarpError::ZeroOutputStride);
    }
    if (static_cast<std::size_t>(params.bytes_per_pixel) != Px::bytes || params.bytes_per_pixel < 0) {
        return support::unexpected(WarpError::PixelSizeMismatch);
    }
    if (!stride_fits(out.stride, out.width, Px::bytes)) return support::unexpected(WarpError::InvalidOutputStride);
    if (!stride_fits(buffers.input.stride, buffers.input.width, Px::bytes)) {
        return support::unexpected(WarpError::InvalidInputStride);
    }
    auto input = make_input_frame<Px>(*buffers.input.bytes, params);
    if (!input) {
        return support::unexpected(input.error() == SamplingError::PixelSizeMismatch ? WarpError::PixelSizeMismatch
                                                                                      : WarpError::InputTooSmall);
    }

    const std::vector<double> wide_mesh(mesh.begin(), mesh.end());
    WorkingColor bg;
    for (std::size_t i = 0; i < 4; ++i) bg[i] = params.background[i] * params.max_pixel_value;
    // A limit of 0 or less means none; squaring would turn a negative one into a limit.
    const float r_limit_sq = params.r_limit > 0.0f ? params.r_limit * params.r_limit : 0.0f;
    WarpRowContext<Px> ctx{
        params,
        bg,
        (params.flags & kFlagFillBackground) != 0,
        Px::from_working(bg),
        matrices,
        model,
        digital_lens,
        r_limit_sq,
        wide_mesh,
        output_center(params),
        output_focal_length(params),
        *input,
        drawing,
        (params.flags & kFlagLimitedRange) != 0,
        params.plane_index == 0,
        static_cast<std::size_t>(out.stride),
        fast_mapping_of(params, model, digital_lens, matrices, wide_mesh, r_limit_sq),
        16.0f / 255.0f * params.max_pixel_value,
        params.plane_index == 0 ? 0.85882352f : 0.87843137f,
    };

    find_slot_range(ctx);
    if (ctx.fast) ctx.fast_positions = fast_positions_for_this_cpu();
    ctx.direct_sampling = !ctx.limited_range && params.background_mode != 3;
    std::span<std::byte> bytes = *out.bytes;
    if (bytes.size() > std::numeric_limits<std::size_t>::max() - ctx.stride) {
        return support::unexpected(WarpError::InvalidOutputStride);  // rows could not be counted
    }
    switch (static_cast<InterpolationKind>(params.interpolation)) {
    case InterpolationKind::Bilinear: run_rows<Px, 2>(ctx, bytes); break;
    case InterpolationKind::Bicubic: run_rows<Px, 4>(ctx, bytes); break;
    case InterpolationKind::RobidouxSharp:
    case InterpolationKind::Robidoux:
    case InterpolationKind::Mitchell:
    case InterpolationKind::CatmullRom: run_rows<Px, 0>(ctx, bytes); break;
    case InterpolationKind::Lanczos4:
    default: run_rows<Px, 8>(ctx, bytes); break;
    }
    return {};
}

}  // namespace

support::Expected<void, WarpError> warp_cpu(PixelType type, const CpuFrameBuffers& buffers, const KernelParams& params,
                                            DistortionModel distortion_model,
                                            std::optional<DistortionModel> digital_lens,
                                            std::span<const float> matrices, std::span<const std::uint8_t> drawing,
                                            std::span<const float> mesh) {
    switch (type) {
    case PixelType::U8x4:
        return warp_frame<PixelU8x4>(buffers, params, distortion_model, digital_lens, matrices, drawing, mesh);
    case PixelType::U16x4:
        return warp_frame<PixelU16x4>(buffers, params, distortion_model, digital_lens, matrices, drawing, mesh);
    case PixelType::F16x4:
        return warp_frame<PixelF16x4>(buffers, params, distortion_model, digital_lens, matrices, drawing, mesh);
    case PixelType::F32x4:
        return warp_frame<PixelF32x4>(buffers, params, distortion_model, digital_lens, matrices, drawing, mesh);
    }
    return support::unexpected(WarpError::PixelSizeMismatch);  // unreachable
}

}  // namespace tarvelon_core::stabilization::cpu_undistort
