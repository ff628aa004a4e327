/*
 * Converts between normalised points and their image under an angle polynomial followed by
 * separate x and y scales. undistort_point removes the scales, solves for the angle with Newton
 * steps and applies tan; distort_point runs the chain the other way and applies the scales last.
 */
#include "src/core/stabilization/distortion_models/sony.h"

#include <cmath>

namespace tarvelon_core::stabilization::distortion_models::sony {

namespace {

// Profiles without coefficients mean "no distortion", also without the k6, k7 scale.
bool all_zero(ModelCoefficients k) noexcept {
    return k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f;
}

}  // namespace

std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y) noexcept {
    if (all_zero(k)) return Point2{x, y};
    const float px = x / k[6];
    const float py = y / k[7];
    const float theta_d = std::sqrt(px * px + py * py);
    if (std::fabs(theta_d) <= 1e-6f) return Point2{px * 0.0f, py * 0.0f};

    float theta = 0.0f;
    bool converged = false;
    for (int step = 0; step < 10; ++step) {
        const float t = theta;
        // Horner form of the polynomial that distort_point evaluates; both copies and the slope
        // below have to change together.
        const float value =
            t * (k[0] + t * (k[1] + t * (k[2] + t * (k[3] + t * (k[4] + t * k[5]))))) - theta_d;
        const float slope =
            k[0] + t * (2.0f * k[1] +
                        t * (3.0f * k[2] + t * (4.0f * k[3] + t * (5.0f * k[4] + t * 6.0f * k[5]))));
        // The solve starts at 0, where the slope is k0. With k0 = 0.8 and theta_d = 0.4 the first
        // step lands on 0.5; with k0 = 0 the quotient is infinite, the solve does not settle and
        // no point is returned.
        const float fix = value / slope;
        theta -= fix;
        if (std::fabs(fix) < 1e-6f) {
            converged = true;
            break;
        }
    }
    if (!converged || theta < 0.0f) return std::nullopt;
    const float scale = std::tan(theta) / theta_d;
    return Point2{px * scale, py * scale};
}

Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept {
    const float a = x / z;
    const float b = y / z;
    if (all_zero(k)) return Point2{a, b};
    const float r2 = a * a + b * b;
    float scale = 1.0f;
    // Avoids 0 / 0 at the centre.
    if (r2 != 0.0f) {
        const float r = std::sqrt(r2);
        const float t = std::atan(r);
        const float theta_d =
            t * (k[0] + t * (k[1] + t * (k[2] + t * (k[3] + t * (k[4] + t * k[5])))));
        scale = theta_d / r;
    }
    return Point2{a * scale * k[6], b * scale * k[7]};
}

}  // namespace tarvelon_core::stabilization::distortion_models::sony
