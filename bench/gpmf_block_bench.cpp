// GPMF walking and value parsing on the reader's hot path: one second of a camera's
// device block turned into tags, beside a plain copy of its bytes; and the first access
// of a 200-vector gyroscope value, beside a copy of its bytes.

#include "motion-meta/src/gopro/klv.h"
#include "motion-meta/tests/writers/gpmf_writer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace motion_meta;

const std::vector<std::uint8_t>& one_second_block() {
    static const std::vector<std::uint8_t> block = writers::one_second_device_contents().bytes();
    return block;
}

// As the GoPro reader walks a metadata-track sample: every value copies its item.
void BM_GpmfBlock(benchmark::State& state) {
    const auto& block = one_second_block();
    const InputOptions options;
    for (auto _ : state) {
        auto map = gopro::parse_klv(block, GroupId::Default, false, options);
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_GpmfBlock)->Unit(benchmark::kMicrosecond);

void BM_GpmfBlockCopy(benchmark::State& state) {
    const auto& block = one_second_block();
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(block.begin(), block.end());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_GpmfBlockCopy)->Unit(benchmark::kMicrosecond);

struct GyroItem {
    std::vector<std::uint8_t> bytes;
    gopro::klv::KlvHeader header;
};

GyroItem gyro_item() {
    std::vector<std::int16_t> samples(600);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 37 - 9000);
    writers::GpmfWriter w;
    w.values("GYRO", 's', 3, samples);
    GyroItem item{w.bytes(), {}};
    support::ByteCursor c(item.bytes);
    item.header = *gopro::klv::parse_header(c);
    return item;
}

// Building the value, its first access and its release, as a sample's tag goes.
void BM_GyroBuildAndFirstAccess(benchmark::State& state) {
    const GyroItem item = gyro_item();
    for (auto _ : state) {
        const TagValue v = gopro::klv::parse_value(item.header, item.bytes);
        auto got = v.as<TagKind::Vec_Vector3_i16>()->get();
        benchmark::DoNotOptimize((*got)->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item.bytes.size()));
}
BENCHMARK(BM_GyroBuildAndFirstAccess);

// The parse function alone: what the first access adds to the building of the value.
void BM_GyroParse(benchmark::State& state) {
    const GyroItem item = gyro_item();
    const TagValue v = gopro::klv::parse_value(item.header, item.bytes);
    const auto parse = v.as<TagKind::Vec_Vector3_i16>()->parse_fn();
    for (auto _ : state) {
        support::ByteCursor c(item.bytes);
        auto vectors = parse(c);
        benchmark::DoNotOptimize(vectors);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item.bytes.size()));
}
BENCHMARK(BM_GyroParse);

// The baseline: a copy of the item's bytes into a new buffer, released again.
void BM_GyroCopy(benchmark::State& state) {
    const GyroItem item = gyro_item();
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(item.bytes.begin(), item.bytes.end());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item.bytes.size()));
}
BENCHMARK(BM_GyroCopy);

}  // namespace

BENCHMARK_MAIN();
