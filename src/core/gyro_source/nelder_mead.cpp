/*
 * Minimises a two-dimensional cost by moving a triangle of vertices downhill. Each round starts
 * with the vertices sorted by cost, tries to replace the worst one by reflecting, expanding or
 * contracting it through the midpoint of the other two, and shrinks toward the best if that fails.
 * The rounds end at a small cost spread or the iteration limit.
 */
#include "src/core/gyro_source/nelder_mead.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvelon_core::gyro_source {

namespace {

struct Vertex {
    Point2d x;
    double cost;
};

// NaN would break the ordering that the sort relies on; infinity simply sorts last.
double finite_cost(double c) noexcept { return std::isnan(c) ? std::numeric_limits<double>::infinity() : c; }

// t = -1 mirrors `to` through `from`, 2 goes twice as far and 0.5 stops halfway.
Point2d along(const Point2d& from, const Point2d& to, double t) noexcept {
    return {from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1])};
}

double cost_sd(const std::array<Vertex, 3>& s) noexcept {
    const double mean = (s[0].cost + s[1].cost + s[2].cost) / 3.0;
    double sum = 0.0;
    for (const Vertex& v : s) sum += (v.cost - mean) * (v.cost - mean);
    return std::sqrt(sum / 3.0);
}

}  // namespace

Point2d nelder_mead(const std::function<double(const Point2d&)>& cost, const std::array<Point2d, 3>& start,
                    const NelderMeadParams& p) {
    const auto eval = [&](const Point2d& x) { return Vertex{x, finite_cost(cost(x))}; };
    std::array<Vertex, 3> s{eval(start[0]), eval(start[1]), eval(start[2])};
    const auto order = [&] {
        std::stable_sort(s.begin(), s.end(), [](const Vertex& a, const Vertex& b) { return a.cost < b.cost; });
    };
    order();
    for (std::size_t it = 0; it < p.max_iterations; ++it) {
        // Infinite costs give a NaN deviation: then the search goes on.
        if (cost_sd(s) < p.sd_tolerance) break;
        const Point2d c{(s[0].x[0] + s[1].x[0]) / 2.0, (s[0].x[1] + s[1].x[1]) / 2.0};
        const Vertex r = eval(along(c, s[2].x, -p.reflection));
        if (r.cost < s[0].cost) {
            const Vertex e = eval(along(c, r.x, p.expansion));
            s[2] = e.cost < r.cost ? e : r;
        } else if (r.cost < s[1].cost) {
            s[2] = r;
        } else {
            bool accepted = false;
            if (r.cost < s[2].cost) {
                const Vertex k = eval(along(c, r.x, p.contraction));
                // The bar is the reflected cost here, but the old worst cost when contracting
                // inward below.
                if (k.cost <= r.cost) s[2] = k, accepted = true;
            } else {
                const Vertex k = eval(along(c, s[2].x, p.contraction));
                if (k.cost < s[2].cost) s[2] = k, accepted = true;
            }
            if (!accepted) {
                // The best vertex stays, so the result is no worse than the best starting point.
                for (std::size_t i = 1; i < 3; ++i) s[i] = eval(along(s[0].x, s[i].x, p.shrink));
            }
        }
        order();
    }
    return s[0].x;
}

}  // namespace tarvelon_core::gyro_source
