#pragma once
// The sample loop shared by the Mahony and Madgwick integrators: time steps from
// consecutive timestamps, six- or nine-axis update by what each sample holds, and a
// warning for a sample whose reference vector cannot be normalised.

#include <span>
#include <string>

#include "src/core/imu_integration/integrator_error.h"
#include "src/core/imu_integration/math_pvt.h"
#include "src/core/imu_integration/quaternion_math.h"
#include "support/expected.h"
#include "support/log.h"

namespace tarvelon_core::imu_integration::pvt {

inline constexpr std::string_view log_target = "tarvelon_core::imu_integration";

// Both filters start a quarter turn about x, whatever the first samples measure.
inline constexpr Quat attitude_start{0.7071067811865476, 0.7071067811865475, 0.0, 0.0};

// Normalised vector, or nothing when its norm is not greater than 0 (NaN included).
inline std::optional<V3> unit_or_none(const V3& v) {
    const double n = norm(v);
    if (!(n > 0.0)) return std::nullopt;
    return V3{v[0] / n, v[1] / n, v[2] / n};
}

void warn_invalid(IntegratorError e, const V3& w, const V3& a, const V3* m);

// Filter: update(w, a, m or null, dt) -> Expected<void-ish>, q() -> Quat.
template <class Filter>
QuaternionMap run_attitude_filter(Filter& f, std::span<const motion_meta::IMUData> samples, double duration_ms) {
    QuaternionMap out;
    if (samples.empty()) return out;
    MapBuilder entries(out, samples.size());
    double t_prev = samples.front().timestamp_ms - duration_ms / static_cast<double>(samples.size());
    if (!std::isfinite(t_prev)) t_prev = samples.front().timestamp_ms;  // keep a broken duration out of q
    for (const auto& s : samples) {
        if (!s.gyro) continue;
        const V3 w = gyro_rad(*s.gyro);
        const V3 a = accel_or_substitute(s.accl);
        const double dt = (s.timestamp_ms - t_prev) / 1000.0;
        std::optional<IntegratorError> err;
        if (s.magn) {
            const V3 m = to_filter_axes(*s.magn);
            err = f.update(w, a, &m, dt);
            if (err) warn_invalid(*err, w, a, &m);
        } else {
            err = f.update(w, a, nullptr, dt);
            if (err) warn_invalid(*err, w, a, nullptr);
        }
        if (!err) entries.put(s.timestamp_ms, normalized(f.q));
        t_prev = s.timestamp_ms;
    }
    entries.finish();
    return out;
}

}  // namespace tarvelon_core::imu_integration::pvt
