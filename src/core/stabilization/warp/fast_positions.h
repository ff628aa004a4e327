#pragma once
// The vector form of undistort_pixel for the common lens configurations: the source
// positions of a run of output slots, the rolling-shutter row choice of the whole run
// before its mapping.

#include "src/core/stabilization/distortion_models/distortion_model.h"
#include "src/core/stabilization/kernel_params.h"
#include "src/core/stabilization/stabilization_params.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvelon_core::stabilization::cpu_undistort::detail {

using distortion_models::DistortionModel;

// Pixels per run of source positions; the callers' scratch lives on the stack.
inline constexpr std::size_t kBatch = 512;
static_assert(kBatch % 64 == 0);

// A source position counts as one only where its x lies above this, as in the GPU
// programs; the per-pixel path and fast_positions both apply the test.
inline constexpr float kInvalidBelow = -99998.0f;

// Bounds of the lens function on the distance rho from the optical axis (pinhole
// coordinates), for the rolling-shutter row choice by interpolation: entry j holds the
// suprema over 0 <= rho <= (j + 1) / kCellsPerRho. With G(a, b) = b H(a^2 + b^2) the
// sensor line of a ray in lens units and H(q) = theta_d(atan sqrt q) / sqrt q:
// g0 >= |G|, g1 >= |grad G|, g2 >= |Hessian G| (Frobenius), and rel the units of
// rounding of the exact pass on its value (see row_bounds_of).
struct RowBounds {
    static constexpr std::size_t kCells = 64;
    static constexpr double kCellsPerRho = 16.0;
    double g0[kCells] = {};
    double g1[kCells] = {};
    double g2[kCells] = {};
    double rel[kCells] = {};
    // The sensor line's focal length and centre over the stretch, and the rounding of a
    // slot's position: dpx_per_slot (x + |rect x|) + dpx_fixed.
    double line_focal = 0;
    double line_center = 0;
    double dpx_per_slot = 0;
    double dpx_fixed = 0;
};

// Per-frame constants of the vector form of undistort_pixel. Only built for frames that
// need none of the steps it leaves out (see fast_mapping_of).
struct FastMapping {
    // Lens: the opencv_fisheye polynomial on the ray angle in radians, k0 to k3 the
    // coefficients of its powers 2 to 8; without a fisheye the ray's point on z = 1.
    bool fisheye = false;  // else the direction itself (all-zero fisheye coefficients)
    float k0 = 0, k1 = 0, k2 = 0, k3 = 0;
    float focal_x_px = 0, focal_y_px = 0, center_x_px = 0, center_y_px = 0;
    // Added to the rotated ray (x, y, w) before the lens.
    float translation3d_x = 0, translation3d_y = 0, translation3d_w = 0;
    float radius_limit_sq = 0;         // of the ray's x / w, y / w; 0: none
    float stretch_x = 0, stretch_y = 0;  // input pixels per lens pixel divide by these; 0: none
    // Output rectangle in the output buffer, the output frame, and the zoom centre's
    // shift in output pixels.
    float out_rect_x_px = 0, out_rect_y_px = 0, out_rect_w_px = 1, out_rect_h_px = 1;
    float out_w_px = 0, out_h_px = 0;
    float translation2d_x_px = 0, translation2d_y_px = 0;
    // Rolling shutter: the row matrices given, the middle one (the sensor line of a
    // position comes from its mapping through that one), whether there are several,
    // whether lines run along x, and the lines of the sensor.
    std::size_t row_count = 0;
    std::size_t middle_row = 0;
    bool rolling_shutter = false;
    bool horizontal_shutter = false;
    std::int32_t sensor_lines = 0;
    // The last row matrix a line can select, min(sensor_lines, row_count - 1), and the
    // same as a single no larger than the largest below 2^31 (so that it converts back).
    std::int32_t last_row = 0;
    float last_row_f = 0;
    // The lens bounds that let the row choice interpolate the sensor line between exact
    // samples; none: every slot through the exact pass. Set by the caller, who keeps them.
    const RowBounds* row_bounds = nullptr;
    // Input rotation about the frame centre, the input frame and the rotated frame's size.
    bool rotate_input = false;
    float rotation_cos = 1, rotation_sin = 0;
    float in_w_px = 0, in_h_px = 0, rotated_w_px = 0, rotated_h_px = 0;
    BackgroundMode background_mode = BackgroundMode::SolidColor;
    // Source rectangle in the input buffer.
    float src_x_px = 0, src_y_px = 0, src_w_px = 0, src_h_px = 0;
    // Quotients taken once per frame instead of per pixel (output pixels per output
    // rectangle pixel, source pixels per rotated frame pixel); within an ulp of the
    // per-pixel form, exact for an output and source rectangle of the frame's own size.
    float out_per_rect_x = 1, src_per_frame_x = 1, src_per_frame_y = 1;
};

// The constants of a frame, or nothing when it needs a step of undistort_pixel that the
// vector form leaves out: the partial lens correction, a digital lens, the lens mesh and
// focal-plane bands, refraction, in-camera shifts and lens models other than
// opencv_fisheye. `r_limit_sq` is the squared radius limit, 0 for none.
std::optional<FastMapping> fast_mapping_of(const KernelParams& p, DistortionModel model,
                                           std::optional<DistortionModel> digital_lens,
                                           std::span<const float> matrices, std::span<const double> mesh,
                                           float r_limit_sq);

// The lens bounds of a frame's constants (rolling shutter through the opencv_fisheye
// polynomial or a plain pinhole); entries a frame cannot bound are infinite.
RowBounds row_bounds_of(const FastMapping& m);

// The source positions of output slots x0 .. x0 + n - 1 (n <= kBatch) at x + dx in
// output row y: u, v in input-buffer pixels, ok -1 where a position exists and passes
// the validity test, else 0.
// m.row_count > 0.
using FastPositionsFn = void (*)(const FastMapping& m, const float* matrices, std::size_t x0, std::size_t n,
                                 float dx, float y, float* u, float* v, std::int32_t* ok) noexcept;

// The four-lane form, which every x86-64 runs.
void fast_positions_sse2(const FastMapping& m, const float* matrices, std::size_t x0, std::size_t n, float dx,
                         float y, float* u, float* v, std::int32_t* ok) noexcept;

// The widest form this processor runs.
FastPositionsFn fast_positions_for_this_cpu() noexcept;

// The row matrix fast_positions takes for each of the output slots x0 .. x0 + n - 1
// (n <= kBatch) at x + dx in output row y, and how many of them went through the exact
// pass; the others took the interpolated sensor line. For tests.
using FastRowsFn = std::size_t (*)(const FastMapping& m, const float* matrices, std::size_t x0, std::size_t n,
                                   float dx, float y, std::int32_t* rows) noexcept;
std::size_t fast_rows_sse2(const FastMapping& m, const float* matrices, std::size_t x0, std::size_t n, float dx,
                           float y, std::int32_t* rows) noexcept;
FastRowsFn fast_rows_for_this_cpu() noexcept;

}  // namespace tarvelon_core::stabilization::cpu_undistort::detail
