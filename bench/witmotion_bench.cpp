// The WitMotion readers: detection on an 8 MiB probe of random bytes (every test runs,
// none holds) and on a Txt4 probe (the last test decides); the binary stream in packets
// per second beside a plain read of the same bytes in 8 KiB blocks; and each text
// layout on 1,000,000 rows in rows per second. Everything is read from memory streams.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/witmotion/binary.h"
#include "motion-meta/src/witmotion/mod.h"
#include "motion-meta/src/witmotion/txt.h"
#include "motion-meta/src/witmotion/txt2.h"
#include "motion-meta/src/witmotion/txt3.h"
#include "motion-meta/src/witmotion/txt4.h"
#include "support/wyrand.h"

#include <benchmark/benchmark.h>

#include <array>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace wm = motion_meta::witmotion;
using Bytes = std::vector<std::uint8_t>;
using Shared = std::shared_ptr<const Bytes>;

// 8 times 2 to the 20th, 8,388,608 bytes.
constexpr std::size_t kProbe = 8u << 20;
constexpr int kRows = 1000 * 1000;
constexpr int kPackets = 1000 * 1000;
constexpr int kLargePackets = 8 * 1000 * 1000;

// The fixed seed gives the same bytes on every run, so timings of different builds compare. The
// probe is made once and shared as const.
Shared random_probe() {
    static const Shared bytes = [] {
        support::WyRand rng(42);
        auto b = std::make_shared<Bytes>(kProbe);
        for (auto& x : *b) x = static_cast<std::uint8_t>(rng.next() & 0xFF);
        return Shared(std::move(b));
    }();
    return bytes;
}

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Always writes a decimal point, which text_log relies on when it turns some of them into commas.
void put(std::string& line, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    line.append(buf, r.ptr);
}

// Depends only on row and column, so a log is the same on every run. The remainder is 0 to 2010,
// which puts values between -12.0 and 12.723.
double value(int row, int column) { return 0.0123 * ((row * 37 + column * 101) % 2011) - 12.0; }

// The order must match kHeaders, which is indexed by these values, and BM_Text receives them as
// its range argument. kLayouts is the count and stays last.
enum Layout { kTxt, kTxt2, kTxt3, kTxt4, kLayouts };

// One header per Layout value, in that order. Bytes outside ASCII are written as hex escapes,
// which keeps them independent of the source file's encoding. An escape swallows every hex digit
// that follows it, so text starting with 0-9 or a-f after one has to go into a separate literal.
constexpr std::array<std::string_view, kLayouts> kHeaders = {
    "Time(s)\tChipTime\tax(g)\tay(g)\taz(g)\twx(deg/s)\twy(deg/s)\twz(deg/s)\tAngleX(deg)\tAngleY(deg)\tAngleZ(deg)"
    "\thx\thy\thz\tq0\tq1\tq2\tq3",
    "Date\tTime\tax\tay\taz\twx\twy\twz\tAngleX\tAngleY\tAngleZ\thx\thy\thz\tq0\tq1\tq2\tq3",
    "time\tAccX(g)\tAccY(g)\tAccZ(g)\tAsX(\xC2\xB0/s)\tAsY(\xC2\xB0/s)\tAsZ(\xC2\xB0/s)\tAngleX(\xC2\xB0)"
    "\tAngleY(\xC2\xB0)\tAngleZ(\xC2\xB0)\tHX(uT)\tHY(uT)\tHZ(uT)\tQ0()\tQ1()\tQ2()\tQ3()",
    "Chip Time()\tAcceleration X(g)\tAcceleration Y(g)\tAcceleration Z(g)\tAngular velocity X(\xA1\xE3/s)"
    "\tAngular velocity Y(\xA1\xE3/s)\tAngular velocity Z(\xA1\xE3/s)\tAngle X(\xA1\xE3)\tAngle Y(\xA1\xE3)"
    "\tAngle Z(\xA1\xE3)\tMagnetic field X(?t)\tMagnetic field Y(?t)\tMagnetic field Z(?t)\tQuaternions 0()"
    "\tQuaternions 1()\tQuaternions 2()\tQuaternions 3()",
};

// The row's time in the layout's form; rows 5 ms apart within one day.
void put_time(std::string& line, Layout layout, int row) {
    // A million rows reach 5,000,000 ms, about 1 h 23 min, so the remainder does not wrap and
    // times only rise. Row 123456 is at 617,280 ms, which splits into 0 h, 10 min, 17 s and 280
    // ms.
    const int ms_of_day = (row * 5) % 86400000;
    const int h = ms_of_day / 3600000, m = ms_of_day / 60000 % 60, s = ms_of_day / 1000 % 60, ms = ms_of_day % 1000;
    char buf[64];
    // For that row kTxt writes the row number, a tab and 2024-03-05 00:10:17.280; kTxt2 puts a tab
    // between date and time; the other two write 2024-3-5 0:10:17:280, unpadded and with a colon
    // before the milliseconds.
    switch (layout) {
    case kTxt: std::snprintf(buf, sizeof buf, "%d\t2024-03-05 %02d:%02d:%02d.%03d", row, h, m, s, ms); break;
    case kTxt2: std::snprintf(buf, sizeof buf, "2024-03-05\t%02d:%02d:%02d.%03d", h, m, s, ms); break;
    default: std::snprintf(buf, sizeof buf, "2024-3-5 %d:%d:%d:%03d", h, m, s, ms); break;
    }
    line.append(buf);
}

// Built on the first request for a layout and then handed out again, so repeated calls of a
// benchmark do not generate a million rows anew.
Shared text_log(Layout layout) {
    static std::array<Shared, kLayouts> logs;
    if (logs[layout]) return logs[layout];
    auto b = std::make_shared<Bytes>();
    append(*b, kHeaders[layout]);
    append(*b, "\n");
    std::string line;
    for (int r = 0; r < kRows; ++r) {
        line.clear();
        put_time(line, layout, r);
        for (int c = 0; c < 9; ++c) {
            line.push_back('\t');
            // The value just appended ends the line, so the search from the right finds its point
            // and leaves the one in the time alone. Columns 0, 3 and 6 get the comma.
            put(line, value(r, c));
            // Every third value with a decimal comma, as some locales write them.
            if (c % 3 == 0) line[line.rfind('.')] = ',';
        }
        // Whole numbers from -100 to 99; row 0 has -100, -99 and -98.
        for (int c = 0; c < 3; ++c) line.append("\t").append(std::to_string((r + c) % 200 - 100));
        // Dividing by 12 brings these four columns to between -1 and about 1.06. The offset of 20
        // keeps them from repeating the first nine columns.
        for (int c = 0; c < 4; ++c) {
            line.push_back('\t');
            put(line, value(r, c + 20) / 12.0);
        }
        line.push_back('\n');
        append(*b, line);
    }
    logs[layout] = std::move(b);
    // Must read the cache entry, since b is empty after the move.
    return logs[layout];
}

// Each packet is 11 bytes: 0x55, a tag, eight data bytes and a checksum. The reserve is therefore
// exact, 11,000,000 bytes for a million packets, and the vector does not regrow.
Shared make_packets(int count) {
    auto b = std::make_shared<Bytes>();
    b->reserve(static_cast<std::size_t>(count) * 11);
    const std::uint8_t tags[] = {0x51, 0x52, 0x53, 0x54, 0x59};
    auto packet = [&](std::uint8_t tag, std::array<std::uint8_t, 8> data) {
        unsigned sum = 0x55u + tag;
        b->push_back(0x55);
        b->push_back(tag);
        for (const std::uint8_t x : data) {
            b->push_back(x);
            sum += x;
        }
        // The checksum is the low byte of the sum of the ten bytes before it. The first time
        // packet gives 0x55 + 0x50 + 24 + 3 + 5 = 197, stored as 0xC5.
        b->push_back(static_cast<std::uint8_t>(sum & 0xFF));
    };
    for (int i = 0; i < count; ++i) {
        if (i % 100 == 0) {
            // One second passes per 100 packets. The large log ends at s = 79,999, which is
            // 22:13:19, so even there the hour does not wrap and time does not run backwards.
            const int s = i / 100;
            packet(0x50, {24, 3, 5, static_cast<std::uint8_t>(s / 3600 % 24),
                          static_cast<std::uint8_t>(s / 60 % 60), static_cast<std::uint8_t>(s % 60), 0, 0});
            continue;
        }
        std::array<std::uint8_t, 8> data;
        for (std::size_t k = 0; k < 8; ++k)
            data[k] = static_cast<std::uint8_t>((i * 31 + static_cast<int>(k) * 7) & 0xFF);
        // Time packets take the place of indices that are multiples of 100, all of which would
        // have picked tags[0]. In a million packets 0x51 therefore comes 190,000 times and each of
        // the other four 200,000 times.
        packet(tags[i % 5], data);
    }
    return Shared(std::move(b));
}

Shared packets() {
    static const Shared bytes = make_packets(kPackets);
    return bytes;
}

// A log whose lists each take more than 32 MiB: every parse gets fresh memory from the
// system, as a single read of a long recording does.
Shared large_packets() {
    // At 8,000,000 packets the log is 88,000,000 bytes. Some 1.6 million entries of four doubles
    // come to about 51 MB a list, against about 6 MB for the smaller log.
    static const Shared bytes = make_packets(kLargePackets);
    return bytes;
}

void BM_DetectRandom(benchmark::State& state) {
    const Shared probe = random_probe();
    for (auto _ : state) benchmark::DoNotOptimize(wm::detect(*probe));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * probe->size()));
}
BENCHMARK(BM_DetectRandom)->Unit(benchmark::kMillisecond);

void BM_DetectTxt4(benchmark::State& state) {
    const Shared log = text_log(kTxt4);
    // Cuts the log to its first 8 MiB, wherever in a row that falls; the min keeps the end
    // iterator valid if the log is ever shorter. The copy is made before the loop and is not
    // timed.
    const Bytes probe(log->begin(), log->begin() + static_cast<std::ptrdiff_t>(std::min(log->size(), kProbe)));
    for (auto _ : state) benchmark::DoNotOptimize(wm::detect(probe));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * probe.size()));
}
BENCHMARK(BM_DetectTxt4)->Unit(benchmark::kMillisecond);

// The count only scales the packets/s counter, so it must be the one the bytes were made with. A
// fresh stream each round makes every parse start at the beginning.
void binary_parse(benchmark::State& state, const Shared& bytes, int count) {
    for (auto _ : state) {
        fs::MemoryStream s(bytes);
        auto r = wm::binary::parse(s, {}, bytes->size());
        benchmark::DoNotOptimize(r);
    }
    // The counter holds the packets of all iterations together, and kIsRate makes the library
    // divide them by the elapsed time.
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
}

// The floor: the same bytes read in 8 KiB blocks and nothing done with them.
void binary_plain_read(benchmark::State& state, const Shared& bytes, int count) {
    std::array<std::uint8_t, 8192> block;
    for (auto _ : state) {
        fs::MemoryStream s(bytes);
        std::size_t total = 0;
        for (;;) {
            auto n = s.read(block);
            if (!n || *n == 0) break;
            total += *n;
            // Makes the block's contents count as used, so the compiler cannot drop the copying
            // that this floor is meant to measure.
            benchmark::DoNotOptimize(block.data());
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
}

void BM_BinaryParse(benchmark::State& state) { binary_parse(state, packets(), kPackets); }
BENCHMARK(BM_BinaryParse)->Unit(benchmark::kMillisecond);

void BM_BinaryPlainRead(benchmark::State& state) { binary_plain_read(state, packets(), kPackets); }
BENCHMARK(BM_BinaryPlainRead)->Unit(benchmark::kMillisecond);

// What the result alone costs: the reader's five lists, reserved as it reserves them,
// filled with as many elements as the packets give (values from a counter) and freed;
// no input is read. Beside the plain read, it shows how much of the reader's time the
// output it must hold takes.
void BM_BinaryOutputOnly(benchmark::State& state) {
    const Shared bytes = packets();
    // 1 in 100 packets is a time packet, the rest spread evenly over the five kinds.
    const std::size_t per_list = static_cast<std::size_t>(kPackets) / 100 * 99 / 5;
    // 11,000,000 / 55 = 200,000 entries, more than the 198,000 pushed below, so each list
    // allocates once and never moves its elements.
    const std::size_t reserve = bytes->size() / 55;
    for (auto _ : state) {
        // Declared inside the loop so that both allocating and freeing the lists fall within each
        // timed round.
        std::vector<motion_meta::TimeVector3<double>> a, g, e;
        std::vector<motion_meta::TimeVector3I64F64> m;
        std::vector<motion_meta::TimeQuaternion> q;
        a.reserve(reserve);
        g.reserve(reserve);
        e.reserve(reserve);
        m.reserve(reserve);
        q.reserve(reserve);
        for (std::size_t i = 0; i < per_list; ++i) {
            const auto v = static_cast<double>(i);
            a.push_back({v, v, v, v});
            g.push_back({v, v, v, v});
            e.push_back({v, v, v, v});
            m.push_back({v, static_cast<std::int64_t>(i), static_cast<std::int64_t>(i), static_cast<std::int64_t>(i)});
            q.push_back({v, {v, v, v, v}});
        }
        // Letting the pointers escape and then clobbering memory forces the stored elements to be
        // written; otherwise the compiler could remove the filling, as nothing reads the lists.
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(g.data());
        benchmark::DoNotOptimize(e.data());
        benchmark::DoNotOptimize(m.data());
        benchmark::DoNotOptimize(q.data());
        benchmark::ClobberMemory();
    }
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPackets, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BinaryOutputOnly)->Unit(benchmark::kMillisecond);

void BM_BinaryParseLarge(benchmark::State& state) { binary_parse(state, large_packets(), kLargePackets); }
BENCHMARK(BM_BinaryParseLarge)->Unit(benchmark::kMillisecond);

void BM_BinaryPlainReadLarge(benchmark::State& state) { binary_plain_read(state, large_packets(), kLargePackets); }
BENCHMARK(BM_BinaryPlainReadLarge)->Unit(benchmark::kMillisecond);

void BM_Text(benchmark::State& state) {
    const auto layout = static_cast<Layout>(state.range(0));
    const Shared bytes = text_log(layout);
    for (auto _ : state) {
        fs::MemoryStream s(bytes);
        // Starts as an empty list only so that every case of the switch can assign to one
        // variable.
        support::Expected<std::vector<motion_meta::SampleInfo>, motion_meta::IoError> r{
            std::vector<motion_meta::SampleInfo>{}};
        switch (layout) {
        case kTxt: r = wm::txt::parse(s, {}); break;
        case kTxt2: r = wm::txt2::parse(s, bytes->size(), {}); break;
        case kTxt3: r = wm::txt3::parse(s, bytes->size(), {}); break;
        default: r = wm::txt4::parse(s, bytes->size(), {}); break;
        }
        if (!r) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRows, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
}
// DenseRange includes both ends, so this runs layouts 0 to 3. A layout added after kTxt4 needs the
// upper bound moved and its own case in BM_Text, where default means txt4.
BENCHMARK(BM_Text)->ArgName("layout")->DenseRange(kTxt, kTxt4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
