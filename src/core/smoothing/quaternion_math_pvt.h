#pragma once
// The smoothing methods' names for the quaternion kit of imu_integration/quaternion_math.h
// (its Eigen form: x, y, z, w storage, Hamilton product, a * b applies b first), and the
// step rule their filters share.

#include "src/core/imu_integration/quaternion_math.h"

#include <cmath>

namespace tarvelon_core::smoothing::detail {

using Quat = imu_integration::EigenQuat;
using Angles = imu_integration::EulerAngles;

inline constexpr double kDegToRad = imu_integration::deg_to_rad;
inline constexpr double kRadToDeg = imu_integration::rad_to_deg;

using imu_integration::dot;
using imu_integration::euler_fraction_step;
using imu_integration::matrix_of;
using imu_integration::negated;
using imu_integration::quat_of;
using imu_integration::qx;
using imu_integration::qy;
using imu_integration::qz;
using imu_integration::rotation_angle;
using imu_integration::slerp;
using imu_integration::slerp_shortest;
using imu_integration::small_euler_angles;

// min(v, 1), and 1 for NaN: a step that is not a number means "follow the target".
inline double clamp_step(double v) noexcept { return std::isnan(v) ? 1.0 : (v < 1.0 ? v : 1.0); }

}  // namespace tarvelon_core::smoothing::detail
