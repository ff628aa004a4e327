// The logger readers on one hour of 1 kHz samples. The ESP32 block decoder over 3,600
// blocks of 1,000 samples, with the cumulative table computed once and with every
// value computed on demand (samples per second; both give the same samples). The
// SenseFlow log (accelerometer and gyroscope records) and the RunCam CSV log, each in a
// temporary file, beside a plain read of the same file through FileStream in 8 KiB
// blocks; all report the file's bytes, so their rates compare directly.

#include "motion-meta/src/esplog/mini_decompressor.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/runcam/mod.h"
#include "motion-meta/src/senseflow/mod.h"
#include "support/large_pages.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace md = motion_meta::esplog::mini_decompressor;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSeconds = 3600;
// With kSeconds this makes 3,600,000 samples, which fits the int loops below; the product has to
// stay a multiple of kBlockSamples, or hour_of_blocks drops the remainder.
constexpr int kRate = 1000;
constexpr std::size_t kBlockSamples = 1000;

// A block coded backwards by a byte-wise rANS encoder over the decoder's cumulative
// values, so that the decoder reads it forwards.
Bytes encode_block(unsigned scale, const std::vector<std::int32_t>& symbols) {
    const double b = md::laplace_scale(scale);
    // Between symbols the state stays from 2^23 up to just below 2^31, provided the cumulative
    // values span 2^15.
    std::uint32_t x = 1u << 23;
    Bytes backwards;
    std::uint8_t check = 0;
    for (auto it = symbols.rbegin(); it != symbols.rend(); ++it) {
        const std::uint32_t start = md::cumulative(*it, b);
        const std::uint32_t freq = md::cumulative(*it + 1, b) - start;
        // Low bytes move out until the update below cannot reach 2^31. With freq 2 the limit is
        // 131,072: x = 8,388,608 gives up one byte, becomes 32,768, and the update makes it 2^29 +
        // start. A freq of 0 would never leave this loop, so every symbol needs a non-empty range
        // at the given scale.
        while (x >= (freq << 16)) {
            backwards.push_back(static_cast<std::uint8_t>(x));
            x >>= 8;
        }
        x = ((x / freq) << 15) + (x % freq) + start;
        // The sum is the same in either direction, and a negative symbol wraps without changing it
        // modulo 8.
        check = static_cast<std::uint8_t>(check + static_cast<std::uint8_t>(*it));
    }
    // The scale must fit the low five bits, because the check sits above it: scale 9 with check 5
    // gives 0xA9.
    Bytes out = {0, static_cast<std::uint8_t>(scale | ((check & 7u) << 5))};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    // The last byte pushed is the first the decoder needs, hence the reversal behind the final
    // state.
    out.insert(out.end(), backwards.rbegin(), backwards.rend());
    return out;
}

// Differences that move like a gyroscope's: small, now and then larger.
const std::vector<Bytes>& hour_of_blocks() {
    // Built on the first call and kept, since a benchmark function may be entered several times
    // and both variants need the same blocks.
    static const std::vector<Bytes> blocks = [] {
        std::vector<Bytes> out;
        std::uint32_t seed = 12345;
        for (int blk = 0; blk < kSeconds * kRate / static_cast<int>(kBlockSamples); ++blk) {
            std::vector<std::int32_t> symbols;
            for (std::size_t i = 0; i < 3 * kBlockSamples; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const int r = static_cast<int>(seed >> 24);
                // The generator's top byte picks the size: below 200 (about 78% of draws) it gives
                // -2 to 2, otherwise -20 to 20. So 7 becomes 0 and 200 becomes 16.
                symbols.push_back(r < 200 ? (r % 5) - 2 : (r % 41) - 20);
            }
            out.push_back(encode_block(9, symbols));
        }
        return out;
    }();
    return blocks;
}

template <bool Table>
void BM_esplog_blocks(benchmark::State& state) {
    const auto& blocks = hour_of_blocks();
    std::vector<Bytes> windows;
    for (const Bytes& b : blocks) {
        // Padding to the window size happens before timing starts; min keeps the copy inside both
        // buffers.
        Bytes w(md::kWindowSize, 0);
        std::memcpy(w.data(), b.data(), std::min(b.size(), w.size()));
        windows.push_back(std::move(w));
    }
    std::vector<md::Triple> out(kBlockSamples);
    for (auto _ : state) {
        // The sums restart at zero in each iteration and then pass from block to block through the
        // returned integrator, so block order matters and every iteration repeats the same work.
        md::Triple sums{};
        for (const Bytes& w : windows) {
            auto r = Table ? md::decompress_block(w, sums, out) : md::decompress_block_on_demand(w, sums, out);
            if (!r) return state.SkipWithError("a block did not decode");
            sums = r->integrator;
        }
        benchmark::DoNotOptimize(sums);
    }
    // One item is a whole Triple, so an iteration counts 3,600,000 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks.size() * kBlockSamples));
}

// kFormats is the count that sizes the array in file(), so a new format goes before it.
enum Format { kSenseFlow, kRuncam, kFormats };

// Owns the file at path and deletes it on destruction; a size of 0 tells the benchmarks that
// writing failed.
struct TempFile {
    std::string path;
    std::uint64_t size = 0;
    ~TempFile() {
        // With an error_code a failed removal does not throw, which in a destructor would end the
        // process.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

void write_senseflow(std::ofstream& out) {
    Bytes header(512, 0);
    std::memcpy(header.data(), "SenseFlow", 9);
    const std::uint32_t freq = kRate, accl_range = 16, gyro_range = 2000;
    std::memcpy(header.data() + 92, &freq, 4);
    std::memcpy(header.data() + 152, &accl_range, 4);
    std::memcpy(header.data() + 164, &gyro_range, 4);
    out.write(reinterpret_cast<const char*>(header.data()), 512);
    std::array<std::uint8_t, 16> rec{0xAA, 0x55, 0x03};
    for (int i = 0; i < kSeconds * kRate; ++i) {
        std::uint8_t sum = 0;
        for (int j = 0; j < 12; ++j) {
            rec[3 + j] = static_cast<std::uint8_t>((i * 31 + j * 7) % 251);
            // The checksum covers the 12 payload bytes modulo 256: record 0 holds 0, 7, up to 77,
            // whose sum 462 is stored as 206.
            sum = static_cast<std::uint8_t>(sum + rec[3 + j]);
        }
        rec[15] = sum;
        out.write(reinterpret_cast<const char*>(rec.data()), rec.size());
    }
}

void write_runcam(std::ofstream& out) {
    out << "time,x,y,z,ax,ay,az\n";
    std::string line;
    for (int i = 0; i < kSeconds * kRate; ++i) {
        line = std::to_string(i);
        // Values run from -10000 to 10010; row 0 starts 0,-10000,-9899.
        for (int c = 0; c < 6; ++c) line += "," + std::to_string((i * 37 + c * 101) % 20011 - 10000);
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
}

const TempFile& file(Format f) {
    static std::array<std::unique_ptr<TempFile>, kFormats> files;
    if (files[f]) return *files[f];
    // The slot is filled before writing, so after a failed write later calls return the entry with
    // size 0 and do not try again.
    files[f] = std::make_unique<TempFile>();
    TempFile& t = *files[f];
    t.path = (std::filesystem::temp_directory_path() / ("loggers_bench_" + std::to_string(f))).string();
    std::ofstream out(t.path, std::ios::binary);
    if (f == kSenseFlow) write_senseflow(out);
    if (f == kRuncam) write_runcam(out);
    // Closing first flushes the buffer, so a late write error shows in the stream state and
    // file_size sees the whole file.
    out.close();
    t.size = out ? std::filesystem::file_size(t.path) : 0;
    return t;
}

template <Format F>
void BM_logger(benchmark::State& state) {
    const TempFile& t = file(F);
    if (t.size == 0) return state.SkipWithError("could not write the file");
    for (auto _ : state) {
        // Opening is timed here and in the plain read, so its cost falls on both sides.
        auto stream = fs::FileStream::open(t.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        // Both calls are compiled for either F, so their results need a common type.
        auto r = F == kSenseFlow ? motion_meta::senseflow::parse(**stream, {}, motion_meta::make_cancel_flag())
                                 : motion_meta::runcam::parse({}, **stream, motion_meta::make_cancel_flag(), {});
        if (!r || r->size() != 1) return state.SkipWithError("the log did not read");
        benchmark::DoNotOptimize(r->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size));
}

template <Format F>
void BM_logger_plain_read(benchmark::State& state) {
    const TempFile& t = file(F);
    if (t.size == 0) return state.SkipWithError("could not write the file");
    std::vector<std::uint8_t> block(8192);
    for (auto _ : state) {
        auto stream = fs::FileStream::open(t.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        std::uint64_t total = 0;
        for (;;) {
            auto n = (*stream)->read(block);
            if (!n || *n == 0) break;
            total += *n;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size));
}

// What the SenseFlow result alone costs: its two lists of an hour at 1 kHz (230 MB)
// allocated with the same large-page hint, written and freed, with no file and no
// decoding; the file's bytes as the rate, beside the reader's.
void BM_senseflow_lists_only(benchmark::State& state) {
    const TempFile& t = file(kSenseFlow);
    if (t.size == 0) return state.SkipWithError("could not write the file");
    using Series = std::vector<motion_meta::TimeVector3<double>>;
    const std::size_t n = static_cast<std::size_t>(kSeconds) * kRate;
    for (auto _ : state) {
        // Declared inside the loop so that allocation and release are both timed.
        Series accl, gyro;
        for (Series* s : {&accl, &gyro}) {
            s->reserve(n);
            // The hint comes after reserve, when data() is the final storage, and before the first
            // write to it. Exactly n elements follow, so push_back never reallocates.
            support::advise_large_pages(s->data(), n * sizeof(Series::value_type));
        }
        double clock = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = static_cast<double>(i);
            accl.push_back({clock, v, v, v});
            gyro.push_back({clock, v, v, v});
            clock += 0.001;
        }
        benchmark::DoNotOptimize(accl.data());
        benchmark::DoNotOptimize(gyro.data());
    }
    // The file is never read here; its size only puts this rate on the reader's scale.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size));
}
BENCHMARK(BM_senseflow_lists_only)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_esplog_blocks<true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_esplog_blocks<false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_logger<kSenseFlow>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_logger_plain_read<kSenseFlow>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_logger<kRuncam>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_logger_plain_read<kRuncam>)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
