#pragma once
// The CPU form of the mapping between the stabilized output frame and the recorded input
// frame: output pixel to input position (the warp's direction, the twin of the GPU
// program's mapping), input points to output positions (used by the adaptive zoom), and
// the sampling ellipse of the EWA interpolation kinds.

#include "src/core/stabilization/compute_params.h"
#include "src/core/stabilization/distortion_models/distortion_model.h"
#include "src/core/stabilization/distortion_models/point2.h"
#include "src/core/stabilization/distortion_models/warn_once.h"
#include "src/core/stabilization/kernel_params.h"
#include "src/core/stabilization/stabilization_params.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvelon_core::stabilization {

using distortion_models::DistortionModel;
using distortion_models::Point2;

// A point that the lens model cannot undistort, far outside any frame.
inline constexpr float kUnmappedPoint = -1000000.0f;

// The snapshot's digital lens id (11 = none) as an optional model.
std::optional<DistortionModel> digital_lens_of(std::uint8_t id) noexcept;

// Per-frame values of undistort_pixel, computed once by the caller.
// Output centre: (output_width / 2, output_height / 2).
Point2 output_center(const KernelParams& params) noexcept;
// Output focal length: (f / fov) / max(1 - lens_correction_amount, 0.001) per axis.
Point2 output_focal_length(const KernelParams& params) noexcept;

// The record's background mode; a value that names no mode reads as SolidColor (no edge
// step, positions mapped into the source rectangle).
constexpr BackgroundMode background_mode_of(const KernelParams& params) noexcept {
    using enum BackgroundMode;
    for (const auto mode : {EdgeRepeat, EdgeMirror, MarginWithFeather}) {
        if (params.background_mode == static_cast<std::int32_t>(mode)) return mode;
    }
    return BackgroundMode::SolidColor;
}

// One row transform (`row`, 14 floats each in `matrices`) applied to an output position,
// then the lens model, the in-camera shifts, the lens mesh, the focal-plane bands, the
// digital lens and the input stretch. Nothing when the ray points behind the camera,
// leaves the radius limit (`r_limit_squared` > 0) or the row is not in `matrices`.
// `mesh` is the frame's lens-mesh list (f64), empty when there is none; a list too short
// for a step leaves that step out. Pure; allocates nothing.
std::optional<Point2> rotate_and_distort(std::size_t row, const KernelParams& params,
                                         std::span<const float> matrices, DistortionModel model,
                                         Point2 position, float r_limit_squared,
                                         std::optional<DistortionModel> digital_lens,
                                         std::span<const double> mesh) noexcept;

// Where the output pixel at `position` takes its colour from in the input frame, or
// nothing when it maps outside the lens model (the warp paints the background). The
// row transforms are `matrices` (params.matrix_count of them are used, at most as many
// as the list holds). `once` is the frame's memory of the lens models' warnings, shared
// by all its pixels, so that a fault hit by many pixels is logged once per frame; without
// it each pixel that hits one warns. Allocates nothing; called per pixel from many
// threads.
std::optional<Point2> undistort_pixel(Point2 position, const KernelParams& params,
                                      std::span<const float> matrices, DistortionModel model,
                                      float r_limit_squared, Point2 output_center,
                                      Point2 output_focal_length,
                                      std::optional<DistortionModel> digital_lens,
                                      std::span<const double> mesh,
                                      distortion_models::WarnOnce* once = nullptr) noexcept;

// Input-frame points of frame `frame` at `timestamp_ms` to output positions, in order;
// a point the lens model cannot undistort becomes (kUnmappedPoint, kUnmappedPoint).
// `lens_correction_amount` is 0..1. Takes read locks on the snapshot's gyro track and
// its file data (in that order) only while it gathers the frame's data.
std::vector<Point2> undistort_points(std::span<const Point2> points, std::uint64_t frame,
                                     double timestamp_ms, const ParamsSnapshot& snapshot,
                                     double lens_correction_amount);

// The three coefficients of the EWA sampling ellipse from the local derivative
// (a, c0, c1, b) of the output-to-input mapping. Pure.
std::array<float, 3> ewa_ellipse(float a, float c0, float c1, float b) noexcept;

namespace detail {

// The lens mesh evaluated at `position` (sensor pixels) over the mesh extent: the
// bivariate natural-spline correction of the mesh list. Nothing when the list is too
// short or its divisions are outside 2..9.
std::optional<std::array<double, 2>> interpolate_mesh(std::span<const double> mesh, double x,
                                                      double y) noexcept;

}  // namespace detail

}  // namespace tarvelon_core::stabilization
