// The WebGPU back end's read-back of a host-memory output: 2160 rows of a 3840-wide
// RGBA8 frame whose host rows are 7688 bytes apart, from staging rows padded to 7936,
// beside one memcpy of the same bytes; and the two in turns, with their ratio as a
// counter, for a machine whose load changes from one benchmark to the next.
#include "src/core/gpu/wgpu/wgpu_interop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using tarvelon_core::gpu::copy_rows;
using tarvelon_core::gpu::padded_stride;

constexpr std::uint64_t kHeight = 2160;
constexpr std::uint64_t kStride = 7688;
constexpr std::uint64_t kPadded = 7936;
static_assert(padded_stride(kStride) == kPadded);

struct Buffers {
    std::vector<std::uint8_t> staging = std::vector<std::uint8_t>(kPadded * kHeight, 0x5a);
    std::vector<std::uint8_t> host = std::vector<std::uint8_t>(kStride * kHeight, 0);
};

void BM_PaddedReadBack(benchmark::State& state) {
    Buffers b;
    for (auto _ : state) {
        benchmark::DoNotOptimize(copy_rows(b.staging, kPadded, b.host, kStride, kHeight));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStride * kHeight));
}
BENCHMARK(BM_PaddedReadBack)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OneMemcpy(benchmark::State& state) {
    Buffers b;
    for (auto _ : state) {
        std::memcpy(b.host.data(), b.staging.data(), kStride * kHeight);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStride * kHeight));
}
BENCHMARK(BM_OneMemcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReadBackInTurns(benchmark::State& state) {
    Buffers b;
    using Clock = std::chrono::steady_clock;
    Clock::duration padded{}, plain{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(copy_rows(b.staging, kPadded, b.host, kStride, kHeight));
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        std::memcpy(b.host.data(), b.staging.data(), kStride * kHeight);
        benchmark::ClobberMemory();
        plain += Clock::now() - t1;
        padded += t1 - t0;
    }
    state.counters["padded_over_memcpy"] =
        std::chrono::duration<double>(padded).count() / std::chrono::duration<double>(plain).count();
}
BENCHMARK(BM_ReadBackInTurns)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
