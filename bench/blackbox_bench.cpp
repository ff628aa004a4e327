// Reading a Blackbox log into tags. The engine reads with the IMU-only flag: the whole
// file read, every frame decoded, and the gyroscope and accelerometer series filled. That
// runs here on the decoder benchmark's synthetic one-hour log at 2 kHz, beside a plain
// read of the same file into memory in the same run (the floor a reader cannot go
// below). A ten-minute log read with every field shows the cost of all the series and
// their size per frame.
#include "motion-meta/src/blackbox/mod.h"
#include "motion-meta/src/filesystem/stream.h"
#include "rotorlog/tests/synthetic_log.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <unistd.h>

namespace {

namespace mm = motion_meta;

// Generates a log, writes it to a temporary file and keeps only its path, byte size and main-frame
// count; the bytes themselves are freed when the constructor ends. The destructor deletes the
// file, so a copy would delete it as well: pass this type by reference. Check ok before using the
// path.
struct LogFile {
    std::filesystem::path path;
    std::size_t size = 0;
    std::size_t main_frames = 0;
    bool ok = false;

    LogFile(double seconds, const char* name) {
        const auto log = rotorlog::testing::synthetic_log({seconds, 2000, 32, 10, 1});
        size = log.bytes.size();
        main_frames = log.main_frames;
        // The process id keeps concurrent runs apart, and the name keeps this program's two logs
        // apart.
        path = std::filesystem::temp_directory_path() /
               ("blackbox_bench_" + std::string(name) + "_" + std::to_string(::getpid()) + ".bbl");
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            ok = std::fwrite(log.bytes.data(), 1, log.bytes.size(), f) == log.bytes.size();
            // Buffered bytes may only fail to reach the disk at the close, so both results count.
            // fclose stands first in the condition so that it runs even after a short write.
            ok = std::fclose(f) == 0 && ok;
        }
    }
    ~LogFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// Written on first use and removed at normal exit. Both one-hour benchmarks read this same file,
// which makes their byte rates directly comparable.
const LogFile& hour_log() {
    static const LogFile log(3600.0, "hour");
    return log;
}

const LogFile& ten_minute_log() {
    static const LogFile log(600.0, "ten_minutes");
    return log;
}

// The bytes held by the series of the samples' list values.
std::size_t series_bytes(const std::vector<mm::SampleInfo>& samples) {
    std::size_t n = 0;
    for (const mm::SampleInfo& s : samples) {
        if (!s.tag_map) continue;
        for (const auto& [group, tags] : *s.tag_map) {
            for (const auto& [id, tag] : tags) {
                // The value's type is known only at run time, so the visitor is compiled for each
                // alternative, and those that are not lists add nothing.
                std::visit(
                    [&](const auto& cell) {
                        if constexpr (requires { cell.get(); }) {
                            using V = std::decay_t<decltype(**cell.get())>;
                            // A list is recognised by having size() and value_type. Strings and
                            // JSON values can offer both without being series, so they are
                            // excluded by name. The sum is length times element size: 1,000
                            // elements of 32 bytes add 32,000, whatever capacity is reserved.
                            if constexpr (requires(const V& v) { v.size(); typename V::value_type; } &&
                                          !std::is_same_v<V, std::string> && !std::is_same_v<V, mm::Json>) {
                                if (auto v = cell.get()) n += (*v)->size() * sizeof(typename V::value_type);
                            }
                        }
                    },
                    tag.value.storage());
            }
        }
    }
    return n;
}

// Adds up the gyroscope lists of all samples. A sample without tags, without the group or without
// such a list counts as zero, so lost data shows as a total below the log's main_frames.
std::size_t gyro_elements(const std::vector<mm::SampleInfo>& samples) {
    std::size_t n = 0;
    for (const mm::SampleInfo& s : samples) {
        if (!s.tag_map) continue;
        const mm::TagMap* m = mm::grouped_tag_map_get(*s.tag_map, mm::GroupId::Gyroscope);
        const auto* v = m ? mm::get_t<mm::TagKind::Vec_TimeVector3_f64>(*m, mm::TagId::Data) : nullptr;
        if (v) n += v->size();
    }
    return n;
}

void BM_ReadLogFile(benchmark::State& state) {
    const LogFile& log = hour_log();
    if (!log.ok) {
        state.SkipWithError("the log file could not be written");
        return;
    }
    for (auto _ : state) {
        // Allocated and zero-filled inside the timed loop, since a reader that holds the whole
        // file in memory has to obtain that memory too.
        std::vector<std::uint8_t> bytes(log.size);
        std::FILE* f = std::fopen(log.path.c_str(), "rb");
        const std::size_t n = f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
        if (f) std::fclose(f);
        benchmark::DoNotOptimize(bytes.data());
        if (n != log.size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size));
}
BENCHMARK(BM_ReadLogFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Opens the file anew on each call, so opening is part of the measured time. On failure it records
// the error in state and returns an empty list.
std::vector<mm::SampleInfo> parse_file(const LogFile& log, bool imu_only, benchmark::State& state) {
    auto stream = mm::filesystem::FileStream::open(log.path.c_str());
    if (!stream) {
        state.SkipWithError("the log file could not be opened");
        return {};
    }
    mm::InputOptions options;
    options.engine_read = imu_only;
    auto samples = mm::blackbox::parse(mm::blackbox::BlackboxReader{}, **stream, mm::make_cancel_flag(),
                                       std::move(options));
    if (!samples) {
        state.SkipWithError("the log did not parse");
        return {};
    }
    // Moves the list out of its result wrapper; returning *samples without the move would copy it
    // within the timed part.
    return std::move(*samples);
}

void BM_ParseHourImuOnly(benchmark::State& state) {
    const LogFile& log = hour_log();
    if (!log.ok) {
        state.SkipWithError("the log file could not be written");
        return;
    }
    // Declared outside the loop because the check and the counters after it use the last
    // iteration's values.
    std::size_t gyro = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto samples = parse_file(log, true, state);
        // Both counts run on the clock, but they read only list lengths, so their cost does not
        // grow with the number of frames.
        gyro = gyro_elements(samples);
        bytes = series_bytes(samples);
        benchmark::DoNotOptimize(samples.data());
        // The caller keeps the samples; giving their memory back is not the reading's.
        state.PauseTiming();
        // Destroys the samples while the clock is stopped; left to the end of the scope, that
        // would be timed.
        samples = {};
        state.ResumeTiming();
    }
    // A parse that drops frames would look fast, so a count that differs from the generator's
    // marks the run as failed.
    if (gyro != log.main_frames) state.SkipWithError("not every main frame reached the gyroscope series");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size));
    state.counters["main_frames"] = static_cast<double>(gyro);
    state.counters["series_bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(log.main_frames);
}
BENCHMARK(BM_ParseHourImuOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same loop with engine_read off. The log is a sixth as long, 600 s against 3,600 s, so
// compare bytes per second and bytes per frame with the run above, not milliseconds.
void BM_ParseTenMinutesAllFields(benchmark::State& state) {
    const LogFile& log = ten_minute_log();
    if (!log.ok) {
        state.SkipWithError("the log file could not be written");
        return;
    }
    std::size_t gyro = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto samples = parse_file(log, false, state);
        gyro = gyro_elements(samples);
        bytes = series_bytes(samples);
        benchmark::DoNotOptimize(samples.data());
        // The caller keeps the samples; giving their memory back is not the reading's.
        state.PauseTiming();
        samples = {};
        state.ResumeTiming();
    }
    if (gyro != log.main_frames) state.SkipWithError("not every main frame reached the gyroscope series");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size));
    state.counters["main_frames"] = static_cast<double>(gyro);
    state.counters["series_bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(log.main_frames);
}
BENCHMARK(BM_ParseTenMinutesAllFields)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
