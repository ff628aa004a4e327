#pragma once
// Smoothing of the per-frame zoom need over time: the two-sided exponential pass, and the
// pieces of the window method (edge padding, running minimum, Gaussian weights and
// their weighted sums).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarvelon_core::zooming::zoom_dynamic {

// The smoothing window of one frame on the variable-window path. Every record of one
// call has the same weights and length, so they share one weight list.
struct ZoomWindow {
    std::shared_ptr<const std::vector<double>> weights;  // Gaussian, `length` values
    double fps = 0.0;
    double window = 0.0;  // seconds
    std::uint64_t length = 1;
    std::uint64_t half_length = 0;
};

// Backward then forward exponential pass; each pass only lowers a value, so the curve
// zooms in ahead of and after every narrow frame. A not-a-number input takes the blended
// value. The result has as many values as there are values and alphas.
std::vector<double> smooth_fovs(std::span<const double> values, double alpha);
// The same with each frame's alpha 1 − exp(−1 / (fps · window)) from its record.
std::vector<double> smooth_fovs(std::span<const double> values, std::span<const ZoomWindow> windows);

// `front` copies of the first value, the values, `back` copies of the last one. An empty
// list stays empty (it has no edge values to repeat).
std::vector<double> pad_edges(std::span<const double> values, std::size_t front, std::size_t back);

// exp(−i² / (2σ²)) for i = −(length / 2) .. length / 2, divided by their sum. An odd
// length gives that many weights; a negative one none.
std::vector<double> gaussian_kernel(std::int64_t length, double sigma);

// The minimum of every run of `length` consecutive values, one per start 0 .. n − length
// (none when the list is shorter); not-a-number values are passed over, and a run of
// nothing else gives not-a-number. Linear in the list.
std::vector<double> running_minimum(std::span<const double> values, std::size_t length);

// out[j] = Σₖ values[j + k] · weights[k] (k in order, from −0.0) for every j at which
// the weights fit. The sums run on the data-parallel pool; each is formed in order.
std::vector<double> weighted_sums(std::span<const double> values, std::span<const double> weights);

// The window method on one list: pad by `half_length`, running minimum over
// 2 · half_length + 1 values, pad again, then the Gaussian of that length (σ = length / 6).
// Gives one value per input value.
std::vector<double> window_smooth(std::span<const double> values, std::size_t half_length);

}  // namespace tarvelon_core::zooming::zoom_dynamic
