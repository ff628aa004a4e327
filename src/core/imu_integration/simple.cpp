#include "src/core/imu_integration/simple.h"

#include <cmath>

#include "src/core/imu_integration/math_pvt.h"
#include "src/core/imu_integration/quaternion_math.h"

namespace tarvelon_core::imu_integration {

namespace {

// Start of every integration from nothing: +90 degrees about x.
constexpr Quat start_orientation{0.7071067811865476, 0.7071067811865475, 0.0, 0.0};

// Below this |h|^2 (2^-104) the step is the identity, so that h / |h| stays defined.
constexpr double tiny_half_angle_sq = 4.930380657631324e-32;

// One mean sample period before the first sample. A duration that is not a number would
// make every orientation NaN; the first step then spans nothing instead.
double first_previous_time(std::span<const motion_meta::IMUData> samples, double duration_ms) {
    const double t = samples.front().timestamp_ms - duration_ms / static_cast<double>(samples.size());
    return std::isfinite(t) ? t : samples.front().timestamp_ms;
}

template <bool WithAccel>
QuaternionMap integrate(std::span<const motion_meta::IMUData> samples, double duration_ms) {
    QuaternionMap out;
    if (samples.empty()) return out;
    pvt::MapBuilder entries(out, samples.size());
    Quat q = start_orientation;
    double t_prev = first_previous_time(samples, duration_ms);
    const double t_start = t_prev;
    for (const auto& s : samples) {
        if (!s.gyro) continue;
        const double t = s.timestamp_ms;
        V3 w = pvt::gyro_rad(*s.gyro);
        if constexpr (WithAccel) {
            if (s.accl) {
                const V3 a = pvt::to_filter_axes(*s.accl);
                const double len = norm(a);
                if (len > 0.0) {
                    const V3 a_hat{a[0] / len, a[1] / len, a[2] / len};
                    // World z seen from the body: q^-1 (0, 0, 1) q, q being unit.
                    const V3 z_body{2.0 * (q.x * q.z - q.w * q.y), 2.0 * (q.y * q.z + q.w * q.x),
                                    1.0 - 2.0 * (q.x * q.x + q.y * q.y)};
                    const V3 e = cross(a_hat, z_body);
                    const double k = (t - t_start < 15000.0) ? 10.0 : 0.6;
                    w = {w[0] + k * e[0], w[1] + k * e[1], w[2] + k * e[2]};
                }
            }
        }
        const double dt = (t - t_prev) / 1000.0;
        const V3 h{w[0] * dt / 2.0, w[1] * dt / 2.0, w[2] * dt / 2.0};
        const double h_sq = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
        if (h_sq > tiny_half_angle_sq) {  // a NaN step (broken timestamps) counts as none
            const double len = std::sqrt(h_sq);
            const double sn = std::sin(len);
            q = normalized(mul(q, Quat{std::cos(len), sn * (h[0] / len), sn * (h[1] / len), sn * (h[2] / len)}));
        } else {
            q = normalized(q);
        }
        entries.put(t, q);
        t_prev = t;
    }
    entries.finish();
    return out;
}

}  // namespace

QuaternionMap integrate_simple_gyro(std::span<const motion_meta::IMUData> samples, double duration_ms) {
    return integrate<false>(samples, duration_ms);
}

QuaternionMap integrate_gyro_accel(std::span<const motion_meta::IMUData> samples, double duration_ms) {
    return integrate<true>(samples, duration_ms);
}

}  // namespace tarvelon_core::imu_integration
