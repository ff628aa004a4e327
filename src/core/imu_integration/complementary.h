#pragma once
// Quaternion complementary filter: gyroscope integration whose inclination is pulled
// toward the low-passed gravity with a gain that adapts to the motion, learning the
// gyroscope bias while the camera rests. The magnetometer is not used.

#include <span>

#include "motion-meta/src/tags_impl/imu_data.h"
#include "src/core/imu_integration/quaternion_map.h"

namespace tarvelon_core::imu_integration {

QuaternionMap integrate_complementary(std::span<const motion_meta::IMUData> samples, double duration_ms);

}  // namespace tarvelon_core::imu_integration
