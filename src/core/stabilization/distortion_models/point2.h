#pragma once
// The point and coefficient types of the lens and digital point mappings.

#include <span>

namespace tarvelon_core::stabilization::distortion_models {

// Normalised image coordinates for the lens models, pixels for the digital ones.
struct Point2 {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Point2&, const Point2&) = default;
};

// k0 to k11 of the warp's parameter record, viewed in place.
using ModelCoefficients = std::span<const float, 12>;

namespace detail {

// Both components of a fixed-point residual within 1e-6. NaN is never close.
inline bool is_close(float dx, float dy) noexcept {
    return (dx < 0.0f ? -dx : dx) < 1e-6f && (dy < 0.0f ? -dy : dy) < 1e-6f;
}

}  // namespace detail

}  // namespace tarvelon_core::stabilization::distortion_models
