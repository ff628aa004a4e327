// The innermost loop of every CPU render: one sample per output pixel. Each sampler over
// a 1920x1080 frame for each pixel type, along a slight rotation and zoom so that every
// position is fractional, converted and stored as the row warp does. OpenCV's remap of
// the same frame is the reference.
#include "src/core/stabilization/sampling/ewa_filter.h"
#include "src/core/stabilization/sampling/ewa_footprint.h"
#include "src/core/stabilization/sampling/input_frame.h"
#include "src/core/stabilization/sampling/sample_input.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace tarvelon_core::stabilization;

// The output and input sizes are the same, and Mapping turns about the centre of this frame.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr float kAngle = 0.02f;  // radians
// Each output pixel advances about 0.97 input pixels, so the picture is slightly enlarged.
constexpr float kZoom = 0.97f;

// Maps an output pixel to its input position by a rotation and scale about the frame centre. The
// centre (960, 540) maps to itself, while the corner (0, 0) lands near (39.5, -2.3), just above
// the input, so the samplers also meet positions outside the frame.
struct Mapping {
    float cos_a = std::cos(kAngle) * kZoom;
    float sin_a = std::sin(kAngle) * kZoom;
    float u(int x, int y) const {
        return cos_a * (x - kWidth / 2.0f) - sin_a * (y - kHeight / 2.0f) + kWidth / 2.0f;
    }
    float v(int x, int y) const {
        return sin_a * (x - kWidth / 2.0f) + cos_a * (y - kHeight / 2.0f) + kHeight / 2.0f;
    }
    // The mapping is affine, so its derivatives du/dx, du/dy, dv/dx and dv/dy are the same at
    // every pixel and one Jacobian serves the whole frame.
    Jacobian jacobian() const { return {cos_a, -sin_a, sin_a, cos_a}; }
};

// Owns the packed input and output of one benchmark along with the parameters that describe them
// to make_input_frame.
template <class Px>
struct Frames {
    std::vector<std::byte> input;
    std::vector<std::byte> output;
    SamplerParams params;
    // The output takes its size from input, which works because input is declared first and so
    // initialised first.
    Frames() : input(static_cast<std::size_t>(kWidth) * kHeight * Px::bytes), output(input.size()) {
        // A cheap repeatable byte pattern, starting 0, 4, 9; the cast keeps the low eight bits.
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::byte>((i * 37u) >> 3);
        if constexpr (Px::type == PixelType::F16x4 || Px::type == PixelType::F32x4) {
            // Keep float channels finite: rewrite every pixel from a working value.
            for (std::size_t p = 0; p < input.size() / Px::bytes; ++p) {
                // Runs from 0 to just under 1. The period of 997 does not divide the 1920 pixels
                // of a row, so neighbouring rows differ.
                const float g = static_cast<float>(p % 997) / 997.0f;
                Px::from_working({g, 1.0f - g, 0.5f * g, 1.0f}).store(input.data() + p * Px::bytes);
            }
        }
        // Rows carry no padding: four bytes per pixel would give 7680.
        params.stride = kWidth * static_cast<std::int32_t>(Px::bytes);
        params.bytes_per_pixel = static_cast<std::int32_t>(Px::bytes);
        params.source_rect = {0, 0, kWidth, kHeight};
        params.pixel_value_limit = Px::cpu_pixel_value_limit;
        const EwaFilter f = ewa_filter(InterpolationKind::Robidoux);
        params.ewa_coeffs_p = f.p;
        params.ewa_coeffs_q = f.q;
    }
};

// Taps is a template argument, so each kernel width is compiled as its own sampler. Positions are
// computed inside the timed loop, one u and one v per pixel.
template <class Px, int Taps>
void BM_Separable(benchmark::State& state) {
    Frames<Px> frames;
    const auto in = make_input_frame<Px>(frames.input, frames.params).value();
    const Mapping m;
    // Black with the type's maximum alpha, for samples that fall off the input.
    const WorkingColor bg{0.0f, 0.0f, 0.0f, Px::cpu_max_pixel_value};
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            std::byte* row = frames.output.data() + static_cast<std::size_t>(y) * kWidth * Px::bytes;
            for (int x = 0; x < kWidth; ++x) {
                Px::from_working(sample_input<Px, Taps>(in, m.u(x, y), m.v(x, y), bg)).store(row + x * Px::bytes);
            }
        }
        // Together these make the stored pixels count as observed, so the compiler cannot drop the
        // writes.
        benchmark::DoNotOptimize(frames.output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Same loop as BM_Separable, but passing the Jacobian selects the overload that takes the filter
// footprint from it.
template <class Px>
void BM_Ewa(benchmark::State& state) {
    Frames<Px> frames;
    const auto in = make_input_frame<Px>(frames.input, frames.params).value();
    const Mapping m;
    const Jacobian j = m.jacobian();
    const WorkingColor bg{0.0f, 0.0f, 0.0f, Px::cpu_max_pixel_value};
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            std::byte* row = frames.output.data() + static_cast<std::size_t>(y) * kWidth * Px::bytes;
            for (int x = 0; x < kWidth; ++x) {
                Px::from_working(sample_input<Px>(in, m.u(x, y), m.v(x, y), j, bg)).store(row + x * Px::bytes);
            }
        }
        benchmark::DoNotOptimize(frames.output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Registers the four samplers for one pixel type; #Px puts the type in the name, as in
// Bilinear/PixelU8x4.
#define TARVELON_SAMPLER_BENCHMARKS(Px)                                         \
    BENCHMARK(BM_Separable<Px, 2>)->Name("Bilinear/" #Px)->Unit(benchmark::kMillisecond); \
    BENCHMARK(BM_Separable<Px, 4>)->Name("Bicubic/" #Px)->Unit(benchmark::kMillisecond);  \
    BENCHMARK(BM_Separable<Px, 8>)->Name("Lanczos4/" #Px)->Unit(benchmark::kMillisecond); \
    BENCHMARK(BM_Ewa<Px>)->Name("Ewa/" #Px)->Unit(benchmark::kMillisecond);

TARVELON_SAMPLER_BENCHMARKS(PixelU8x4)
TARVELON_SAMPLER_BENCHMARKS(PixelU16x4)
TARVELON_SAMPLER_BENCHMARKS(PixelF16x4)
TARVELON_SAMPLER_BENCHMARKS(PixelF32x4)

void BM_OpencvRemap(benchmark::State& state) {
    cv::Mat input(kHeight, kWidth, CV_8UC4);
    cv::randu(input, 0, 255);
    cv::Mat map_x(kHeight, kWidth, CV_32FC1);
    cv::Mat map_y(kHeight, kWidth, CV_32FC1);
    // The maps are filled before timing starts, so remap's figure leaves out the position
    // arithmetic that the samplers above pay for.
    const Mapping m;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            map_x.at<float>(y, x) = m.u(x, y);
            map_y.at<float>(y, x) = m.v(x, y);
        }
    }
    cv::Mat output;
    // The thread count is global to OpenCV, so it is put back after the loop.
    const int previous_threads = cv::getNumThreads();
    cv::setNumThreads(1);  // the samplers above run on one thread too
    for (auto _ : state) {
        cv::remap(input, output, map_x, map_y, static_cast<int>(state.range(0)), cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(output.data);
    }
    cv::setNumThreads(previous_threads);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
// Each Arg arrives as state.range(0) and is handed to remap as the interpolation flag.
BENCHMARK(BM_OpencvRemap)->Arg(cv::INTER_LINEAR)->Arg(cv::INTER_CUBIC)->Arg(cv::INTER_LANCZOS4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
