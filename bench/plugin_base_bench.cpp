// The plug-in base's hot paths: a cache hit of get_or_create_manager (every render asks
// for its manager), a keyframe query through the host store's provider against the same
// query on the host store itself, and the copy of ten keyframed parameters over a clip.

#include "common/src/host_keyframes.h"
#include "common/src/manager_creation.h"
#include "common/tests/fake_params.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <shared_mutex>

namespace {

using namespace tarvelon_plugin_base;
using tarvelon_core::keyframes::KeyframeType;
using tarvelon_plugin_base::testing::FakeParams;

SharedManagerCache g_shared;

// Each thread its own instance and parameters, all on one shared cache that holds the
// manager already.
void BM_CacheHit(benchmark::State& state) {
    FakeParams params;
    params.record = false;
    params.strings[ParamId::ProjectPath] = "/clips/clip.mp4";
    BaseInstance base;
    if (state.thread_index() == 0) {
        std::lock_guard lock(g_shared.mutex);
        g_shared.cache.insert(manager_key("/clips/clip.mp4", false, "42"),
                              std::make_shared<tarvelon_core::StabManager>());
    }
    for (auto _ : state) {
        auto m = get_or_create_manager(base, params, g_shared, 1920, 1080);
        if (!m) state.SkipWithError("miss");
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_CacheHit)->Threads(1)->Threads(15)->UseRealTime();

constexpr std::uint64_t kFrames = 3000;
constexpr double kFps = 30.0;

std::shared_ptr<HostKeyframes> sampled_host() {
    auto host = std::make_shared<HostKeyframes>();
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        host->store.insert(KeyframeType::Fov, static_cast<std::int64_t>(i * 1'000'000 / 30), 1.0 + 0.001 * i);
    }
    return host;
}

void BM_HostKeyframeValue(benchmark::State& state) {
    const auto host = sampled_host();
    tarvelon_core::Locked<tarvelon_core::keyframes::KeyframeStore> store;
    install_keyframe_provider(host, store);
    double t = 0.0;
    for (auto _ : state) {
        std::shared_lock lock(store.lock);
        benchmark::DoNotOptimize(store.value.keyframe_value(KeyframeType::Fov, t));
        t = t > 99'000.0 ? 0.0 : t + 33.3;
    }
}
BENCHMARK(BM_HostKeyframeValue);

// The same query on the host store itself, the bound for the provider's overhead.
void BM_HostStoreDirect(benchmark::State& state) {
    const auto host = sampled_host();
    double t = 0.0;
    for (auto _ : state) {
        std::shared_lock lock(host->lock);
        benchmark::DoNotOptimize(host->store.keyframe_value(KeyframeType::Fov, t));
        t = t > 99'000.0 ? 0.0 : t + 33.3;
    }
}
BENCHMARK(BM_HostStoreDirect);

void BM_ApplyParams(benchmark::State& state) {
    FakeParams params;
    params.keyframed = {ParamId::Fov,          ParamId::ZoomLimit,       ParamId::Smoothness,
                        ParamId::LensCorrectionStrength, ParamId::HorizonLockAmount, ParamId::HorizonLockRoll,
                        ParamId::VideoSpeed,   ParamId::Rotation,        ParamId::AdditionalYaw,
                        ParamId::AdditionalPitch};
    params.record = false;
    BaseInstance base;
    for (auto _ : state) apply_params_to_manager(base, params, false, kFrames, kFps);
    state.counters["keyframes"] = static_cast<double>(base.host_keyframes->store.keyframes.at(KeyframeType::Fov).size());
}
BENCHMARK(BM_ApplyParams)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
