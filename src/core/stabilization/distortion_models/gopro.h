#pragma once
// GoPro's digital lenses: fixed polynomials that stretch the centred frame the way
// SuperView and HyperView recordings do. They work in pixels: undistort_point on a
// pixel of the output frame, distort_point on a pixel of the source frame, each with
// that frame's size.

#include "src/core/stabilization/distortion_models/point2.h"

namespace tarvelon_core::stabilization::distortion_models {

// distort_point inverts the polynomial by at most 12 fixed-point passes and returns the
// last iterate when they end without converging; neither direction fails.

namespace gopro_superview {  // 4:3 source stretched to the output
Point2 undistort_point(float output_width, float output_height, float x, float y) noexcept;
Point2 distort_point(float width, float height, float x, float y) noexcept;
}  // namespace gopro_superview

namespace gopro6_superview {  // the variant with absolute-value terms, no 4:3 factor
Point2 undistort_point(float output_width, float output_height, float x, float y) noexcept;
Point2 distort_point(float width, float height, float x, float y) noexcept;
}  // namespace gopro6_superview

namespace gopro_hyperview {
Point2 undistort_point(float output_width, float output_height, float x, float y) noexcept;
Point2 distort_point(float width, float height, float x, float y) noexcept;
}  // namespace gopro_hyperview

}  // namespace tarvelon_core::stabilization::distortion_models
