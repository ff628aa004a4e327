#pragma once
// Madgwick's gradient-descent attitude filter (beta 0.02), nine-axis for samples with a
// magnetometer and six-axis otherwise.

#include <span>

#include "motion-meta/src/tags_impl/imu_data.h"
#include "src/core/imu_integration/quaternion_map.h"

namespace tarvelon_core::imu_integration {

// One entry per sample that updated; a sample whose accelerometer or magnetometer cannot
// be normalised is logged and left out.
QuaternionMap integrate_madgwick(std::span<const motion_meta::IMUData> samples, double duration_ms);

}  // namespace tarvelon_core::imu_integration
