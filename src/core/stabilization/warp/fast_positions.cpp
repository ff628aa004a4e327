#include "src/core/stabilization/warp/fast_positions.h"

#include "support/cpu_features.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tarvelon_core::stabilization::cpu_undistort::detail {

namespace {

// Vector position math, written once over the lane count: four lanes (one SSE register)
// on every x86-64, eight (one AVX register) where the processor has AVX2 and FMA, chosen
// at run time. The eight-lane form fuses its multiply-adds (madd), so the two widths may
// differ in the last place of a position.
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

// Every lane v. Zeroed first: filled lane by lane from nothing, the vector reads as used
// before it is set to the maybe-uninitialized check at -O1; the zeros leave no trace in
// the optimised code.
template <class F>
[[gnu::always_inline]] inline F splat(float v) noexcept {
    F r{};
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
    F r{};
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

template <class F>
[[gnu::always_inline]] inline F lane_offsets() noexcept {
    F lane{};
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

}  // namespace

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

// Both take the constants by value: through a reference the compiler would reload them
// after every store of a position, which might have changed them.
void fast_positions_sse2(const FastMapping& m, const float* matrices, std::size_t x0, std::size_t n, float dx,
                         float y, float* u, float* v, std::int32_t* ok) noexcept {
    const FastMapping local = m;
    fast_positions_run<4>(local, matrices, x0, n, dx, y, u, v, ok);
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {
[[gnu::target("avx2,fma")]] void fast_positions_avx2(const FastMapping& m, const float* matrices, std::size_t x0,
                                                 std::size_t n, float dx, float y, float* u, float* v,
                                                 std::int32_t* ok) noexcept {
    const FastMapping local = m;
    fast_positions_run<8>(local, matrices, x0, n, dx, y, u, v, ok);
}
}  // namespace
#endif

// The widest form this processor runs.
FastPositionsFn fast_positions_for_this_cpu() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if (support::cpu::has_avx2_fma()) return fast_positions_avx2;
#endif
    return fast_positions_sse2;
}

}  // namespace tarvelon_core::stabilization::cpu_undistort::detail
