// orientation_at runs once per output row of every frame, from many render threads at
// once, under the track's read lock: it must stay two map searches and one slerp.
#include "src/core/gyro_source/gyro_track.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace {

using namespace tarvelon_core::gyro_source;

constexpr std::int64_t kSamples = 3'600'000;  // one hour at 1 kHz
constexpr double kSpanMs = 3'600'000.0;

// Built once and shared by every benchmark thread, as the manager's track is.
SharedGyroTrack& hour_track() {
    static SharedGyroTrack* shared = [] {
        auto* s = new SharedGyroTrack;
        GyroTrack& t = s->track;
        t.duration_ms = kSpanMs;
        for (std::int64_t i = 0; i < kSamples; ++i) {
            const double a = 0.001 * static_cast<double>(i);
            t.quaternions.emplace_hint(t.quaternions.end(), i * 1000,
                                       Eigen::Quaterniond(Eigen::AngleAxisd(std::sin(a), Eigen::Vector3d(0.3, 0.5, 0.8).normalized())));
        }
        for (std::int64_t k = 0; k <= 60; ++k) t.offsets[k * 60'000'000] = 12.0 + 0.001 * static_cast<double>(k);
        refit_offsets(t);
        return s;
    }();
    return *shared;
}

void BM_OrientationAt(benchmark::State& state) {
    SharedGyroTrack& shared = hour_track();
    // Row times of a 1080-row frame at 30 fps, frames spread over the hour.
    double t = 1000.0 * static_cast<double>(state.thread_index());
    for (auto _ : state) {
        std::shared_lock lock(shared.lock);
        benchmark::DoNotOptimize(orientation_at(shared.track, shared.track.quaternions, t));
        t += 33.3 / 1080.0 * 7.0;
        if (t > kSpanMs) t -= kSpanMs;
    }
}
BENCHMARK(BM_OrientationAt)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_OffsetAt(benchmark::State& state) {
    const OffsetMap& offsets = hour_track().track.corrected_offsets;
    double t = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(offset_at(offsets, t));
        t = t > kSpanMs ? 0.0 : t + 16.683;
    }
}
BENCHMARK(BM_OffsetAt);

// Once per project load; cubic in the number of offset points.
void BM_RefitOffsets(benchmark::State& state) {
    GyroTrack t;
    for (std::int64_t k = 0; k < state.range(0); ++k) {
        t.offsets[k * 10'000'000] = 5.0 + 0.0001 * static_cast<double>(k) + (k % 5 == 0 ? 40.0 : 0.0);
    }
    for (auto _ : state) {
        refit_offsets(t);
        benchmark::DoNotOptimize(t.fitted_offsets.size());
    }
}
BENCHMARK(BM_RefitOffsets)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
