#pragma once
// Sample filters used before integration and on file quaternions: one second-order
// Butterworth low-pass section and a running median.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace tarvelon_core::imu_integration {

enum class FilterError { OutsideNyquist };

// The variant's name, as "Filter error {}" prints it.
constexpr std::string_view name(FilterError e) {
    switch (e) {
    case FilterError::OutsideNyquist: return "OutsideNyquist";
    }
    return "unknown";  // unreachable
}

constexpr std::string_view message(FilterError e) {
    switch (e) {
    case FilterError::OutsideNyquist: return "the cut-off lies at or above the Nyquist frequency";
    }
    return "unknown";  // unreachable
}

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct BiquadCoefficients {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Butterworth low-pass (Q = 1/sqrt 2) at the digital frequency pi * lpf / (2 fs). The
// parameter is not the -3 dB point: one pass cuts off at lpf / 4 Hz, as stored projects
// expect. Refused with OutsideNyquist when lpf / (2 fs) is 1 or more (or not a number).
support::Expected<BiquadCoefficients, FilterError> butterworth_lowpass(double lpf, double fs);

// One channel in transposed direct form II; the states start at zero.
class Biquad {
public:
    explicit Biquad(const BiquadCoefficients& c) : c_(c) {}
    double run(double u) {
        const double y = c_.b0 * u + s1_;
        s1_ = c_.b1 * u - c_.a1 * y + s2_;
        s2_ = c_.b2 * u - c_.a2 * y;
        return y;
    }

private:
    BiquadCoefficients c_;
    double s1_ = 0.0, s2_ = 0.0;
};

// Running median: for each input, the median of the last min(k, window) inputs, k being
// the inputs seen so far; of an even count the lower middle value. Values are ordered
// totally (NaN above +inf), so any input is safe. O(window) per input; for long windows
// use median_filter.
class RunningMedian {
public:
    explicit RunningMedian(std::size_t window);
    double run(double v);

private:
    std::size_t window_;
    std::vector<double> ring_;    // the window in arrival order
    std::vector<double> sorted_;  // the same values in order
    std::size_t next_ = 0;        // ring slot of the oldest value once the ring is full
};

// The running median over a whole channel, in place, in the order of `values`. Any window
// works in O(n log n) whatever its length; a window of 0 or 1 changes nothing.
void median_filter(std::span<double> values, std::size_t window);

}  // namespace tarvelon_core::imu_integration
