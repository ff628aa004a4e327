#pragma once
// Builders of IMU sample lists for the integrator tests.

#include <cmath>
#include <optional>
#include <vector>

#include "motion-meta/src/tags_impl/imu_data.h"
#include "src/core/imu_integration/quaternion_map.h"

namespace tarvelon_core::imu_integration::testing {

using motion_meta::IMUData;
using motion_meta::Vec3;

inline IMUData sample(double t_ms, std::optional<Vec3> gyro, std::optional<Vec3> accl = std::nullopt,
                      std::optional<Vec3> magn = std::nullopt) {
    IMUData s;
    s.timestamp_ms = t_ms;
    s.gyro = gyro;
    s.accl = accl;
    s.magn = magn;
    return s;
}

// n samples every period_ms from 0, all with the same vectors.
inline std::vector<IMUData> constant(std::size_t n, double period_ms, std::optional<Vec3> gyro,
                                     std::optional<Vec3> accl = std::nullopt) {
    std::vector<IMUData> v;
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i) v.push_back(sample(static_cast<double>(i) * period_ms, gyro, accl));
    return v;
}

// Same keys and bit-identical quaternions.
inline bool same(const QuaternionMap& a, const QuaternionMap& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.coeffs() != j->second.coeffs()) return false;
    return true;
}

}  // namespace tarvelon_core::imu_integration::testing
