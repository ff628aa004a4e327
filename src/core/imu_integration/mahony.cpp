/*
 * Tracks orientation by adding a feedback rate to the gyro rate and then integrating the sum. The
 * feedback is the cross product of measured and predicted directions, for gravity and, when
 * present, the magnetic field. The quaternion and the error sum carry over between updates of one
 * run, and a rejected sample changes neither.
 */
#include "src/core/imu_integration/mahony.h"

#include "src/core/imu_integration/attitude_driver_pvt.h"

namespace tarvelon_core::imu_integration {

namespace {

struct Mahony {
    static constexpr double kp = 0.5;
    static constexpr double ki = 0.0;
    Quat q = pvt::attitude_start;
    V3 err_sum{0, 0, 0};

    std::optional<IntegratorError> update(const V3& w, const V3& a, const V3* m, double dt) {
        const auto ah = pvt::unit_or_none(a);
        if (!ah) return IntegratorError::AccelerometerNormZero;
        std::optional<V3> mh;
        if (m) {
            mh = pvt::unit_or_none(*m);
            if (!mh) return IntegratorError::MagnetometerNormZero;
        }
        const double qw = q.w, qx = q.x, qy = q.y, qz = q.z;
        const V3 v{2.0 * (qx * qz - qw * qy), 2.0 * (qw * qx + qy * qz), qw * qw - qx * qx - qy * qy + qz * qz};
        V3 e = cross(*ah, v);
        // The gravity error is perpendicular to v, so without a magnetometer nothing corrects the
        // heading and it follows the gyro alone.
        if (mh) {
            const V3 h = rotate(q, *mh);
            const double bx = std::sqrt(h[0] * h[0] + h[1] * h[1]);
            const double bz = h[2];
            const V3 f{2.0 * bx * (0.5 - qy * qy - qz * qz) + 2.0 * bz * (qx * qz - qw * qy),
                       2.0 * bx * (qx * qy - qw * qz) + 2.0 * bz * (qw * qx + qy * qz),
                       2.0 * bx * (qw * qy + qx * qz) + 2.0 * bz * (0.5 - qx * qx - qy * qy)};
            const V3 em = cross(*mh, f);
            e = {e[0] + em[0], e[1] + em[1], e[2] + em[2]};
        }
        for (int k = 0; k < 3; ++k) err_sum[k] += e[k] * dt;
        // The order in cross(measured, predicted) sets the sign of the feedback. For q = (1, 0, 0,
        // 0) and ah = (0, 1, 0), v is (0, 0, 1) and e is (1, 0, 0), so kp adds 0.5 to the x rate,
        // which turns v towards ah.
        const Quat wc{0.0, w[0] + kp * e[0] + ki * err_sum[0], w[1] + kp * e[1] + ki * err_sum[1],
                      w[2] + kp * e[2] + ki * err_sum[2]};
        const Quat qd = mul(q, wc);
        const double h2 = dt / 2.0;
        q = normalized(Quat{q.w + h2 * qd.w, q.x + h2 * qd.x, q.y + h2 * qd.y, q.z + h2 * qd.z});
        return std::nullopt;
    }
};

}  // namespace

QuaternionMap integrate_mahony(std::span<const motion_meta::IMUData> samples, double duration_ms) {
    Mahony f;
    return pvt::run_attitude_filter(f, samples, duration_ms);
}

}  // namespace tarvelon_core::imu_integration
