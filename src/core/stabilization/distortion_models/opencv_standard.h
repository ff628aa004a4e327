#pragma once
// OpenCV's standard camera model: rational radial distortion (k0, k1, k4 over k5, k6,
// k7), tangential (k2, k3) and thin prism (k8 to k11) terms, in OpenCV's own order.

#include "src/core/stabilization/distortion_models/point2.h"
#include "src/core/stabilization/distortion_models/warn_once.h"

#include <optional>
#include <string_view>

namespace tarvelon_core::stabilization::distortion_models::opencv_standard {

inline constexpr std::string_view kTarget =
    "tarvelon_core::stabilization::distortion_models::opencv_standard";

// Normalised distorted point to the undistorted one by 20 fixed passes. Nothing when the
// radial ratio turns negative, which is warned about once per `once` (once per call
// without one).
std::optional<Point2> undistort_point(ModelCoefficients k, float x, float y,
                                      WarnOnce* once = nullptr) noexcept;

// Direction (x/z, y/z) to the distorted normalised point.
Point2 distort_point(ModelCoefficients k, float x, float y, float z) noexcept;

}  // namespace tarvelon_core::stabilization::distortion_models::opencv_standard
