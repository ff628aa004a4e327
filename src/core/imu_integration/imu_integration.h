#pragma once
// The orientation integrators: each turns a clip's IMU samples and its duration in
// milliseconds into an orientation map. All are pure functions of their inputs apart
// from the warnings they log under "tarvelon_core::imu_integration".

#include "src/core/imu_integration/complementary.h"
#include "src/core/imu_integration/filters.h"
#include "src/core/imu_integration/integrator_error.h"
#include "src/core/imu_integration/madgwick.h"
#include "src/core/imu_integration/mahony.h"
#include "src/core/imu_integration/quaternion_map.h"
#include "src/core/imu_integration/simple.h"
#include "src/core/imu_integration/vqf.h"
