// The Insta360 IMU record of an hour at 1 kHz: 3,600,000 calibrated samples of 56 bytes
// (about 200 MB) turned into tags by parse_record, beside a copy of the same payload into
// a fresh buffer. Both report the payload bytes, so their rates compare directly; the
// target is the record at most three times the copy.

#include "motion-meta/src/insta360/record.h"
#include "motion-meta/tests/writers/insta360_writer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace motion_meta;

constexpr std::size_t kSamples = 3'600'000;

const std::vector<std::uint8_t>& payload() {
    static const std::vector<std::uint8_t> bytes = [] {
        test::InstaBytes b;
        b.out.reserve(kSamples * 56);
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double s = static_cast<double>(i % 1000) * 0.001;
            b.u64(i).f64(s).f64(-s).f64(1.0 + s).f64(0.5 * s).f64(0.25 * s).f64(-0.125 * s);
        }
        return b.out;
    }();
    return bytes;
}

void BM_ImuRecord(benchmark::State& state) {
    const auto& bytes = payload();
    for (auto _ : state) {
        insta360::Insta360Reader reader;
        auto map = insta360::parse_record(reader, 3, 0, bytes, nullptr, InputOptions{});
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_CopyPayload(benchmark::State& state) {
    const auto& bytes = payload();
    for (auto _ : state) {
        auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_ImuRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPayload)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
