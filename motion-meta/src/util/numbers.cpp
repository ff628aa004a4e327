#include "motion-meta/src/util/numbers.h"

#include <cmath>
#include <limits>

namespace motion_meta::util {

float to_f32(double v) noexcept {
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    // Halfway between the largest float and the next power of two: rounds up from here.
    constexpr double kOverflow = 0x1.ffffffp127;
    if (std::isnan(v) || std::fabs(v) <= kMax) return static_cast<float>(v);
    const float big = std::fabs(v) < kOverflow ? std::numeric_limits<float>::max()
                                               : std::numeric_limits<float>::infinity();
    return std::signbit(v) ? -big : big;
}

support::json::Value real_or_null(double v) {
    return std::isfinite(v) ? support::json::Value(v) : support::json::Value(nullptr);
}

support::json::Value integer(std::int64_t v) {
    return v < 0 ? support::json::Value(v) : support::json::Value(static_cast<std::uint64_t>(v));
}

}  // namespace motion_meta::util
