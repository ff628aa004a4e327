#pragma once
// Insta360's unified sphere model: the ray is projected from a point ξ = k5 behind the
// sphere's centre, then distorted radially (k0, k1, k2) and tangentially (k3, k4).

#include "src/core/stabilization/distortion_models/point2.h"

namespace tarvelon_core::stabilization::distortion_models::insta360 {

// Fixed-point inversion of distort_point with z = 1, at most 200 passes; the last
// iterate when it has not converged. Always a point.
Point2 undistort_point(ModelCoefficients k, float x, float y) noexcept;

// The ray (x, y, z) to the distorted normalised point.
Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept;

}  // namespace tarvelon_core::stabilization::distortion_models::insta360
