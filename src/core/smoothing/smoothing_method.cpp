/*
 * Holds the helpers that smoothing methods share: sample time to keyframe time, JSON-ready
 * numbers, the byte buffer behind parameter hashes, and the log entry for a wrong name.
 */
#include "src/core/smoothing/smoothing_method.h"

#include "src/core/gyro_source/gyro_track.h"
#include "support/log.h"
#include "support/siphash.h"

#include <bit>
#include <cmath>

namespace tarvelon_core::smoothing {

namespace detail {

double keyframe_time_ms(const stabilization::ParamsSnapshot& snapshot, std::int64_t timestamp_us) {
    const double t = static_cast<double>(timestamp_us) / 1000.0;
    // The offset is looked up at the unshifted time t.
    return t + gyro_source::offset_at(snapshot.keyframes.offsets, t);
}

support::json::Value finite_or_null(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

HashBytes& HashBytes::real(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    // Shifting puts the lowest byte first on any machine. Since the bit pattern is hashed, 0.0 and
    // -0.0 give different bytes, and the order of chained calls matters.
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return *this;
}

HashBytes& HashBytes::flag(bool v) {
    bytes_.push_back(v ? 1 : 0);
    return *this;
}

std::uint64_t HashBytes::siphash13() const { return support::siphash13(bytes_); }

void log_invalid_parameter(std::string_view target, std::string_view name) {
    support::log_error(target, "Invalid parameter name: {}", name);
}

}  // namespace detail
}  // namespace tarvelon_core::smoothing
