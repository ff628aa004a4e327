/*
 * Maps points for a lens modelled by projection from a sphere; undistort_point has no closed form,
 * so it evaluates distort_point repeatedly and subtracts the error from its estimate.
 */
#include "src/core/stabilization/distortion_models/insta360.h"

#include <cmath>

namespace tarvelon_core::stabilization::distortion_models::insta360 {

Point2 undistort_point(ModelCoefficients k, float x, float y) noexcept {
    Point2 p{x, y};
    for (int pass = 0; pass < 200; ++pass) {
        const Point2 d = distort_point(k, p.x, p.y, 1.0f);
        const float dx = d.x - x;
        const float dy = d.y - y;
        if (detail::is_close(dx, dy)) break;
        p.x -= dx;
        p.y -= dy;
    }
    return p;
}

Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept {
    const float n = std::sqrt(x * x + y * y + z * z);
    const float xi = k[5];
    // Dividing by n makes the result independent of the ray's length. For the ray (0, 3, 4) and xi
    // = 1, n is 5, d is 0.8 + 1 = 1.8 and b is 0.6 / 1.8 = 0.333.
    const float d = z / n + xi;
    const float a = (x / n) / d;
    const float b = (y / n) / d;
    const float r2 = a * a + b * b;
    const float radial = 1.0f + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
    const float p1 = k[3];
    const float p2 = k[4];
    return Point2{a * radial + 2.0f * p1 * a * b + p2 * (r2 + 2.0f * a * a),
                  b * radial + 2.0f * p2 * a * b + p1 * (r2 + 2.0f * b * b)};
}

}  // namespace tarvelon_core::stabilization::distortion_models::insta360
