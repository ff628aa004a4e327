// The separable samplers against OpenCV's remap, which uses the same 1/32-pixel tables
// and tap offsets, with its weights unrounded; so the two agree to the six-decimal
// rounding of the tables.

#include "src/core/stabilization/sampling/input_frame.h"
#include "src/core/stabilization/sampling/sample_input.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tarvelon_core::stabilization;

template <int Taps>
void expect_matches_remap(int cv_interpolation, float tolerance) {
    const int w = 32;
    const int h = 24;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    cv::Mat image(h, w, CV_32FC4);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            image.at<cv::Vec4f>(r, c) = cv::Vec4f(value(rng), value(rng), value(rng), value(rng));
        }
    }
    const cv::Scalar border(0.25, 0.5, 0.75, 1.0);
    const WorkingColor bg{0.25f, 0.5f, 0.75f, 1.0f};

    // Positions over the frame and a few pixels past its edges, kept off the exact
    // half phases, where OpenCV rounds to even and the samplers away from zero.
    std::uniform_real_distribution<float> pos_x(-4.0f, 36.0f);
    std::uniform_real_distribution<float> pos_y(-4.0f, 28.0f);
    const int n = 400;
    cv::Mat map_x(1, n, CV_32FC1);
    cv::Mat map_y(1, n, CV_32FC1);
    for (int i = 0; i < n; ++i) {
        map_x.at<float>(0, i) = std::round(pos_x(rng) * 32.0f) / 32.0f + 0.01f;
        map_y.at<float>(0, i) = std::round(pos_y(rng) * 32.0f) / 32.0f + 0.007f;
    }
    cv::Mat remapped;
    cv::remap(image, remapped, map_x, map_y, cv_interpolation, cv::BORDER_CONSTANT, border);

    SamplerParams p;
    p.stride = static_cast<std::int32_t>(image.step);
    p.bytes_per_pixel = 16;
    p.source_rect = {0, 0, w, h};
    p.pixel_value_limit = PixelF32x4::cpu_pixel_value_limit;
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(image.data), image.step * h);
    const auto in = make_input_frame<PixelF32x4>(bytes, p).value();
    for (int i = 0; i < n; ++i) {
        const float u = map_x.at<float>(0, i);
        const float v = map_y.at<float>(0, i);
        const WorkingColor got = sample_input<PixelF32x4, Taps>(in, u, v, bg);
        const cv::Vec4f want = remapped.at<cv::Vec4f>(0, i);
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got[ch], want[ch], tolerance) << u << ", " << v << " ch " << ch;
    }
}

TEST(SeparableSamplers, AgreeWithOpencvRemap) {
    expect_matches_remap<2>(cv::INTER_LINEAR, 1e-6f);
    expect_matches_remap<4>(cv::INTER_CUBIC, 1e-5f);
    expect_matches_remap<8>(cv::INTER_LANCZOS4, 4e-5f);
}

}  // namespace
