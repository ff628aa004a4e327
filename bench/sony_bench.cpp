// Sony RTMD reading. rtmd_values: the first access of a 100-vector gyroscope block
// beside a copy of its bytes, and the table's description of an item beside the copy
// of its value bytes.

#include "motion-meta/src/sony/rtmd_tags.h"
#include "motion-meta/tests/writers/rtmd_writer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using namespace motion_meta;
namespace rtmd = motion_meta::writers::rtmd;

rtmd::Bytes gyro_block(std::size_t vectors) {
    std::vector<std::array<std::int16_t, 3>> samples(vectors);
    for (std::size_t i = 0; i < vectors; ++i) {
        const auto v = static_cast<std::int16_t>(i * 37 - 9000);
        samples[i] = {v, static_cast<std::int16_t>(-v), static_cast<std::int16_t>(v / 2)};
    }
    return rtmd::imu_block(samples);
}

// Building the tag, its first access and its release, as a sample's gyroscope goes.
void BM_RtmdValues_GyroFirstAccess(benchmark::State& state) {
    const rtmd::Bytes block = gyro_block(100);
    for (auto _ : state) {
        const TagDescription d = sony::rtmd_tag_info(0xE43B, block);
        auto got = d.value.as<TagKind::Vec_Vector3_i16>()->get();
        benchmark::DoNotOptimize((*got)->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_RtmdValues_GyroFirstAccess);

void BM_RtmdValues_GyroCopy(benchmark::State& state) {
    const rtmd::Bytes block = gyro_block(100);
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(block.begin(), block.end());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_RtmdValues_GyroCopy);

// The description of a typical small item (a lens value), never parsed.
void BM_RtmdValues_TagInfo(benchmark::State& state) {
    const rtmd::Bytes value = {0x80, 0x00};
    for (auto _ : state) {
        TagDescription d = sony::rtmd_tag_info(0x8000, value);
        benchmark::DoNotOptimize(&d);
    }
}
BENCHMARK(BM_RtmdValues_TagInfo);

void BM_RtmdValues_TagInfoCustom(benchmark::State& state) {
    const rtmd::Bytes value = {0x00, 0x64};
    for (auto _ : state) {
        TagDescription d = sony::rtmd_tag_info(0x810C, value);
        benchmark::DoNotOptimize(&d);
    }
}
BENCHMARK(BM_RtmdValues_TagInfoCustom);

void BM_RtmdValues_ValueCopy(benchmark::State& state) {
    const rtmd::Bytes value = {0x80, 0x00};
    for (auto _ : state) {
        RawBytes copy = RawBytes::copy(value);
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(BM_RtmdValues_ValueCopy);

}  // namespace

BENCHMARK_MAIN();
