#pragma once
// Measures how much a clip moves, from its pictures alone: the bright dots of the demo's
// scene are found in the first frame and followed from frame to frame, each by the
// intensity-weighted centroid around the brightest pixel near its last position. Knows
// nothing of the engine or of the generator's geometry.

#include "demo/scene.h"

#include <Eigen/Core>

#include <cstddef>
#include <optional>
#include <vector>

namespace demo {

struct TrackerOptions {
    int search_radius = 48;    // pixels around the last position
    int centroid_radius = 8;   // pixels around the brightest one
    int peak_level = 180;      // a dot's peak is at least this bright (0..255)
    int weight_floor = 77;     // centroid weights are the brightness above this
};

// The centroid of the dot whose brightest pixel lies within `search_radius` of `guess`:
// nothing when no pixel there reaches the peak level or the centroid window leaves the
// frame. Positions are in pixels, pixel centres at integers.
std::optional<Eigen::Vector2d> locate_dot(const RgbImage& image, const Eigen::Vector2d& guess,
                                          const TrackerOptions& options = {});

class DotTracker {
public:
    explicit DotTracker(TrackerOptions options = {}) : options_(options) {}

    // The first frame finds the dots, every later one follows them. Frames must have the
    // first one's size.
    void add_frame(const RgbImage& image);

    // positions()[frame][dot]; a dot lost once stays lost.
    const std::vector<std::vector<std::optional<Eigen::Vector2d>>>& positions() const { return positions_; }

    // Root mean square, over every pair of consecutive frames and every dot found in
    // both, of the dot's displacement in pixels; 0 without any such pair.
    double rms_displacement() const;
    std::size_t displacement_count() const { return count_; }

private:
    TrackerOptions options_;
    std::vector<std::vector<std::optional<Eigen::Vector2d>>> positions_;
    double sum_sq_ = 0.0;
    std::size_t count_ = 0;
};

}  // namespace demo
