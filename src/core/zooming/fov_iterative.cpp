/*
 * Finds how wide a view one frame allows before empty area shows. Points along the frame border
 * are mapped by undistort_points, moved against the zoom centre, and used to shrink a centred
 * rectangle of the output's aspect until none lies inside. Denser points around the sample that
 * shrank it last are then mapped and scanned as well. One FovSearch holds the settings for many
 * frames, and concurrent searches can share it because they change only zoom_points, under its
 * lock.
 */
#include "src/core/zooming/fov_iterative.h"

#include "src/core/stabilization/point_mapping.h"
#include "support/cast.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

namespace tarvelon_core::zooming::fov_iterative {

namespace {

// Points on each side of a refined sample: 31 towards each neighbour, and the next one.
constexpr std::size_t kRefineSteps = 31;
constexpr int kMaxPasses = 4;
// Starting half-width of the rectangle in pixels; a point farther out than this leaves it
// unchanged.
constexpr float kUnbounded = 1000000.0f;

using support::to_f32;

// The result is a scale relative to a field of view of 1, so a zoom already held in the snapshot
// is taken out of the copy. The caller's snapshot is not touched.
stabilization::ParamsSnapshot search_params(const stabilization::ParamsSnapshot& snapshot) {
    stabilization::ParamsSnapshot p = snapshot;
    p.fov = 1.0;
    p.fovs.clear();
    p.minimal_fovs.clear();
    return p;
}

// The rectangle of the output's aspect around the centre that no point has entered.
struct FreeRect {
    float cx, cy, rx, ry, aspect;

    // Shrinks to each point strictly inside; the index of the last one, if any.
    std::optional<std::size_t> scan(std::span<const Point2> points) {
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const float dx = std::fabs(points[i].x - cx);
            const float dy = std::fabs(points[i].y - cy);
            // Both tests are strict: a point on an edge does not count as inside, and a coordinate
            // that is not a number fails the test and is passed over.
            if (dx < rx && dy < ry) {
                // Of the two rectangles that put the point on an edge, the larger is kept. With
                // aspect 0.5 and a point at dx 100, dy 80, rx 100 gives ry 50, which is below 80,
                // so ry becomes 80 and rx 160.
                rx = dx;
                ry = rx * aspect;
                if (ry < dy) {
                    ry = dy;
                    rx = ry / aspect;
                }
                last = i;
            }
        }
        return last;
    }
};

}  // namespace

// The output is scaled to the video's width so that both are measured in the same pixels: a
// 1920x1080 output of a 3840x2160 video gives s = 2 and an output_size of 3840x2160.
FovSearch::FovSearch(const stabilization::ParamsSnapshot& snapshot) : params(search_params(snapshot)) {
    const auto w = static_cast<float>(params.video_size[0]);
    const auto h = static_cast<float>(params.video_size[1]);
    const auto out_w = static_cast<float>(params.output_size[0]);
    const auto out_h = static_cast<float>(params.output_size[1]);
    const float s = w / std::max(out_w, 1.0f);
    size = {w, h};
    output_size = {out_w * s, out_h * s};
    aspect = output_size[1] / output_size[0];
}

// Each edge emits its starting corner and stops one step before the next, so no corner appears
// twice. At width 1920 and inset 0 the top edge runs from 0 to 1856 in steps of 64, and the right
// edge starts at 1920. find_minimal_fov relies on this order: neighbours in the list are
// neighbours on the border.
std::vector<Point2> border_samples(std::array<float, 2> size, float inset) {
    const float w = size[0] - 2.0f * inset;
    const float h = size[1] - 2.0f * inset;
    const auto steps = static_cast<float>(kBorderSamplesPerEdge);
    const float dx = w / steps;
    const float dy = h / steps;
    std::vector<Point2> out;
    out.reserve(kBorderSampleCount);
    for (std::size_t i = 0; i < kBorderSamplesPerEdge; ++i) out.push_back({static_cast<float>(i) * dx, 0.0f});
    for (std::size_t i = 0; i < kBorderSamplesPerEdge; ++i) out.push_back({w, static_cast<float>(i) * dy});
    for (std::size_t k = kBorderSamplesPerEdge; k >= 1; --k) out.push_back({static_cast<float>(k) * dx, h});
    for (std::size_t k = kBorderSamplesPerEdge; k >= 1; --k) out.push_back({0.0f, static_cast<float>(k) * dy});
    for (Point2& p : out) p = Point2{p.x + inset, p.y + inset};
    return out;
}

double find_minimal_fov(const FovSearch& search, std::span<const Point2> samples, std::uint64_t frame,
                        Point2 centre, std::array<double, 3> shifts, double timestamp_ms) {
    const std::int64_t key = support::round_cast<std::int64_t>(timestamp_ms * 1000.0);
    const float w = search.size[0];
    const float h = search.size[1];
    // The rectangle stays at the given centre and the points move the other way instead: a shift
    // of 0.1 at width 1920 moves them by -192 pixels.
    const float move_x = -w * to_f32(shifts[0]);
    const float move_y = -h * to_f32(shifts[1]);
    const auto map = [&](std::span<const Point2> points) {
        std::vector<Point2> mapped =
            stabilization::undistort_points(points, frame, timestamp_ms, search.params, shifts[2]);
        for (Point2& p : mapped) p = Point2{p.x + move_x, p.y + move_y};
        return mapped;
    };

    std::vector<Point2> points = map(samples);
    // Only the mapped border samples are recorded, not the refined points. The list is built
    // before the lock is taken, so other searches wait just for the insertion.
    if (search.params.record_zoom_points) {
        std::vector<std::pair<double, double>> fractions;
        fractions.reserve(points.size());
        for (const Point2& p : points) {
            fractions.emplace_back(static_cast<double>(p.x / w), static_cast<double>(p.y / h));
        }
        std::unique_lock lock(search.zoom_points_lock);
        search.zoom_points[key] = std::move(fractions);
    }

    FreeRect rect{centre.x, centre.y, kUnbounded, search.aspect * kUnbounded, search.aspect};
    const std::size_t n = samples.size();
    for (int pass = 0; pass < kMaxPasses && !points.empty(); ++pass) {
        const std::optional<std::size_t> last = rect.scan(points);
        if (!last) break;
        if (n == 0) continue;
        // Refine along the two border segments that meet at the constraining sample. On
        // later passes the index is into the refined list; it is taken modulo n as well.
        const std::size_t j = *last % n;
        // Adding n - 1 instead of subtracting 1 keeps the unsigned index from wrapping: with 120
        // samples, index 0 has neighbours 119 and 1.
        const Point2 prev = samples[(j + n - 1) % n];
        const Point2 cur = samples[j];
        const Point2 next = samples[(j + 1) % n];
        std::vector<Point2> refined;
        refined.reserve(2 * kRefineSteps + 1);
        const auto steps = static_cast<float>(kRefineSteps);
        // The fractions run from 0 to 30/31, so this loop stops short of cur, which the next loop
        // emits once at k = 0. With the closing point that makes 63 points.
        for (std::size_t k = 0; k < kRefineSteps; ++k) {
            const float f = static_cast<float>(k) / steps;
            refined.push_back({prev.x + f * (cur.x - prev.x), prev.y + f * (cur.y - prev.y)});
        }
        for (std::size_t k = 0; k < kRefineSteps; ++k) {
            const float f = static_cast<float>(k) / steps;
            refined.push_back({cur.x + f * (next.x - cur.x), cur.y + f * (next.y - cur.y)});
        }
        refined.push_back(next);
        points = map(refined);
        // The mapping can bend a straight border segment, so points between two samples may reach
        // further in than the samples did.
        rect.scan(points);
    }
    // A half-width of 900 at an output width of 1920 gives 0.9375.
    return 2.0 * static_cast<double>(rect.rx) / static_cast<double>(search.output_size[0]);
}

}  // namespace tarvelon_core::zooming::fov_iterative
