// Adaptive zoom over long clips (it is recomputed on every smoothing change), and the
// per-pixel mapping of the CPU warp.

#include "src/core/stabilization/frame_transform.h"
#include "src/core/stabilization/point_mapping.h"
#include "src/core/zooming/zooming.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>

namespace {

using namespace tarvelon_core;
using stabilization::ParamsSnapshot;

// A 4K clip at 60 fps with a fisheye lens, a rolling shutter and a view that sways.
ParamsSnapshot clip(std::uint64_t frames) {
    // These settings are only the base state: BM_UndistortPixel overwrites several kernel
    // parameters derived from them.
    ParamsSnapshot s;
    s.video_size = {3840, 2160};
    s.output_size = {3840, 2160};
    s.lens.calib_dimension = {3840, 2160};
    s.lens.fisheye_params.camera_matrix = {{{1800, 0, 1920}, {0, 1800, 1080}, {0, 0, 1}}};
    s.lens.fisheye_params.distortion_coeffs = {0.05, -0.01, 0.002, -0.0005};
    s.fps = 60.0;
    s.frame_readout_time = 15.0;
    auto& track = s.gyro->track;
    // 10800 frames at 60 fps give 180000 ms, and 600 frames give 10000 ms.
    const double duration_ms = static_cast<double>(frames) * 1000.0 / 60.0;
    track.duration_ms = duration_ms;
    // One orientation every 10 ms with the end included, so 180000 ms yields 18001 entries.
    for (double t = 0.0; t <= duration_ms; t += 10.0) {
        // The sway peaks at 0.05 rad, about 2.9 degrees, and repeats every 2π · 700 ms, about 4.4
        // s.
        const double a = 0.05 * std::sin(t / 700.0);
        // The tracks are keyed in whole microseconds: t = 10 ms becomes key 10000.
        const auto key = static_cast<std::int64_t>(t * 1000.0);
        track.quaternions[key] = Eigen::Quaterniond(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()));
        track.smoothed_quaternions[key] = Eigen::Quaterniond::Identity();
    }
    return s;
}

void BM_AdaptiveZoom(benchmark::State& state) {
    const auto frames = static_cast<std::uint64_t>(state.range(0));
    // Built outside the timed loop, so filling the tracks does not count towards the result.
    const ParamsSnapshot s = clip(frames);
    const zooming::ZoomTiming timing{60.0, std::nullopt, frames, static_cast<std::int32_t>(state.range(1))};
    for (auto _ : state) {
        auto r = zooming::compute_adaptive_zoom(s, timing);
        benchmark::DoNotOptimize(r.fovs.data());
    }
    // Items are frames, so the reported rate reads as frames zoomed per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Wall time is used because the default CPU time covers the calling thread alone and would miss
// work done on others.
BENCHMARK(BM_AdaptiveZoom)
    ->Args({10800, 1})
    ->Args({108000, 1})
    ->Args({108000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One 4K frame's worth of pixels through undistort_pixel on one thread.
void BM_UndistortPixel(benchmark::State& state) {
    const ParamsSnapshot s = clip(600);
    // Frame 10 lies at about 166.7 ms, well inside the 10 s clip.
    stabilization::StabData d = stabilization::frame_transform_rows(s, 10, 10 * 1000.0 / 60.0);
    auto& kp = d.kernel_params;
    kp.width = 3840, kp.height = 2160, kp.output_width = 3840, kp.output_height = 2160;
    kp.source_rect = {0, 0, 3840, 2160};
    kp.output_rect = {0, 0, 3840, 2160};
    // The argument is a percentage: 100 gives 1.0 and 50 gives 0.5.
    kp.lens_correction_amount = static_cast<float>(state.range(0)) / 100.0f;
    const float limit = kp.r_limit * kp.r_limit;
    // Both helpers take kp, so they come after the edits above, and run once instead of per pixel.
    const auto oc = stabilization::output_center(kp);
    const auto of = stabilization::output_focal_length(kp);
    for (auto _ : state) {
        float sum = 0.0f;
        for (int y = 0; y < 2160; y += 4) {
            for (int x = 0; x < 3840; ++x) {
                auto p = stabilization::undistort_pixel({static_cast<float>(x), static_cast<float>(y)}, kp, d.matrices,
                                                        s.distortion_model, limit, oc, of, std::nullopt, {});
                // A pixel without a mapped position adds nothing to the sum but still counts as an
                // item below.
                if (p) sum += p->x;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    // Every fourth of 2160 rows is 540 rows, so one iteration maps 3840 · 540 = 2073600 pixels.
    state.SetItemsProcessed(state.iterations() * 3840 * 540);
}
BENCHMARK(BM_UndistortPixel)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
