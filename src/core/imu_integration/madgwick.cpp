/*
 * Turns IMU samples into orientations by integrating the gyro rate and pulling the result towards
 * gravity, and towards the magnetic field when a sample has one. The entry point hands a fresh
 * filter to the shared driver, so no state passes between calls. Within a run the quaternion is
 * the only state carried from one update to the next, so samples must arrive in time order.
 */
#include "src/core/imu_integration/madgwick.h"

#include "src/core/imu_integration/attitude_driver_pvt.h"

namespace tarvelon_core::imu_integration {

namespace {

struct Madgwick {
    static constexpr double beta = 0.02;
    Quat q = pvt::attitude_start;

    std::optional<IntegratorError> update(const V3& w, const V3& a, const V3* m, double dt) {
        const auto ah = pvt::unit_or_none(a);
        if (!ah) return IntegratorError::AccelerometerNormZero;
        std::optional<V3> mh;
        if (m) {
            mh = pvt::unit_or_none(*m);
            // Both checks come before q is touched, so a rejected sample leaves the orientation as
            // the previous update left it.
            if (!mh) return IntegratorError::MagnetometerNormZero;
        }
        const double qw = q.w, qx = q.x, qy = q.y, qz = q.z;
        const double f1 = 2.0 * (qx * qz - qw * qy) - (*ah)[0];
        const double f2 = 2.0 * (qw * qx + qy * qz) - (*ah)[1];
        const double f3 = 2.0 * (0.5 - qx * qx - qy * qy) - (*ah)[2];
        // Gradient J^T F, gravity rows first.
        double s0 = -2.0 * qy * f1 + 2.0 * qx * f2;
        double s1 = 2.0 * qz * f1 + 2.0 * qw * f2 - 4.0 * qx * f3;
        double s2 = -2.0 * qw * f1 + 2.0 * qz * f2 - 4.0 * qy * f3;
        double s3 = 2.0 * qx * f1 + 2.0 * qy * f2;
        if (mh) {
            // The reference field comes from the sample itself, turned by the current q with its
            // horizontal part folded onto x: h = (0.36, 0.48, 0.8) gives bx = 0.6 and bz = 0.8.
            // The field's dip therefore never needs to be known beforehand.
            const V3 h = rotate(q, *mh);
            const double bx = std::sqrt(h[0] * h[0] + h[1] * h[1]);
            const double bz = h[2];
            const double f4 = 2.0 * bx * (0.5 - qy * qy - qz * qz) + 2.0 * bz * (qx * qz - qw * qy) - (*mh)[0];
            const double f5 = 2.0 * bx * (qx * qy - qw * qz) + 2.0 * bz * (qw * qx + qy * qz) - (*mh)[1];
            const double f6 = 2.0 * bx * (qw * qy + qx * qz) + 2.0 * bz * (0.5 - qx * qx - qy * qy) - (*mh)[2];
            s0 += -2.0 * bz * qy * f4 + (-2.0 * bx * qz + 2.0 * bz * qx) * f5 + 2.0 * bx * qy * f6;
            s1 += 2.0 * bz * qz * f4 + (2.0 * bx * qy + 2.0 * bz * qw) * f5 + (2.0 * bx * qz - 4.0 * bz * qx) * f6;
            s2 += (-4.0 * bx * qy - 2.0 * bz * qw) * f4 + (2.0 * bx * qx + 2.0 * bz * qz) * f5 +
                  (2.0 * bx * qw - 4.0 * bz * qy) * f6;
            s3 += (-4.0 * bx * qz + 2.0 * bz * qx) * f4 + (-2.0 * bx * qw + 2.0 * bz * qy) * f5 + 2.0 * bx * qx * f6;
        }
        const Quat half = mul(q, Quat{0.0, w[0], w[1], w[2]});
        Quat qdot{0.5 * half.w, 0.5 * half.x, 0.5 * half.y, 0.5 * half.z};
        const double sn = std::sqrt(s0 * s0 + s1 * s1 + s2 * s2 + s3 * s3);
        // Dividing by sn gives the correction a fixed size, beta, however large the error is. With
        // q = (1, 0, 0, 0) and gravity read as (0, 0, 1) the gradient is zero, and the division
        // would yield NaN.
        if (sn > 0.0) {
            qdot = {qdot.w - beta * s0 / sn, qdot.x - beta * s1 / sn, qdot.y - beta * s2 / sn, qdot.z - beta * s3 / sn};
        }
        q = normalized(Quat{q.w + qdot.w * dt, q.x + qdot.x * dt, q.y + qdot.y * dt, q.z + qdot.z * dt});
        return std::nullopt;
    }
};

}  // namespace

QuaternionMap integrate_madgwick(std::span<const motion_meta::IMUData> samples, double duration_ms) {
    Madgwick f;
    return pvt::run_attitude_filter(f, samples, duration_ms);
}

}  // namespace tarvelon_core::imu_integration
