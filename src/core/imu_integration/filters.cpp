#include "src/core/imu_integration/filters.h"
#include "support/cpu_features.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <numeric>
#include <utility>
#include <vector>

namespace tarvelon_core::imu_integration {

namespace {

// IEEE total order as a signed integer, so that NaN never breaks a sort or a search.
std::int64_t order_key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool before(double a, double b) { return order_key(a) < order_key(b); }

std::int64_t key_value(std::int64_t key) { return order_key(std::bit_cast<double>(key)); }  // its own inverse

// Above this window a sorted window costs more than the rank tree (moving the sorted values
// grows with the window, the tree's cost barely does): on an hour at 1 kHz they meet between
// 640 and 1024.
constexpr std::size_t small_window = 640;

// Up to this window every full window is sorted by a fixed compare-exchange network: no
// branch on the data, unlike keeping a sorted window, whose mispredictions made it the
// larger part of the sample filters.
constexpr std::size_t network_window = 16;

// Batcher's odd-even merge sort for bit_ceil(w) inputs, less the exchanges that touch an
// index at or above w (those inputs would be +inf and never move).
template <std::size_t W>
struct Network {
    static constexpr std::size_t p2 = std::bit_ceil(W);
    static constexpr std::size_t count = [] {
        std::size_t c = 0;
        for (std::size_t p = 1; p < p2; p <<= 1)
            for (std::size_t k = p; k >= 1; k >>= 1)
                for (std::size_t j = k % p; j + k < p2; j += 2 * k)
                    for (std::size_t i = 0; i < std::min(k, p2 - j - k); ++i)
                        if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < W) ++c;
        return c;
    }();
    static constexpr std::array<std::pair<std::size_t, std::size_t>, count> pairs = [] {
        std::array<std::pair<std::size_t, std::size_t>, count> r{};
        std::size_t c = 0;
        for (std::size_t p = 1; p < p2; p <<= 1)
            for (std::size_t k = p; k >= 1; k >>= 1)
                for (std::size_t j = k % p; j + k < p2; j += 2 * k)
                    for (std::size_t i = 0; i < std::min(k, p2 - j - k); ++i)
                        if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < W) r[c++] = {i + j, i + j + k};
        return r;
    }();
};

// Lower median of w keys by the network; K is one key or a vector of keys (one window per
// element), so the same code serves the plain and the wide copy.
template <std::size_t W, class K>
[[gnu::always_inline]] inline void network_median(const K* a, K& median) {
    K v[W];
    for (std::size_t j = 0; j < W; ++j) v[j] = a[j];
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto exchange = [&](std::size_t x, std::size_t y) {
            const K lo = v[x] < v[y] ? v[x] : v[y];
            const K hi = v[x] < v[y] ? v[y] : v[x];
            v[x] = lo;
            v[y] = hi;
        };
        (exchange(Network<W>::pairs[I].first, Network<W>::pairs[I].second), ...);
    }(std::make_index_sequence<Network<W>::count>{});
    median = v[(W - 1) / 2];
}

// out[t] = median of keys[t .. t + W - 1] for t in [0, count).
template <std::size_t W>
[[gnu::always_inline]] inline void median_windows(const std::int64_t* keys, double* out, std::size_t count) {
    for (std::size_t t = 0; t < count; ++t) {
        std::int64_t m;
        network_median<W>(keys + t, m);
        out[t] = std::bit_cast<double>(key_value(m));
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
using K4 = std::int64_t __attribute__((vector_size(32)));
using U4 = std::uint64_t __attribute__((vector_size(32)));

// Four windows at a time in AVX2 registers; integer compares only, so the same keys win.
template <std::size_t W>
[[gnu::target("avx2")]] void median_windows_avx2(const std::int64_t* keys, double* out, std::size_t count) {
    std::size_t t = 0;
    for (; t + 4 <= count; t += 4) {
        K4 a[W];
        for (std::size_t j = 0; j < W; ++j) std::memcpy(&a[j], keys + t + j, sizeof(K4));
        K4 m;
        network_median<W>(a, m);
        m ^= K4(U4(m >> 63) >> 1);  // back from keys, as key_value

        std::memcpy(out + t, &m, sizeof(K4));
    }
    median_windows<W>(keys + t, out + t, count - t);
}

bool has_avx2() { return support::cpu::has_avx2(); }
#endif

template <std::size_t W>
void network_median_filter(std::span<double> values) {
    const std::size_t n = values.size();  // at least W
    // Keys of a block of inputs and the w - 1 before it, taken before the block is overwritten.
    constexpr std::size_t block = 2048;
    std::array<std::int64_t, block + W> keys;
    std::array<double, block> out;
    // The first w - 1 outputs see fewer inputs.
    for (std::size_t i = 0; i + 1 < W; ++i) keys[i] = order_key(values[i]);
    std::array<std::int64_t, W> part;  // keys[0 .. i] in order
    for (std::size_t i = 0; i + 1 < W; ++i) {
        std::size_t j = i;
        for (; j > 0 && keys[i] < part[j - 1]; --j) part[j] = part[j - 1];
        part[j] = keys[i];
        values[i] = std::bit_cast<double>(key_value(part[i / 2]));
    }
    for (std::size_t start = W - 1; start < n; start += block) {  // outputs [start, start + len)
        const std::size_t len = std::min(block, n - start);
        for (std::size_t j = 0; j < len; ++j) keys[W - 1 + j] = order_key(values[start + j]);
#if defined(__x86_64__) && defined(__GNUC__)
        if (has_avx2())
            median_windows_avx2<W>(keys.data(), out.data(), len);
        else
#endif
            median_windows<W>(keys.data(), out.data(), len);
        std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len), values.begin() + static_cast<std::ptrdiff_t>(start));
        std::copy(keys.begin() + static_cast<std::ptrdiff_t>(len), keys.begin() + static_cast<std::ptrdiff_t>(len + W - 1), keys.begin());
    }
}

template <std::size_t... W>
bool run_network(std::span<double> values, std::size_t window, std::index_sequence<W...>) {
    return ((window == W + 2 ? (network_median_filter<W + 2>(values), true) : false) || ...);
}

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
    if (window <= network_window && run_network(values, window, std::make_index_sequence<network_window - 1>{}))
        return;
    if (window <= small_window) {
        RunningMedian m(window);
        for (double& v : values) v = m.run(v);
        return;
    }
    // Rank tree, a chunk of outputs at a time: the inputs a chunk's windows cover get their
    // ranks among themselves, and a Fenwick tree over those ranks counts the ones in the
    // window and finds the k-th smallest. A tree over the whole channel missed the cache on
    // every level; a chunk's tree stays in it.
    const std::vector<double> input(values.begin(), values.end());
    const std::size_t chunk = std::max<std::size_t>(std::size_t{1} << 16, 4 * window);
    const std::size_t most = std::min(n, chunk + window - 1);
    std::vector<std::size_t> order(most), rank(most);
    std::vector<double> sorted(most);
    std::vector<std::uint32_t> tree(most + 1);
    for (std::size_t start = 0; start < n; start += chunk) {
        const std::size_t end = std::min(n, start + chunk);
        const std::size_t lo = start >= window - 1 ? start - (window - 1) : 0;  // the first window's first input
        const std::size_t m = end - lo;
        order.resize(m);
        std::iota(order.begin(), order.end(), lo);
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return before(input[x], input[y]); });
        for (std::size_t r = 0; r < m; ++r) {
            sorted[r] = input[order[r]];
            rank[order[r] - lo] = r;
        }
        std::fill(tree.begin(), tree.begin() + static_cast<std::ptrdiff_t>(m + 1), 0);
        auto add = [&](std::size_t r) {
            for (std::size_t i = r + 1; i <= m; i += i & (~i + 1)) ++tree[i];
        };
        auto remove = [&](std::size_t r) {
            for (std::size_t i = r + 1; i <= m; i += i & (~i + 1)) --tree[i];
        };
        const std::size_t top = std::bit_floor(m);
        auto kth = [&](std::size_t k) {  // 0-based k-th smallest rank in the tree
            std::size_t pos = 0;
            for (std::size_t step = top; step != 0; step >>= 1) {
                if (pos + step <= m && tree[pos + step] <= k) {
                    pos += step;
                    k -= tree[pos];
                }
            }
            return pos;  // ranks are 0-based, the tree 1-based
        };
        for (std::size_t i = lo; i < start; ++i) add(rank[i - lo]);  // the first window before its last input
        for (std::size_t i = start; i < end; ++i) {
            add(rank[i - lo]);
            if (i >= window && i - window >= lo) remove(rank[i - window - lo]);
            const std::size_t count = std::min(i + 1, window);
            values[i] = sorted[kth((count - 1) / 2)];
        }
    }
}

}  // namespace tarvelon_core::imu_integration
