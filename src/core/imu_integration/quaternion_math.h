#pragma once
// Quaternion, vector and 3x3 matrix arithmetic of the integrators, of the VQF filter's
// lanes and of the smoothing methods: one kit, each formula written out once. Results
// downstream depend on how these formulas round, so each evaluates its operations in the
// order written here; a form that rounds differently is a function of its own (rotate
// and rotate_by_matrix, normalized and normalize_unless_tiny), never an edit of one of
// these. Everything is inline in this header, so that a caller compiled once per
// processor (gnu::target clones with gnu::flatten) gets the helpers compiled into each
// clone, fused multiply-adds included where that clone allows them.
//
// Two quaternion forms. Quaternion<T> (w, x, y, z) over a double or over a pair of lanes,
// for the integrators; mul is the Hamilton product, mul(p, q) applying q first. EigenQuat,
// the form the orientation maps store (x, y, z, w storage, the same product), for the
// smoothing methods. to_eigen turns the first into the second.

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tarvelon_core::imu_integration {

// pi/180 and 180/pi as one double each.
inline constexpr double deg_to_rad = 0.017453292519943295;
inline constexpr double rad_to_deg = 57.29577951308232;

// 2^-52, the double's machine epsilon: below this norm normalize_unless_tiny leaves a
// value as it is.
inline constexpr double epsilon = 2.220446049250313e-16;

// ---- lanes ----
//
// The templated helpers take a double or a pair of doubles (D2, one lane per run of a
// filter), so that two runs can go side by side in one loop with every operation done on
// both at once. Each lane sees exactly the operations of a run on its own, in the same
// order, so its results are that run's; branches become lane selects (pick) on masks:
// bool for a double, M2 for a pair. They run several times per sample; keep them inline.

using D2 = double __attribute__((vector_size(16)));
using M2 = decltype(D2{} < D2{});

// The mask of a lane type.
template <class T>
using Mask = decltype(T{} < T{});
template <class T>
[[gnu::always_inline]] inline Mask<T> every_lane() {
    return T{} == T{};
}

[[gnu::always_inline]] inline double pick(bool m, double a, double b) { return m ? a : b; }
[[gnu::always_inline]] inline D2 pick(M2 m, D2 a, D2 b) { return m ? a : b; }
[[gnu::always_inline]] inline bool none(bool m) { return !m; }
[[gnu::always_inline]] inline bool none(M2 m) { return !(m[0] || m[1]); }
[[gnu::always_inline]] inline bool all(bool m) { return m; }
[[gnu::always_inline]] inline bool all(M2 m) { return m[0] && m[1]; }
[[gnu::always_inline]] inline bool both(bool a, bool b) { return a && b; }
[[gnu::always_inline]] inline M2 both(M2 a, M2 b) { return a & b; }
[[gnu::always_inline]] inline bool either(bool a, bool b) { return a || b; }
[[gnu::always_inline]] inline M2 either(M2 a, M2 b) { return a | b; }
[[gnu::always_inline]] inline bool invert(bool m) { return !m; }
[[gnu::always_inline]] inline M2 invert(M2 m) { return ~m; }
[[gnu::always_inline]] inline double lane_of(double x, int) { return x; }
[[gnu::always_inline]] inline double lane_of(D2 x, int lane) { return x[lane]; }
[[gnu::always_inline]] inline bool lane_of(bool m, int) { return m; }
[[gnu::always_inline]] inline bool lane_of(M2 m, int lane) { return m[lane] != 0; }
[[gnu::always_inline]] inline double root(double x) { return std::sqrt(x); }
#if defined(__SSE2__)
// One IEEE square root per lane, without the errno check std::sqrt keeps for negatives.
[[gnu::always_inline]] inline D2 root(D2 x) { return D2(_mm_sqrt_pd(__m128d(x))); }
#else
[[gnu::always_inline]] inline D2 root(D2 x) { return D2{std::sqrt(x[0]), std::sqrt(x[1])}; }
#endif
[[gnu::always_inline]] inline double magnitude(double x) { return std::abs(x); }
[[gnu::always_inline]] inline D2 magnitude(D2 x) { return D2{std::abs(x[0]), std::abs(x[1])}; }
// Sine and cosine of one angle in one call: the same values as std::sin and std::cos.
// The C library's sincos, which g++'s __builtin_sincos calls too; clang has no builtin.
[[gnu::always_inline]] inline void sine_cosine(double x, double& s, double& c) { ::sincos(x, &s, &c); }
[[gnu::always_inline]] inline void sine_cosine(D2 x, D2& s, D2& c) {
    double s0, c0, s1, c1;
    ::sincos(x[0], &s0, &c0);
    ::sincos(x[1], &s1, &c1);
    s = D2{s0, s1};
    c = D2{c0, c1};
}

// ---- the integrators' form ----

template <class T>
struct Quaternion {
    T w, x, y, z;
};
template <class T>
using Vector3 = std::array<T, 3>;
template <class T>
using Matrix3 = std::array<T, 9>;  // row-major

using Quat = Quaternion<double>;
using V3 = Vector3<double>;

// Hamilton product.
template <class T>
[[gnu::always_inline]] inline Quaternion<T> mul(const Quaternion<T>& p, const Quaternion<T>& q) {
    return {p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z,
            p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
            p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
            p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

inline Quat conj(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

inline double norm(const Quat& q) { return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z); }
inline double norm(const V3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Divides by the norm when it is finite and not zero; otherwise leaves the value.
inline Quat normalized(const Quat& q) {
    const double n = norm(q);
    if (n == 0.0 || !std::isfinite(n)) return q;
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}
inline V3 normalized(const V3& v) {
    const double n = norm(v);
    if (n == 0.0 || !std::isfinite(n)) return v;
    return {v[0] / n, v[1] / n, v[2] / n};
}

// Divides by the norm in place unless the norm is below epsilon (so zero stays zero; NaN
// spreads). Per lane.
template <class T, std::size_t N>
[[gnu::always_inline]] inline void normalize_unless_tiny(std::array<T, N>& v) {
    T s = v[0] * v[0];
    for (std::size_t j = 1; j < N; ++j) s += v[j] * v[j];
    const T n = root(s);
    const auto tiny = n < epsilon;
    for (T& c : v) c = pick(tiny, c, c / n);
}
template <class T>
[[gnu::always_inline]] inline void normalize_unless_tiny(Quaternion<T>& q) {
    const T n = root(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    const auto tiny = n < epsilon;
    q = {pick(tiny, q.w, q.w / n), pick(tiny, q.x, q.x / n), pick(tiny, q.y, q.y / n), pick(tiny, q.z, q.z / n)};
}

inline V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Vector part of q (0, v) q*.
inline V3 rotate(const Quat& q, const V3& v) {
    const Quat r = mul(mul(q, Quat{0.0, v[0], v[1], v[2]}), conj(q));
    return {r.x, r.y, r.z};
}

// Rotation matrix of q, not normalised first (right for a unit q only).
template <class T>
[[gnu::always_inline]] inline Matrix3<T> rotation_matrix(const Quaternion<T>& q) {
    const T w = q.w, x = q.x, y = q.y, z = q.z;
    return {1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - w * z),       2.0 * (w * y + x * z),
            2.0 * (w * z + x * y),       1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - w * x),
            2.0 * (x * z - w * y),       2.0 * (w * x + y * z),       1.0 - 2.0 * (x * x + y * y)};
}

template <class T>
[[gnu::always_inline]] inline Vector3<T> mat_vec(const Matrix3<T>& m, const Vector3<T>& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// v turned by q through rotation_matrix(q).
template <class T>
[[gnu::always_inline]] inline Vector3<T> rotate_by_matrix(const Quaternion<T>& q, const Vector3<T>& v) {
    return mat_vec(rotation_matrix(q), v);
}

template <class T>
[[gnu::always_inline]] inline Matrix3<T> mat_mul(const Matrix3<T>& a, const Matrix3<T>& b) {
    Matrix3<T> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}

// a * b^T
template <class T>
[[gnu::always_inline]] inline Matrix3<T> mat_mul_bt(const Matrix3<T>& a, const Matrix3<T>& b) {
    Matrix3<T> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[3 * j] + a[3 * i + 1] * b[3 * j + 1] + a[3 * i + 2] * b[3 * j + 2];
    return r;
}

// ---- the maps' form ----
//
// Euler angles (x, y, z) are those of Rz(z) * Ry(y) * Rx(x); x is roll about the fixed X
// axis, y pitch, z yaw.

using EigenQuat = Eigen::Quaterniond;
using EulerAngles = std::array<double, 3>;

inline EigenQuat to_eigen(const Quat& q) { return EigenQuat(q.w, q.x, q.y, q.z); }

inline double dot(const EigenQuat& a, const EigenQuat& b) noexcept {
    return a.x() * b.x() + a.y() * b.y() + a.z() * b.z() + a.w() * b.w();
}

inline EigenQuat negated(const EigenQuat& q) noexcept { return EigenQuat(-q.w(), -q.x(), -q.y(), -q.z()); }

inline EigenQuat qx(double t) noexcept { return EigenQuat(std::cos(t / 2), std::sin(t / 2), 0.0, 0.0); }
inline EigenQuat qy(double t) noexcept { return EigenQuat(std::cos(t / 2), 0.0, std::sin(t / 2), 0.0); }
inline EigenQuat qz(double t) noexcept { return EigenQuat(std::cos(t / 2), 0.0, 0.0, std::sin(t / 2)); }

// sin(tθ)/sin θ for 0 <= t <= 1 as a polynomial in x = sin²θ, for x below kSlerpSeriesLimit.
// It is t·₂F₁((1+t)/2, (1−t)/2; 3/2; x): coefficients c₀ = 1,
// c_{k+1} = c_k ((2k+1)² − t²) / ((2k+2)(2k+3)). They depend on t alone, so they are
// formed off the dependency chain of a filter; the chain itself only evaluates the
// polynomial (Estrin's scheme: three multiply-add levels), without sqrt, acos or division.
// Terms from x⁷ on add less than 4e-17 relative.
inline constexpr double kSlerpSeriesLimit = 0.0081;  // sin θ < 0.09

struct SinRatioSeries {
    double c[7];  // t·c_k
    double operator()(double x, double x2, double x4) const noexcept {
        return ((c[0] + c[1] * x) + x2 * (c[2] + c[3] * x)) + x4 * ((c[4] + c[5] * x) + x2 * c[6]);
    }
};

inline SinRatioSeries sin_ratio_series(double t) noexcept {
    const double t2 = t * t;
    SinRatioSeries s;
    s.c[0] = t;
    constexpr double kInv[6] = {1.0 / 6.0, 1.0 / 20.0, 1.0 / 42.0, 1.0 / 72.0, 1.0 / 110.0, 1.0 / 156.0};
    for (int k = 0; k < 6; ++k) s.c[k + 1] = s.c[k] * ((2 * k + 1) * (2 * k + 1) - t2) * kInv[k];
    return s;
}

// The closed formula: a * sin((1-t)θ)/sin θ + b * sin(tθ)/sin θ with cos θ = d.
inline EigenQuat slerp_closed(const EigenQuat& a, const EigenQuat& b, double d, double t) noexcept {
    const double theta = std::acos(d < -1.0 ? -1.0 : d);
    const double sin_theta = std::sin(theta);
    const double wa = std::sin((1.0 - t) * theta) / sin_theta;
    const double wb = std::sin(t * theta) / sin_theta;
    return EigenQuat(a.w() * wa + b.w() * wb, a.x() * wa + b.x() * wb, a.y() * wa + b.y() * wb,
                a.z() * wa + b.z() * wb);
}

// a * sin((1-t)θ)/sin θ + b * sin(tθ)/sin θ with cos θ = a·b; a itself once the two are
// equal. Not renormalised; t outside 0..1 extrapolates along the same arc.
//
// Neighbouring samples of a track differ by tiny angles and the filters call this
// millions of times in a row, each step waiting for the last, so small angles and
// 0 <= t <= 1 take the series above. sin²θ is |b − (a·b) a|² expanded (also right for
// inputs a little off unit length); its rounding, some 1e-16, moves the weights only
// through the x/6 term, whereas θ = acos(a·b) loses digits as θ shrinks.
inline EigenQuat slerp(const EigenQuat& a, const EigenQuat& b, double t) noexcept {
    const double d = dot(a, b);
    if (d >= 1.0) return a;
    const double x = b.squaredNorm() - d * (d * (2.0 - a.squaredNorm()));
    if (d > 0.0 && x < kSlerpSeriesLimit && t >= 0.0 && t <= 1.0) {
        const double x2 = x * x, x4 = x2 * x2;
        const double wa = sin_ratio_series(1.0 - t)(x, x2, x4), wb = sin_ratio_series(t)(x, x2, x4);
        return EigenQuat(a.w() * wa + b.w() * wb, a.x() * wa + b.x() * wb, a.y() * wa + b.y() * wb,
                    a.z() * wa + b.z() * wb);
    }
    return slerp_closed(a, b, d, t);
}

// slerp towards whichever of b and −b is nearer to a (the same rotation).
inline EigenQuat slerp_shortest(const EigenQuat& a, const EigenQuat& b, double t) noexcept {
    return slerp(a, dot(a, b) < 0.0 ? negated(b) : b, t);
}

// Rotation matrix of a unit quaternion.
inline Eigen::Matrix3d matrix_of(const EigenQuat& q) noexcept {
    const double i = q.x(), j = q.y(), k = q.z(), w = q.w();
    const double ww = w * w, ii = i * i, jj = j * j, kk = k * k;
    const double ij = i * j * 2, wk = w * k * 2, wj = w * j * 2, ik = i * k * 2, jk = j * k * 2, wi = w * i * 2;
    Eigen::Matrix3d m;
    m << ww + ii - jj - kk, ij - wk, wj + ik,  //
        wk + ij, ww - ii + jj - kk, jk - wi,   //
        ik - wj, wi + jk, ww - ii - jj + kk;
    return m;
}

// Unit quaternion of a rotation matrix, branching on the largest of the trace and the
// diagonal entries.
inline EigenQuat quat_of(const Eigen::Matrix3d& m) noexcept {
    const double tr = m(0, 0) + m(1, 1) + m(2, 2);
    if (tr > 0.0) {
        const double d = std::sqrt(tr + 1.0) * 2.0;
        return EigenQuat(0.25 * d, (m(2, 1) - m(1, 2)) / d, (m(0, 2) - m(2, 0)) / d, (m(1, 0) - m(0, 1)) / d);
    }
    if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        const double d = std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2)) * 2.0;
        return EigenQuat((m(2, 1) - m(1, 2)) / d, 0.25 * d, (m(0, 1) + m(1, 0)) / d, (m(0, 2) + m(2, 0)) / d);
    }
    if (m(1, 1) > m(2, 2)) {
        const double d = std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2)) * 2.0;
        return EigenQuat((m(0, 2) - m(2, 0)) / d, (m(0, 1) + m(1, 0)) / d, 0.25 * d, (m(1, 2) + m(2, 1)) / d);
    }
    const double d = std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1)) * 2.0;
    return EigenQuat((m(1, 0) - m(0, 1)) / d, (m(0, 2) + m(2, 0)) / d, (m(1, 2) + m(2, 1)) / d, 0.25 * d);
}

// Euler angles (x, y, z) of a rotation; at the poles y is ±π/2 and z is 0.
inline EulerAngles euler_angles(const EigenQuat& q) noexcept {
    const Eigen::Matrix3d m = matrix_of(q);
    if (std::abs(m(2, 0)) < 1.0) {
        const double y = -std::asin(m(2, 0));
        const double c = std::cos(y);
        return {std::atan2(m(2, 1) / c, m(2, 2) / c), y, std::atan2(m(1, 0) / c, m(0, 0) / c)};
    }
    if (m(2, 0) <= -1.0) return {std::atan2(m(0, 1), m(0, 2)), std::numbers::pi / 2, 0.0};
    return {-std::atan2(m(0, 1), -m(0, 2)), -std::numbers::pi / 2, 0.0};
}

// Qz(z) * Qy(y) * Qx(x) in one step.
inline EigenQuat from_euler_angles(double x, double y, double z) noexcept {
    const double sr = std::sin(x * 0.5), cr = std::cos(x * 0.5);
    const double sp = std::sin(y * 0.5), cp = std::cos(y * 0.5);
    const double sy = std::sin(z * 0.5), cy = std::cos(z * 0.5);
    return EigenQuat(cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
                cr * cp * sy - sr * sp * cy);
}

// Series for the per-axis filter step, whose relative rotations are small: each is
// exact to rounding on the range its caller checks (|z|, |r| <= 0.1; |a| <= 0.2).
// Estrin's scheme keeps the dependency chain short.

// asin(z) for |z| <= 0.1; the first term left out is below z^19.
inline double asin_series(double z) noexcept {
    const double u = z * z, u2 = u * u, u4 = u2 * u2;
    const double p = ((1.0 + (1.0 / 6.0) * u) + u2 * (3.0 / 40.0 + (5.0 / 112.0) * u)) +
                     u4 * ((35.0 / 1152.0 + (63.0 / 2816.0) * u) + u2 * (231.0 / 13312.0 + (143.0 / 10240.0) * u)) +
                     (u4 * u4) * (6435.0 / 557056.0);
    return z * p;
}

// atan(r) for |r| <= 0.1; the first term left out is r^19/19.
inline double atan_series(double r) noexcept {
    const double u = r * r, u2 = u * u, u4 = u2 * u2;
    const double p = ((1.0 - (1.0 / 3.0) * u) + u2 * (1.0 / 5.0 - (1.0 / 7.0) * u)) +
                     u4 * ((1.0 / 9.0 - (1.0 / 11.0) * u) + u2 * (1.0 / 13.0 - (1.0 / 15.0) * u)) +
                     (u4 * u4) * (1.0 / 17.0);
    return r * p;
}

// sin(a/2) and cos(a/2) for |a| <= 0.2; the terms left out are below (a/2)^10 / 10!.
inline void sin_cos_half_series(double a, double& sin_half, double& cos_half) noexcept {
    const double h = 0.5 * a, u = h * h, u2 = u * u, u4 = u2 * u2;
    sin_half = h * (((1.0 - (1.0 / 6.0) * u) + u2 * (1.0 / 120.0 - (1.0 / 5040.0) * u)) + u4 * (1.0 / 362880.0));
    cos_half = ((1.0 - 0.5 * u) + u2 * (1.0 / 24.0 - (1.0 / 720.0) * u)) + u4 * (1.0 / 40320.0);
}

// euler_angles(q) for a rotation whose angles are each below about 0.1 rad through the
// series above (no atan2, asin or cos call); others through euler_angles. For the
// per-sample amounts of a filter: neighbouring samples differ by small rotations.
inline EulerAngles small_euler_angles(const EigenQuat& q) noexcept {
    const double i = q.x(), j = q.y(), k = q.z(), w = q.w();
    const double m20 = 2.0 * (i * k - w * j), m21 = 2.0 * (w * i + j * k), m10 = 2.0 * (w * k + i * j);
    const double ww = w * w, ii = i * i, jj = j * j, kk = k * k;
    const double m22 = (ww - ii) + (kk - jj), m00 = (ww + ii) - (jj + kk);
    const double rx = m21 / m22, rz = m10 / m00;
    if (std::abs(m20) <= 0.1 && m22 > 0.0 && m00 > 0.0 && std::abs(rx) <= 0.1 && std::abs(rz) <= 0.1) {
        return {atan_series(rx), -asin_series(m20), atan_series(rz)};
    }
    return euler_angles(q);
}

// s · E(a ∘ euler_angles(s⁻¹ · t)), E = from_euler_angles: the step of a filter that
// follows t by the fraction a[c] of each Euler angle. Relative rotations below about
// 0.1 rad per angle and |a[c]| <= 1 take the series (no atan2, asin, sin or cos call);
// others the general conversions.
inline EigenQuat euler_fraction_step(const EigenQuat& s, const EigenQuat& t, const EulerAngles& a) noexcept {
    const EigenQuat q = s.conjugate() * t;
    const double i = q.x(), j = q.y(), k = q.z(), w = q.w();
    // The entries of matrix_of(q) that euler_angles reads.
    const double m20 = 2.0 * (i * k - w * j), m21 = 2.0 * (w * i + j * k), m10 = 2.0 * (w * k + i * j);
    const double ww = w * w, ii = i * i, jj = j * j, kk = k * k;
    const double m22 = (ww - ii) + (kk - jj), m00 = (ww + ii) - (jj + kk);
    const double rx = m21 / m22, rz = m10 / m00;
    const bool small = std::abs(m20) <= 0.1 && m22 > 0.0 && m00 > 0.0 && std::abs(rx) <= 0.1 && std::abs(rz) <= 0.1;
    if (!(small && std::abs(a[0]) <= 1.0 && std::abs(a[1]) <= 1.0 && std::abs(a[2]) <= 1.0)) {
        const auto e = euler_angles(q);
        return s * from_euler_angles(e[0] * a[0], e[1] * a[1], e[2] * a[2]);
    }
    double sr, cr, sp, cp, sy, cy;
    sin_cos_half_series(atan_series(rx) * a[0], sr, cr);
    sin_cos_half_series(-asin_series(m20) * a[1], sp, cp);
    sin_cos_half_series(atan_series(rz) * a[2], sy, cy);
    const double cc = cr * cp, ss = sr * sp, sc = sr * cp, cs = cr * sp;
    return s * EigenQuat(cc * cy + ss * sy, sc * cy - cs * sy, cs * cy + sc * sy, cc * sy - ss * cy);
}

// Rotation angle of a unit quaternion, 0..π.
inline double rotation_angle(const EigenQuat& q) noexcept {
    return 2.0 * std::atan2(std::sqrt(q.x() * q.x() + q.y() * q.y() + q.z() * q.z()), std::abs(q.w()));
}

}  // namespace tarvelon_core::imu_integration
