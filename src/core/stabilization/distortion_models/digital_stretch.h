#pragma once
// A plain digital stretch by a horizontal and a vertical factor (the first two digital
// lens parameters), in pixels. A zero factor is not guarded: it gives infinities.

#include "src/core/stabilization/distortion_models/point2.h"

#include <span>

namespace tarvelon_core::stabilization::distortion_models::digital_stretch {

Point2 undistort_point(std::span<const float, 4> d, float x, float y) noexcept;
Point2 distort_point(std::span<const float, 4> d, float x, float y) noexcept;

}  // namespace tarvelon_core::stabilization::distortion_models::digital_stretch
