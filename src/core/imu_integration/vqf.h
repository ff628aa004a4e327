#pragma once
// VQF orientation filter, offline variant, on gyroscope and accelerometer: the real-time
// filter runs forward and backward for its bias estimates, the fused bias is integrated,
// and the inclination follows the zero-phase low-passed accelerometer.

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "motion-meta/src/tags_impl/imu_data.h"
#include "src/core/imu_integration/integrator_error.h"
#include "src/core/imu_integration/quaternion_map.h"
#include "support/expected.h"

namespace tarvelon_core::imu_integration {

QuaternionMap integrate_vqf(std::span<const motion_meta::IMUData> samples, double duration_ms);

namespace vqf {

using Vec3 = std::array<double, 3>;
using Quat4 = std::array<double, 4>;  // w, x, y, z

// Second-order Butterworth low-pass for a time constant tau (cut-off sqrt 2 / (2 pi tau))
// at sampling time ts; a pass-through when tau < ts / 2.
struct LowpassCoefficients {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};
LowpassCoefficients lowpass_coefficients(double tau_s, double ts_s);

// Offline run on vectors already in the filter's axes (gyroscope in rad/s, accelerometer
// in m/s^2; a zero vector means no measurement) with one sampling time ts > 0.
struct OfflineResult {
    std::vector<Quat4> orientation;  // six-axis, sensor to a z-up earth frame
    std::vector<Vec3> bias;          // fused gyroscope bias, rad/s
    std::vector<bool> rest;          // rest seen by either pass
};
// The working store takes 96 bytes a sample; `max_store_bytes` caps it below the system's
// memory. A run whose memory cannot be had fails with AllocationFailed.
inline constexpr std::size_t unlimited_store = std::numeric_limits<std::size_t>::max();
support::Expected<OfflineResult, IntegratorError> run_offline(std::span<const Vec3> gyr, std::span<const Vec3> acc,
                                                              double ts_s,
                                                              std::size_t max_store_bytes = unlimited_store);

// The same run with the forward and the backward pass one after the other, each on a
// filter of its own: the plain form that run_offline, which runs both passes side by side
// in one loop, reproduces bit for bit.
support::Expected<OfflineResult, IntegratorError> run_offline_passes_in_turn(std::span<const Vec3> gyr,
                                                                             std::span<const Vec3> acc, double ts_s);

// integrate_vqf with the working store capped at `max_store_bytes`. A run whose memory
// cannot be had is logged with its error and gives an empty map.
QuaternionMap integrate_capped(std::span<const motion_meta::IMUData> samples, double duration_ms,
                               std::size_t max_store_bytes);

}  // namespace vqf

}  // namespace tarvelon_core::imu_integration
