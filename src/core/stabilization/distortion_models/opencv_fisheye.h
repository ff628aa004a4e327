#pragma once
// OpenCV's equidistant fisheye model: θd = θ(1 + k0θ² + k1θ⁴ + k2θ⁶ + k3θ⁸).

#include "src/core/stabilization/distortion_models/point2.h"

#include <optional>

namespace tarvelon_core::stabilization::distortion_models::opencv_fisheye {

// Normalised distorted point to the undistorted one; nothing when the angle solve does
// not converge within 10 steps or lands on the wrong side of the axis.
std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y) noexcept;

// Direction (x/z, y/z) to the distorted normalised point.
Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept;

}  // namespace tarvelon_core::stabilization::distortion_models::opencv_fisheye
