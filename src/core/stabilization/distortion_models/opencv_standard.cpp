/*
 * Applies and removes a rational radial distortion with tangential and prism terms. distort_point
 * evaluates the formula once, while undistort_point starts from the distorted point and repeatedly
 * removes the offsets and the radial factor computed at its latest estimate. Both must read the
 * coefficients in the same order.
 */
#include "src/core/stabilization/distortion_models/opencv_standard.h"

#include "support/log.h"

namespace tarvelon_core::stabilization::distortion_models::opencv_standard {

namespace {

void warn_negative_icdist(WarnOnce* once) noexcept {
    // Without a WarnOnce each call logs; with one, only the call that first() answers with true.
    if (once != nullptr && !once->first()) return;
    // Logging may allocate; the point mapping itself must not throw into the warp.
    try {
        support::log_warn(kTarget, "icdist < 0");
    } catch (...) {
    }
}

}  // namespace

std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y,
                                      WarnOnce* once) noexcept {
    float px = x;
    float py = y;
    // Always all 20 passes, as the GPU kernels do, so both give the same point.
    for (int pass = 0; pass < 20; ++pass) {
        const float r2 = px * px + py * py;
        // Reciprocal of the radial factor in distort_point, hence k5 to k7 on top. With k0 = 0.1
        // alone and the point (0.5, 0), the first pass gives 1 / 1.025 = 0.9756 and px = 0.4878,
        // the second px = 0.4884.
        const float icdist = (1.0f + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) /
                             (1.0f + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
        if (icdist < 0.0f) {
            warn_negative_icdist(once);
            return std::nullopt;
        }
        const float dx = 2.0f * k[2] * px * py + k[3] * (r2 + 2.0f * px * px) + k[8] * r2 +
                         k[9] * r2 * r2;
        // Both offsets belong to the same estimate, so px must not change before dy is computed.
        const float dy = k[2] * (r2 + 2.0f * py * py) + 2.0f * k[3] * px * py + k[10] * r2 +
                         k[11] * r2 * r2;
        px = (x - dx) * icdist;
        py = (y - dy) * icdist;
    }
    return Point2{px, py};
}

Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept {
    const float a = x / z;
    const float b = y / z;
    const float r2 = a * a + b * b;
    const float r4 = r2 * r2;
    const float r6 = r4 * r2;
    const float a1 = 2.0f * a * b;
    const float a2 = r2 + 2.0f * a * a;
    const float a3 = r2 + 2.0f * b * b;
    const float cdist = 1.0f + k[0] * r2 + k[1] * r4 + k[4] * r6;
    const float icdist2 = 1.0f / (1.0f + k[5] * r2 + k[6] * r4 + k[7] * r6);
    return Point2{a * cdist * icdist2 + k[2] * a1 + k[3] * a2 + k[8] * r2 + k[9] * r4,
                  b * cdist * icdist2 + k[2] * a3 + k[3] * a1 + k[10] * r2 + k[11] * r4};
}

}  // namespace tarvelon_core::stabilization::distortion_models::opencv_standard
