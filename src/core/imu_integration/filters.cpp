#include "src/core/imu_integration/filters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>

namespace tarvelon_core::imu_integration {

namespace {

// IEEE total order as a signed integer, so that NaN never breaks a sort or a search.
std::int64_t order_key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool before(double a, double b) { return order_key(a) < order_key(b); }

// Above this window a sorted window costs more than the rank tree.
constexpr std::size_t small_window = 64;

}  // namespace

support::Expected<BiquadCoefficients, FilterError> butterworth_lowpass(double lpf, double fs) {
    const double x = lpf / (2.0 * fs);
    if (!(x < 1.0)) return support::unexpected(FilterError::OutsideNyquist);
    const double w = std::numbers::pi * x;
    const double alpha = std::sin(w) / 1.4142135623730951;
    const double cw = std::cos(w);
    const double a0 = 1.0 + alpha;
    BiquadCoefficients c;
    c.b0 = (1.0 - cw) / 2.0 / a0;
    c.b1 = (1.0 - cw) / a0;
    c.b2 = c.b0;
    c.a1 = -2.0 * cw / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

RunningMedian::RunningMedian(std::size_t window) : window_(std::max<std::size_t>(window, 1)) {
    ring_.reserve(std::min(window_, small_window));
    sorted_.reserve(std::min(window_, small_window));
}

double RunningMedian::run(double v) {
    if (ring_.size() < window_) {
        ring_.push_back(v);
    } else {
        const double old = ring_[next_];
        ring_[next_] = v;
        next_ = (next_ + 1) % window_;
        const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), old, before);
        sorted_.erase(it);  // `old` is in the window, so `it` points at an equal key
    }
    sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), v, before), v);
    return sorted_[(sorted_.size() - 1) / 2];
}

void median_filter(std::span<double> values, std::size_t window) {
    const std::size_t n = values.size();
    if (window <= 1 || n == 0) return;
    window = std::min(window, n);  // a longer window never holds more than every input
    if (window <= small_window) {
        RunningMedian m(window);
        for (double& v : values) v = m.run(v);
        return;
    }
    // Rank tree: every input gets its rank in the sorted channel; a Fenwick tree counts the
    // ranks in the window and finds the k-th smallest in log n.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return before(values[a], values[b]); });
    std::vector<double> sorted(n);
    std::vector<std::size_t> rank(n);
    for (std::size_t r = 0; r < n; ++r) {
        sorted[r] = values[order[r]];
        rank[order[r]] = r;
    }
    order = {};
    std::vector<std::size_t> tree(n + 1, 0);
    auto add = [&](std::size_t r) {
        for (std::size_t i = r + 1; i <= n; i += i & (~i + 1)) ++tree[i];
    };
    auto remove = [&](std::size_t r) {
        for (std::size_t i = r + 1; i <= n; i += i & (~i + 1)) --tree[i];
    };
    const std::size_t top = std::bit_floor(n);
    auto kth = [&](std::size_t k) {  // 0-based k-th smallest rank in the tree
        std::size_t pos = 0;
        for (std::size_t step = top; step != 0; step >>= 1) {
            if (pos + step <= n && tree[pos + step] <= k) {
                pos += step;
                k -= tree[pos];
            }
        }
        return pos;  // ranks are 0-based, the tree 1-based
    };
    for (std::size_t i = 0; i < n; ++i) {
        add(rank[i]);
        if (i >= window) remove(rank[i - window]);
        const std::size_t count = std::min(i + 1, window);
        values[i] = sorted[kth((count - 1) / 2)];
    }
}

}  // namespace tarvelon_core::imu_integration
