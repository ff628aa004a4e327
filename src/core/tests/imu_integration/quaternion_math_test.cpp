// The small-angle series of slerp must agree with the closed formula, and the Euler
// conversions must invert each other.
#include "src/core/imu_integration/quaternion_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace tarvelon_core::imu_integration;
using Quat = EigenQuat;  // the maps' form, which these helpers take
using Angles = EulerAngles;

Quat reference_slerp(const Quat& a, const Quat& b, double t) {
    const double theta = std::acos(dot(a, b));
    const double wa = std::sin((1 - t) * theta) / std::sin(theta), wb = std::sin(t * theta) / std::sin(theta);
    return Quat(a.w() * wa + b.w() * wb, a.x() * wa + b.x() * wb, a.y() * wa + b.y() * wb, a.z() * wa + b.z() * wb);
}

TEST(Slerp, SeriesAgreesWithTheClosedFormula) {
    const Quat a = from_euler_angles(0.3, -0.2, 1.1);
    for (double angle : {1e-3, 1e-2, 0.05, 0.17, 0.5}) {  // radians between a and b, both paths
        const Quat b = a * from_euler_angles(angle * 0.6, angle * 0.8, 0.0);
        for (double t : {-0.5, 0.0, 0.001, 0.3, 1.0, 1.7}) {
            const Quat got = slerp(a, b, t), want = reference_slerp(a, b, t);
            // The closed formula itself loses digits as the angle shrinks.
            EXPECT_LT((got.coeffs() - want.coeffs()).norm(), 1e-13 / angle) << angle << " " << t;
        }
    }
    EXPECT_EQ(slerp(a, a, 0.5).coeffs(), a.coeffs());  // equal ends give the start
    const Quat b = a * qz(0.01);
    EXPECT_LT((slerp(a, b, 1.0).coeffs() - b.coeffs()).norm(), 1e-15);
}

// The slerp weights in extended precision, θ from atan2 so that tiny angles keep their digits.
Quat precise_slerp(const Quat& a, const Quat& b, double t) {
    using L = long double;
    const L d = L(a.x()) * b.x() + L(a.y()) * b.y() + L(a.z()) * b.z() + L(a.w()) * b.w();
    L p2 = 0;
    for (int i = 0; i < 4; ++i) {
        const L p = L(b.coeffs()[i]) - d * a.coeffs()[i];
        p2 += p * p;
    }
    const L theta = std::atan2(std::sqrt(p2), d);
    const L wa = std::sin((1 - L(t)) * theta) / std::sin(theta), wb = std::sin(L(t) * theta) / std::sin(theta);
    Quat r;
    for (int i = 0; i < 4; ++i) r.coeffs()[i] = static_cast<double>(a.coeffs()[i] * wa + b.coeffs()[i] * wb);
    return r;
}

// The series replaces sqrt, acos and the divisions for sin θ < 0.09: it must stay at
// rounding level up to that edge, and hand over to the closed formula just past it.
TEST(Slerp, SeriesStaysAtRoundingUpToItsLimit) {
    const Quat a = from_euler_angles(-0.4, 0.9, 2.0);
    for (double angle : {1e-7, 1e-4, 1e-3, 0.01, 0.05, 0.09, 0.0901, 0.0902, 0.1}) {
        const Quat b = a * from_euler_angles(angle * 0.36, -angle * 0.48, angle * 0.8);
        for (double t : {0.0, 1e-4, 0.01, 0.25, 0.5, 0.9, 0.999, 1.0}) {
            const Quat got = slerp(a, b, t), want = precise_slerp(a, b, t);
            EXPECT_LT((got.coeffs() - want.coeffs()).norm(), 1e-15) << angle << " " << t;
        }
    }
    // The ends are exact: 0 gives the start, 1 the target.
    const Quat b = a * qx(0.05);
    EXPECT_EQ(slerp(a, b, 0.0).coeffs(), a.coeffs());
    EXPECT_EQ(slerp(a, b, 1.0).coeffs(), b.coeffs());
}

// s · E(a ∘ euler_angles(s⁻¹ t)) in extended precision.
Quat precise_euler_fraction(const Quat& s, const Quat& t, const Angles& a) {
    using L = long double;
    const Quat q = s.conjugate() * t;
    const L i = q.x(), j = q.y(), k = q.z(), w = q.w();
    const L m20 = 2 * (i * k - w * j), m21 = 2 * (w * i + j * k), m22 = w * w - i * i - j * j + k * k;
    const L m10 = 2 * (w * k + i * j), m00 = w * w + i * i - j * j - k * k;
    const L h[3] = {std::atan2(m21, m22) * a[0] / 2, -std::asin(m20) * a[1] / 2, std::atan2(m10, m00) * a[2] / 2};
    const L sr = std::sin(h[0]), cr = std::cos(h[0]), sp = std::sin(h[1]), cp = std::cos(h[1]);
    const L sy = std::sin(h[2]), cy = std::cos(h[2]);
    const L e[4] = {cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
                    cr * cp * sy - sr * sp * cy};  // w, x, y, z
    const L sw = s.w(), sx = s.x(), sy2 = s.y(), sz = s.z();
    return Quat(static_cast<double>(sw * e[0] - sx * e[1] - sy2 * e[2] - sz * e[3]),
                static_cast<double>(sw * e[1] + sx * e[0] + sy2 * e[3] - sz * e[2]),
                static_cast<double>(sw * e[2] - sx * e[3] + sy2 * e[0] + sz * e[1]),
                static_cast<double>(sw * e[3] + sx * e[2] - sy2 * e[1] + sz * e[0]));
}

// The per-axis step takes series for small relative rotations: rounding level on both
// sides of the hand-over to the general conversions.
TEST(EulerFractionStep, AgreesWithTheConversionsInsideAndOutsideTheSeriesRange) {
    const Quat s = from_euler_angles(0.7, -0.3, 2.4);
    for (const Angles& rel : {Angles{1e-7, -2e-7, 3e-7}, Angles{1e-3, 2e-3, -4e-4}, Angles{-0.03, 0.05, 0.02},
                              Angles{0.099, -0.099, 0.099}, Angles{0.102, 0.0, 0.0}, Angles{0.0, 0.3, -0.2}}) {
        const Quat t = s * from_euler_angles(rel[0], rel[1], rel[2]);
        for (const Angles& a : {Angles{0.0, 0.0, 0.0}, Angles{1e-3, 0.02, 0.5}, Angles{1.0, 1.0, 1.0},
                                Angles{0.3, -0.2, 1.5}}) {
            const Quat got = euler_fraction_step(s, t, a), want = precise_euler_fraction(s, t, a);
            EXPECT_LT((got.coeffs() - want.coeffs()).norm(), 1e-15) << rel[0] << " " << rel[1] << " " << a[2];
        }
    }
}

TEST(EulerAngles, SeriesForSmallRotationsAgreesWithTheConversion) {
    for (const Angles& e : {Angles{1e-7, -2e-7, 3e-7}, Angles{-0.03, 0.05, 0.02}, Angles{0.099, -0.099, 0.099},
                            Angles{0.102, 0.0, 0.0}, Angles{0.0, -0.3, 0.2}, Angles{2.5, 1.2, -3.0}}) {
        const Quat q = from_euler_angles(e[0], e[1], e[2]);
        const auto got = small_euler_angles(q), want = euler_angles(q);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-15 * std::max(1.0, std::abs(want[i]))) << e[0];
    }
}

TEST(EulerAngles, RoundTripAndPoles) {
    for (const auto& e : {Angles{0.1, 0.2, 0.3}, Angles{-2.0, 1.2, 3.0}, Angles{0.0, -0.7, -1.5}}) {
        const auto back = euler_angles(from_euler_angles(e[0], e[1], e[2]));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], e[i], 1e-12);
        // The one-step form equals the product Qz * Qy * Qx.
        EXPECT_LT((from_euler_angles(e[0], e[1], e[2]).coeffs() - (qz(e[2]) * qy(e[1]) * qx(e[0])).coeffs()).norm(),
                  1e-15);
    }
    const auto pole = euler_angles(qy(std::numbers::pi / 2));
    EXPECT_NEAR(std::abs(pole[1]), std::numbers::pi / 2, 1e-7);
    EXPECT_TRUE(std::isfinite(pole[0]) && std::isfinite(pole[2]));
    EXPECT_NEAR(rotation_angle(qx(0.4)), 0.4, 1e-15);
    EXPECT_NEAR(rotation_angle(negated(qx(0.4))), 0.4, 1e-15);
}

TEST(QuatOfMatrix, EveryBranchInvertsTheMatrix) {
    for (const Quat& q : {qz(0.2), qx(3.0), qy(3.0), qz(3.0), from_euler_angles(2.5, 0.3, -2.9)}) {
        const Quat back = quat_of(matrix_of(q));
        EXPECT_NEAR(std::abs(dot(back, q)), 1.0, 1e-14);
    }
}

}  // namespace
