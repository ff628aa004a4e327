#pragma once
// The radial polynomial models poly3, poly5 and ptlens: a distorted radius rd as a
// polynomial in the undistorted radius ru, inverted by a short Newton solve.

#include "src/core/stabilization/distortion_models/point2.h"

#include <optional>

namespace tarvelon_core::stabilization::distortion_models {

// Each undistort_point gives nothing at the exact centre, when the solve has not met
// its tolerance after 6 steps, or for a negative radius. distort_point always answers.

namespace poly3 {  // rd = ru(1 + k0·ru²)
std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y) noexcept;
Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept;
}  // namespace poly3

namespace poly5 {  // rd = ru(1 + k0·ru² + k1·ru⁴)
std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y) noexcept;
Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept;
}  // namespace poly5

namespace ptlens {  // rd = ru(k0·ru³ + k1·ru² + k2·ru + 1)
std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y) noexcept;
Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept;
}  // namespace ptlens

}  // namespace tarvelon_core::stabilization::distortion_models
