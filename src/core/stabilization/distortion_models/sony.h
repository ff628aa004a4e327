#pragma once
// Sony's lens model: θd = k0θ + k1θ² + ... + k5θ⁶, then a horizontal and vertical
// scale (k6, k7).

#include "src/core/stabilization/distortion_models/point2.h"

#include <optional>

namespace tarvelon_core::stabilization::distortion_models::sony {

// Normalised distorted point to the undistorted one; nothing when the angle solve does
// not converge within 10 steps or gives a negative angle.
std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y) noexcept;

// Direction (x/z, y/z) to the distorted normalised point.
Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept;

}  // namespace tarvelon_core::stabilization::distortion_models::sony
