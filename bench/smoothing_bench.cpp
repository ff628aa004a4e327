// Smoothing reruns on every slider change in the host: the default method over a
// one-hour clip at 30 fps with a 1 kHz orientation track should stay well under a second.
#include "src/core/smoothing/default_algo.h"
#include "src/core/smoothing/plain.h"
#include "src/core/smoothing/smoothing_set.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>

namespace {

using namespace tarvelon_core::smoothing;

constexpr double kDeg = 0.017453292519943295;

// A pan with shake on two axes, `seconds` long at 1 kHz.
QuaternionMap track_of(std::int64_t seconds) {
    QuaternionMap m;
    for (std::int64_t i = 0; i < seconds * 1000; ++i) {
        const double t = static_cast<double>(i);
        const Eigen::Quaterniond q = Eigen::AngleAxisd(t * 2e-5, Eigen::Vector3d::UnitY()) *
                                     Eigen::AngleAxisd(std::sin(t * 0.037) * 2.0 * kDeg, Eigen::Vector3d::UnitZ()) *
                                     Eigen::AngleAxisd(std::cos(t * 0.091) * 1.5 * kDeg, Eigen::Vector3d::UnitX());
        m.emplace_hint(m.end(), i * 1000, q);
    }
    return m;
}

tarvelon_core::stabilization::ParamsSnapshot snapshot_of(std::int64_t seconds) {
    tarvelon_core::stabilization::ParamsSnapshot s;
    s.fps = 30.0;
    s.duration_ms = static_cast<double>(seconds) * 1000.0;
    s.lens_fovs.assign(static_cast<std::size_t>(seconds * 30), 100.0);
    return s;
}

void run(benchmark::State& state, const SmoothingMethod& method) {
    const std::int64_t seconds = state.range(0);
    const auto track = track_of(seconds);
    const auto snap = snapshot_of(seconds);
    for (auto _ : state) benchmark::DoNotOptimize(method.smooth(track, snap.duration_ms, snap));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(track.size()));
}

void BM_DefaultJoint(benchmark::State& state) { run(state, DefaultSmoothing{}); }

void BM_DefaultPerAxis(benchmark::State& state) {
    DefaultSmoothing d;
    d.per_axis = true;
    run(state, d);
}

// The slowest filter the sliders allow forgets its start slowest, so the stretches
// that run side by side need the longest lead-ins.
void BM_DefaultLongestTimeConstant(benchmark::State& state) {
    DefaultSmoothing d;
    d.per_axis = state.range(1) != 0;
    d.max_smoothness = 5.0;
    run(state, d);
}

void BM_Plain3d(benchmark::State& state) { run(state, Plain3d{}); }

// The whole pipeline around the default method, with the horizon lock on.
void BM_PipelineDefaultHorizonLock(benchmark::State& state) {
    const std::int64_t seconds = state.range(0);
    tarvelon_core::gyro_source::GyroTrack track;
    track.quaternions = track_of(seconds);
    track.duration_ms = static_cast<double>(seconds) * 1000.0;
    const auto snap = snapshot_of(seconds);
    const SmoothingSet set;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compute_smoothed_quaternions(track, set.current(), HorizonLock{100.0, 0.0, true}, snap));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(track.quaternions.size()));
}

BENCHMARK(BM_DefaultJoint)->Arg(60)->Arg(3600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultPerAxis)->Arg(60)->Arg(3600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultLongestTimeConstant)->Args({3600, 0})->Args({3600, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Plain3d)->Arg(3600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineDefaultHorizonLock)->Arg(3600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
