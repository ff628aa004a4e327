// Flight-log decoding is the innermost loop of reading a Blackbox file: every frame of an
// hour-long log at 2 kHz goes through it. This decodes the writer's synthetic one-hour
// log (about 40 fields mixing the encodings and predictors, an I frame every 32, with S,
// G, H and event frames) and, in the same run, reads the same bytes from the file into
// memory, which is the floor a reader cannot go below.
#include "rotorlog/src/lib.h"
#include "rotorlog/tests/synthetic_log.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct HourLog {
    std::filesystem::path path;
    std::size_t size = 0;
    std::size_t main_frames = 0;
    bool ok = false;

    HourLog() {
        const auto log = rotorlog::testing::synthetic_log({3600.0, 2000, 32, 10, 1});
        size = log.bytes.size();
        main_frames = log.main_frames;
        path = std::filesystem::temp_directory_path() / ("rotorlog_bench_" + std::to_string(::getpid()) + ".bbl");
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            ok = std::fwrite(log.bytes.data(), 1, log.bytes.size(), f) == log.bytes.size();
            ok = std::fclose(f) == 0 && ok;
        }
    }
    ~HourLog() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const HourLog& hour_log() {
    static const HourLog log;
    return log;
}

std::vector<std::uint8_t> read_file(const HourLog& log) {
    std::vector<std::uint8_t> bytes(log.size);
    std::FILE* f = std::fopen(log.path.c_str(), "rb");
    if (!f) return {};
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    bytes.resize(n);
    return bytes;
}

void BM_ReadLogFile(benchmark::State& state) {
    const HourLog& log = hour_log();
    if (!log.ok) {
        state.SkipWithError("the log file could not be written");
        return;
    }
    for (auto _ : state) {
        auto bytes = read_file(log);
        benchmark::DoNotOptimize(bytes.data());
        if (bytes.size() != log.size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size));
}
BENCHMARK(BM_ReadLogFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_DecodeHourLog(benchmark::State& state) {
    const HourLog& log = hour_log();
    const std::vector<std::uint8_t> bytes = read_file(log);
    if (bytes.size() != log.size || bytes.empty()) {
        state.SkipWithError("the log file could not be read");
        return;
    }
    std::size_t mains = 0;
    for (auto _ : state) {
        mains = 0;
        std::int64_t sum = 0;
        rotorlog::LogInput in{bytes, true};
        for (;;) {
            rotorlog::LogStart start = rotorlog::read_log_header(in);
            if (std::holds_alternative<rotorlog::NoMoreLogs>(start)) break;
            auto* found = std::get_if<rotorlog::Log>(&start);
            if (!found) continue;
            while (auto frame = rotorlog::next_frame(found->reader)) {
                if (const auto* m = std::get_if<rotorlog::Main>(&*frame)) {
                    sum += m->values[1];
                    ++mains;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    if (mains != log.main_frames) state.SkipWithError("not every main frame was decoded");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size));
    state.counters["main_frames"] = static_cast<double>(mains);
    state.counters["main_frames_per_s"] =
        benchmark::Counter(static_cast<double>(mains), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeHourLog)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
