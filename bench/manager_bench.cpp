// The manager's full recomputation after a setting change: one hour at 30 fps with a
// 1 kHz orientation track. It should cost what its steps cost (the smoothing and the
// zoom), plus one smoothing and one zoom per limit pass.

#include "src/core/manager/stab_manager.h"
#include "src/core/smoothing/smoothing_set.h"
#include "src/core/zooming/zooming.h"
#include "support/log.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace {

using namespace tarvelon_core;

constexpr std::uint64_t kFrames = 108'000;
constexpr double kFps = 30.0;
constexpr double kDeg = 0.017453292519943295;

// Built once: the track alone takes a few seconds to make.
const StabManager& clip() {
    static const std::unique_ptr<StabManager> m = [] {
        auto p = std::make_unique<StabManager>();
        auto& s = p->settings->value;
        s.video_size = {3840, 2160};
        s.output_size = {3840, 2160};
        s.fps = kFps;
        s.num_frames = kFrames;
        s.duration_ms = static_cast<double>(kFrames) * 1000.0 / kFps;
        auto& lens = p->lens->value;
        lens.calib_dimension = {3840, 2160};
        lens.fisheye_params.camera_matrix = {{{1800, 0, 1920}, {0, 1800, 1080}, {0, 0, 1}}};
        lens.fisheye_params.distortion_coeffs = {0.05, -0.01, 0.002, -0.0005};
        auto& track = p->gyro->track;
        track.duration_ms = s.duration_ms;
        for (std::int64_t i = 0; i <= static_cast<std::int64_t>(s.duration_ms); ++i) {
            const double t = static_cast<double>(i);
            const Eigen::Quaterniond q =
                Eigen::AngleAxisd(t * 2e-5, Eigen::Vector3d::UnitY()) *
                Eigen::AngleAxisd(std::sin(t * 0.037) * 6.0 * kDeg, Eigen::Vector3d::UnitZ()) *
                Eigen::AngleAxisd(std::cos(t * 0.011) * 6.0 * kDeg, Eigen::Vector3d::UnitX());
            track.quaternions.emplace_hint(track.quaternions.end(), i * 1000, q);
        }
        return p;
    }();
    return *m;
}

// The steps alone, as recompute_all runs them without a limit loop.
void BM_SmoothingPlusZoom(benchmark::State& state) {
    const StabManager& m = clip();
    m.settings->value.max_zoom = 50.0;
    for (auto _ : state) {
        recompute_smoothing(m);
        stabilization::ParamsSnapshot snapshot = make_params_snapshot(m);
        stabilization::compute_frame_fovs(snapshot);
        auto r = zooming::compute_adaptive_zoom(snapshot, m.settings->value, m.settings->lock);
        benchmark::DoNotOptimize(r.fovs.data());
        refresh_stabilizer(m);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_SmoothingPlusZoom)->Unit(benchmark::kMillisecond)->UseRealTime();

// recompute_all with k limit passes that all find frames beyond the limit (arg: k; 0 is
// no limit loop). The "passes" counter shows how many passes ran.
void BM_RecomputeAll(benchmark::State& state) {
    const StabManager& m = clip();
    const auto k = static_cast<std::uint64_t>(state.range(0));
    m.settings->value.max_zoom = k == 0 ? 50.0 : 100.5;
    m.settings->value.max_zoom_iterations = k;
    double passes = 0;
    {
        support::LogCapture capture;
        recompute_all(m);
        for (const auto& t : capture.texts("tarvelon_core", support::LogLevel::Debug)) {
            if (t.starts_with("Max zoom iteration ") && t.ends_with("true")) ++passes;
        }
    }
    for (auto _ : state) recompute_all(m);
    state.counters["passes"] = passes;
    const auto& fovs = m.settings->value.fovs;
    state.counters["min_fov"] = fovs.empty() ? 0.0 : *std::min_element(fovs.begin(), fovs.end());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_RecomputeAll)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
