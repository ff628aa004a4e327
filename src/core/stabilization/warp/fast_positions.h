#pragma once
// The vector form of undistort_pixel for the common lens configurations: the source
// positions of a run of output slots, the rolling-shutter row choice of the whole run
// before its mapping.

#include "src/core/stabilization/distortion_models/distortion_model.h"
#include "src/core/stabilization/kernel_params.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvelon_core::stabilization::cpu_undistort::detail {

using distortion_models::DistortionModel;

// Pixels per run of source positions; the callers' scratch lives on the stack.
inline constexpr std::size_t kBatch = 64;
static_assert(kBatch % 16 == 0);

// Per-frame constants of the vector form of undistort_pixel. Only built for frames that
// need none of the steps it leaves out (see fast_mapping_of).
struct FastMapping {
    bool fisheye = false;  // else the direction itself (all-zero fisheye coefficients)
    float k0 = 0, k1 = 0, k2 = 0, k3 = 0;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    float t3x = 0, t3y = 0, t3z = 0;
    float r_limit_sq = 0;
    float hstretch = 0, vstretch = 0;  // 0: none
    // Output rectangle mapping and zoom centre.
    float rx = 0, ry = 0, ow = 0, oh = 0, rdx = 1, rdy = 1, t2x = 0, t2y = 0;
    // Rolling shutter.
    std::size_t count = 0;
    std::size_t middle = 0;
    bool multi = false;
    bool horizontal = false;
    std::int32_t limit = 0;
    // The last row matrix a line can select, min(limit, count - 1), and the same as a
    // single no larger than the largest below 2^31 (so that it converts back).
    std::int32_t row_cap = 0;
    float row_cap_f = 0;
    // Input rotation, background mode, source rectangle.
    bool rotate = false;
    float ca = 1, sa = 0, w = 0, h = 0, frame_x = 0, frame_y = 0;
    std::int32_t mode = 0;
    float sx = 0, sy = 0, sw = 0, sh = 0;
    // Quotients taken once per frame instead of per pixel; within an ulp of the
    // per-pixel form, exact for an output and source rectangle of the frame's own size.
    float x_scale = 1, source_scale_x = 1, source_scale_y = 1;
};

// The constants of a frame, or nothing when it needs a step of undistort_pixel that the
// vector form leaves out: the partial lens correction, a digital lens, the lens mesh and
// focal-plane bands, refraction, in-camera shifts and lens models other than
// opencv_fisheye. `r_limit_sq` is the squared radius limit, 0 for none.
std::optional<FastMapping> fast_mapping_of(const KernelParams& p, DistortionModel model,
                                           std::optional<DistortionModel> digital_lens,
                                           std::span<const float> matrices, std::span<const double> mesh,
                                           float r_limit_sq);

// The source positions of output slots x0 .. x0 + n - 1 (n <= kBatch) at x + dx in
// output row y: u, v in input-buffer pixels, ok -1 where a position exists, else 0.
// m.count > 0.
using FastPositionsFn = void (*)(const FastMapping& m, const float* matrices, std::size_t x0, std::size_t n,
                                 float dx, float y, float* u, float* v, std::int32_t* ok) noexcept;

// The four-lane form, which every x86-64 runs.
void fast_positions_sse2(const FastMapping& m, const float* matrices, std::size_t x0, std::size_t n, float dx,
                         float y, float* u, float* v, std::int32_t* ok) noexcept;

// The widest form this processor runs.
FastPositionsFn fast_positions_for_this_cpu() noexcept;

}  // namespace tarvelon_core::stabilization::cpu_undistort::detail
