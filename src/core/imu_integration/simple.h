#pragma once
// The two simple integrators: gyroscope only, and gyroscope with a proportional pull of
// the inclination toward the measured gravity.

#include <span>

#include "motion-meta/src/tags_impl/imu_data.h"
#include "src/core/imu_integration/quaternion_map.h"

namespace tarvelon_core::imu_integration {

// Plain gyroscope integration from a quarter turn about x. Samples without gyroscope are
// skipped; the first step spans one mean sample period (duration_ms / n).
QuaternionMap integrate_simple_gyro(std::span<const motion_meta::IMUData> samples, double duration_ms);

// The same with the accelerometer correction: gain 10 for the first 15 s, then 0.6.
QuaternionMap integrate_gyro_accel(std::span<const motion_meta::IMUData> samples, double duration_ms);

}  // namespace tarvelon_core::imu_integration
