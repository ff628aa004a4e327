#pragma once
// Quaternion helpers shared by the smoothing methods. Quaternions are Eigen's (x, y, z, w
// storage, Hamilton product: a * b applies b first). Euler angles (x, y, z) are those of
// Rz(z) * Ry(y) * Rx(x); x is roll about the fixed X axis, y pitch, z yaw.

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tarvelon_core::smoothing::detail {

using Quat = Eigen::Quaterniond;
using Angles = std::array<double, 3>;

inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;

inline double dot(const Quat& a, const Quat& b) noexcept {
    return a.x() * b.x() + a.y() * b.y() + a.z() * b.z() + a.w() * b.w();
}

inline Quat negated(const Quat& q) noexcept { return Quat(-q.w(), -q.x(), -q.y(), -q.z()); }

inline Quat qx(double t) noexcept { return Quat(std::cos(t / 2), std::sin(t / 2), 0.0, 0.0); }
inline Quat qy(double t) noexcept { return Quat(std::cos(t / 2), 0.0, std::sin(t / 2), 0.0); }
inline Quat qz(double t) noexcept { return Quat(std::cos(t / 2), 0.0, 0.0, std::sin(t / 2)); }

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
inline Quat slerp_closed(const Quat& a, const Quat& b, double d, double t) noexcept {
    const double theta = std::acos(d < -1.0 ? -1.0 : d);
    const double sin_theta = std::sin(theta);
    const double wa = std::sin((1.0 - t) * theta) / sin_theta;
    const double wb = std::sin(t * theta) / sin_theta;
    return Quat(a.w() * wa + b.w() * wb, a.x() * wa + b.x() * wb, a.y() * wa + b.y() * wb,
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
inline Quat slerp(const Quat& a, const Quat& b, double t) noexcept {
    const double d = dot(a, b);
    if (d >= 1.0) return a;
    const double x = b.squaredNorm() - d * (d * (2.0 - a.squaredNorm()));
    if (d > 0.0 && x < kSlerpSeriesLimit && t >= 0.0 && t <= 1.0) {
        const double x2 = x * x, x4 = x2 * x2;
        const double wa = sin_ratio_series(1.0 - t)(x, x2, x4), wb = sin_ratio_series(t)(x, x2, x4);
        return Quat(a.w() * wa + b.w() * wb, a.x() * wa + b.x() * wb, a.y() * wa + b.y() * wb,
                    a.z() * wa + b.z() * wb);
    }
    return slerp_closed(a, b, d, t);
}

// slerp towards whichever of b and −b is nearer to a (the same rotation).
inline Quat slerp_shortest(const Quat& a, const Quat& b, double t) noexcept {
    return slerp(a, dot(a, b) < 0.0 ? negated(b) : b, t);
}

// Rotation matrix of a unit quaternion.
inline Eigen::Matrix3d matrix_of(const Quat& q) noexcept {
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
inline Quat quat_of(const Eigen::Matrix3d& m) noexcept {
    const double tr = m(0, 0) + m(1, 1) + m(2, 2);
    if (tr > 0.0) {
        const double d = std::sqrt(tr + 1.0) * 2.0;
        return Quat(0.25 * d, (m(2, 1) - m(1, 2)) / d, (m(0, 2) - m(2, 0)) / d, (m(1, 0) - m(0, 1)) / d);
    }
    if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        const double d = std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2)) * 2.0;
        return Quat((m(2, 1) - m(1, 2)) / d, 0.25 * d, (m(0, 1) + m(1, 0)) / d, (m(0, 2) + m(2, 0)) / d);
    }
    if (m(1, 1) > m(2, 2)) {
        const double d = std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2)) * 2.0;
        return Quat((m(0, 2) - m(2, 0)) / d, (m(0, 1) + m(1, 0)) / d, 0.25 * d, (m(1, 2) + m(2, 1)) / d);
    }
    const double d = std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1)) * 2.0;
    return Quat((m(1, 0) - m(0, 1)) / d, (m(0, 2) + m(2, 0)) / d, (m(1, 2) + m(2, 1)) / d, 0.25 * d);
}

// Euler angles (x, y, z) of a rotation; at the poles y is ±π/2 and z is 0.
inline Angles euler_angles(const Quat& q) noexcept {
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
inline Quat from_euler_angles(double x, double y, double z) noexcept {
    const double sr = std::sin(x * 0.5), cr = std::cos(x * 0.5);
    const double sp = std::sin(y * 0.5), cp = std::cos(y * 0.5);
    const double sy = std::sin(z * 0.5), cy = std::cos(z * 0.5);
    return Quat(cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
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
inline Angles small_euler_angles(const Quat& q) noexcept {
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
inline Quat euler_fraction_step(const Quat& s, const Quat& t, const Angles& a) noexcept {
    const Quat q = s.conjugate() * t;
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
    return s * Quat(cc * cy + ss * sy, sc * cy - cs * sy, cs * cy + sc * sy, cc * sy - ss * cy);
}

// Rotation angle of a unit quaternion, 0..π.
inline double rotation_angle(const Quat& q) noexcept {
    return 2.0 * std::atan2(std::sqrt(q.x() * q.x() + q.y() * q.y() + q.z() * q.z()), std::abs(q.w()));
}

// min(v, 1), and 1 for NaN: a step that is not a number means "follow the target".
inline double clamp_step(double v) noexcept { return std::isnan(v) ? 1.0 : (v < 1.0 ? v : 1.0); }

}  // namespace tarvelon_core::smoothing::detail
