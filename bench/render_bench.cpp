// The render entry's cost on top of its work: process_pixels beside computing the
// frame's data and warping it directly, for a tiny frame (where the overhead shows) and
// a 4K one.

#include "src/core/manager/process_pixels.h"
#include "src/core/stabilization/warp/cpu_undistort.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace tarvelon_core;
using namespace tarvelon_core::stabilization;

// Builds a ten-second clip at 30 fps whose lens, frame size and motion are all synthetic, so both
// benchmarks measure the same job for a given w and h.
std::shared_ptr<StabManager> clip(std::uint64_t w, std::uint64_t h) {
    auto m = std::make_shared<StabManager>();
    auto& s = m->settings->value;
    s.video_size = {w, h};
    s.output_size = {w, h};
    s.fps = 30.0;
    s.num_frames = 300;
    s.duration_ms = 10'000.0;
    auto& lens = m->lens->value;
    lens.calib_dimension = {w, h};
    // Focal length is half the width with the principal point in the middle: a 3840x2160 frame
    // gets f = 1920 and a centre of (1920, 1080).
    const double f = static_cast<double>(w) / 2.0;
    lens.fisheye_params.camera_matrix = {{{f, 0, w / 2.0}, {0, f, h / 2.0}, {0, 0, 1}}};
    lens.fisheye_params.distortion_coeffs = {0.05, -0.01, 0.002, -0.0005};
    auto& track = m->gyro->track;
    track.duration_ms = s.duration_ms;
    // One orientation per millisecond, keyed in microseconds: t = 1.0 becomes key 1000, and the
    // last of the 10,001 entries sits at 10,000,000.
    for (double t = 0.0; t <= s.duration_ms; t += 1.0) {
        const double a = 0.03 * std::sin(t / 50.0);
        track.quaternions[static_cast<std::int64_t>(t * 1000.0)] =
            Eigen::Quaterniond(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()));
    }
    // Both calls come after the settings, lens and track are filled in, so they work on the
    // complete clip.
    recompute_all(*m);
    apply_sizes(*m);
    m->stabilizer->stabilizer.cache_backends = true;
    return m;
}

struct Frame {
    std::vector<std::uint8_t> in, out;
    FrameBuffers buffers;
    Frame(std::uint64_t w, std::uint64_t h) : in(w * h * 4, 128), out(w * h * 4) {
        // Rows are packed, four bytes per pixel with no padding, which must agree with the w * h *
        // 4 bytes allocated: 64x48 gives a stride of 256 and 12,288 bytes.
        buffers.input.size = {w, h, w * 4};
        buffers.output.size = {w, h, w * 4};
        buffers.input.handle = gpu::CpuBuffer{in};
        buffers.output.handle = gpu::CpuBuffer{out};
    }
};

void BM_ProcessPixels(benchmark::State& state) {
    const auto w = static_cast<std::uint64_t>(state.range(0));
    const auto h = static_cast<std::uint64_t>(state.range(1));
    auto m = clip(w, h);
    Frame f(w, h);
    std::int64_t t = 0;
    for (auto _ : state) {
        auto r = process_pixels<PixelType::U8x4>(*m, t, f.buffers);
        benchmark::DoNotOptimize(r);
        // Steps one 30 fps frame in microseconds and wraps below 9 s, inside the 10 s track. After
        // 8,999,910 comes 33,243, so a second pass uses slightly different timestamps.
        t = (t + 33'333) % 9'000'000;
    }
}
BENCHMARK(BM_ProcessPixels)->Args({64, 48})->Args({3840, 2160})->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StabDataPlusWarp(benchmark::State& state) {
    const auto w = static_cast<std::uint64_t>(state.range(0));
    const auto h = static_cast<std::uint64_t>(state.range(1));
    auto m = clip(w, h);
    Frame f(w, h);
    // A reference into the manager, so m has to outlive the loop.
    const Stabilizer& st = m->stabilizer->stabilizer;
    cpu_undistort::CpuFrameBuffers view;
    view.input = {std::as_bytes(std::span(f.in)), w, h, w * 4};
    view.output = {std::as_writable_bytes(std::span(f.out)), w, h, w * 4};
    std::int64_t t = 0;
    for (auto _ : state) {
        // Depends on t, so it is recomputed for each frame, as a render has to; the warp below
        // then takes its parameters, matrices and mesh from d.
        const StabData d = compute_stab_data(PixelType::U8x4, stab_data_source(st, f.buffers, false), t, f.buffers.geometry());
        auto r = cpu_undistort::warp_cpu(PixelType::U8x4, view, d.kernel_params, st.snapshot.distortion_model,
                                         std::nullopt, d.matrices, {}, d.mesh_data);
        benchmark::DoNotOptimize(r);
        t = (t + 33'333) % 9'000'000;
    }
}
BENCHMARK(BM_StabDataPlusWarp)->Args({64, 48})->Args({3840, 2160})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
