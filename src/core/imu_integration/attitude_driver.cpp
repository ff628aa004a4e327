#include "src/core/imu_integration/attitude_driver_pvt.h"

#include <charconv>

namespace tarvelon_core::imu_integration::pvt {

std::string plain_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Fixed form without a precision is the shortest that reads back; 330 covers 5e-324.
    char buf[352];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

void warn_invalid(IntegratorError e, const V3& w, const V3& a, const V3* m) {
    const auto p = [](double v) { return plain_number(v); };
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
