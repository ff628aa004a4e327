#pragma once
// The orientation map every integrator produces and the gyro track stores.

#include <Eigen/Geometry>

#include <cstdint>
#include <utility>  // support/cast.h uses std::in_range without including it

#include "support/cast.h"
#include "support/flat_map.h"

namespace tarvelon_core::imu_integration {

// Timestamp in microseconds to unit orientation quaternion, ordered by time.
using QuaternionMap = support::FlatMap<std::int64_t, Eigen::Quaterniond>;

// Key of a sample time: milliseconds x 1000, truncated toward zero, saturating; NaN gives 0.
inline std::int64_t key_from_ms(double timestamp_ms) noexcept {
    return support::saturating_cast<std::int64_t>(timestamp_ms * 1000.0);
}

}  // namespace tarvelon_core::imu_integration
