/*
 * Converts between normalised points and their image under an angle-based fisheye polynomial.
 * distort_point evaluates the polynomial directly; undistort_point finds the angle with Newton
 * steps and turns it back into a radius with tan. Both use the same test for zero coefficients and
 * must keep doing so, or they stop being inverses.
 */
#include "src/core/stabilization/distortion_models/opencv_fisheye.h"

#include <algorithm>
#include <cmath>

namespace tarvelon_core::stabilization::distortion_models::opencv_fisheye {

namespace {

bool all_zero(ModelCoefficients k) noexcept {
    return k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f;
}

}  // namespace

std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y) noexcept {
    // More than a shortcut: with zero coefficients the solve below would still turn a radius of 1
    // into tan(1) = 1.557, while here the point passes through unchanged, as in distort_point.
    if (all_zero(k)) return Point2{x, y};
    const float theta_d = std::clamp(std::sqrt(x * x + y * y), -3.1415927f, 3.1415927f);
    // Answers for the centre before theta_d is used as a divisor.
    if (std::fabs(theta_d) <= 1e-6f) return Point2{x * 0.0f, y * 0.0f};

    float theta = 0.0f;
    bool converged = false;
    for (int step = 0; step < 10; ++step) {
        const float t2 = theta * theta;
        const float t4 = t2 * t2;
        const float t6 = t4 * t2;
        const float t8 = t6 * t2;
        // Newton step: residual over derivative. For k0 = 0.1 alone and θd = 0.5, the first step
        // reaches 0.5 and the second 0.5 - 0.0125 / 1.075 = 0.4884.
        float fix = (theta * (1.0f + k[0] * t2 + k[1] * t4 + k[2] * t6 + k[3] * t8) - theta_d) /
                    (1.0f + 3.0f * k[0] * t2 + 5.0f * k[1] * t4 + 7.0f * k[2] * t6 + 9.0f * k[3] * t8);
        // The step clamp keeps a near-flat derivative from throwing θ past the horizon.
        fix = std::clamp(fix, -0.9f, 0.9f);
        theta -= fix;
        if (std::fabs(fix) < 1e-6f) {
            converged = true;
            break;
        }
    }
    if (!converged) return std::nullopt;
    if ((theta_d > 0.0f && theta < 0.0f) || (theta_d < 0.0f && theta > 0.0f)) return std::nullopt;
    // Scales the input itself: a radius clamped to π still keeps its direction and size.
    const float scale = std::tan(theta) / theta_d;
    return Point2{x * scale, y * scale};
}

Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept {
    const float a = x / z;
    const float b = y / z;
    if (all_zero(k)) return Point2{a, b};
    const float r2 = a * a + b * b;
    float scale = 1.0f;
    // At the centre theta_d / r would be 0 / 0; the scale of 1 leaves the point at 0.
    if (r2 != 0.0f) {
        const float r = std::sqrt(r2);
        const float theta = std::atan(r);
        const float t2 = theta * theta;
        const float t4 = t2 * t2;
        const float t6 = t4 * t2;
        const float t8 = t6 * t2;
        const float theta_d = theta * (1.0f + k[0] * t2 + k[1] * t4 + k[2] * t6 + k[3] * t8);
        scale = theta_d / r;
    }
    return Point2{a * scale, b * scale};
}

}  // namespace tarvelon_core::stabilization::distortion_models::opencv_fisheye
