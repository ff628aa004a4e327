/*
 * Logs the rejected sample when run_attitude_filter gets an error back from its filter, printing
 * the converted vectors that went into the update, not the raw tags.
 */
#include "src/core/imu_integration/attitude_driver_pvt.h"

#include "support/number_text.h"

namespace tarvelon_core::imu_integration::pvt {

void warn_invalid(IntegratorError e, const V3& w, const V3& a, const V3* m) {
    const auto p = [](double v) { return support::plain_decimal(v); };
    // A null m means a six-axis update, so the magnetometer is left out of the text.
    if (m) {
        support::log_warn(log_target, "Invalid data! {} Gyro: [{}, {}, {}] Accel: [{}, {}, {}] Magn: [{}, {}, {}]",
                          name(e), p(w[0]), p(w[1]), p(w[2]), p(a[0]), p(a[1]), p(a[2]), p((*m)[0]), p((*m)[1]),
                          p((*m)[2]));
    } else {
        support::log_warn(log_target, "Invalid data! {} Gyro: [{}, {}, {}] Accel: [{}, {}, {}]", name(e), p(w[0]),
                          p(w[1]), p(w[2]), p(a[0]), p(a[1]), p(a[2]));
    }
}

}  // namespace tarvelon_core::imu_integration::pvt
