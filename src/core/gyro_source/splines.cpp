#include "src/core/gyro_source/splines.h"

#include <cmath>
#include <cstddef>

namespace tarvelon_core::gyro_source {

namespace {

// Number of points with time <= t. A hand-written search, so that NaN times in the list
// give some position instead of breaking a standard algorithm's ordering precondition.
std::size_t count_not_after(std::span<const SplinePoint> points, double t) {
    std::size_t lo = 0, hi = points.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (points[mid].t <= t) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

}  // namespace

std::optional<Vec3> spline_at(std::span<const SplinePoint> points, double t) noexcept {
    if (points.size() < 2 || std::isnan(t)) return std::nullopt;
    // An exact hit is its own segment; with repeated times the last of them, so that
    // the segment has a length.
    const std::size_t count = count_not_after(points, t);
    if (count == 0) return std::nullopt;
    const std::size_t segment = count - 1;
    if (segment + 1 >= points.size()) return std::nullopt;

    const SplinePoint& p1 = points[segment];
    const SplinePoint& p2 = points[segment + 1];
    const double u = (t - p1.t) / (p2.t - p1.t);
    if (!std::isfinite(u)) return std::nullopt;
    const double u2 = u * u, u3 = u2 * u;

    Vec3 out{};
    for (std::size_t c = 0; c < 3; ++c) {
        const double v1 = p1.value[c], v2 = p2.value[c];
        // Phantom end points continue the end segments straight.
        const double v0 = segment > 0 ? points[segment - 1].value[c] : 2.0 * v1 - v2;
        const double v3 = segment + 2 < points.size() ? points[segment + 2].value[c] : 2.0 * v2 - v1;
        out[c] = v1 + 0.5 * (v2 - v0) * u + 0.5 * (2.0 * v0 - 5.0 * v1 + 4.0 * v2 - v3) * u2 +
                 0.5 * (-v0 + 3.0 * v1 - 3.0 * v2 + v3) * u3;
    }
    return out;
}

}  // namespace tarvelon_core::gyro_source
