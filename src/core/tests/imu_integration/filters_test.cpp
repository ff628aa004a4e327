/*
 * Tests the low-pass coefficient design, the biquad that runs such coefficients, and the median
 * filter in its streaming and whole-array forms. The biquad is compared with a difference equation
 * written out in the test. The two median forms are held to the same results: small tables and a
 * plain sort fix the expected values, then the streaming form serves as the reference for large
 * inputs and for bit-exact comparison. Random inputs use fixed seeds, so a failure repeats.
 */
#include "src/core/imu_integration/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace tarvelon_core::imu_integration {
namespace {

TEST(ButterworthLowpass, Lpf10At100HzIsTheBilinearButterworthDesign) {
    auto c = butterworth_lowpass(10.0, 100.0);
    ASSERT_TRUE(c.has_value());
    // Bilinear transform of the analogue Butterworth, pre-warped at w = pi * 10 / 200.
    const double k = std::tan(std::numbers::pi * 0.05 / 2.0);
    const double d = 1.0 + std::numbers::sqrt2 * k + k * k;
    EXPECT_NEAR(c->b0, k * k / d, 1e-15);
    EXPECT_NEAR(c->b1, 2 * k * k / d, 1e-15);
    EXPECT_NEAR(c->b2, k * k / d, 1e-15);
    EXPECT_NEAR(c->a1, 2 * (k * k - 1) / d, 1e-15);
    EXPECT_NEAR(c->a2, (1 - std::numbers::sqrt2 * k + k * k) / d, 1e-15);
    EXPECT_NEAR(c->b0 + c->b1 + c->b2, 1.0 + c->a1 + c->a2, 1e-15);  // unit gain at DC
}

// With 100 as the second argument the bound is 200 and is itself refused: 199 passes, 200 does
// not. NaN must end in the same error as a value that is too high.
TEST(ButterworthLowpass, RefusesAtAndAboveNyquist) {
    EXPECT_TRUE(butterworth_lowpass(199.0, 100.0).has_value());
    for (double lpf : {200.0, 1e9, std::numeric_limits<double>::quiet_NaN()}) {
        auto c = butterworth_lowpass(lpf, 100.0);
        ASSERT_FALSE(c.has_value()) << lpf;
        EXPECT_EQ(name(c.error()), "OutsideNyquist");
    }
    EXPECT_FALSE(butterworth_lowpass(10.0, 0.0).has_value());  // no sample rate
}

// The second output, for example, is 0.2 * 1 + 0.5 * 0.1 = 0.25, which already needs both the
// stored input and the stored output.
TEST(Biquad, RunsTheDifferenceEquationFromZeroState) {
    const BiquadCoefficients c{0.1, 0.2, 0.1, -0.5, 0.3};
    Biquad f(c);
    const std::vector<double> u{1, 0, 0, 2, -1, 0.5};
    double u1 = 0, u2 = 0, y1 = 0, y2 = 0;
    for (double x : u) {
        const double want = c.b0 * x + c.b1 * u1 + c.b2 * u2 - c.a1 * y1 - c.a2 * y2;
        const double got = f.run(x);
        EXPECT_NEAR(got, want, 1e-15);
        // The older slots are filled first, or both would hold the newest value. Feeding back got
        // instead of want keeps rounding differences from building up over the steps.
        u2 = u1, u1 = x, y2 = y1, y1 = got;
    }
}

struct MedianCase {
    const char* name;
    std::vector<double> in;
    std::size_t window;
    std::vector<double> want;
};
class RunningMedianCases : public ::testing::TestWithParam<MedianCase> {};

// Runs each case twice, value by value and in place on a whole copy, so the two forms can't drift
// apart.
TEST_P(RunningMedianCases, Streams) {
    const auto& p = GetParam();
    RunningMedian m(p.window);
    std::vector<double> got;
    for (double v : p.in) got.push_back(m.run(v));
    EXPECT_EQ(got, p.want);
    std::vector<double> whole = p.in;
    median_filter(whole, p.window);
    EXPECT_EQ(whole, p.window <= 1 ? p.in : p.want);
}

// Until the window is full, the median is taken over the values seen so far. With window 4 and
// input 3, 1, 2, 8 the sorted contents are {3}, {1, 3}, {1, 2, 3} and {1, 2, 3, 8}, giving 3, 1,
// 2, 2.
INSTANTIATE_TEST_SUITE_P(
    Median, RunningMedianCases,
    ::testing::Values(MedianCase{"window_1_changes_nothing", {5, 1, 4}, 1, {5, 1, 4}},
                      MedianCase{"window_3", {5, 1, 4}, 3, {5, 1, 4}},
                      MedianCase{"window_3_backward_input", {4, 1, 5}, 3, {4, 1, 4}},
                      MedianCase{"even_count_takes_lower", {3, 1, 2, 8}, 4, {3, 1, 2, 2}},
                      MedianCase{"window_slides", {1, 9, 2, 8, 3, 7}, 2, {1, 1, 2, 2, 3, 3}},
                      MedianCase{"window_longer_than_input", {2, 1}, 1000000, {2, 1}}),
    [](const auto& i) { return std::string(i.param.name); });

// Up to 16 the windows go through the network, to 640 the sorted window, longer ones the rank tree.
TEST(MedianFilter, EveryWindowAgreesWithTheSortedWindow) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> d(-10, 10);
    std::vector<double> in(1000);
    for (double& v : in) v = std::round(d(rng) * 4) / 4;  // many ties
    // The last window is longer than the 1000 inputs, so it never fills.
    for (std::size_t window : {2, 3, 5, 64, 65, 200, 999, 5000}) {
        std::vector<double> want;
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The comparison comes before the subtraction because the unsigned difference would
            // wrap during the first outputs. With window 3 and i = 5, lo is 3 and the window
            // covers indices 3 to 5.
            const std::size_t lo = i + 1 > window ? i + 1 - window : 0;
            std::vector<double> w(in.begin() + static_cast<std::ptrdiff_t>(lo), in.begin() + static_cast<std::ptrdiff_t>(i + 1));
            std::sort(w.begin(), w.end());
            // Picks the lower middle for even counts: four values give index 1, five give index 2.
            want.push_back(w[(w.size() - 1) / 2]);
        }
        std::vector<double> got = in;
        median_filter(got, window);
        EXPECT_EQ(got, want) << window;
    }
}

// Windows up to 16 go through a compare-exchange network, in blocks, four windows at a
// time where the processor allows: every window, signed zeros, NaN and ties must still pick
// the bits the streaming median picks.
TEST(MedianFilter, ShortWindowsPickTheStreamingMediansBits) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> d(-6, 6);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> in(5003);  // crosses blocks and leaves a tail of each width
    for (double& v : in) {
        const int r = d(rng);
        // Draws of 0 give +0.0 and draws of 5 give -0.0, so both zeros meet in one window. The
        // remaining finite values are half steps from -2.5 to 2.0, which makes ties frequent.
        v = r == 6 ? nan : r == 5 ? -0.0 : r == -6 ? -std::numeric_limits<double>::infinity() : r * 0.5;
    }
    // Ends at 17 to cover the first window past the network's limit as well.
    for (std::size_t window = 2; window <= 17; ++window) {
        // A length equal to the window has just one full window, at the last output; the next
        // length adds three more.
        for (std::size_t n : {window, window + 3, in.size()}) {
            const std::vector<double> part(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
            std::vector<double> want = part;
            RunningMedian m(window);
            for (double& v : want) v = m.run(v);
            std::vector<double> got = part;
            median_filter(got, window);
            // Compares bytes because == would treat the two zeros as equal and a NaN as different
            // from itself.
            ASSERT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(double)), 0) << window << " " << n;
        }
    }
}

// Windows above 640 use the rank tree, one chunk of 65536 outputs at a time; the streaming
// median is the reference there, in one chunk and across several (the last one partial).
TEST(MedianFilter, LongWindowsAgreeWithTheStreamingMedian) {
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> d(-40, 40);
    std::vector<double> in(140000);
    // The first draw only decides whether the value is NaN, about one time in 81; otherwise a
    // second draw supplies the number.
    for (double& v : in) v = d(rng) == 40 ? std::numeric_limits<double>::quiet_NaN() : d(rng) * 0.25;
    struct Case { std::size_t window, n; };
    // 640 and 641 sit on either side of the switch to the rank tree. The full input of 140000
    // makes two whole chunks of 65536 and a third of 8928.
    for (const Case c : {Case{640, 6000}, Case{641, 6000}, Case{2500, 6000}, Case{641, in.size()}}) {
        const std::vector<double> part(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(c.n));
        std::vector<double> want = part;
        RunningMedian m(c.window);
        for (double& v : want) v = m.run(v);
        std::vector<double> got = part;
        median_filter(got, c.window);
        ASSERT_EQ(std::memcmp(got.data(), want.data(), c.n * sizeof(double)), 0) << c.window << " " << c.n;
    }
}

// A NaN takes part in the ordering and must also leave the window properly: the median becomes NaN
// while two of the three values are NaN, and a number again once one has dropped out.
TEST(MedianFilter, NotANumberIsOrderedAboveEverything) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RunningMedian m(3);
    EXPECT_EQ(m.run(1.0), 1.0);
    // Only two values are held here, so the lower one, 1, is the median.
    EXPECT_EQ(m.run(nan), 1.0);
    EXPECT_TRUE(std::isnan(m.run(nan)));  // {1, nan, nan}
    EXPECT_TRUE(std::isnan(m.run(2.0)));  // {nan, nan, 2}
    EXPECT_EQ(m.run(3.0), 3.0);           // {nan, 2, 3}
    EXPECT_EQ(m.run(0.0), 2.0);           // {2, 3, 0}
}

}  // namespace
}  // namespace tarvelon_core::imu_integration
