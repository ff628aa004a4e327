/*
 * Evaluates two kinds of cubic: a curve through timed three-component points, and a surface over a
 * mesh of at most kMeshGridSize divisions each way. A surface lookup validates the mesh header,
 * evaluates the stored row polynomials at x, then fits a fresh spline down the resulting column
 * and evaluates that at y. Nothing is kept between calls, and unusable input comes back as an
 * empty optional, a NaN or a MeshError, depending on the function.
 */
#include "src/core/gyro_source/splines.h"

#include "support/cast.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace tarvelon_core::gyro_source {

namespace {

// Number of points with time <= t. A hand-written search, so that NaN times in the list
// give some position instead of breaking a standard algorithm's ordering precondition.
std::size_t count_not_after(std::span<const SplinePoint> points, double t) {
    // For sorted times, points before lo are at or before t and points from hi on are later. A NaN
    // time compares false and moves hi, so the loop still ends.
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
    // The last point's own time has no segment after it. With times 0, 10, 20, t = 10 gives
    // segment 1 and u = 0, while t = 20 gives nothing.
    if (segment + 1 >= points.size()) return std::nullopt;

    const SplinePoint& p1 = points[segment];
    const SplinePoint& p2 = points[segment + 1];
    const double u = (t - p1.t) / (p2.t - p1.t);
    // Catches NaN times that the search let through.
    if (!std::isfinite(u)) return std::nullopt;
    const double u2 = u * u, u3 = u2 * u;

    Vec3 out{};
    for (std::size_t c = 0; c < 3; ++c) {
        const double v1 = p1.value[c], v2 = p2.value[c];
        // Phantom end points continue the end segments straight.
        const double v0 = segment > 0 ? points[segment - 1].value[c] : 2.0 * v1 - v2;
        const double v3 = segment + 2 < points.size() ? points[segment + 2].value[c] : 2.0 * v2 - v1;
        // Catmull-Rom form: u = 0 gives v1 and u = 1 gives v2. With only two points both phantoms
        // apply and the curve is a straight line.
        out[c] = v1 + 0.5 * (v2 - v0) * u + 0.5 * (2.0 * v0 - 5.0 * v1 + 4.0 * v2 - v3) * u2 +
                 0.5 * (-v0 + 3.0 * v1 - 3.0 * v2 + v3) * u3;
    }
    return out;
}

namespace {

// floor(v) limited to 0 .. hi; NaN gives 0.
std::size_t interval_of(double v, std::size_t hi) noexcept {
    const double f = std::floor(v);
    // The negated test also catches NaN, which must not reach the integer cast below.
    if (!(f > 0.0)) return 0;
    if (f >= static_cast<double>(hi)) return hi;
    return static_cast<std::size_t>(f);
}

double cubic_at(const CubicSpline& s, std::size_t i, double d) noexcept {
    return s.a[i] + s.b[i] * d + s.c[i] * d * d + s.d[i] * d * d * d;
}

}  // namespace

// Natural cubic spline over n evenly spaced knots: c, half the second derivative, is zero at both
// ends. Values 0, 1, 0 over span 2 give c[1] = -1.5, b[0] = 1.5 and d[0] = -0.5, so the first
// piece reaches 1 at d = 1.
CubicSpline cubic_spline_coefficients(std::span<const double> values, std::size_t start, std::size_t stride,
                                      std::size_t n, double span) noexcept {
    CubicSpline s;
    n = std::min(n, kMeshGridSize);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = start + k * stride;
        s.a[k] = at < values.size() ? values[at] : 0.0;
    }
    if (n < 2) return s;
    const double h = span / static_cast<double>(n - 1);
    std::array<double, kMeshGridSize> alpha{}, mu{}, z{};
    for (std::size_t k = 1; k + 1 < n; ++k) alpha[k] = 3.0 / h * (s.a[k + 1] - 2.0 * s.a[k] + s.a[k - 1]);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        // Forward elimination of the tridiagonal system, divided through by h. mu stays below 1/3,
        // so the divisor cannot approach zero.
        mu[k] = 1.0 / (4.0 - mu[k - 1]);
        z[k] = (alpha[k] / h - z[k - 1]) * mu[k];
    }
    s.c[n - 1] = 0.0;
    // Back substitution must run downwards, since each step needs c[k + 1]. The condition tests
    // before decrementing, so the unsigned k still covers 0.
    for (std::size_t k = n - 1; k-- > 0;) {
        s.c[k] = z[k] - mu[k] * s.c[k + 1];
        s.b[k] = (s.a[k + 1] - s.a[k]) / h - h / 3.0 * (s.c[k + 1] + 2.0 * s.c[k]);
        s.d[k] = (s.c[k + 1] - s.c[k]) / (3.0 * h);
    }
    return s;
}

double bivariate_spline_interpolate(std::span<const double> mesh, std::size_t component, double x, double y,
                                    double sx, double sy) noexcept {
    if (mesh.size() < kMeshHeaderSize || component > 1) return std::numeric_limits<double>::quiet_NaN();
    const auto nx = support::saturating_cast<std::size_t>(mesh[1]);
    const auto ny = support::saturating_cast<std::size_t>(mesh[2]);
    if (mesh.size() < kMeshLayoutEnd || nx < 2 || ny < 2 || nx > kMeshGridSize || ny > kMeshGridSize) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Positions outside the grid extend the first or last piece. With nx = 9, sx = 80 and x = 25
    // the scaled position is 2.5, so i = 2 and dx = 5.
    const std::size_t i = interval_of(static_cast<double>(nx - 1) * x / sx, nx - 2);
    const double dx = x - sx * static_cast<double>(i) / static_cast<double>(nx - 1);
    std::array<double, kMeshGridSize> column{};
    for (std::size_t r = 0; r < ny; ++r) {
        // Within a row, the four coefficients of one interval lie kMeshGridSize apart, even when
        // nx is smaller.
        const std::size_t base = kMeshCoefficientStart + component * kMeshComponentBlock + r * kMeshRowBlock + i;
        column[r] = mesh[base] + mesh[base + kMeshGridSize] * dx + mesh[base + 2 * kMeshGridSize] * dx * dx +
                    mesh[base + 3 * kMeshGridSize] * dx * dx * dx;
    }
    const CubicSpline s = cubic_spline_coefficients(column, 0, 1, ny, sy);
    const std::size_t j = interval_of(static_cast<double>(ny - 1) * y / sy, ny - 2);
    const double dy = y - sy * static_cast<double>(j) / static_cast<double>(ny - 1);
    return cubic_at(s, j, dy);
}

support::Expected<std::array<double, 2>, MeshError> interpolate_mesh(std::span<const double> mesh, double x, double y,
                                                                     double sx, double sy) noexcept {
    if (mesh.size() < kMeshHeaderSize) return support::unexpected(MeshError::BufferTooShort);
    const auto nx = support::saturating_cast<std::size_t>(mesh[1]);
    const auto ny = support::saturating_cast<std::size_t>(mesh[2]);
    // Divisions are judged before the full length, so a bad grid in a short buffer is reported as
    // a grid error.
    if (nx > kMeshGridSize || ny > kMeshGridSize) return support::unexpected(MeshError::GridTooLarge);
    if (nx < 2 || ny < 2) return support::unexpected(MeshError::TooFewDivisions);
    // The coefficient blocks sit at fixed places whatever the divisions.
    if (mesh.size() < kMeshLayoutEnd) return support::unexpected(MeshError::BufferTooShort);
    return std::array<double, 2>{bivariate_spline_interpolate(mesh, 0, x, y, sx, sy),
                                 bivariate_spline_interpolate(mesh, 1, x, y, sx, sy)};
}

}  // namespace tarvelon_core::gyro_source
