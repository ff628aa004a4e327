/*
 * Turns a list of per-frame zoom needs into a curve that changes gradually. The exponential route
 * blends each frame with its neighbour, first from the end to the start and then back, and keeps
 * the lower value each time. The window route takes a running minimum and then a Gaussian average
 * over the same span, padding the ends before both steps so that the length is kept. The functions
 * hold no state and return new lists.
 */
#include "src/core/zooming/zoom_dynamic.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <deque>

namespace tarvelon_core::zooming::zoom_dynamic {

namespace {

// The smaller of the two; `blend` when `value` is not a number.
double lower(double value, double blend) { return std::isnan(value) || blend < value ? blend : value; }

// alpha is called with the frame index in both passes. For {1, 0.5, 1} and alpha 0.5 the backward
// pass gives {0.75, 0.5, 1} and the forward pass {0.75, 0.5, 0.75}.
template <class Alpha>
std::vector<double> two_sided(std::span<const double> f, std::size_t n, Alpha alpha) {
    if (f.empty() || n == 0) return {};
    std::vector<double> b(n);
    double p = f.back();
    for (std::size_t i = n; i-- > 0;) {
        const double a = alpha(i);
        // If p is not a number the comparison in lower is false and a real f[i] is kept, so a gap
        // does not spread into real frames.
        b[i] = lower(f[i], a * f[i] + (1.0 - a) * p);
        p = b[i];
    }
    p = b[0];
    for (std::size_t i = 0; i < n; ++i) {
        const double a = alpha(i);
        const double y = a * b[i] + (1.0 - a) * p;
        b[i] = lower(b[i], y);
        p = b[i];
    }
    return b;
}

}  // namespace

std::vector<double> smooth_fovs(std::span<const double> values, double alpha) {
    return two_sided(values, values.size(), [alpha](std::size_t) { return alpha; });
}

// At 30 fps a window of 2 seconds gives an alpha of about 0.0165; a longer window gives a smaller
// alpha and a slower curve.
std::vector<double> smooth_fovs(std::span<const double> values, std::span<const ZoomWindow> windows) {
    return two_sided(values, std::min(values.size(), windows.size()), [windows](std::size_t i) {
        return 1.0 - std::exp(-1.0 / (windows[i].fps * windows[i].window));
    });
}

std::vector<double> pad_edges(std::span<const double> values, std::size_t front, std::size_t back) {
    if (values.empty()) return {};
    std::vector<double> out;
    out.reserve(values.size() + front + back);
    out.insert(out.end(), front, values.front());
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), back, values.back());
    return out;
}

// An even length gives one weight more: length 4 has half 2 and five weights. sigma must not be
// zero, as the centre weight would then be 0 / 0.
std::vector<double> gaussian_kernel(std::int64_t length, double sigma) {
    const std::int64_t half = length / 2;
    if (half < 0) return {};
    std::vector<double> weights;
    weights.reserve(static_cast<std::size_t>(2 * half + 1));
    double sum = 0.0;
    for (std::int64_t i = -half; i <= half; ++i) {
        const double x = static_cast<double>(i);
        weights.push_back(std::exp(-(x * x) / (2.0 * sigma * sigma)));
        sum += weights.back();
    }
    // With a sum of 1 the weights leave a constant list at its level.
    for (double& w : weights) w /= sum;
    return weights;
}

std::vector<double> running_minimum(std::span<const double> values, std::size_t length) {
    if (length == 0 || values.size() < length) return {};
    std::vector<double> out;
    out.reserve(values.size() - length + 1);
    // Indices of candidate minima, their values increasing from the front.
    std::deque<std::size_t> window;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A not-a-number index must stay out of the queue, because its comparisons are false and
        // would break the increasing order.
        if (!std::isnan(values[i])) {
            while (!window.empty() && values[window.back()] >= values[i]) window.pop_back();
            window.push_back(i);
        }
        if (i + 1 < length) continue;
        const std::size_t start = i + 1 - length;
        while (!window.empty() && window.front() < start) window.pop_front();
        out.push_back(window.empty() ? std::nan("") : values[window.front()]);
    }
    return out;
}

std::vector<double> weighted_sums(std::span<const double> values, std::span<const double> weights) {
    if (weights.empty() || values.size() < weights.size()) return {};
    std::vector<double> out(values.size() - weights.size() + 1);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), 256), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            // Adding to -0.0 returns the other operand unchanged, even a negative zero, which a
            // start at 0.0 would turn positive.
            double sum = -0.0;
            for (std::size_t k = 0; k < weights.size(); ++k) sum += values[j + k] * weights[k];
            out[j] = sum;
        }
    });
    return out;
}

// Each padding makes up for the 2 * half_length values the next step loses: 100 values with
// half_length 2 go 104, 100, 104, 100. An empty list stays empty throughout.
std::vector<double> window_smooth(std::span<const double> values, std::size_t half_length) {
    const std::size_t length = 2 * half_length + 1;
    const std::vector<double> padded = pad_edges(values, half_length, half_length);
    const std::vector<double> minima = running_minimum(padded, length);
    const std::vector<double> again = pad_edges(minima, half_length, half_length);
    const std::vector<double> weights =
        gaussian_kernel(static_cast<std::int64_t>(length), static_cast<double>(length) / 6.0);
    return weighted_sums(again, weights);
}

}  // namespace tarvelon_core::zooming::zoom_dynamic
