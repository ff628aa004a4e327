#pragma once
// One IMU sample as the engine keeps it.

#include <array>
#include <optional>

namespace motion_meta {

using Vec3 = std::array<double, 3>;

struct IMUData {
    double timestamp_ms = 0.0;   // milliseconds
    std::optional<Vec3> gyro;    // degrees per second
    std::optional<Vec3> accl;    // metres per second squared
    std::optional<Vec3> magn;    // the sensor's own magnetometer units
    bool operator==(const IMUData&) const = default;
};

}  // namespace motion_meta
