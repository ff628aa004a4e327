// The host adapters' per-command costs: a no-op instance command through the real
// module's EffectMain (driven by the test host), unflattening a block whose id is
// registered (the common case: the host hands back a copy it flattened), and decoding a
// block of 100 cache entries against a plain copy of its bytes and against building the
// same instance's types without decoding.

#include "platform/host/host.h"
#include "src/lib/registry.h"
#include "src/lib/sequence_data.h"
#include "support/fixed_width.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using namespace platform::host;
namespace adobe = platform::adobe;

void BM_NoOpInstanceCommand(benchmark::State& state) {
    auto m = load_module(TARVELON_ADOBE_MODULE);
    if (!m) {
        state.SkipWithError(m.error().c_str());
        return;
    }
    Host host(*m);
    host.set_check_sink([](const std::string&) {});
    host.allow_no_arb_value(1);
    if (host.register_effect() || host.global_setup() || host.params_setup()) {
        state.SkipWithError("set-up failed");
        return;
    }
    Instance& inst = host.apply();
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.command(inst, adobe::Command::FrameSetdown));
    }
    host.teardown();
}
BENCHMARK(BM_NoOpInstanceCommand);

void BM_UnflattenRegistered(benchmark::State& state) {
    const std::uint64_t id = tarvelon_adobe::new_shared_instance();
    const auto body = tarvelon_adobe::flatten_instance(id)->second;
    for (auto _ : state) benchmark::DoNotOptimize(tarvelon_adobe::unflatten_instance(body));
    tarvelon_adobe::clear_instances();
}
BENCHMARK(BM_UnflattenRegistered);

// 25 entries in each of the four value caches.
std::vector<std::uint8_t> block_of_100() {
    const std::uint64_t id = tarvelon_adobe::new_shared_instance();
    {
        auto inst = tarvelon_adobe::get_shared_instance(id);
        std::unique_lock s(inst->value.state->lock);
        auto& st = inst->value.state->value;
        for (std::uint8_t i = 0; i < 25; ++i) {
            const auto p = static_cast<tarvelon_plugin_base::ParamId>(i);
            st.float_cache[p] = i * 1.5;
            st.bool_cache[p] = i % 2 == 0;
            st.string_cache[p] = "/clips/some/folder/clip_" + std::to_string(i) + ".mp4";
            st.popup_cache[p] = i;
        }
    }
    auto body = tarvelon_adobe::flatten_instance(id)->second;
    tarvelon_adobe::clear_instances();
    return body;
}

void decode(benchmark::State& state, std::vector<std::uint8_t> body) {
    std::uint64_t id = 1;
    for (auto _ : state) {
        std::memcpy(body.data(), &id, 8);  // a new id each time: always decoded
        ++id;
        benchmark::DoNotOptimize(tarvelon_adobe::unflatten_instance(body));
        if (id % 64 == 0) {
            state.PauseTiming();
            tarvelon_adobe::clear_instances();
            state.ResumeTiming();
        }
    }
    tarvelon_adobe::clear_instances();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
void BM_Decode100Entries(benchmark::State& state) { decode(state, block_of_100()); }
BENCHMARK(BM_Decode100Entries);

// The fixed part: a fresh instance's block (one cached text).
void BM_DecodeFreshBlock(benchmark::State& state) {
    const std::uint64_t id = tarvelon_adobe::new_shared_instance();
    auto body = tarvelon_adobe::flatten_instance(id)->second;
    tarvelon_adobe::clear_instances();
    decode(state, std::move(body));
}
BENCHMARK(BM_DecodeFreshBlock);

// What the decoded instance's types take whatever the decoder does, for the same block:
// its two records, the base state and its keyframe store, the four caches' entry
// vectors filled in key order, its long texts copied from the decoded ones, and a
// registry node; released in the same batches, outside the timing. No parsing, no
// checks and no locks: the part of a decode that the result itself requires.
void BM_DecodeTypesFloor(benchmark::State& state) {
    using tarvelon_plugin_base::ParamId;
    const auto body = block_of_100();
    std::string key;
    std::vector<std::pair<ParamId, std::string>> texts;
    {
        auto inst = tarvelon_adobe::get_shared_instance(tarvelon_adobe::unflatten_instance(body));
        std::shared_lock s(inst->value.state->lock);
        key = inst->value.state->value.instance_id;
        texts.assign(inst->value.state->value.string_cache.begin(), inst->value.state->value.string_cache.end());
    }
    tarvelon_adobe::clear_instances();
    std::unordered_map<std::uint64_t, tarvelon_adobe::InstanceHandle> nodes;
    std::uint64_t id = 1;
    for (auto _ : state) {
        auto locked_state = std::make_shared_for_overwrite<tarvelon_adobe::LockedState>();
        auto& st = locked_state->value;
        st.instance_id.assign(key);
        st.float_cache.reserve(texts.size());
        st.bool_cache.reserve(texts.size());
        st.string_cache.reserve(texts.size());
        st.popup_cache.reserve(texts.size());
        for (const auto& [p, text] : texts) {
            st.float_cache.try_emplace(p, 1.5);
            st.bool_cache.try_emplace(p, true);
            st.string_cache.try_emplace(p, text);
            st.popup_cache.try_emplace(p, 1);
        }
        auto instance = std::make_shared_for_overwrite<tarvelon_adobe::LockedInstance>();
        instance->value.tarvelon.emplace();
        instance->value.state = std::move(locked_state);
        nodes.try_emplace(id, std::move(instance));
        benchmark::DoNotOptimize(nodes);
        if (++id % 64 == 0) {
            state.PauseTiming();
            std::unordered_map<std::uint64_t, tarvelon_adobe::InstanceHandle> released;
            released.swap(nodes);
            released.clear();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeTypesFloor);

void BM_CopyBlockBytes(benchmark::State& state) {
    const auto body = block_of_100();
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(body.begin(), body.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CopyBlockBytes);

}  // namespace
BENCHMARK_MAIN();
