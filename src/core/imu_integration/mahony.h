#pragma once
// Mahony's nonlinear complementary filter (Kp 0.5, Ki 0), nine-axis for samples with a
// magnetometer and six-axis otherwise.

#include <span>

#include "motion-meta/src/tags_impl/imu_data.h"
#include "src/core/imu_integration/quaternion_map.h"

namespace tarvelon_core::imu_integration {

// One entry per sample that updated; a sample whose accelerometer or magnetometer cannot
// be normalised is logged and left out.
QuaternionMap integrate_mahony(std::span<const motion_meta::IMUData> samples, double duration_ms);

}  // namespace tarvelon_core::imu_integration
