#pragma once
// The footprint of an elliptical weighted average sample: the Jacobian of the
// output-to-input mapping at an output pixel and the ellipse the sampler weighs by.

#include <cmath>

namespace tarvelon_core::stabilization {

// Jacobian of the output-to-input mapping at an output pixel: x = du/dx, y = du/dy,
// z = dv/dx, w = dv/dy.
struct Jacobian {
    float x;
    float y;
    float z;
    float w;
};

// The quadratic form a·dx² + b·dx·dy + c·dy² used as squared distance by the EWA sampler.
struct Ellipse {
    float a;
    float b;
    float c;
};

// The EWA footprint is capped at this half-extent in input pixels, i.e. a minification
// of at most 8: a neighbour without a source position makes the Jacobian huge (up to
// the frame size times 100), which would otherwise have one output pixel visit billions
// of input pixels. The ellipse axes are limited to the same radius, so within the cap
// the filter is exact and beyond it the footprint stays the capped ellipse.
inline constexpr float kEwaMaxHalfExtent = 16.0f;
// Smallest principal coefficient of the form: the filter support (distance 2) then
// reaches at most kEwaMaxHalfExtent pixels.
inline constexpr float kEwaMinAxisCoefficient = (2.0f / kEwaMaxHalfExtent) * (2.0f / kEwaMaxHalfExtent);

namespace detail {

inline Ellipse ellipse_from(Jacobian j, float min_axis) noexcept {
    const float det = j.x * j.w - j.y * j.z;
    const float f = std::fmax(0.1f, det * det);
    const float a = (j.z * j.z + j.w * j.w) / f;
    const float b = -2.0f * (j.x * j.z + j.y * j.w) / f;
    const float c = (j.x * j.x + j.y * j.y) / f;
    const float vx = c - a;
    const float vy = -b;
    const float l = std::sqrt(vx * vx + vy * vy);
    const float e = l > 0.01f ? vx / l : 1.0f;
    // fmax turns a NaN argument into the other one, 0.
    const float cs = std::sqrt(std::fmax(0.0f, 1.0f + e) / 2.0f);
    float sn = std::sqrt(std::fmax(0.0f, 1.0f - e) / 2.0f);
    float a0 = a * cs * cs - b * cs * sn + c * sn * sn;
    float c0 = a * sn * sn + b * cs * sn + c * cs * cs;
    const float t1 = b * (cs * cs - sn * sn);
    const float t2 = 2.0f * (a - c) * cs * sn;
    float b0 = t1 + t2;
    if (std::fabs(t1 + t2) > std::fabs(t1 - t2)) {
        b0 = t1 - t2;
        sn = -sn;
    }
    // At least the filter's own support along each axis; a NaN gives 1.
    a0 = a0 < 1.0f ? a0 : 1.0f;
    c0 = c0 < 1.0f ? c0 : 1.0f;
    if (min_axis > 0.0f) {
        a0 = a0 > min_axis ? a0 : min_axis;
        c0 = c0 > min_axis ? c0 : min_axis;
    }
    const float n = -sn;
    return Ellipse{a0 * cs * cs - b0 * cs * n + c0 * n * n,
                   2.0f * a0 * cs * n + b0 * cs * cs - b0 * n * n - 2.0f * c0 * cs * n,
                   a0 * n * n + b0 * cs * n + c0 * cs * cs};
}

}  // namespace detail

// The ellipse of the Jacobian with its principal coefficients limited to at most 1, so
// that enlarging never shrinks the footprint below the filter. The identity gives
// (1, 0, 1). The GPU kernels use this form.
inline Ellipse clamped_ellipse(Jacobian j) noexcept { return detail::ellipse_from(j, 0.0f); }

// clamped_ellipse with the principal coefficients also limited from below to
// kEwaMinAxisCoefficient: the footprint the CPU EWA sampler uses.
inline Ellipse footprint_ellipse(Jacobian j) noexcept {
    return detail::ellipse_from(j, kEwaMinAxisCoefficient);
}
}  // namespace tarvelon_core::stabilization
