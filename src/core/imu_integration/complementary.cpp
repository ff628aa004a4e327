/*
 * Turns IMU samples into orientations keyed by timestamp. The first sample with gyro data sets the
 * attitude from its acceleration alone; each later one integrates the bias-corrected rate into a
 * prediction, then turns that part of the way toward the low-passed gravity. Bias, gravity
 * estimate, gain and rest time carry over between samples, so these must come in time order. The
 * rest test runs before the prediction because it updates the bias used there and decides which
 * gain applies.
 */
#include "src/core/imu_integration/complementary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/core/imu_integration/math_pvt.h"
#include "src/core/imu_integration/quaternion_math.h"

namespace tarvelon_core::imu_integration {

namespace {

constexpr double acc_lowpass_tau_s = 0.1;
constexpr double motion_threshold = 0.05;     // m/s^2, per axis
constexpr double rate_threshold = 0.01;       // rad/s, per axis
constexpr double rest_norm_tolerance = 0.1;   // m/s^2 around the gravity estimate
constexpr double gravity_nominal = 9.81;
constexpr double gravity_tolerance = 1.0;     // m/s^2 around the nominal gravity
constexpr double rest_time_before_bias_s = 0.2;
constexpr double bias_rate = 0.001;
constexpr double gain_at_rest = 0.0032;
constexpr double gain_scale_moving = 0.0004;
constexpr double deviation_weight = 40.0;
constexpr double gain_rise_tau_s = 0.15;

// One axis within th is enough to make this false, so motion counts only when all three axes
// differ.
bool all_axes_at_least(const V3& a, const V3& b, double th) {
    return std::abs(a[0] - b[0]) >= th && std::abs(a[1] - b[1]) >= th && std::abs(a[2] - b[2]) >= th;
}
bool any_axis_below(const V3& a, const V3& b, double th) {
    return std::abs(a[0] - b[0]) < th || std::abs(a[1] - b[1]) < th || std::abs(a[2] - b[2]) < th;
}

// The output is the inverse of the internal quaternion, over the internal norm.
Quat output_of(const Quat& q) {
    const Quat inv = conj(q);
    return normalized(inv);
}

}  // namespace

QuaternionMap integrate_complementary(std::span<const motion_meta::IMUData> samples, double duration_ms) {
    QuaternionMap out;
    pvt::MapBuilder entries(out, samples.size());
    Quat q{1.0, 0.0, 0.0, 0.0};
    bool initialised = false;
    double t_prev = 0.0;
    V3 lp{0, 0, 0};
    V3 a_prev{0, 0, 0};
    V3 w_prev{0, 0, 0};
    V3 bias{0, 0, 0};
    double rest_time = 0.0;
    double g_est = gravity_nominal;
    double gain = 0.0;
    double elapsed = 0.0;
    // In seconds: 5 % of the duration, at most 2 s; a 20000 ms recording gives 1 s.
    const double warmup = std::min(0.05 * duration_ms / 1000.0, 2.0);
    // The two time-step factors change only with the step; logs are mostly regular.
    double cached_dt = std::numeric_limits<double>::quiet_NaN();
    double alpha = 0.0, beta = 0.0;

    for (const auto& s : samples) {
        if (!s.gyro) continue;
        const V3 w = pvt::gyro_rad(*s.gyro);
        const V3 a = pvt::accel_or_substitute(s.accl);
        // Samples without gyro don't move t_prev, so the next step spans the gap. The first step,
        // measured from 0, is never used.
        const double dt = (s.timestamp_ms - t_prev) / 1000.0;
        t_prev = s.timestamp_ms;

        if (!initialised) {
            const V3 ah = normalized(a);
            // Branching on the sign of z keeps the divisor at or above sqrt(1/2); a level (0, 0,
            // 1) gives the identity.
            if (ah[2] >= 0.0) {
                const double q0 = std::sqrt((ah[2] + 1.0) / 2.0);
                q = {q0, -ah[1] / (2.0 * q0), ah[0] / (2.0 * q0), 0.0};
            } else {
                const double x = std::sqrt((1.0 - ah[2]) / 2.0);
                q = {-ah[1] / (2.0 * x), x, 0.0, ah[0] / (2.0 * x)};
            }
            lp = a;
            initialised = true;
        } else {
            // The NaN start value compares unequal to everything, so the first step always
            // computes both factors.
            if (!(dt == cached_dt)) {
                cached_dt = dt;
                alpha = 1.0 - std::exp(-dt / acc_lowpass_tau_s);
                beta = std::exp(-dt / gain_rise_tau_s);
            }
            for (int k = 0; k < 3; ++k) lp[k] = (1.0 - alpha) * lp[k] + alpha * a[k];

            const bool moving_lp = all_axes_at_least(a, lp, motion_threshold);
            const bool moving_jump = all_axes_at_least(a, a_prev, motion_threshold);
            const bool rate_steady = any_axis_below(w, w_prev, rate_threshold);
            const bool near_bias = any_axis_below(w, bias, rate_threshold);
            const bool norm_ok = std::abs(norm(a) - g_est) < rest_norm_tolerance;
            const bool still = !moving_lp && !moving_jump && rate_steady && near_bias;
            const double lp_norm = norm(lp);

            bool at_rest = false;
            if (still && norm_ok) {
                rest_time += dt;
                // Rest must last beyond 0.2 s before the bias moves; one sample that fails the
                // test restarts the count.
                if (rest_time > rest_time_before_bias_s) {
                    for (int k = 0; k < 3; ++k) bias[k] = bias[k] + bias_rate * (w[k] - bias[k]);
                    at_rest = true;
                }
            } else {
                rest_time = 0.0;
            }
            // Not tied to norm_ok, so the estimate can reach a sensor's own gravity: at a steady
            // 9.95, norm_ok turns true after about 68 still samples.
            if (still && std::abs(lp_norm - gravity_nominal) < gravity_tolerance)
                g_est = 0.995 * g_est + 0.005 * lp_norm;

            const Quat u{0.0, w[0] - bias[0], w[1] - bias[1], w[2] - bias[2]};
            const Quat uq = mul(u, q);
            const double h = dt / 2.0;
            // The rate term is subtracted because q is the inverse of the orientation that is
            // output.
            const Quat q_pred = normalized(Quat{q.w - h * uq.w, q.x - h * uq.x, q.y - h * uq.y, q.z - h * uq.z});

            const V3 ah = normalized(lp);
            // Gravity seen through the prediction; a perfect prediction gives (0, 0, 1), hence d0
            // = 1 and no correction.
            const Quat g = mul(mul(conj(q_pred), Quat{0.0, ah[0], ah[1], ah[2]}), q_pred);
            const double d0 = std::sqrt((std::max(g.z, -1.0) + 1.0) / 2.0);
            double d1, d2;
            if (d0 == 0.0) {
                // Gravity exactly opposite the prediction (or past it by rounding) has no
                // shortest rotation, and 0 / 0 would make every later orientation NaN; a
                // half turn about x is one of the rotations that take it onto z.
                d1 = 1.0;
                d2 = 0.0;
            } else {
                d1 = -g.y / (2.0 * d0);
                d2 = g.x / (2.0 * d0);
            }

            double target = gain_at_rest;
            if (!at_rest) {
                double f = 1.0;
                // Falls from 15 to 8 at half the warm-up, holds 8 until its end, then drops to 1.
                if (elapsed < warmup) f = std::max(15.0 - 14.0 * elapsed / warmup, 8.0);
                target = gain_scale_moving *
                         std::exp(-deviation_weight * std::abs(lp_norm - g_est) / g_est - norm(w)) * f;
            }
            // The gain drops at once but climbs back with a 0.15 s time constant, so disturbed
            // acceleration loses its influence immediately.
            if (target < gain)
                gain = target;
            else
                gain = beta * gain + (1.0 - beta) * target;

            // Mixes the identity with the full correction; the mix is shorter than unit length,
            // hence the normalisation.
            const Quat ds = normalized(Quat{(1.0 - gain) + gain * d0, gain * d1, gain * d2, 0.0});
            q = normalized(mul(q_pred, ds));
            elapsed += dt;
            w_prev = w;
        }
        a_prev = a;
        entries.put(s.timestamp_ms, output_of(q));
    }
    entries.finish();
    return out;
}

}  // namespace tarvelon_core::imu_integration
