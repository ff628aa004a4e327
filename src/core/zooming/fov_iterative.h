#pragma once
// The per-frame search for the widest view that still shows only recorded pixels: the
// frame border is mapped into the output and the largest rectangle of the output's
// aspect around the centre that no mapped point enters is kept.

#include "src/core/stabilization/compute_params.h"
#include "src/core/stabilization/distortion_models/point2.h"

#include <array>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

namespace tarvelon_core::zooming {

// Frame timestamp in microseconds to the mapped border, as fractions of the frame size.
using ZoomPoints = std::map<std::int64_t, std::vector<std::pair<double, double>>>;

namespace fov_iterative {

using stabilization::distortion_models::Point2;

// The samples of the frame border: 30 per edge, clockwise from the top-left corner.
inline constexpr std::size_t kBorderSamplesPerEdge = 30;
inline constexpr std::size_t kBorderSampleCount = 4 * kBorderSamplesPerEdge;

// What every frame's search of one call shares: read-only, except zoom_points, which
// searches write under its lock when the snapshot records them. Not copyable.
struct FovSearch {
    // A copy of the caller's snapshot at the field of view 1, without zoom lists.
    explicit FovSearch(const stabilization::ParamsSnapshot& snapshot);
    FovSearch(const FovSearch&) = delete;
    FovSearch& operator=(const FovSearch&) = delete;

    stabilization::ParamsSnapshot params;
    std::array<float, 2> size{};         // video frame, pixels
    std::array<float, 2> output_size{};  // output scaled to the video width
    mutable std::shared_mutex zoom_points_lock;  ///< guards zoom_points
    mutable ZoomPoints zoom_points;
    float aspect = 1.0f;  // output height / width
};

// The closed border polygon on the frame inset by `inset` pixels on every side.
std::vector<Point2> border_samples(std::array<float, 2> size, float inset);

// The frame's minimal field-of-view scale: 2 · (half-width of the largest free
// rectangle) / output width. `shifts` are the zoom centre x, y (fractions of the frame)
// and the lens-correction amount. A border that maps to no points gives 2 000 000 / the
// output width.
double find_minimal_fov(const FovSearch& search, std::span<const Point2> samples, std::uint64_t frame,
                        Point2 centre, std::array<double, 3> shifts, double timestamp_ms);

}  // namespace fov_iterative

}  // namespace tarvelon_core::zooming
