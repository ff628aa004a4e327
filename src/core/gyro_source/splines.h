#pragma once
// Catmull-Rom interpolation of a point curve (time, x, y, z), used for the camera's
// in-body and optical stabilisation curves.

#include "motion-meta/src/tags_impl/imu_data.h"

#include <optional>
#include <span>
#include <vector>

namespace tarvelon_core::gyro_source {

using Vec3 = motion_meta::Vec3;

// One point of a curve. The unit of `t` is the caller's (Sony data: sensor lines).
struct SplinePoint {
    double t = 0.0;
    Vec3 value{};

    bool operator==(const SplinePoint&) const = default;
};

// The value of the uniform Catmull-Rom curve through `points` (ascending t) at `t`.
// Nothing before the first point, at or after the last, for NaN, for fewer than two
// points, or when the segment has no length (repeated or NaN times).
std::optional<Vec3> spline_at(std::span<const SplinePoint> points, double t) noexcept;

}  // namespace tarvelon_core::gyro_source
