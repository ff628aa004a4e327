/*
 * Turns each picture into a list of sub-pixel dot positions and accumulates how far the dots moved
 * since the picture before. The first frame is searched whole for brightness peaks, which fixes
 * the number and order of dots. Each later frame searches only around a dot's last position, then
 * refines the brightest pixel by centroid. Squared displacements are summed as frames arrive, so
 * frames must be added in clip order.
 */
#include "demo/tracker.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace demo {

namespace {

// No bounds check: callers clamp or test the coordinates first.
int brightness(const RgbImage& image, int x, int y) {
    const std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
    return (p[0] + p[1] + p[2]) / 3;
}

bool inside(const RgbImage& image, int x, int y, int margin) {
    return x >= margin && y >= margin && x < static_cast<int>(image.width) - margin &&
           y < static_cast<int>(image.height) - margin;
}

// Brightness 177 at x = 10 and 127 at x = 11 weigh 100 and 50 with the default floor, giving x =
// 10.33.
std::optional<Eigen::Vector2d> centroid(const RgbImage& image, int px, int py, const TrackerOptions& o) {
    if (!inside(image, px, py, o.centroid_radius)) return std::nullopt;
    double sw = 0.0, sx = 0.0, sy = 0.0;
    for (int y = py - o.centroid_radius; y <= py + o.centroid_radius; ++y) {
        for (int x = px - o.centroid_radius; x <= px + o.centroid_radius; ++x) {
            const int w = brightness(image, x, y) - o.weight_floor;
            if (w <= 0) continue;
            sw += w;
            sx += static_cast<double>(w) * x;
            sy += static_cast<double>(w) * y;
        }
    }
    if (sw == 0.0) return std::nullopt;
    return Eigen::Vector2d(sx / sw, sy / sw);
}

}  // namespace

std::optional<Eigen::Vector2d> locate_dot(const RgbImage& image, const Eigen::Vector2d& guess,
                                          const TrackerOptions& o) {
    const int gx = static_cast<int>(std::lround(guess.x()));
    const int gy = static_cast<int>(std::lround(guess.y()));
    // Starting below any brightness makes an empty search range fail the peak test.
    int best = -1, bx = 0, by = 0;
    const int x0 = std::max(0, gx - o.search_radius);
    const int x1 = std::min(static_cast<int>(image.width) - 1, gx + o.search_radius);
    const int y0 = std::max(0, gy - o.search_radius);
    const int y1 = std::min(static_cast<int>(image.height) - 1, gy + o.search_radius);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const int b = brightness(image, x, y);
            if (b > best) std::tie(best, bx, by) = std::tuple(b, x, y);
        }
    }
    if (best < o.peak_level) return std::nullopt;
    return centroid(image, bx, by, o);
}

void DotTracker::add_frame(const RgbImage& image) {
    std::vector<std::optional<Eigen::Vector2d>> now;
    // A first frame without peaks still stores an empty list, so later frames follow zero dots
    // instead of searching again.
    if (positions_.empty()) {
        // Every local maximum at the peak level, brightest first, one per dot.
        struct Peak {
            int b, x, y;
        };
        std::vector<Peak> peaks;
        for (int y = 2; y + 2 < static_cast<int>(image.height); ++y) {
            for (int x = 2; x + 2 < static_cast<int>(image.width); ++x) {
                const int b = brightness(image, x, y);
                if (b < options_.peak_level) continue;
                // Equal neighbours do not disqualify a pixel, so a flat top yields several peaks,
                // which the distance test below merges.
                bool top = true;
                for (int dy = -2; dy <= 2 && top; ++dy)
                    for (int dx = -2; dx <= 2 && top; ++dx)
                        if ((dx || dy) && brightness(image, x + dx, y + dy) > b) top = false;
                if (top) peaks.push_back({b, x, y});
            }
        }
        // Stable, so equally bright peaks keep scan order.
        std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.b > b.b; });
        std::vector<Eigen::Vector2d> taken;
        for (const Peak& p : peaks) {
            const Eigen::Vector2d at(p.x, p.y);
            if (std::any_of(taken.begin(), taken.end(), [&](const auto& t) { return (t - at).norm() < 16.0; }))
                continue;
            // Taken even if the centroid fails: the dot keeps an empty entry and still suppresses
            // its neighbours.
            taken.push_back(at);
            now.push_back(centroid(image, p.x, p.y, options_));
        }
    } else {
        // This reference points into positions_, so the new list is appended only after the loop.
        const auto& last = positions_.back();
        now.reserve(last.size());
        for (const auto& p : last) {
            now.push_back(p ? locate_dot(image, *p, options_) : std::nullopt);
            if (p && now.back()) {
                sum_sq_ += (*now.back() - *p).squaredNorm();
                ++count_;
            }
        }
    }
    positions_.push_back(std::move(now));
}

// Displacements of 3 and 4 pixels give sqrt(25 / 2) = 3.54.
double DotTracker::rms_displacement() const {
    return count_ == 0 ? 0.0 : std::sqrt(sum_sq_ / static_cast<double>(count_));
}

}  // namespace demo
