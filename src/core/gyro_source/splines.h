#pragma once
// Catmull-Rom interpolation of a point curve (time, x, y, z), used for the camera's
// in-body and optical stabilisation curves.

#include "motion-meta/src/tags_impl/imu_data.h"

#include "support/expected.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarvelon_core::gyro_source {

using Vec3 = motion_meta::Vec3;

// One point of a curve. The unit of `t` is the caller's (Sony data: sensor lines).
struct SplinePoint {
    double t = 0.0;
    Vec3 value{};

    bool operator==(const SplinePoint&) const = default;
};

// The value of the uniform Catmull-Rom curve through `points` (ascending t) at `t`.
// Nothing before the first point, at or after the last, for NaN, for fewer than two
// points, or when the segment has no length (repeated or NaN times).
std::optional<Vec3> spline_at(std::span<const SplinePoint> points, double t) noexcept;

// The mesh-data buffer of a lens-correction mesh, read by interpolate_mesh and by the
// warp kernels: a 9-value header, the grid's points (x, y) row by row, then per
// component (x, then y) and grid row the natural-spline coefficients a, b, c, d of that
// row, kMeshGridSize each, then the focal-plane block whose position header[0] holds.
// The layout is fixed for a 9 x 9 grid; smaller grids leave entries unused.
inline constexpr std::size_t kMeshGridSize = 9;
inline constexpr std::size_t kMeshHeaderSize = 9;
inline constexpr std::size_t kMeshRowBlock = 4 * kMeshGridSize;  // a, b, c, d of one row
inline constexpr std::size_t kMeshCoefficientStart = kMeshHeaderSize + 2 * kMeshGridSize * kMeshGridSize;  // 171
inline constexpr std::size_t kMeshComponentBlock = kMeshRowBlock * kMeshGridSize;                         // 324
inline constexpr std::size_t kMeshLayoutEnd = kMeshCoefficientStart + 2 * kMeshComponentBlock;            // 819

// The four coefficient arrays of a natural cubic spline; entries past the last interval
// stay 0.
struct CubicSpline {
    std::array<double, kMeshGridSize> a{}, b{}, c{}, d{};
};

// The natural cubic spline through `n` (at most kMeshGridSize; more are not read)
// equally spaced values over `span`, read from `values` at `start`, `start + stride`,
// ... A position past the end of `values` reads 0.
CubicSpline cubic_spline_coefficients(std::span<const double> values, std::size_t start, std::size_t stride,
                                      std::size_t n, double span) noexcept;

enum class MeshError { GridTooLarge, TooFewDivisions, BufferTooShort };

constexpr std::string_view message(MeshError e) {
    switch (e) {
    case MeshError::GridTooLarge: return "Grid size is too large";
    case MeshError::TooFewDivisions: return "Grid has fewer than two divisions";
    case MeshError::BufferTooShort: return "Mesh data is shorter than its layout";
    }
    return "unknown";  // unreachable
}

// One component (0 x, 1 y) of interpolate_mesh; NaN for a buffer interpolate_mesh refuses.
double bivariate_spline_interpolate(std::span<const double> mesh, std::size_t component, double x, double y,
                                    double sx, double sy) noexcept;

// The mesh of `mesh` evaluated at (x, y), sensor pixels, over the extent (sx, sy). No
// range check: outside the extent the edge intervals' polynomials continue. The buffer
// comes from files and projects, so its divisions and length are checked first.
support::Expected<std::array<double, 2>, MeshError> interpolate_mesh(std::span<const double> mesh, double x, double y,
                                                                     double sx, double sy) noexcept;

}  // namespace tarvelon_core::gyro_source
