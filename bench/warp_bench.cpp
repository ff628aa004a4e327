// A whole CPU render: every position computed through an opencv_fisheye lens and a
// rolling-shutter rotation (one row transform per output row), sampled, converted and
// stored, over all cores. Beside it, OpenCV's remap of the same frame with the same
// positions precomputed into a fixed-point map (given to it for free), and a plain frame
// copy, so that both ratios are read in one run; and the three in turns, with the ratios
// as counters, for a machine whose load changes from one benchmark to the next.
#include "src/core/stabilization/warp/cpu_undistort.h"
#include "src/core/stabilization/sampling/ewa_filter.h"
#include "src/core/stabilization/point_mapping.h"
#include "src/core/stabilization/stabilization_params.h"

#include "bench/rolling_rows.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace tarvelon_core::stabilization;
using distortion_models::DistortionModel;

template <class Px>
struct Scene {
    int w, h;
    KernelParams params;
    std::vector<float> rows;
    std::vector<std::byte> input;
    std::vector<std::byte> output;

    Scene(int width, int height, InterpolationKind kind)
        : w(width), h(height), input(static_cast<std::size_t>(width) * height * Px::bytes), output(input.size()) {
        const float f = 0.6f * static_cast<float>(w);
        params.width = params.output_width = w;
        params.height = params.output_height = h;
        params.stride = params.output_stride = w * static_cast<int>(Px::bytes);
        params.matrix_count = h;
        params.interpolation = static_cast<std::int32_t>(kind);
        params.bytes_per_pixel = static_cast<std::int32_t>(Px::bytes);
        params.pix_element_count = 4;
        params.f = {f, f};
        params.c = {w / 2.0f, h / 2.0f};
        params.k = {0.05f, 0.01f, -0.002f, 0.0005f};
        params.fov = 1.0f;
        params.lens_correction_amount = 1.0f;
        params.light_refraction_coefficient = 1.0f;
        params.source_rect = {0, 0, w, h};
        params.output_rect = {0, 0, w, h};
        params.max_pixel_value = Px::cpu_max_pixel_value;
        params.pixel_value_limit = Px::cpu_pixel_value_limit;
        params.background = {0, 0, 0, 1};
        rows = bench::rolling_rows(w, h, f);
        for (std::size_t p = 0; p < input.size() / Px::bytes; ++p) {
            const float g = static_cast<float>((p * 37) % 251) / 251.0f * Px::cpu_max_pixel_value;
            Px::from_working({g, 0.5f * g, Px::cpu_max_pixel_value - g, Px::cpu_max_pixel_value})
                .store(input.data() + p * Px::bytes);
        }
    }

    cpu_undistort::CpuFrameBuffers buffers() {
        cpu_undistort::CpuFrameBuffers b;
        b.input.bytes = std::span<const std::byte>(input);
        b.input.width = b.output.width = static_cast<std::uint64_t>(w);
        b.input.height = b.output.height = static_cast<std::uint64_t>(h);
        b.input.stride = b.output.stride = static_cast<std::uint64_t>(w) * Px::bytes;
        b.output.bytes = std::span<std::byte>(output);
        return b;
    }
};

template <class Px>
void BM_Warp(benchmark::State& state) {
    const auto kind = static_cast<InterpolationKind>(state.range(2));
    Scene<Px> s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), kind);
    auto buffers = s.buffers();
    for (auto _ : state) {
        auto r = cpu_undistort::warp_cpu(Px::type, buffers, s.params, DistortionModel::OpencvFisheye, std::nullopt,
                                         s.rows, {}, {});
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.w * s.h);
}

void sizes_and_kinds(benchmark::internal::Benchmark* b) {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
        for (const int kind : {2, 4, 8}) b->Args({w, h, kind});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Warp<PixelU8x4>)->Apply(sizes_and_kinds);
BENCHMARK(BM_Warp<PixelU16x4>)->Apply(sizes_and_kinds);
BENCHMARK(BM_Warp<PixelF16x4>)->Apply(sizes_and_kinds);
BENCHMARK(BM_Warp<PixelF32x4>)->Apply(sizes_and_kinds);

// The EWA kinds, on the smaller frame: three positions and a footprint per pixel.
template <class Px>
void BM_WarpEwa(benchmark::State& state) {
    Scene<Px> s(1920, 1080, InterpolationKind::Mitchell);
    s.params.ewa_coeffs_p = ewa_filter(kMitchellBc).p;
    s.params.ewa_coeffs_q = ewa_filter(kMitchellBc).q;
    auto buffers = s.buffers();
    for (auto _ : state) {
        auto r = cpu_undistort::warp_cpu(Px::type, buffers, s.params, DistortionModel::OpencvFisheye, std::nullopt,
                                         s.rows, {}, {});
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.w * s.h);
}
BENCHMARK(BM_WarpEwa<PixelU8x4>)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain copy of a frame over all cores: the floor of any warp.
void BM_FrameCopy(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * static_cast<std::size_t>(state.range(1)) * 4;
    std::vector<std::byte> in(bytes, std::byte{1});
    std::vector<std::byte> out(bytes);
    const std::size_t rows = static_cast<std::size_t>(state.range(1));
    const std::size_t row_bytes = bytes / rows;
    for (auto _ : state) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows), [&](const auto& r) {
            std::memcpy(out.data() + r.begin() * row_bytes, in.data() + r.begin() * row_bytes,
                        (r.end() - r.begin()) * row_bytes);
        });
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameCopy)->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

int cv_type_of(PixelType t) {
    switch (t) {
    case PixelType::U8x4: return CV_8UC4;
    case PixelType::U16x4: return CV_16UC4;
    case PixelType::F16x4: return CV_16FC4;
    case PixelType::F32x4: return CV_32FC4;
    }
    return CV_8UC4;
}

int cv_interpolation_of(InterpolationKind k) {
    switch (k) {
    case InterpolationKind::Bilinear: return cv::INTER_LINEAR;
    case InterpolationKind::Bicubic: return cv::INTER_CUBIC;
    default: return cv::INTER_LANCZOS4;
    }
}

// The positions of every output pixel by our point mapping, in OpenCV's fixed-point map
// (made once, not timed).
template <class Px>
struct RemapMaps {
    cv::Mat map1, map2;
    explicit RemapMaps(const Scene<Px>& s) {
        cv::Mat map(s.h, s.w, CV_32FC2);
        const Point2 oc = output_center(s.params);
        const Point2 of = output_focal_length(s.params);
        tbb::parallel_for(0, s.h, [&](int y) {
            for (int x = 0; x < s.w; ++x) {
                const auto p = undistort_pixel({float(x), float(y)}, s.params, s.rows, DistortionModel::OpencvFisheye,
                                               0.0f, oc, of, std::nullopt, {});
                map.at<cv::Vec2f>(y, x) = p ? cv::Vec2f(p->x, p->y) : cv::Vec2f(-1e5f, -1e5f);
            }
        });
        cv::convertMaps(map, cv::noArray(), map1, map2, CV_16SC2);
    }
};

// cv::remap of the same frame through the same positions, with the map given for free.
template <class Px>
void BM_OpenCvRemap(benchmark::State& state) {
    const auto kind = static_cast<InterpolationKind>(state.range(2));
    Scene<Px> s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), kind);
    const RemapMaps<Px> maps(s);
    const int type = cv_type_of(Px::type);
    cv::Mat in(s.h, s.w, type, s.input.data());
    cv::Mat out(s.h, s.w, type, s.output.data());
    for (auto _ : state) {
        cv::remap(in, out, maps.map1, maps.map2, cv_interpolation_of(kind), cv::BORDER_CONSTANT,
                  cv::Scalar(0, 0, 0, 255));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.w * s.h);
}

// Our warp, cv::remap and a plain copy of the frame in turns, so that the load of a
// shared machine weighs on all three alike: the time is the warp's, `over_remap` and
// `over_copy` the ratios of the sums.
template <class Px>
void BM_WarpInTurns(benchmark::State& state) {
    const auto kind = static_cast<InterpolationKind>(state.range(2));
    Scene<Px> s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), kind);
    auto buffers = s.buffers();
    const RemapMaps<Px> maps(s);
    const int type = cv_type_of(Px::type);
    cv::Mat in(s.h, s.w, type, s.input.data());
    std::vector<std::byte> remapped(s.output.size());
    std::vector<std::byte> copied(s.output.size());
    cv::Mat out(s.h, s.w, type, remapped.data());
    const std::size_t rows = static_cast<std::size_t>(s.h);
    const std::size_t row_bytes = s.input.size() / rows;
    double warp_s = 0.0, remap_s = 0.0, copy_s = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = cpu_undistort::warp_cpu(Px::type, buffers, s.params, DistortionModel::OpencvFisheye, std::nullopt,
                                         s.rows, {}, {});
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        cv::remap(in, out, maps.map1, maps.map2, cv_interpolation_of(kind), cv::BORDER_CONSTANT,
                  cv::Scalar(0, 0, 0, 255));
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows), [&](const auto& rr) {
            std::memcpy(copied.data() + rr.begin() * row_bytes, s.input.data() + rr.begin() * row_bytes,
                        (rr.end() - rr.begin()) * row_bytes);
        });
        benchmark::ClobberMemory();
        const auto t3 = std::chrono::steady_clock::now();
        warp_s += std::chrono::duration<double>(t1 - t0).count();
        remap_s += std::chrono::duration<double>(t2 - t1).count();
        copy_s += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["over_remap"] = remap_s > 0.0 ? warp_s / remap_s : 0.0;
    state.counters["over_copy"] = copy_s > 0.0 ? warp_s / copy_s : 0.0;
    state.SetItemsProcessed(state.iterations() * s.w * s.h);
}

// OpenCV's remap has no half-float path; U8, U16 and F32 are compared.
BENCHMARK(BM_OpenCvRemap<PixelU8x4>)->Apply(sizes_and_kinds);
BENCHMARK(BM_OpenCvRemap<PixelU16x4>)->Apply(sizes_and_kinds);
BENCHMARK(BM_OpenCvRemap<PixelF32x4>)->Apply(sizes_and_kinds);

void sizes_bilinear_in_turns(benchmark::internal::Benchmark* b) {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) b->Args({w, h, 2});
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}
BENCHMARK(BM_WarpInTurns<PixelU8x4>)->Apply(sizes_bilinear_in_turns);
BENCHMARK(BM_WarpInTurns<PixelU16x4>)->Apply(sizes_bilinear_in_turns);
BENCHMARK(BM_WarpInTurns<PixelF32x4>)->Apply(sizes_bilinear_in_turns);

}  // namespace

BENCHMARK_MAIN();
