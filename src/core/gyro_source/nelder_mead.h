#pragma once
// A small Nelder-Mead minimiser in two dimensions, for the mesh inversion: a handful of
// evaluations per grid node, no gradients. Pure; the cost must be callable from the
// calling thread only.

#include <array>
#include <cstddef>
#include <functional>

namespace tarvelon_core::gyro_source {

using Point2d = std::array<double, 2>;

struct NelderMeadParams {
    double reflection = 1.0;
    double expansion = 2.0;
    double contraction = 0.5;
    double shrink = 0.5;
    double sd_tolerance = 1e-10;  // on the standard deviation of the simplex's costs
    std::size_t max_iterations = 400;
};

// The best vertex found from the simplex `start`. A cost that is NaN counts as worse
// than any number, so the search never settles on it.
Point2d nelder_mead(const std::function<double(const Point2d&)>& cost, const std::array<Point2d, 3>& start,
                    const NelderMeadParams& params = {});

}  // namespace tarvelon_core::gyro_source
