// The Kandao window scan over 64 MiB of IMU data (a gyroscope block of 1,000 records
// every few KiB, filler between), beside a plain 8 KiB-chunk read of the same bytes; and
// the CAMM reader over a clip of 1,000,000 small gyroscope samples, beside a loop of the
// same parse_mp4, sample-table walk, seeks and reads. The output floor of the scan shows
// what its lists alone cost. Both pairs report the same bytes or items, so rates compare
// directly.

#include "motion-meta/src/camm/mod.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/kandao/mod.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/mp4.h"
#include "motion-meta/tests/writers/mp4_writer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace {

namespace t = motion_meta::test;
namespace fs = motion_meta::filesystem;

std::shared_ptr<const std::vector<std::uint8_t>> kandao_file() {
    static const auto bytes = [] {
        constexpr std::size_t kSize = std::size_t{64} << 20;
        t::Bytes b = t::kandao_device("01");
        std::vector<t::KandaoImu> records(1000);
        for (std::size_t i = 0; i < records.size(); ++i) records[i] = {i * 1000, {1, 2, 3, 4, 5, 6}};
        const t::Bytes block = t::kandao_gyroacc(2000, 16, records);
        while (b.size() < kSize) {
            b.resize(b.size() + 4096 + 5, '.');  // the block lands at varying window offsets
            t::put(b, block);
        }
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(b));
    }();
    return bytes;
}

void BM_KandaoScan(benchmark::State& state) {
    const auto bytes = kandao_file();
    for (auto _ : state) {
        fs::MemoryStream s(bytes);
        auto r = motion_meta::kandao::parse(s, bytes->size(), {}, motion_meta::make_cancel_flag(), {});
        if (!r || r->size() != 1) state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
}
BENCHMARK(BM_KandaoScan)->Unit(benchmark::kMillisecond);

void BM_KandaoPlainRead(benchmark::State& state) {
    const auto bytes = kandao_file();
    std::vector<std::uint8_t> buf(8192);
    for (auto _ : state) {
        fs::MemoryStream s(bytes);
        std::uint64_t sum = 0;
        for (;;) {
            auto n = s.read(buf);
            if (!n || *n == 0) break;
            sum += buf[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
}
BENCHMARK(BM_KandaoPlainRead)->Unit(benchmark::kMillisecond);

// The floor of the scan's output alone: the two lists of the benchmark file's gyroscope
// records grown from empty, as the scan must (no count reserves memory).
void BM_KandaoOutputFloor(benchmark::State& state) {
    const auto bytes = kandao_file();
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::size_t records = 0;
    for (auto at = text.find("GYROACC="); at != std::string_view::npos; at = text.find("GYROACC=", at + 1)) {
        records += 1000;
    }
    for (auto _ : state) {
        std::vector<motion_meta::TimeVector3<double>> gyro, accl;
        for (std::size_t i = 0; i < records; ++i) {
            const double t = static_cast<double>(i);
            gyro.push_back({t, 1.0, 2.0, 3.0});
            accl.push_back({t, 4.0, 5.0, 6.0});
        }
        benchmark::DoNotOptimize(gyro.data());
        benchmark::DoNotOptimize(accl.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
}
BENCHMARK(BM_KandaoOutputFloor)->Unit(benchmark::kMillisecond);

constexpr std::size_t kCammSamples = 1'000'000;

std::shared_ptr<const std::vector<std::uint8_t>> camm_file() {
    static const auto bytes = [] {
        std::vector<t::Bytes> packets;
        packets.reserve(kCammSamples);
        for (std::size_t i = 0; i < kCammSamples; ++i) packets.push_back(t::camm_vec3(2, 0.1f, 0.2f, static_cast<float>(i)));
        t::Mp4Writer w;
        w.tracks = {t::camm_track(std::move(packets), 1000, 1)};
        w.tracks[0].samples_per_chunk = 1000;
        return std::make_shared<const std::vector<std::uint8_t>>(w.bytes());
    }();
    return bytes;
}

void BM_CammParse(benchmark::State& state) {
    const auto bytes = camm_file();
    for (auto _ : state) {
        fs::MemoryStream s(bytes);
        motion_meta::camm::CammReader reader;
        auto r = motion_meta::camm::parse(reader, s, bytes->size(), [](double) {}, motion_meta::make_cancel_flag(), {});
        if (!r) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCammSamples));
}
BENCHMARK(BM_CammParse)->Unit(benchmark::kMillisecond);

// The same parse_mp4, sample-table walk, seeks and reads as the reader, without decoding.
void BM_CammSeeksAndReads(benchmark::State& state) {
    const auto bytes = camm_file();
    std::vector<std::uint8_t> buf(64);
    for (auto _ : state) {
        fs::MemoryStream s(bytes);
        auto file = motion_meta::util::parse_mp4(s, bytes->size());
        if (!file) {
            state.SkipWithError("no structure");
            return;
        }
        auto table = motion_meta::util::SampleTable::make(file->tracks[0], file->input_size);
        std::uint64_t sum = 0;
        for (auto c = table->cursor(); auto e = c.next();) {
            (void)s.seek(fs::SeekFrom::Start, static_cast<std::int64_t>(e->start_offset));
            (void)s.read_exact(std::span(buf).first(static_cast<std::size_t>(e->end_offset - e->start_offset)));
            sum += buf[2];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCammSamples));
}
BENCHMARK(BM_CammSeeksAndReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
