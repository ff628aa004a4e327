// Keyframe lookups run per sample in the smoothing and per frame in the render path.
#include "src/core/keyframes/keyframes.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace tarvelon_core::keyframes;

// Times reading a keyframe timeline by time and rebuilding it from JSON. store_of places keyframes
// one second apart with keys in microseconds, while the lookups pass milliseconds: keyframe 3 has
// key 3,000,000 and is reached at t = 3000.0. The lookup benchmarks step t forward by about one
// frame at 59.94 fps and wrap to zero.
KeyframeStore store_of(std::int64_t count) {
    KeyframeStore s;
    auto& timeline = s.keyframes[KeyframeType::Fov];
    for (std::int64_t i = 0; i < count; ++i) {
        timeline[i * 1'000'000] = {static_cast<std::uint32_t>(i), static_cast<double>(i % 7), Easing::EaseInOut};
    }
    s.keyframes[KeyframeType::VideoSpeed] = {{0, {1, 1.0, Easing::NoEasing}}};
    return s;
}

void BM_KeyframeValue(benchmark::State& state) {
    const auto s = store_of(state.range(0));
    // With 2 keyframes the span is 2000 ms but the last keyframe is at 1000, so about half the
    // lookups fall past it.
    const double span_ms = static_cast<double>(state.range(0)) * 1000.0;
    double t = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.keyframe_value(KeyframeType::Fov, t));
        t += 16.683;
        if (t > span_ms) t = 0.0;
    }
}
BENCHMARK(BM_KeyframeValue)->Arg(2)->Arg(64)->Arg(4096);

void BM_KeyframeValueWithProvider(benchmark::State& state) {
    auto s = store_of(64);
    s.provider = std::make_shared<KeyframeProvider>(
        [](const KeyframeStore&, KeyframeType, double) { return std::optional<double>(); });
    double t = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.keyframe_value(KeyframeType::Fov, t));
        t = t > 64000.0 ? 0.0 : t + 16.683;
    }
}
BENCHMARK(BM_KeyframeValueWithProvider);

void BM_KeyframesFromJson(benchmark::State& state) {
    const auto v = keyframes_to_json(store_of(state.range(0)));
    for (auto _ : state) {
        // A new store each pass, so reading never meets entries left by the previous one.
        KeyframeStore s;
        keyframes_from_json(s, v);
        benchmark::DoNotOptimize(s.keyframes.size());
    }
}
BENCHMARK(BM_KeyframesFromJson)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
