// The ArduPilot DataFlash reader on a synthetic 200 MB log in a temporary file: FMT,
// UNIT, MULT and FMTU first, then a flight's IMU (two instances at 400 Hz), GYR and ACC
// (two instances at 1 kHz each), VSTB at 400 Hz and ATT at 50 Hz, about 17 minutes of it.
// Beside the decoder, a plain sequential read of the same file through the same kind of
// stream in 16 MiB blocks; all report the file's bytes, so their rates compare directly.
// The decoder and the whole reader also report the bytes they allocate per message, the
// seconds an hour of such a log takes at the measured rate (hour_s), the heap their result
// holds (out_MB) and the most the heap held during the call (peak_MB).

#include "motion-meta/src/ardupilot/bin.h"
#include "motion-meta/src/ardupilot/mod.h"
#include "motion-meta/src/filesystem/stream.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
// The heap that new holds now and the most it held since the last reset, in usable bytes.
std::atomic<std::uint64_t> g_live{0};
std::atomic<std::uint64_t> g_peak{0};

void release(void* p) noexcept {
    if (p == nullptr) return;
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

// Counts what the measured calls allocate and hold; the rest of the program runs as usual.
// None of the three is inlined: once inlined, the compiler pairs malloc and free with the
// built-in new and delete and warns of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t n) {
    g_allocated.fetch_add(n, std::memory_order_relaxed);
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    const std::uint64_t live = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    if (live > g_peak.load(std::memory_order_relaxed)) g_peak.store(live, std::memory_order_relaxed);
    return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept { release(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { release(p); }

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
    double flight_s = 0;  // the time its messages cover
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
    file->flight_s = static_cast<double>(tick) / 1000.0;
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

// What the measured calls took, summed over the iterations.
struct Totals {
    std::uint64_t allocated = 0;
    double seconds = 0;
    std::uint64_t out = 0;   // the heap the result holds, of the last call
    std::uint64_t peak = 0;  // the most held during a call, over all calls
};

// Runs one measured call, which returns its result so that it is still held when measured.
template <class Call>
auto measure(Totals& totals, Call&& call) {
    const std::uint64_t before = g_allocated.load();
    const std::uint64_t live = g_live.load();
    g_peak.store(live);
    const auto start = std::chrono::steady_clock::now();
    auto r = call();
    totals.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    totals.allocated += g_allocated.load() - before;
    totals.out = g_live.load() - live;
    totals.peak = std::max(totals.peak, g_peak.load() - live);
    return r;
}

void report(benchmark::State& state, const Totals* totals) {
    const TempFile& f = log_file();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
    state.counters["messages"] = static_cast<double>(f.messages);
    if (totals != nullptr && state.iterations() != 0) {
        const auto n = static_cast<double>(state.iterations());
        state.counters["alloc_B_per_msg"] = static_cast<double>(totals->allocated) / n / static_cast<double>(f.messages);
        state.counters["hour_s"] = totals->seconds / n * 3600.0 / f.flight_s;
        state.counters["out_MB"] = static_cast<double>(totals->out) / 1e6;
        state.counters["peak_MB"] = static_cast<double>(totals->peak) / 1e6;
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
    report(state, nullptr);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BinParse(benchmark::State& state) {
    log_file();  // written before the clock starts
    Totals totals;
    for (auto _ : state) {
        auto s = open_log(state);
        if (!s) return;
        auto r = measure(totals, [&] {
            return ap::bin::parse(*s, log_file().size, [](double) {}, motion_meta::make_cancel_flag());
        });
        if (!r || r->size() != log_file().messages) {
            state.SkipWithError("the log did not decode whole");
            return;
        }
        benchmark::DoNotOptimize(r->back());
    }
    report(state, &totals);
}
BENCHMARK(BM_BinParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArduPilotParse(benchmark::State& state) {
    log_file();  // written before the clock starts
    Totals totals;
    for (auto _ : state) {
        auto s = open_log(state);
        if (!s) return;
        auto r = measure(totals, [&] {
            return ap::parse(ap::ArduPilotReader{".bin"}, *s, log_file().size, [](double) {},
                             motion_meta::make_cancel_flag(), {});
        });
        if (!r || r->size() != 1) {
            state.SkipWithError("the log did not read");
            return;
        }
        benchmark::DoNotOptimize(r->front());
    }
    report(state, &totals);
}
BENCHMARK(BM_ArduPilotParse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
