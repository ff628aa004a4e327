// The ArduPilot DataFlash reader on a synthetic 200 MB log in a temporary file: FMT,
// UNIT, MULT and FMTU first, then a flight's IMU (two instances at 400 Hz), GYR and ACC
// (two instances at 1 kHz each), VSTB at 400 Hz and ATT at 50 Hz. Beside the decoder, a
// plain sequential read of the same file through the same kind of stream in 16 MiB
// blocks, and the same read keeping the memory a decoded list holds at the least; all
// report the file's bytes, so their rates compare directly. The decoder and
// the whole reader also report the bytes they allocate per message.

#include "motion-meta/src/ardupilot/bin.h"
#include "motion-meta/src/ardupilot/mod.h"
#include "motion-meta/src/filesystem/stream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

std::atomic<std::uint64_t> g_allocated{0};

}  // namespace

// Counts what the measured calls allocate; the rest of the program runs as usual. None of
// the four is inlined: once inlined, the compiler pairs malloc and free with the built-in
// new and delete and warns of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t n) {
    g_allocated.fetch_add(n, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = motion_meta::filesystem;
namespace ap = motion_meta::ardupilot;

constexpr std::uint64_t kTargetBytes = 200'000'000;

class Writer {
public:
    std::string bytes;

    void head(std::uint8_t type) {
        bytes.push_back(static_cast<char>(0xA3));
        bytes.push_back(static_cast<char>(0x95));
        bytes.push_back(static_cast<char>(type));
    }
    template <class T>
    void put(T v) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));  // little-endian hosts, as the format
        bytes.append(b, sizeof(T));
    }
    void text(std::string_view s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(i < s.size() ? s[i] : '\0');
    }
    void fmt(std::uint8_t type, std::uint8_t length, std::string_view name, std::string_view format,
             std::string_view columns) {
        head(128);
        put(type);
        put(length);
        text(name, 4);
        text(format, 16);
        text(columns, 64);
    }
};

struct TempFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t messages = 0;
    ~TempFile() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

// A value that moves like a sensor's.
float value(std::uint64_t i, int column) { return 0.001f * static_cast<float>((i * 37 + column * 101) % 20011) - 10.0f; }

const TempFile& log_file() {
    static std::unique_ptr<TempFile> file;
    if (file) return *file;
    file = std::make_unique<TempFile>();
    file->path = (std::filesystem::temp_directory_path() / "ardupilot_bench.bin").string();
    std::ofstream out(file->path, std::ios::binary);

    Writer w;
    w.fmt(128, 89, "FMT", "BBnNZ", "Type,Length,Name,Format,Columns");
    w.fmt(64, 76, "UNIT", "QbZ", "TimeUS,Id,Label");
    w.fmt(65, 20, "MULT", "Qbd", "TimeUS,Id,Mult");
    w.fmt(66, 44, "FMTU", "QBNN", "TimeUS,FmtType,UnitIds,MultIds");
    w.fmt(20, 54, "IMU", "QBffffffIIfBBHH", "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ,EG,EA,T,GH,AH,GHz,AHz");
    w.fmt(21, 32, "GYR", "QBQfff", "TimeUS,I,SampleUS,GyrX,GyrY,GyrZ");
    w.fmt(22, 32, "ACC", "QBQfff", "TimeUS,I,SampleUS,AccX,AccY,AccZ");
    w.fmt(23, 51, "VSTB", "Qffffffffff", "TimeUS,GyrX,GyrY,GyrZ,AccX,AccY,AccZ,Q1,Q2,Q3,Q4");
    w.fmt(24, 28, "ATT", "QccccCCCCB", "TimeUS,DesRoll,Roll,DesPitch,Pitch,DesYaw,Yaw,ErrRP,ErrYaw,AEKF");
    const std::pair<char, std::string_view> units[] = {{'s', "s"}, {'E', "rad/s"}, {'o', "m/s/s"}, {'d', "deg"},
                                                       {'#', "instance"}, {'O', "degC"}, {'z', "Hz"}, {'-', ""}};
    for (const auto& [id, label] : units) {
        w.head(64);
        w.put<std::uint64_t>(0);
        w.put(static_cast<std::int8_t>(id));
        w.text(label, 64);
    }
    const std::pair<char, double> mults[] = {{'F', 1e-6}, {'0', 1.0}, {'-', 0.0}, {'B', 1e-2}};
    for (const auto& [id, m] : mults) {
        w.head(65);
        w.put<std::uint64_t>(0);
        w.put(static_cast<std::int8_t>(id));
        w.put(m);
    }
    const std::tuple<std::uint8_t, std::string_view, std::string_view> fmtus[] = {
        {20, "s#EEEoooOOOzz--", "F00000000000000"}, {21, "s#sEEE", "F0F000"}, {22, "s#sooo", "F0F000"},
        {23, "sEEEooo----", "F0000000000"}, {24, "sddddddd--", "FBBBBBBBB-"}};
    for (const auto& [type, unit_ids, mult_ids] : fmtus) {
        w.head(66);
        w.put<std::uint64_t>(0);
        w.put(type);
        w.text(unit_ids, 16);
        w.text(mult_ids, 16);
    }
    file->messages = std::size(units) + std::size(mults) + std::size(fmtus);  // FMT messages are not handed out

    // One millisecond at a time: GYR and ACC of both instances each tick, IMU and VSTB
    // every 2.5 ms (alternating ticks of 2 and 3 ms), ATT every 20 ms.
    std::uint64_t tick = 0;
    while (file->size + w.bytes.size() < kTargetBytes) {
        const std::uint64_t t = 1'000'000 + tick * 1000;
        for (std::uint8_t inst = 0; inst < 2; ++inst) {
            w.head(21);
            w.put(t);
            w.put(inst);
            w.put(t - 250);
            for (int c = 0; c < 3; ++c) w.put(value(tick, c + inst));
            w.head(22);
            w.put(t);
            w.put(inst);
            w.put(t - 250);
            for (int c = 0; c < 3; ++c) w.put(value(tick, c + 4 + inst));
            file->messages += 2;
        }
        if (tick % 5 == 0 || tick % 5 == 2) {
            for (std::uint8_t inst = 0; inst < 2; ++inst) {
                w.head(20);
                w.put(t);
                w.put(inst);
                for (int c = 0; c < 6; ++c) w.put(value(tick, c + 8));
                w.put<std::uint32_t>(0);
                w.put<std::uint32_t>(0);
                w.put(45.5f);
                w.put<std::uint8_t>(1);
                w.put<std::uint8_t>(1);
                w.put<std::uint16_t>(1000);
                w.put<std::uint16_t>(1000);
            }
            w.head(23);
            w.put(t);
            for (int c = 0; c < 6; ++c) w.put(value(tick, c + 16));
            w.put(0.5f);
            w.put(0.5f);
            w.put(-0.5f);
            w.put(0.5f);
            file->messages += 3;
        }
        if (tick % 20 == 0) {
            w.head(24);
            w.put(t);
            for (int c = 0; c < 4; ++c) w.put(static_cast<std::int16_t>(tick % 3000));
            for (int c = 0; c < 4; ++c) w.put(static_cast<std::uint16_t>(tick % 36000));
            w.put<std::uint8_t>(0);
            file->messages += 1;
        }
        ++tick;
        if (w.bytes.size() > (std::size_t{8} << 20)) {
            out.write(w.bytes.data(), static_cast<std::streamsize>(w.bytes.size()));
            file->size += w.bytes.size();
            w.bytes.clear();
        }
    }
    out.write(w.bytes.data(), static_cast<std::streamsize>(w.bytes.size()));
    file->size += w.bytes.size();
    return *file;
}

std::unique_ptr<fs::FileStream> open_log(benchmark::State& state) {
    auto s = fs::FileStream::open(log_file().path.c_str());
    if (!s) {
        state.SkipWithError("cannot open the log");
        return nullptr;
    }
    return std::move(*s);
}

void report(benchmark::State& state, std::uint64_t allocated) {
    const TempFile& f = log_file();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
    state.counters["messages"] = static_cast<double>(f.messages);
    if (allocated != 0) {
        state.counters["alloc_B_per_msg"] = static_cast<double>(allocated) / static_cast<double>(state.iterations()) /
                                            static_cast<double>(f.messages);
    }
}

void BM_PlainRead(benchmark::State& state) {
    log_file();  // written before the clock starts
    std::vector<std::uint8_t> buf(ap::bin::kBufferCapacity);
    for (auto _ : state) {
        auto s = open_log(state);
        if (!s) return;
        std::uint64_t total = 0;
        for (;;) {
            auto n = s->read(buf);
            if (!n || *n == 0) break;
            total += *n;
        }
        benchmark::DoNotOptimize(total);
    }
    report(state, 0);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain read again, keeping what a decoded list must hold at the least: every byte
// read, copied into fresh 4 MiB blocks, and one entry of two pointers per message, in room
// reserved as the decoder reserves it. What the decoder takes beyond this is its own work.
void BM_PlainReadKept(benchmark::State& state) {
    log_file();  // written before the clock starts
    std::vector<std::uint8_t> buf(ap::bin::kBufferCapacity);
    constexpr std::size_t kBlock = std::size_t{4} << 20;
    for (auto _ : state) {
        auto s = open_log(state);
        if (!s) return;
        std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
        std::vector<std::pair<const void*, const void*>> entries;
        entries.reserve(log_file().size / 16);
        for (;;) {
            auto n = s->read(buf);
            if (!n || *n == 0) break;
            for (std::size_t at = 0; at < *n; at += kBlock) {
                blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlock));
                std::memcpy(blocks.back().get(), buf.data() + at, std::min(kBlock, *n - at));
            }
        }
        for (std::uint64_t i = 0; i < log_file().messages; ++i) {
            entries.emplace_back(blocks[i % blocks.size()].get(), &entries);
        }
        benchmark::DoNotOptimize(entries.back());
    }
    report(state, 0);
}
BENCHMARK(BM_PlainReadKept)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BinParse(benchmark::State& state) {
    log_file();  // written before the clock starts
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        auto s = open_log(state);
        if (!s) return;
        const std::uint64_t before = g_allocated.load();
        auto r = ap::bin::parse(*s, log_file().size, [](double) {}, motion_meta::make_cancel_flag());
        allocated += g_allocated.load() - before;
        if (!r || r->size() != log_file().messages) {
            state.SkipWithError("the log did not decode whole");
            return;
        }
        benchmark::DoNotOptimize(r->back());
    }
    report(state, allocated);
}
BENCHMARK(BM_BinParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArduPilotParse(benchmark::State& state) {
    log_file();  // written before the clock starts
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        auto s = open_log(state);
        if (!s) return;
        const std::uint64_t before = g_allocated.load();
        auto r = ap::parse(ap::ArduPilotReader{".bin"}, *s, log_file().size, [](double) {},
                           motion_meta::make_cancel_flag(), {});
        allocated += g_allocated.load() - before;
        if (!r || r->size() != 1) {
            state.SkipWithError("the log did not read");
            return;
        }
        benchmark::DoNotOptimize(r->front());
    }
    report(state, allocated);
}
BENCHMARK(BM_ArduPilotParse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
