/*
 * Converts points for lenses whose distorted radius is a polynomial in the undistorted one. Each
 * distort_point multiplies the direction by the polynomial's scale. Each undistort_point hands a
 * residual and its derivative to the shared radial_newton, which solves for the radius and
 * rescales the input point. A change to a polynomial therefore has to be made in three places:
 * scale, residual and derivative.
 */
#include "src/core/stabilization/distortion_models/radial_polynomial.h"

#include <cmath>

namespace tarvelon_core::stabilization::distortion_models {

namespace {

// Solves f(ru) = 0 from ru = rd. The tolerance is tested on the start value and after
// each of at most 6 steps; the bounds are asymmetric as in the GPU kernels.
template <class F, class D>
std::optional<Point2> radial_newton(float x, float y, F f, D df) noexcept {
    const float r2 = x * x + y * y;
    // The centre has no direction to rescale, and ru / rd below would divide by 0.
    if (r2 == 0.0f) return std::nullopt;
    const float rd = std::sqrt(r2);
    float ru = rd;
    for (int step = 0;; ++step) {
        const float v = f(ru, rd);
        // NaN fails both comparisons, so a solve that turns to NaN runs on to step 6 and gives
        // nothing.
        if (v >= -1e-5f && v < 1e-5f) break;
        if (step == 6) return std::nullopt;
        ru -= v / df(ru);
    }
    if (ru < 0.0f) return std::nullopt;
    const float scale = ru / rd;
    return Point2{x * scale, y * scale};
}

}  // namespace

namespace poly3 {

std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y) noexcept {
    // The residual is divided through by k0; k0 = 0 makes it NaN and gives no point.
    const float inv = 1.0f / k[0];
    // For k0 = 0.1 and rd = 0.5, inv is 10, the start residual 0.125 + 5 - 5 = 0.125 and the slope
    // 10.75, so the first step reaches 0.4884. Because of the division, the tolerance of 1e-5
    // stands for 1e-5 * |k0| in distorted radius.
    return radial_newton(
        x, y, [inv](float ru, float rd) { return ru * ru * ru + inv * ru - rd * inv; },
        [inv](float ru) { return 3.0f * ru * ru + inv; });
}

Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept {
    const float a = x / z;
    const float b = y / z;
    const float scale = 1.0f + k[0] * (a * a + b * b);
    return Point2{a * scale, b * scale};
}

}  // namespace poly3

namespace poly5 {

std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y) noexcept {
    const float k0 = k[0];
    const float k1 = k[1];
    return radial_newton(
        x, y,
        [k0, k1](float ru, float rd) {
            const float u2 = ru * ru;
            return ru * (1.0f + k0 * u2 + k1 * u2 * u2) - rd;
        },
        [k0, k1](float ru) {
            const float u2 = ru * ru;
            return 1.0f + 3.0f * k0 * u2 + 5.0f * k1 * u2 * u2;
        });
}

Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept {
    const float a = x / z;
    const float b = y / z;
    const float r2 = a * a + b * b;
    const float scale = 1.0f + k[0] * r2 + k[1] * r2 * r2;
    return Point2{a * scale, b * scale};
}

}  // namespace poly5

namespace ptlens {

std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y) noexcept {
    const float k0 = k[0];
    const float k1 = k[1];
    const float k2 = k[2];
    return radial_newton(
        x, y,
        [k0, k1, k2](float ru, float rd) {
            return ru * (k0 * ru * ru * ru + k1 * ru * ru + k2 * ru + 1.0f) - rd;
        },
        [k0, k1, k2](float ru) {
            // Term-by-term derivative of the residual above; rd is constant and drops out.
            return 4.0f * k0 * ru * ru * ru + 3.0f * k1 * ru * ru + 2.0f * k2 * ru + 1.0f;
        });
}

Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept {
    const float a = x / z;
    const float b = y / z;
    // Odd powers of the radius occur in this scale, so the squared radius used by the other two
    // models is not enough.
    const float r = std::sqrt(a * a + b * b);
    const float scale = k[0] * r * r * r + k[1] * r * r + k[2] * r + 1.0f;
    return Point2{a * scale, b * scale};
}

}  // namespace ptlens

}  // namespace tarvelon_core::stabilization::distortion_models
