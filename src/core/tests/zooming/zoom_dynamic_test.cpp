#include "src/core/zooming/zoom_dynamic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace tarvelon_core::zooming::zoom_dynamic {
namespace {

using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const double kNaN = std::nan("");

TEST(ZoomDynamic, PadEdges) {
    const std::vector<double> v{1, 2, 3};
    EXPECT_THAT(pad_edges(v, 2, 1), ElementsAre(1, 1, 1, 2, 3, 3));
    EXPECT_THAT(pad_edges(v, 0, 0), ElementsAre(1, 2, 3));
    EXPECT_THAT(pad_edges({}, 3, 3), IsEmpty());
}

TEST(ZoomDynamic, GaussianKernel) {
    EXPECT_THAT(gaussian_kernel(1, 1.0 / 6.0), ElementsAre(1.0));
    const auto k = gaussian_kernel(5, 5.0 / 6.0);
    ASSERT_EQ(k.size(), 5u);
    EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-15);
    EXPECT_DOUBLE_EQ(k[0], k[4]);
    EXPECT_DOUBLE_EQ(k[1] / k[2], std::exp(-1.0 / (2.0 * (5.0 / 6.0) * (5.0 / 6.0))));
    EXPECT_EQ(gaussian_kernel(4, 1.0).size(), 5u);  // an even length is widened by one
    EXPECT_THAT(gaussian_kernel(-3, 1.0), IsEmpty());
}

TEST(ZoomDynamic, RunningMinimumPassesOverNaN) {
    EXPECT_THAT(running_minimum(std::vector<double>{3, kNaN, 1, 4, 2}, 2), ElementsAre(3, 1, 1, 2));
    EXPECT_THAT(running_minimum(std::vector<double>{3, 2}, 3), IsEmpty());
    const auto nan_window = running_minimum(std::vector<double>{kNaN, kNaN, 1}, 2);
    ASSERT_EQ(nan_window.size(), 2u);
    EXPECT_TRUE(std::isnan(nan_window[0]));
    EXPECT_EQ(nan_window[1], 1);
}

TEST(ZoomDynamic, SmoothFovsOnlyLowers) {
    // Backward: (0.75, 0.5, 1); forward: (0.75, 0.5, 0.75).
    EXPECT_THAT(smooth_fovs(std::vector<double>{1, 0.5, 1}, 0.5), ElementsAre(0.75, 0.5, 0.75));
    EXPECT_THAT(smooth_fovs({}, 0.5), IsEmpty());
    EXPECT_THAT(smooth_fovs(std::vector<double>{0.8}, 0.1), ElementsAre(0.8));
    // A not-a-number entry takes the blend there and does not reach its neighbours.
    const auto with_nan = smooth_fovs(std::vector<double>{1, kNaN, 1}, 0.5);
    EXPECT_EQ(with_nan[0], 1);
    EXPECT_EQ(with_nan[2], 1);
}

TEST(ZoomDynamic, SmoothFovsPerFrameWindows) {
    // Window 1 s at 1 fps: alpha 1 − e⁻¹; a list of windows shorter than the values
    // bounds the result.
    const double a = 1.0 - std::exp(-1.0);
    std::vector<ZoomWindow> windows(2, ZoomWindow{nullptr, 1.0, 1.0, 1, 0});
    const std::vector<double> v{1, 0.5, 1};
    const auto got = smooth_fovs(v, windows);
    ASSERT_EQ(got.size(), 2u);
    const double b0 = std::min(1.0, a * 1 + (1 - a) * 0.5);  // backward from the last value
    EXPECT_THAT(got, ElementsAre(DoubleEq(b0), DoubleEq(0.5)));
}

TEST(ZoomDynamic, WindowSmoothKeepsLengthAndStaysBelow) {
    std::vector<double> v(50, 1.0);
    v[20] = 0.6;
    const auto got = window_smooth(v, 3);
    ASSERT_EQ(got.size(), v.size());
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_LE(got[i], v[i] + 1e-12) << i;
    EXPECT_LT(got[17], 1.0);  // zooms in ahead of the narrow frame
    EXPECT_DOUBLE_EQ(got[0], 1.0);
    EXPECT_EQ(window_smooth(v, 0), v);  // length 1: the values themselves
}

}  // namespace
}  // namespace tarvelon_core::zooming::zoom_dynamic
