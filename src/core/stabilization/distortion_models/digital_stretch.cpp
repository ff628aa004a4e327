/*
 * Divides to undo the stretch and multiplies to apply it, so for nonzero factors the two functions
 * are inverses up to rounding.
 */
#include "src/core/stabilization/distortion_models/digital_stretch.h"

namespace tarvelon_core::stabilization::distortion_models::digital_stretch {

Point2 undistort_point(std::span<const float, 4> d, float x, float y) noexcept {
    return Point2{x / d[0], y / d[1]};
}

Point2 distort_point(std::span<const float, 4> d, float x, float y) noexcept {
    return Point2{x * d[0], y * d[1]};
}

}  // namespace tarvelon_core::stabilization::distortion_models::digital_stretch
