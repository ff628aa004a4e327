#include "src/core/stabilization/warp/fast_positions.h"

#include "src/core/stabilization/point_mapping.h"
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

// Every lane v, as one shuffle of a vector holding v in lane 0: the compiler makes it a
// single broadcast, where a vector filled lane by lane came out as a chain of inserts in
// every use. Zeroed first so that no lane reads as used before it is set.
template <class F>
[[gnu::always_inline]] inline F splat(float v) noexcept {
    using F4 = float __attribute__((vector_size(16)));
    F4 t{};
    t[0] = v;
    if constexpr (sizeof(F) == 32) {
        return __builtin_shufflevector(t, t, 0, 0, 0, 0, 0, 0, 0, 0);
    } else {
        return __builtin_shufflevector(t, t, 0, 0, 0, 0);
    }
}

// Bit l set where lane l of v is not zero.
template <class I>
[[gnu::always_inline]] inline unsigned lane_mask(const I& v) noexcept {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if constexpr (sizeof(I) == 32) {
        return static_cast<unsigned>(__builtin_ia32_movmskps256(reinterpret_cast<Vec<8>::F>(v)));
    } else {
        return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<Vec<4>::F>(v)));
    }
#else
    unsigned r = 0;
    for (std::size_t l = 0; l < sizeof(I) / sizeof(std::int32_t); ++l) r |= (v[l] != 0 ? 1u : 0u) << l;
    return r;
#endif
}

// Square root on every lane: one sqrtps (SSE2 is there on every x86-64), or in the AVX
// function one vsqrtps on all eight.
template <class F>
[[gnu::always_inline]] inline F vsqrt(F v) noexcept {
#if defined(__SSE2__)
    if constexpr (sizeof(F) == 32) {
#if defined(__clang__)
        // clang takes no AVX builtin outside a function compiled for AVX: two halves,
        // the same lanes.
        using H = Vec<4>::F;
        const H lo = __builtin_ia32_sqrtps(H(__builtin_shufflevector(v, v, 0, 1, 2, 3)));
        const H hi = __builtin_ia32_sqrtps(H(__builtin_shufflevector(v, v, 4, 5, 6, 7)));
        return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#else
        return __builtin_ia32_sqrtps256(v);
#endif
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
#if defined(__x86_64__) && defined(__clang__)
    // clang takes no FMA builtin outside a function compiled for FMA: fused lane by lane.
    if constexpr (sizeof(F) == 32) {
        F r{};
        for (std::size_t i = 0; i < 8; ++i) r[i] = __builtin_fmaf(a[i], b[i], c[i]);
        return r;
    }
#elif defined(__x86_64__) && defined(__GNUC__)
    if constexpr (sizeof(F) == 32) return __builtin_ia32_vfmaddps256(a, b, c);
#endif
    return a * b + c;
}

// The rotated ray of N positions through one matrix per lane, as (x, y) times `f`:
// for the fisheye lens the distorted point, else the point on the plane z = 1. `ok`
// lanes are -1 where a position exists.
// `c` holds a matrix's first column and, per row of it, the products with the output
// row's y and the last column (py e1 + e2, ...), which stay the same along a row.
template <class F>
struct RayCoef {
    F e0, e3, e6, kx, ky, kw;
};

template <class F>
[[gnu::always_inline]] inline RayCoef<F> coef_of(const MatN<F>& e, const F& py) noexcept {
    return {e.e[0], e.e[3], e.e[6], madd(py, e.e[1], e.e[2]), madd(py, e.e[4], e.e[5]), madd(py, e.e[7], e.e[8])};
}

// The lens constants of ray_from and rotate_and_distort as vectors, made once per run
// of positions rather than once per vector of them.
template <class F>
struct LensVec {
    F k0, k1, k2, k3, tx, ty, tw, fx, fy, cx, cy;
    [[gnu::always_inline]] explicit LensVec(const FastMapping& m) noexcept
        : k0(splat<F>(m.k0)), k1(splat<F>(m.k1)), k2(splat<F>(m.k2)), k3(splat<F>(m.k3)),
          tx(splat<F>(m.translation3d_x)), ty(splat<F>(m.translation3d_y)), tw(splat<F>(m.translation3d_w)),
          fx(splat<F>(m.focal_x_px)), fy(splat<F>(m.focal_y_px)), cx(splat<F>(m.center_x_px)),
          cy(splat<F>(m.center_y_px)) {}
};

// The common frame: an opencv_fisheye lens, no 3D translation, radius limit, stretch or
// input rotation, and a solid background. `Plain` positions take those as known, so that
// the loop over a run tests none of them; the operations on each value are the same,
// but for the translation's additions of zero, which only turn a -0 into +0: the sign of
// a zero x or y is lost in the source rectangle's offset (a float of an integer, never
// -0) added last, and a w of zero has no position either way.
inline bool plain_mapping(const FastMapping& m) noexcept {
    return !(m.radius_limit_sq > 0.0f) && m.fisheye && m.stretch_x == 0.0f && m.stretch_y == 0.0f &&
           !m.rotate_input && m.background_mode == BackgroundMode::SolidColor && m.translation3d_x == 0.0f &&
           m.translation3d_y == 0.0f && m.translation3d_w == 0.0f;
}

template <bool Plain, class F, class I>
[[gnu::always_inline]] inline void ray_from(const FastMapping& m, const LensVec<F>& k, const RayCoef<F>& c,
                                            const F& px, F& x, F& y, F& f, I& ok) noexcept {
    const F w = Plain ? madd(px, c.e6, c.kw) : madd(px, c.e6, c.kw) + k.tw;
    ok = w > 0.0f;
    x = Plain ? madd(px, c.e0, c.kx) : madd(px, c.e0, c.kx) + k.tx;
    y = Plain ? madd(px, c.e3, c.ky) : madd(px, c.e3, c.ky) + k.ty;
    const F s2 = madd(x, x, y * y);
    if (!Plain && m.radius_limit_sq > 0.0f) {
        const I beyond = s2 / (w * w) > m.radius_limit_sq;
        ok &= ~beyond;
    }
    if (Plain || m.fisheye) {
        // With s = |(x, y)| the ray's angle is atan(s / w) and the distorted point
        // (x, y) · theta_d / s: two divisions instead of x / w, y / w, the reduction's
        // and theta_d / r. Where s is 0 so are x and y, and so the point.
        const F s = vsqrt(s2);
        const F theta = vatan_ratio(s, w);
        const F t2 = theta * theta;
        const F poly = madd(t2, madd(t2, madd(t2, madd(t2, k.k3, k.k2), k.k1), k.k0), splat<F>(1.0f));
        const F theta_d = theta * poly;
        f = s2 != 0.0f ? theta_d / s : splat<F>(0.0f);
    } else {
        f = 1.0f / w;  // one division for both coordinates: within an ulp of x / w and y / w
    }
}

template <class F, class I>
[[gnu::always_inline]] inline void ray_from(const FastMapping& m, const RayCoef<F>& c, const F& px, F& x, F& y,
                                            F& f, I& ok) noexcept {
    ray_from<false>(m, LensVec<F>(m), c, px, x, y, f, ok);
}

template <class F, class I>
[[gnu::always_inline]] inline void ray_through(const FastMapping& m, const MatN<F>& e, const F& px, const F& py,
                                               F& x, F& y, F& f, I& ok) noexcept {
    ray_from(m, coef_of(e, py), px, x, y, f, ok);
}

// rotate_and_distort on N positions through one matrix per lane.
template <bool Plain, class F, class I>
[[gnu::always_inline]] inline void rotate_and_distort(const FastMapping& m, const LensVec<F>& k, const RayCoef<F>& e,
                                                      const F& px, F& u, F& v, I& ok) noexcept {
    F x;
    F y;
    F f;
    ray_from<Plain>(m, k, e, px, x, y, f, ok);
    u = madd(k.fx, x * f, k.cx);
    v = madd(k.fy, y * f, k.cy);
    if (!Plain && m.stretch_x != 0.0f) u = u / m.stretch_x;
    if (!Plain && m.stretch_y != 0.0f) v = v / m.stretch_y;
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
    if (m.horizontal_shutter) {
        const F u = madd(splat<F>(m.focal_x_px), x * f, splat<F>(m.center_x_px));
        return m.stretch_x != 0.0f ? u / m.stretch_x : u;
    }
    const F v = madd(splat<F>(m.focal_y_px), y * f, splat<F>(m.center_y_px));
    return m.stretch_y != 0.0f ? v / m.stretch_y : v;
}

// The row matrix of each lane from its sensor line: the coordinate rounded to the
// nearest integer, halves away from zero, NaN and negatives 0, at most last_row. The
// rounding takes the fraction left by truncation, which is exact, where adding 0.5 would
// round 0.49999997 up to 1.
template <class F, class I>
[[gnu::always_inline]] inline I rows_of(const FastMapping& m, const F& line) noexcept {
    F c = line > 0.0f ? line : splat<F>(0.0f);
    c = c < m.last_row_f ? c : splat<F>(m.last_row_f);
    const I t = __builtin_convertvector(c, I);
    const F frac = c - __builtin_convertvector(t, F);
    I r = t + (frac >= 0.5f ? I{} + 1 : I{});
    return r < m.last_row ? r : I{} + m.last_row;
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
    return (bx - m.out_rect_x_px) * m.out_per_rect_x + m.translation2d_x_px;
}

// The row matrix of N slots through the middle row's matrix (rolling shutter), or the
// slot's own line when there is one matrix or no position.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::I row_choice(const FastMapping& m, const MatN<typename Vec<N>::F>& mid,
                                                            const typename Vec<N>::F& px,
                                                            const typename Vec<N>::F& py) noexcept {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    F line = m.horizontal_shutter ? px : py;
    if (m.rolling_shutter) {
        I mok;
        const F mline = sensor_line(m, mid, px, py, mok);
        line = mok != 0 ? mline : line;
    }
    return rows_of<F, I>(m, line);
}

// The ray coefficients of the rows a batch takes, each beside the next row's (the last
// row's beside its own), so that a vector of slots on two neighbouring rows selects each
// coefficient with one permutation of a broadcast pair; `count` 0: none.
constexpr std::size_t kPairRows = 64;
struct PairTable {
    alignas(32) float pairs[kPairRows][12];
    std::int32_t first = 0;
    std::int32_t count = 0;
};

// The rows [lo, hi] of a batch on output row py, where they fit. Each row's coefficients
// go straight to its own pair and, as the upper half, to the pair below.
template <int N>
[[gnu::always_inline]] inline void fill_pairs(const FastMapping& m, const float* matrices, float py, std::int32_t lo,
                                              std::int32_t hi, PairTable& t) noexcept {
    t.count = 0;
    if (hi - lo >= static_cast<std::int32_t>(kPairRows)) return;
    t.first = lo;
    const std::int32_t last = static_cast<std::int32_t>(m.row_count) - 1;
    const std::int32_t count = hi - lo + 1;
    for (std::int32_t at = 0; at <= count; ++at) {
        const float* e = matrices + static_cast<std::size_t>(std::min(lo + at, last)) * kRowTransformSize;
        // The same operations as coef_of, so the same bits: fused in the eight-lane form.
        float k[6];
        k[0] = e[0];
        k[1] = e[3];
        k[2] = e[6];
        if constexpr (N == 8) {
            k[3] = __builtin_fmaf(py, e[1], e[2]);
            k[4] = __builtin_fmaf(py, e[4], e[5]);
            k[5] = __builtin_fmaf(py, e[7], e[8]);
        } else {
            k[3] = py * e[1] + e[2];
            k[4] = py * e[4] + e[5];
            k[5] = py * e[7] + e[8];
        }
        if (at < count) {
            for (int c = 0; c < 6; ++c) t.pairs[at][2 * c] = k[c];
        }
        if (at > 0) {
            for (int c = 0; c < 6; ++c) t.pairs[at - 1][2 * c + 1] = k[c];
        }
    }
    t.count = count;
}

// Lane l of the result is lane pick[l] (0 or 1) of the pair at p.
template <class F, class I>
[[gnu::always_inline]] inline F pick_of_pair(const float* p, const I& pick, const I& upper) noexcept {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if constexpr (sizeof(F) == 32) {
        (void)upper;
        using D = double __attribute__((vector_size(32)));
        double d;
        std::memcpy(&d, p, sizeof d);
        const D dv = {d, d, d, d};
        return __builtin_shuffle(reinterpret_cast<F>(dv), pick);
    }
#endif
    (void)pick;
    return upper ? splat<F>(p[1]) : splat<F>(p[0]);
}

// The ray coefficients of N output slots whose row matrices are `row`; m.row_count > 0.
template <int N>
[[gnu::always_inline]] inline RayCoef<typename Vec<N>::F> coef_of_rows(const FastMapping& m, const float* matrices,
                                                                     const typename Vec<N>::F& py,
                                                                     const typename Vec<N>::I& row,
                                                                     const PairTable& pairs) noexcept {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    // A run of slots mostly takes one row or two neighbouring ones, and which of the two
    // is a coin toss per run: both are one selection from a pair, so that no branch the
    // processor would mispredict stands between the long chains of consecutive runs.
    // The first and last slot hold the lowest row unless the run is curved; any other
    // run gathers its matrices.
    const std::int32_t lo = std::min(row[0], row[N - 1]);
    const I above = row - lo;
    const I two = above == 0 || above == 1;
    const bool neighbours = lane_mask<I>(two) == (1u << N) - 1;
    RayCoef<F> e;
    const std::int32_t at = lo - pairs.first;
    if (neighbours && at >= 0 && at < pairs.count) [[likely]] {
        const float* p = pairs.pairs[at];
        const I upper = above != 0;
        e = {pick_of_pair<F, I>(p, above, upper),     pick_of_pair<F, I>(p + 2, above, upper),
             pick_of_pair<F, I>(p + 4, above, upper), pick_of_pair<F, I>(p + 6, above, upper),
             pick_of_pair<F, I>(p + 8, above, upper), pick_of_pair<F, I>(p + 10, above, upper)};
    } else if (neighbours) {
        // Rows never pass row_count - 1, so a lowest row there has no upper neighbour in use.
        const float* a = matrices + static_cast<std::size_t>(lo) * kRowTransformSize;
        const float* b = static_cast<std::size_t>(lo) + 1 < m.row_count ? a + kRowTransformSize : a;
        const I upper = above != 0;
        MatN<F> me;
        for (int k = 0; k < 9; ++k) me.e[k] = upper ? splat<F>(b[k]) : splat<F>(a[k]);
        e = coef_of(me, py);
    } else {
        alignas(32) float g[9][N];
        for (int i = 0; i < N; ++i) {
            const float* r = matrices + static_cast<std::size_t>(row[i]) * kRowTransformSize;
            for (int k = 0; k < 9; ++k) g[k][i] = r[k];
        }
        MatN<F> me;
        for (int k = 0; k < 9; ++k) std::memcpy(&me.e[k], g[k], sizeof(F));
        e = coef_of(me, py);
    }
    return e;
}

// The steps after the lens on N positions (u, v in lens pixels), and their stores.
template <int N, bool Plain>
[[gnu::always_inline]] inline void finish_positions(const FastMapping& m, typename Vec<N>::F u, typename Vec<N>::F v,
                                                    typename Vec<N>::I ok, float* out_u, float* out_v,
                                                    std::int32_t* out_ok) noexcept {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    if (!Plain && m.rotate_input) {
        const F x = u - m.in_w_px / 2.0f;
        const F yy = v - m.in_h_px / 2.0f;
        u = m.rotation_cos * x - m.rotation_sin * yy + m.rotated_w_px / 2.0f;
        v = m.rotation_sin * x + m.rotation_cos * yy + m.rotated_h_px / 2.0f;
    }
    switch (Plain ? BackgroundMode::SolidColor : m.background_mode) {
    case BackgroundMode::SolidColor:
    case BackgroundMode::MarginWithFeather: break;
    case BackgroundMode::EdgeRepeat: {
        // NaN becomes 3, as in the scalar form.
        const F lo = splat<F>(3.0f);
        u = u > lo ? u : lo;
        v = v > lo ? v : lo;
        const F hx = splat<F>(m.in_w_px - 3.0f);
        const F hy = splat<F>(m.in_h_px - 3.0f);
        u = u < hx ? u : hx;
        v = v < hy ? v : hy;
        break;
    }
    case BackgroundMode::EdgeMirror:
        for (int i = 0; i < N; ++i) {
            const float rx = std::round(u[i]);
            const float ry = std::round(v[i]);
            const float w3 = m.in_w_px - 3.0f;
            const float h3 = m.in_h_px - 3.0f;
            if (rx > w3) u[i] = 2.0f * w3 - rx;
            if (rx < 3.0f) u[i] = 6.0f - rx;
            if (ry > h3) v[i] = 2.0f * h3 - ry;
            if (ry < 3.0f) v[i] = 6.0f - ry;
        }
        break;
    }
    // The feathered margin maps into the source rectangle itself.
    if (Plain || m.background_mode != BackgroundMode::MarginWithFeather) {
        u = m.src_x_px + u * m.src_per_frame_x;
        v = m.src_y_px + v * m.src_per_frame_y;
    }
    // The GPU programs' validity test on the position (NaN fails).
    ok = u > kInvalidBelow ? ok : I{};
    std::memcpy(out_u, &u, sizeof u);
    std::memcpy(out_v, &v, sizeof v);
    std::memcpy(out_ok, &ok, sizeof ok);
}

// Source positions of N output slots (x0 + lane + dx, y + dy) whose row matrices are
// `row`; m.row_count > 0.
template <int N, bool Plain>
[[gnu::always_inline]] inline void fast_positions(const FastMapping& m, const LensVec<typename Vec<N>::F>& lens,
                                                  const float* matrices, float x0, float dx,
                                                  const typename Vec<N>::F& py, const typename Vec<N>::I& row,
                                                  const PairTable& pairs, float* out_u, float* out_v,
                                                  std::int32_t* out_ok) noexcept {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const F px = output_x<F>(m, x0, dx);
    const RayCoef<F> e = coef_of_rows<N>(m, matrices, py, row, pairs);
    F u;
    F v;
    I ok;
    rotate_and_distort<Plain>(m, lens, e, px, u, v, ok);
    finish_positions<N, Plain>(m, u, v, ok, out_u, out_v, out_ok);
}

// Rolling-shutter row choice by interpolation. A slot only needs the integer
// rows_of(f(x)), f the exact pass's sensor line through the middle matrix. Along an
// output row f is sampled exactly every kSampleStep slots; between two samples the slots
// take the line interpolated linearly, L, with a bound B on |f - L|, and a slot keeps
// rows_of(L) only where no rounding boundary (a half) lies within B of L, so that every
// value f may take rounds to the same row; the others take the exact pass. B adds up,
// for g the real-number function of the same float inputs (with atan exact):
// - twice E, the bound on |f - g| (once for f, once for the samples L interpolates): the
//   rounding of the ray (4 units on the sum of the magnitudes of each of x, y and w)
//   through |grad G| / w, and the relative rounding of the lens chain (sqrt, the
//   arctangent's reduction and polynomial within 2 units of atanf, the distortion
//   polynomial with its condition, the two divisions and the last products: about 20
//   units, counted as 32 + 16 K, K the polynomial's condition, in row_bounds_of); the
//   sum is taken twice as margin;
// - the linear interpolation's error, at most |g''| h^2 / 8 on a segment h slots long,
//   with |g''| <= f |Hessian G| |p'|^2 + f |grad G| |p''|, p the pinhole point
//   (x / w, y / w): along a row p' = C / w^2 with C constant and p'' = -2 dw p' / w,
//   w affine and positive, so both are largest at the lower w of the batch's ends, and
//   rho = |p| at the farther end (p runs along a straight line);
// - the slots' positions, rounded off the straight line by a few units, times a bound
//   on the slope;
// - the rounding of L and of its distance to the boundary (16 units on the largest
//   sample).
// The tests check the choice on every slot of frames under a strong roll, and fail with
// a quarter of B.
constexpr std::size_t kSampleStep = 16;
// Slots under one bound: a batch holds several spans, each bounded on its own, so that a
// wider batch spreads its fixed costs without a looser bound.
constexpr std::size_t kSpan = 256;
static_assert(kBatch % kSpan == 0 && kSpan % 64 == 0);
constexpr std::size_t kSamples = kSpan / kSampleStep + 1;  // per span
constexpr double kUnit = 0x1p-24;  // unit roundoff of a single

// The bound of a span: |f - L| <= b0 + b2 c (1 - c) at fraction c of a segment; false
// when the span cannot be bounded (it then takes the exact pass).
inline bool interpolation_bound(const FastMapping& m, const float* e, double pxa, double pxb, double py,
                                double bx_max, const float* line, double& b0, double& b2) noexcept {
    const RowBounds& t = *m.row_bounds;
    const double u = kUnit;
    const double ky = py * e[1] + e[2] + m.translation3d_x;
    const double kz = py * e[4] + e[5] + m.translation3d_y;
    const double kw = py * e[7] + e[8] + m.translation3d_w;
    const double xa = pxa * e[0] + ky, xb = pxb * e[0] + ky;
    const double ya = pxa * e[3] + kz, yb = pxb * e[3] + kz;
    const double wa = pxa * e[6] + kw, wb = pxb * e[6] + kw;
    const double pmax = std::max(std::fabs(pxa), std::fabs(pxb));
    const double ax = pmax * std::fabs(e[0]) + std::fabs(py * e[1]) + std::fabs(e[2]) + std::fabs(m.translation3d_x);
    const double ay = pmax * std::fabs(e[3]) + std::fabs(py * e[4]) + std::fabs(e[5]) + std::fabs(m.translation3d_y);
    const double aw = pmax * std::fabs(e[6]) + std::fabs(py * e[7]) + std::fabs(e[8]) + std::fabs(m.translation3d_w);
    // Far enough from w = 0 that every slot between has a position (NaN fails).
    if (!(std::min(wa, wb) > 64.0 * u * aw)) return false;
    const double ia = 1.0 / wa, ib = 1.0 / wb;
    const double iw = std::max(ia, ib);  // 1 / the lower w
    const double rho = std::sqrt(std::max((xa * xa + ya * ya) * ia * ia, (xb * xb + yb * yb) * ib * ib));
    const double cells = rho * RowBounds::kCellsPerRho;
    if (!(cells < static_cast<double>(RowBounds::kCells))) return false;
    const auto j = static_cast<std::size_t>(cells);  // cell j reaches (j + 1) / kCellsPerRho
    const double g0 = t.g0[j], g1 = t.g1[j], g2 = t.g2[j], rel = t.rel[j];
    const double ca = e[0] * wa - e[6] * xa, cb = e[3] * wa - e[6] * ya;
    const double p1 = std::sqrt(ca * ca + cb * cb) * iw * iw;
    const double p2 = 2.0 * std::fabs(static_cast<double>(e[6])) * p1 * iw;
    const double g2nd = t.line_focal * (g2 * p1 * p1 + g1 * p2);
    const double err =
        2.0 * (t.line_focal * (g1 * 4.0 * u * (ax + ay + 2.0 * rho * aw) * iw + rel * g0 * u) + 4.0 * u * t.line_center);
    double fmax = 0.0;
    double dmax = 0.0;
    for (std::size_t k = 0; k < kSamples; ++k) {
        fmax = std::max(fmax, std::fabs(static_cast<double>(line[k])));
        if (k > 0) dmax = std::max(dmax, std::fabs(static_cast<double>(line[k]) - line[k - 1]));
    }
    const double dpx = t.dpx_per_slot * (bx_max + std::fabs(static_cast<double>(m.out_rect_x_px))) + t.dpx_fixed;
    const double h = (pxb - pxa) / static_cast<double>(kSamples - 1);
    const double hlo = h - 2.0 * dpx;
    const double hhi = h + 2.0 * dpx;
    if (!(hlo > 0.0)) return false;
    const double slope = (dmax + 2.0 * err) / hlo + g2nd * hhi / 2.0;
    b0 = (2.0 * err + 2.0 * slope * dpx + 16.0 * u * fmax) * (1.0 + 0x1p-16);
    b2 = g2nd * hhi * hhi / 2.0 * (1.0 + 0x1p-16);
    // Infinite entries (a cell without bounds) and NaN fail.
    return b0 + b2 < 1e6;
}

// Slot k of a segment: its fraction of the way to the next sample.
alignas(32) constexpr float kFraction[kSampleStep] = {0.0f / 16, 1.0f / 16, 2.0f / 16,  3.0f / 16,  4.0f / 16,  5.0f / 16,
                                                      6.0f / 16, 7.0f / 16, 8.0f / 16,  9.0f / 16,  10.0f / 16, 11.0f / 16,
                                                      12.0f / 16, 13.0f / 16, 14.0f / 16, 15.0f / 16};
static_assert(kSampleStep == 16);

// Slot k of a segment: c (1 - c) at its fraction, exact in a single (k (16 - k) / 256).
alignas(32) constexpr float kSpread[kSampleStep] = {0.0f / 256,  15.0f / 256, 28.0f / 256, 39.0f / 256,
                                                     48.0f / 256, 55.0f / 256, 60.0f / 256, 63.0f / 256,
                                                     64.0f / 256, 63.0f / 256, 60.0f / 256, 55.0f / 256,
                                                     48.0f / 256, 39.0f / 256, 28.0f / 256, 15.0f / 256};

// The rows of n slots from slot x0 on through the exact pass, two vectors per step.
template <int N>
[[gnu::always_inline]] inline void exact_rows(const FastMapping& m, const MatN<typename Vec<N>::F>& mid,
                                              std::size_t x0, std::size_t n, float dx, const typename Vec<N>::F& py,
                                              std::int32_t* rows) noexcept {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    for (std::size_t i = 0; i < n; i += 2 * N) {
        const float xa = static_cast<float>(x0 + i);
        const float xb = static_cast<float>(x0 + i + N);
        const I ra = row_choice<N>(m, mid, output_x<F>(m, xa, dx), py);
        const I rb = row_choice<N>(m, mid, output_x<F>(m, xb, dx), py);
        std::memcpy(rows + i, &ra, sizeof ra);
        std::memcpy(rows + i + N, &rb, sizeof rb);
    }
}

// The positions of slots x0 + idx as output_x computes them for the vector holding each
// slot (x0 + idx < 2^24, so that every step before the scaling is exact).
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F slot_positions(const FastMapping& m, std::size_t x0,
                                                                const typename Vec<N>::I& idx, float dx) noexcept {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const I lane = idx & (N - 1);
    const I start = (idx - lane) + static_cast<std::int32_t>(x0);
    const F bx = (__builtin_convertvector(start, F) + __builtin_convertvector(lane, F)) + dx;
    return (bx - m.out_rect_x_px) * m.out_per_rect_x + m.translation2d_x_px;
}

// rows_of, and -1 where the line lies within b of a rounding boundary: the fraction
// rows_of rounds by is exact, and a boundary lies at 0.5 of it; a clamped line has
// fraction 0, and every value within b < 0.5 of it clamps or rounds to the same row.
template <class F, class I>
[[gnu::always_inline]] inline I rows_near(const FastMapping& m, const F& line, const F& b, I& near) noexcept {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if constexpr (sizeof(F) == 32) {
        // maxps and minps are the two selections below exactly (a NaN line becomes 0).
        const F c = __builtin_ia32_minps256(__builtin_ia32_maxps256(line, F{}), splat<F>(m.last_row_f));
        // Away from a boundary the nearest integer (rounded as the instruction says, not
        // as the control register does) is the row; c - its nearest integer is exact,
        // and never NaN, so its magnitude is the value with the sign bit cleared.
        const F nearest = __builtin_ia32_roundps256(c, 0x08);
        const F off = c - nearest;
        const F mag = reinterpret_cast<F>(reinterpret_cast<I>(off) & 0x7fffffff);
        near = mag >= 0.5f - b;
        const I r = __builtin_convertvector(nearest, I);
        return r < m.last_row ? r : I{} + m.last_row;
    }
#endif
    F c = line > 0.0f ? line : splat<F>(0.0f);
    c = c < m.last_row_f ? c : splat<F>(m.last_row_f);
    const I t = __builtin_convertvector(c, I);
    const F frac = c - __builtin_convertvector(t, F);
    const F off = frac - 0.5f;
    near = (off < 0.0f ? -off : off) <= b;
    I r = t + (frac >= 0.5f ? I{} + 1 : I{});
    return r < m.last_row ? r : I{} + m.last_row;
}

// The rows of n slots from slot x0 on (the scratch is kBatch long), by interpolation
// where the frame has lens bounds; returns how many went through the exact pass. Each
// phase runs over the whole batch, so that the long chains of its parts overlap: the
// samples, the bound, the interpolation, then the exact pass of the slots near a
// boundary, gathered N to a vector.
template <int N>
[[gnu::always_inline]] inline std::size_t choose_rows(const FastMapping& m, const float* matrices,
                                                      const MatN<typename Vec<N>::F>& mid, std::size_t x0,
                                                      std::size_t n, float dx, float y_px,
                                                      const typename Vec<N>::F& py, std::int32_t* rows) noexcept {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    if (!m.rolling_shutter || m.row_bounds == nullptr || m.radius_limit_sq > 0.0f ||
        x0 + kBatch + 2 * N >= (std::size_t{1} << 24)) {
        exact_rows<N>(m, mid, x0, n, dx, py, rows);
        return n;
    }
    constexpr std::size_t samples = kBatch / kSampleStep + 1;
    constexpr std::size_t sample_room = (samples + N - 1) / N * N;
    constexpr std::size_t spans = kBatch / kSpan;
    constexpr std::size_t per_span = kSpan / kSampleStep;
    alignas(32) float line[sample_room];
    alignas(32) float line_px[sample_room];
    alignas(32) std::int32_t line_ok[sample_room];
    for (std::size_t k = 0; k < samples; k += N) {
        I idx;
        for (int l = 0; l < N; ++l) {
            idx[l] = static_cast<std::int32_t>(std::min(k + static_cast<std::size_t>(l), samples - 1) * kSampleStep);
        }
        const F sp = slot_positions<N>(m, x0, idx, dx);
        I ok;
        const F f = sensor_line(m, mid, sp, py, ok);
        std::memcpy(line_ok + k, &ok, sizeof ok);
        std::memcpy(line + k, &f, sizeof f);
        std::memcpy(line_px + k, &sp, sizeof sp);
    }
    float b0s[spans];
    float b2s[spans];
    bool bounded[spans];
    bool any = false;
    for (std::size_t sp = 0; sp < spans; ++sp) {
        const std::size_t k0 = sp * per_span;
        bool all = true;
        for (std::size_t k = k0; k <= k0 + per_span; ++k) all &= line_ok[k] != 0;
        double b0 = 0.0;
        double b2 = 0.0;
        bounded[sp] = all && interpolation_bound(m, matrices + m.middle_row * kRowTransformSize, line_px[k0],
                                                 line_px[k0 + per_span], y_px,
                                                 static_cast<double>(x0 + (sp + 1) * kSpan) + 1.0, line + k0, b0, b2);
        b0s[sp] = static_cast<float>(b0);
        b2s[sp] = static_cast<float>(b2);
        any |= bounded[sp];
    }
    if (!any) {
        exact_rows<N>(m, mid, x0, n, dx, py, rows);
        return n;
    }
    // Each slot's own bound, b0 + b2 c (1 - c): a slot on a sample takes b0 alone (its
    // line is the sample's own value), one in the middle of a segment b0 + b2 / 4. The
    // singles of b0 and b2 and the multiply-add lose at most three units of rounding
    // between them, well inside the 2^-16 the bound already holds. The slots of a span
    // without a bound all take the exact pass.
    // Segment by segment, its two samples read once for its vectors; the fractions and
    // the bounds of a vector's slots are the same in every segment of a span. Groups of
    // 64 slots up to the one holding slot n - 1: the mapping reads no row past them.
    constexpr std::size_t per_segment = kSampleStep / N;
    F fraction[per_segment];
    F spread[per_segment];
    for (std::size_t h = 0; h < per_segment; ++h) {
        std::memcpy(&fraction[h], kFraction + h * N, sizeof(F));
        std::memcpy(&spread[h], kSpread + h * N, sizeof(F));
    }
    const std::size_t groups = (n + 63) / 64;
    std::uint64_t near[kBatch / 64];
    for (std::size_t q = 0; q < groups; ++q) {
        const std::size_t sp = q * 64 / kSpan;
        if (!bounded[sp]) {
            near[q] = ~std::uint64_t{0};
            continue;
        }
        const F b0f = splat<F>(b0s[sp]);
        const F b2f = splat<F>(b2s[sp]);
        F b[per_segment];
        for (std::size_t h = 0; h < per_segment; ++h) b[h] = madd(b2f, spread[h], b0f);
        std::uint64_t bits = 0;
        for (std::size_t j = 0; j < 64; j += kSampleStep) {
            const std::size_t seg = (q * 64 + j) / kSampleStep;
            const float fa = line[seg];
            const F slope = splat<F>(line[seg + 1] - fa);
            const F start = splat<F>(fa);
            for (std::size_t h = 0; h < per_segment; ++h) {
                const F lv = madd(slope, fraction[h], start);
                I nr;
                const I r = rows_near<F, I>(m, lv, b[h], nr);
                std::memcpy(rows + q * 64 + j + h * N, &r, sizeof r);
                bits |= static_cast<std::uint64_t>(lane_mask<I>(nr)) << (j + h * N);
            }
        }
        near[q] = bits;
    }
    alignas(32) std::int32_t slow[kBatch];
    std::size_t nslow = 0;
    for (std::size_t q = 0; q < groups; ++q) {
        std::uint64_t bits = near[q];
        if (n < (q + 1) * 64) bits &= (std::uint64_t{1} << (n - q * 64)) - 1;
        for (; bits != 0; bits &= bits - 1) slow[nslow++] = static_cast<std::int32_t>(q * 64) + __builtin_ctzll(bits);
    }
    for (std::size_t g = 0; g < nslow; g += N) {
        I idx;
        for (int l = 0; l < N; ++l) idx[l] = slow[std::min(g + static_cast<std::size_t>(l), nslow - 1)];
        const I r = row_choice<N>(m, mid, slot_positions<N>(m, x0, idx, dx), py);
        for (int l = 0; l < N && g + static_cast<std::size_t>(l) < nslow; ++l) rows[slow[g + l]] = r[l];
    }
    return nslow;
}

template <int N>
[[gnu::always_inline]] inline std::size_t fast_rows_run(const FastMapping& m, const float* matrices, std::size_t x0,
                                                        std::size_t n, float dx, float y,
                                                        std::int32_t* rows) noexcept {
    using F = typename Vec<N>::F;
    const float y_px = (y - m.out_rect_y_px) * m.out_h_px / m.out_rect_h_px + m.translation2d_y_px;
    MatN<F> mid;
    if (m.rolling_shutter) broadcast_matrix(matrices + m.middle_row * kRowTransformSize, mid);
    return choose_rows<N>(m, matrices, mid, x0, n, dx, y_px, splat<F>(y_px), rows);
}

// The row choice out of line, so that the mapping keeps its registers; `rows` holds
// kBatch. Both take the constants by value, as the position functions do.
[[gnu::noinline]] std::size_t rows_sse2(const FastMapping& m, const float* matrices, std::size_t x0, std::size_t n,
                                        float dx, float y, std::int32_t* rows) noexcept {
    const FastMapping local = m;
    return fast_rows_run<4>(local, matrices, x0, n, dx, y, rows);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2,fma"), gnu::noinline]] std::size_t rows_avx2(const FastMapping& m, const float* matrices,
                                                                 std::size_t x0, std::size_t n, float dx, float y,
                                                                 std::int32_t* rows) noexcept {
    const FastMapping local = m;
    return fast_rows_run<8>(local, matrices, x0, n, dx, y, rows);
}
#endif

// The mapping of a run whose rows are chosen: the common frame in passes, any other two
// vectors per step.
template <int N, bool Plain>
[[gnu::always_inline]] inline void positions_loop(const FastMapping& m, const LensVec<typename Vec<N>::F>& lens,
                                                  const float* matrices, std::size_t x0, std::size_t n, float dx,
                                                  const typename Vec<N>::F& py, const std::int32_t* rows,
                                                  const PairTable& pairs, float* u, float* v,
                                                  std::int32_t* ok) noexcept {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    if constexpr (Plain) {
        // The common frame in three passes over the run: the ray and its square root, the
        // arctangent, then the distortion and the rest. Each pass's chain is a third as
        // long, so the processor overlaps more vectors of it (two passes were faster than
        // one, three than two; more gained nothing). Same operations as ray_from, so the
        // same bits. The first pass keeps x, y and ok in the outputs and w where theta
        // goes; s2 != 0 exactly where s != 0 (s2 is +0 or above, or NaN).
        alignas(32) float s_of[kBatch];
        alignas(32) float theta_of[kBatch];  // w, then theta
        const std::size_t used = (n + 2 * N - 1) / (2 * N) * (2 * N);
        for (std::size_t i = 0; i < used; i += N) {
            I row;
            std::memcpy(&row, rows + i, sizeof row);
            const F px = output_x<F>(m, static_cast<float>(x0 + i), dx);
            const RayCoef<F> c = coef_of_rows<N>(m, matrices, py, row, pairs);
            const F w = madd(px, c.e6, c.kw);
            const I okw = w > 0.0f;
            const F x = madd(px, c.e0, c.kx);
            const F y = madd(px, c.e3, c.ky);
            const F s = vsqrt(madd(x, x, y * y));
            std::memcpy(u + i, &x, sizeof x);
            std::memcpy(v + i, &y, sizeof y);
            std::memcpy(ok + i, &okw, sizeof okw);
            std::memcpy(s_of + i, &s, sizeof s);
            std::memcpy(theta_of + i, &w, sizeof w);
        }
        for (std::size_t i = 0; i < used; i += N) {
            F s;
            F w;
            std::memcpy(&s, s_of + i, sizeof s);
            std::memcpy(&w, theta_of + i, sizeof w);
            const F theta = vatan_ratio(s, w);
            std::memcpy(theta_of + i, &theta, sizeof theta);
        }
        for (std::size_t i = 0; i < used; i += N) {
            F x;
            F y;
            I okv;
            F s;
            F theta;
            std::memcpy(&x, u + i, sizeof x);
            std::memcpy(&y, v + i, sizeof y);
            std::memcpy(&okv, ok + i, sizeof okv);
            std::memcpy(&s, s_of + i, sizeof s);
            std::memcpy(&theta, theta_of + i, sizeof theta);
            const F t2 = theta * theta;
            const F poly = madd(t2, madd(t2, madd(t2, madd(t2, lens.k3, lens.k2), lens.k1), lens.k0), splat<F>(1.0f));
            const F theta_d = theta * poly;
            const F f = s != 0.0f ? theta_d / s : splat<F>(0.0f);
            const F pu = madd(lens.fx, x * f, lens.cx);
            const F pv = madd(lens.fy, y * f, lens.cy);
            finish_positions<N, true>(m, pu, pv, okv, u + i, v + i, ok + i);
        }
        return;
    }
    for (std::size_t i = 0; i < n; i += 2 * N) {
        I ra;
        I rb;
        std::memcpy(&ra, rows + i, sizeof ra);
        std::memcpy(&rb, rows + i + N, sizeof rb);
        fast_positions<N, Plain>(m, lens, matrices, static_cast<float>(x0 + i), dx, py, ra, pairs, u + i, v + i,
                                 ok + i);
        fast_positions<N, Plain>(m, lens, matrices, static_cast<float>(x0 + i + N), dx, py, rb, pairs, u + i + N,
                                 v + i + N, ok + i + N);
    }
}

// n positions from slot x0 on (n <= kBatch; the scratch is kBatch long). The row choice
// of the whole run comes first and then the mapping (see positions_loop): a lens
// mapping is one long chain of dependent divisions and a square root, and the row choice
// feeds the mapping, so done slot by slot the processor would mostly wait.
template <int N>
[[gnu::always_inline]] inline void fast_positions_run(const FastMapping& m, const float* matrices, std::size_t x0,
                                                      std::size_t n, float dx, float y, float* u, float* v,
                                                      std::int32_t* ok) noexcept {
    using F = typename Vec<N>::F;
    const float y_px = (y - m.out_rect_y_px) * m.out_h_px / m.out_rect_h_px + m.translation2d_y_px;
    const F py = splat<F>(y_px);
    alignas(32) std::int32_t rows[kBatch];
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (N == 8) {
        rows_avx2(m, matrices, x0, n, dx, y, rows);
    } else {
        rows_sse2(m, matrices, x0, n, dx, y, rows);
    }
#else
    rows_sse2(m, matrices, x0, n, dx, y, rows);
#endif
    // Slots past n hold rows too (of positions past the batch's end), which are used.
    std::int32_t lo = rows[0];
    std::int32_t hi = rows[0];
    const std::size_t used = (n + 2 * N - 1) / (2 * N) * (2 * N);
    for (std::size_t i = 0; i < used; ++i) {
        lo = std::min(lo, rows[i]);
        hi = std::max(hi, rows[i]);
    }
    PairTable pairs;
    fill_pairs<N>(m, matrices, y_px, lo, hi, pairs);
    const LensVec<F> lens(m);
    if (plain_mapping(m)) {
        positions_loop<N, true>(m, lens, matrices, x0, n, dx, py, rows, pairs, u, v, ok);
    } else {
        positions_loop<N, false>(m, lens, matrices, x0, n, dx, py, rows, pairs, u, v, ok);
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
    m.row_count = p.matrix_count > 0 ? std::min<std::size_t>(static_cast<std::size_t>(p.matrix_count), available) : 0;
    for (std::size_t r = 0; r < m.row_count; ++r) {
        const float* e = matrices.data() + r * kRowTransformSize;
        for (std::size_t i = kRowIbisShiftX; i <= kRowOisShiftY; ++i) {
            if (e[i] != 0.0f) return std::nullopt;
        }
    }
    m.rolling_shutter = p.matrix_count > 1;
    m.middle_row = m.row_count > 0 ? std::min(static_cast<std::size_t>(p.matrix_count) / 2, m.row_count - 1) : 0;
    m.horizontal_shutter = (p.flags & kFlagHorizontalShutter) != 0;
    m.sensor_lines = std::max<std::int32_t>(m.horizontal_shutter ? p.width : p.height, 0);
    // row_count <= matrix_count, an int32.
    m.last_row = m.row_count > 0 ? std::min(m.sensor_lines, static_cast<std::int32_t>(m.row_count - 1)) : 0;
    m.last_row_f = std::min(static_cast<float>(m.last_row), 2147483520.0f);

    m.fisheye = !(p.k[0] == 0.0f && p.k[1] == 0.0f && p.k[2] == 0.0f && p.k[3] == 0.0f);
    m.k0 = p.k[0], m.k1 = p.k[1], m.k2 = p.k[2], m.k3 = p.k[3];
    m.focal_x_px = p.f[0], m.focal_y_px = p.f[1], m.center_x_px = p.c[0], m.center_y_px = p.c[1];
    m.translation3d_x = p.translation3d[0];
    m.translation3d_y = p.translation3d[1];
    m.translation3d_w = p.translation3d[2];
    m.radius_limit_sq = r_limit_sq;
    m.stretch_x = p.input_horizontal_stretch > 0.001f ? p.input_horizontal_stretch : 0.0f;
    m.stretch_y = p.input_vertical_stretch > 0.001f ? p.input_vertical_stretch : 0.0f;

    const auto& r = p.output_rect;
    m.out_rect_x_px = static_cast<float>(r[0]);
    m.out_rect_y_px = static_cast<float>(r[1]);
    m.out_rect_w_px = static_cast<float>(static_cast<std::int64_t>(r[0]) + r[2]) - m.out_rect_x_px;
    m.out_rect_h_px = static_cast<float>(static_cast<std::int64_t>(r[1]) + r[3]) - m.out_rect_y_px;
    m.out_w_px = static_cast<float>(p.output_width);
    m.out_h_px = static_cast<float>(p.output_height);
    m.translation2d_x_px = p.translation2d[0];
    m.translation2d_y_px = p.translation2d[1];

    m.in_w_px = static_cast<float>(p.width);
    m.in_h_px = static_cast<float>(p.height);
    m.rotated_w_px = m.in_w_px;
    m.rotated_h_px = m.in_h_px;
    if (p.input_rotation != 0.0f) {
        const float a = p.input_rotation * std::numbers::pi_v<float> / 180.0f;
        m.rotate_input = true;
        m.rotation_cos = std::cos(a);
        m.rotation_sin = std::sin(a);
        m.rotated_w_px = std::round(std::fabs(m.rotation_cos * m.in_w_px - m.rotation_sin * m.in_h_px));
        m.rotated_h_px = std::round(std::fabs(m.rotation_sin * m.in_w_px + m.rotation_cos * m.in_h_px));
    }
    m.background_mode = background_mode_of(p);
    const auto& s = p.source_rect;
    m.src_x_px = static_cast<float>(s[0]);
    m.src_y_px = static_cast<float>(s[1]);
    m.src_w_px = static_cast<float>(static_cast<std::int64_t>(s[0]) + s[2]) - m.src_x_px;
    m.src_h_px = static_cast<float>(static_cast<std::int64_t>(s[1]) + s[3]) - m.src_y_px;
    m.out_per_rect_x = m.out_w_px / m.out_rect_w_px;
    m.src_per_frame_x = m.src_w_px / m.rotated_w_px;
    m.src_per_frame_y = m.src_h_px / m.rotated_h_px;
    return m;
}

RowBounds row_bounds_of(const FastMapping& m) {
    RowBounds t;
    constexpr std::size_t cells = RowBounds::kCells;
    const bool hz = m.horizontal_shutter;
    const float stretch = hz ? m.stretch_x : m.stretch_y;
    const double st = stretch != 0.0f ? std::fabs(static_cast<double>(stretch)) : 1.0;
    t.line_focal = std::fabs(static_cast<double>(hz ? m.focal_x_px : m.focal_y_px)) / st;
    t.line_center = std::fabs(static_cast<double>(hz ? m.center_x_px : m.center_y_px)) / st;
    // A slot's position: (x + dx - rect x) scale + shift, each step rounded.
    t.dpx_per_slot = 8.0 * kUnit * std::fabs(static_cast<double>(m.out_per_rect_x));
    t.dpx_fixed = 8.0 * kUnit *
                  (std::fabs(static_cast<double>(m.out_rect_x_px) * m.out_per_rect_x) +
                   std::fabs(static_cast<double>(m.translation2d_x_px)) + 1.0);
    if (!m.fisheye) {
        // G = b: the pinhole point itself; the pass is one division and three products.
        for (std::size_t j = 0; j < cells; ++j) {
            t.g0[j] = static_cast<double>(j + 1) / RowBounds::kCellsPerRho;
            t.g1[j] = 1.0;
            t.g2[j] = 0.0;
            t.rel[j] = 16.0;
        }
        return t;
    }
    // H(q) = theta_d(atan r) / r with r = sqrt q, and its derivatives in q through those
    // in r (second-order forward differentiation in double). Each cell's suprema are
    // taken over 32 points and both ends, plus the largest step between neighbours, and
    // then a quarter more: the numerical margin for the points between.
    const double k0 = m.k0, k1 = m.k1, k2 = m.k2, k3 = m.k3;
    constexpr int kSub = 32;
    const auto values = [&](double r, double out[4]) {
        r = std::max(r, 1e-2);  // below, the limits of the values at 0 differ by less than the margin
        const double th = std::atan(r);
        const double th1 = 1.0 / (1.0 + r * r);
        const double th2 = -2.0 * r * th1 * th1;
        const double t2 = th * th;
        const double p = 1.0 + t2 * (k0 + t2 * (k1 + t2 * (k2 + t2 * k3)));
        const double pabs = 1.0 + t2 * (std::fabs(k0) + t2 * (std::fabs(k1) + t2 * (std::fabs(k2) + t2 * std::fabs(k3))));
        const double pt = th * (2.0 * k0 + t2 * (4.0 * k1 + t2 * (6.0 * k2 + t2 * 8.0 * k3)));
        const double ptt = 2.0 * k0 + t2 * (12.0 * k1 + t2 * (30.0 * k2 + t2 * 56.0 * k3));
        const double d = th * p;
        const double dt = p + th * pt;
        const double dtt = 2.0 * pt + th * ptt;
        const double d1 = dt * th1;
        const double d2 = dtt * th1 * th1 + dt * th2;
        const double h = d / r;
        const double h1 = d1 / r - d / (r * r);
        const double h2 = d2 / r - 2.0 * d1 / (r * r) + 2.0 * d / (r * r * r);
        const double hq = h1 / (2.0 * r);
        const double hqq = (h2 - h1 / r) / (4.0 * r * r);
        out[0] = r * std::fabs(h);
        out[1] = std::fabs(h) + 2.0 * r * r * std::fabs(hq);
        out[2] = 6.33 * r * std::fabs(hq) + 4.0 * r * r * r * std::fabs(hqq);
        out[3] = 32.0 + 16.0 * (pabs + std::fabs(th * pt)) / std::fabs(p);
    };
    double run[4] = {0, 0, 0, 0};
    for (std::size_t j = 0; j < cells; ++j) {
        double hi[4] = {0, 0, 0, 0};
        double step[4] = {0, 0, 0, 0};
        double prev[4] = {0, 0, 0, 0};
        for (int k = 0; k <= kSub; ++k) {
            double v[4];
            values((static_cast<double>(j) + static_cast<double>(k) / kSub) / RowBounds::kCellsPerRho, v);
            for (int i = 0; i < 4; ++i) {
                // NaN turns the bound infinite: the cell is not used.
                hi[i] = std::isnan(v[i]) ? HUGE_VAL : std::max(hi[i], v[i]);
                if (k > 0) step[i] = std::max(step[i], std::fabs(v[i] - prev[i]));
                prev[i] = v[i];
            }
        }
        for (int i = 0; i < 4; ++i) run[i] = std::max(run[i], 1.25 * (hi[i] + step[i]));
        t.g0[j] = run[0];
        t.g1[j] = run[1];
        t.g2[j] = run[2];
        t.rel[j] = run[3];
    }
    return t;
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

std::size_t fast_rows_sse2(const FastMapping& m, const float* matrices, std::size_t x0, std::size_t n, float dx,
                           float y, std::int32_t* rows) noexcept {
    alignas(32) std::int32_t scratch[kBatch];
    const std::size_t exact = rows_sse2(m, matrices, x0, n, dx, y, scratch);
    std::memcpy(rows, scratch, n * sizeof(std::int32_t));
    return exact;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {
std::size_t fast_rows_avx2(const FastMapping& m, const float* matrices, std::size_t x0, std::size_t n, float dx,
                           float y, std::int32_t* rows) noexcept {
    alignas(32) std::int32_t scratch[kBatch];
    const std::size_t exact = rows_avx2(m, matrices, x0, n, dx, y, scratch);
    std::memcpy(rows, scratch, n * sizeof(std::int32_t));
    return exact;
}
}  // namespace
#endif

FastRowsFn fast_rows_for_this_cpu() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if (support::cpu::has_avx2_fma()) return fast_rows_avx2;
#endif
    return fast_rows_sse2;
}

// The widest form this processor runs.
FastPositionsFn fast_positions_for_this_cpu() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if (support::cpu::has_avx2_fma()) return fast_positions_avx2;
#endif
    return fast_positions_sse2;
}

}  // namespace tarvelon_core::stabilization::cpu_undistort::detail
