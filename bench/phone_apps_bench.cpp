// Phone-app recordings. Detection on an 8 MiB probe that matches nothing, beside five
// memmem passes over the same bytes. One hour of 1 kHz samples (3.6 M rows a file) of
// Sensor Logger Android and OpenCamera Sensors, three files each in a temporary folder,
// beside a plain read of the same files through FileStream in 8 KiB blocks. One hour of
// 1 kHz gyroscope and accelerometer samples in a temporary Film it MP4, beside one seek
// and read per sample of the same bytes.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/phone_apps/filmit.h"
#include "motion-meta/src/phone_apps/opencamera_sensors.h"
#include "motion-meta/src/phone_apps/phone_apps.h"
#include "motion-meta/src/phone_apps/sensor_logger_android.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/mp4.h"
#include "motion-meta/tests/writers/mp4_writer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace apps = motion_meta::phone_apps;
namespace t = motion_meta::test;

// Rows per sensor file, and samples per track of the MP4. It is an int, and the largest product in
// value(), about 133 million, still fits one.
constexpr int kRows = 3600 * 1000;

// ---- detection

const std::vector<std::uint8_t>& probe() {
    // Made on the first call and kept, so both detection benchmarks search the same bytes and
    // repeated calls of a benchmark function don't build them again.
    static const std::vector<std::uint8_t> bytes = [] {
        // CSV-like text without any app's header: digits, commas, the header words'
        // letters, so that every search meets its first bytes often.
        std::vector<std::uint8_t> b;
        b.reserve(8u << 20);
        std::uint32_t x = 12345;
        constexpr std::string_view alphabet = "0123456789.,-\nTimeXYZ stampmett";
        while (b.size() < (8u << 20)) {
            // A linear congruential step that wraps at 32 bits; the fixed seed gives the same
            // probe on every run. The top byte picks the character because the low bits of such a
            // generator repeat after short periods. A top byte of 200 gives 200 % 31 = 14, the
            // letter T.
            x = x * 1664525u + 1013904223u;
            b.push_back(static_cast<std::uint8_t>(alphabet[(x >> 24) % alphabet.size()]));
        }
        return b;
    }();
    return bytes;
}

void BM_detect_no_match(benchmark::State& state) {
    const auto& p = probe();
    for (auto _ : state) {
        auto r = apps::detect(p, "/nonexistent/probe.bin", {});
        // A match would mean that the search may have ended early, so the run stops rather than
        // report a misleading rate.
        if (r) return state.SkipWithError("the probe matched");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_detect_no_match)->Unit(benchmark::kMillisecond);

void BM_detect_five_memmem(benchmark::State& state) {
    const auto& p = probe();
    // Each needle holds at least one letter that the probe's alphabet lacks, such as S, R, c, M or
    // l. None can occur by chance, and every memmem pass has to go through the whole probe.
    constexpr std::array<std::string_view, 5> needles = {
        "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ",
        "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)", "time,seconds_elapsed",
        "Timestamp,Milliseconds,X,Y,Z", "mettapplication/gyro"};
    for (auto _ : state) {
        int found = 0;
        for (std::string_view n : needles) found += ::memmem(p.data(), p.size(), n.data(), n.size()) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    // The probe counts once although five passes run over it, so this rate compares directly with
    // that of BM_detect_no_match.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_detect_five_memmem)->Unit(benchmark::kMillisecond);

// ---- the two apps of sensor files

struct TempFolder {
    // Owns a folder on disk and removes it with its contents when destroyed. The path stays empty
    // until the folder exists, which keeps the destructor from removing anything before that. A
    // file is listed only once it is completely written, so three entries are the sign of success.
    std::string path;
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// Appends v with six decimals, independent of the locale. The text must fit the buffer: the
// longest here, a nanosecond time near 1.7e18, takes 19 digits, a point and 6 decimals, 26
// characters of 32.
void put(std::string& line, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    line.append(buf, r.ptr);
}

// A repeatable reading between -1.2 and about 1.26: row 0, column 0 gives -1.2, and the largest
// remainder, 20010, gives 2.46123 - 1.2 = 1.26123.
double value(int row, int column) { return 0.000123 * ((row * 37 + column * 101) % 20011) - 1.2; }

// kLayouts is the number of real layouts and sizes the cache in folder().
enum Layout { kSensorLoggerAndroid, kOpenCamera, kLayouts };

const TempFolder& folder(Layout l) {
    // One slot per layout, filled on first use and removed at program exit. The slot is set before
    // anything is written, so a failed attempt is kept too: later calls get the same incomplete
    // folder and don't try again.
    static std::array<std::unique_ptr<TempFolder>, kLayouts> folders;
    if (folders[l]) return *folders[l];
    folders[l] = std::make_unique<TempFolder>();
    TempFolder& f = *folders[l];
    // mkdtemp replaces the six X characters in place, so the string must be writable and
    // afterwards holds the real folder name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "phone_apps_benchXXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return f;
    f.path = tmpl;
    // The gyroscope file must stay first: the benchmarks hand files[0] to the parsers.
    const std::array<std::string, 3> names = l == kSensorLoggerAndroid
                                                 ? std::array<std::string, 3>{"Gyroscope.csv", "Accelerometer.csv", "Magnetometer.csv"}
                                                 : std::array<std::string, 3>{"VID_1gyro.csv", "VID_1accel.csv", "VID_1magnetic.csv"};
    std::string line;
    for (std::size_t n = 0; n < names.size(); ++n) {
        const std::string p = f.path + "/" + names[n];
        std::ofstream out(p, std::ios::binary);
        if (l == kSensorLoggerAndroid) out << "time,seconds_elapsed,z,y,x\n";
        for (int r = 0; r < kRows; ++r) {
            line.clear();
            // Rows are 1e6 ns, or 1 ms, apart. Doubles of this size are 256 apart, so a time may
            // be rounded by up to 128 ns, far less than a step, and the times keep rising.
            const double ns = 1.7e18 + 1e6 * r;
            if (l == kSensorLoggerAndroid) {
                put(line, ns);
                line.push_back(',');
                put(line, r * 1e-3);
                // Here the comma goes before each value, as two columns are already written; in
                // the other layout it goes after each value, as the time comes last. File n takes
                // columns 3n to 3n + 2, so the second file uses 3, 4 and 5 and the files differ.
                for (int c = 0; c < 3; ++c) line.push_back(','), put(line, value(r, c + 3 * static_cast<int>(n)));
            } else {
                for (int c = 0; c < 3; ++c) put(line, value(r, c + 3 * static_cast<int>(n))), line.push_back(',');
                put(line, ns);
            }
            line.push_back('\n');
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
        }
        // Closing flushes the stream, so a late write error shows in the check below, and
        // file_size then sees all the bytes.
        out.close();
        if (!out) return f;
        f.files.push_back(p);
        f.bytes += std::filesystem::file_size(p);
    }
    return f;
}

void BM_sensor_logger_android(benchmark::State& state) {
    const TempFolder& f = folder(kSensorLoggerAndroid);
    if (f.files.size() != 3) return state.SkipWithError("could not write the files");
    for (auto _ : state) {
        auto stream = fs::FileStream::open(f.files[0].c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        auto r = apps::sensor_logger_android::parse(**stream, f.files[0], {});
        if (!r || r->size() != 1) return state.SkipWithError("the recording did not read");
        benchmark::DoNotOptimize(r->data());
    }
    // The parser is given the gyroscope file's stream and path, while the rate counts the bytes of
    // all three files, as BM_plain_read does.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_opencamera_sensors(benchmark::State& state) {
    const TempFolder& f = folder(kOpenCamera);
    if (f.files.size() != 3) return state.SkipWithError("could not write the files");
    for (auto _ : state) {
        auto r = apps::opencamera_sensors::parse(f.files[0], {});
        if (!r || r->size() != 1) return state.SkipWithError("the recording did not read");
        benchmark::DoNotOptimize(r->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

template <Layout L>
void BM_plain_read(benchmark::State& state) {
    const TempFolder& f = folder(L);
    if (f.files.size() != 3) return state.SkipWithError("could not write the files");
    std::vector<std::uint8_t> block(8192);
    for (auto _ : state) {
        std::uint64_t total = 0;
        for (const std::string& p : f.files) {
            auto stream = fs::FileStream::open(p.c_str());
            if (!stream) return state.SkipWithError("could not open the file");
            for (;;) {
                auto n = (*stream)->read(block);
                // A read may return fewer bytes than the block holds, so the loop goes on until
                // one gives nothing.
                if (!n || *n == 0) break;
                total += *n;
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

BENCHMARK(BM_sensor_logger_android)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_read<kSensorLoggerAndroid>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_opencamera_sensors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_read<kOpenCamera>)->Unit(benchmark::kMillisecond);

// ---- Film it

struct TempMp4 {
    // Filled in only after the whole file is written, so an empty path tells the benchmarks that
    // the making failed.
    std::string path;
    std::uint64_t size = 0;
    ~TempMp4() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

// The samples are left as holes in the writer's layout (it would keep a piece of bytes
// per sample) and written as one block into the media box afterwards.
const TempMp4& film() {
    static const std::unique_ptr<TempMp4> file = [] {
        auto f = std::make_unique<TempMp4>();
        t::Mp4Writer w;
        for (const char* mime : {"application/gyro", "application/accel"}) {
            t::Mp4Track track = t::mett_track(mime, {});
            track.samples_per_chunk = 1000;
            t::Mp4Sample hole;
            // Twelve bytes are claimed but none supplied: room for the three 4-byte floats of one
            // vector, written later.
            hole.claimed_size = 12;
            track.samples.assign(kRows, hole);
            w.tracks.push_back(std::move(track));
        }
        const auto layout = w.layout();
        // The layout is already computed, so the 7.2 million sample entries can be freed before
        // the media block is allocated.
        w.tracks.clear();
        std::uint64_t media = 0;
        for (const auto& piece : layout.pieces) {
            // A box header is a 4-byte size and a 4-byte type, so the media bytes start 8 after
            // the piece that reads mdat. If no such piece turns up, media stays 0 and the making
            // fails below.
            if (piece.bytes.size() == 8 && std::string_view(reinterpret_cast<const char*>(piece.bytes.data()) + 4, 4) == "mdat") {
                media = piece.offset + 8;
            }
        }
        t::Bytes block;
        block.reserve(2 * 12 * static_cast<std::size_t>(kRows));
        // The two loops keep the order of the tracks above: all gyroscope vectors, then all
        // accelerometer vectors, 86,400,000 bytes together.
        for (int r = 0; r < kRows; ++r) {
            t::put(block, t::be_vector3(static_cast<float>(value(r, 0)), static_cast<float>(value(r, 1)), 0.25f));
        }
        for (int r = 0; r < kRows; ++r) {
            t::put(block, t::be_vector3(static_cast<float>(value(r, 2)), 9.81f, static_cast<float>(value(r, 3))));
        }
        const std::string p = (std::filesystem::temp_directory_path() / "phone_apps_bench_film.mp4").string();
        if (media == 0 || !layout.write(p)) return f;
        // Opened without truncation, since the structure just written must survive; only the holes
        // are overwritten. A short write counts as failure.
        const int fd = ::open(p.c_str(), O_WRONLY);
        const bool ok = fd >= 0 && ::pwrite(fd, block.data(), block.size(), static_cast<off_t>(media)) ==
                                       static_cast<ssize_t>(block.size());
        if (fd >= 0) ::close(fd);
        if (!ok) return f;
        f->path = p;
        f->size = layout.size;
        return f;
    }();
    return *file;
}

void BM_film_it(benchmark::State& state) {
    const TempMp4& f = film();
    if (f.path.empty()) return state.SkipWithError("could not write the file");
    for (auto _ : state) {
        auto stream = fs::FileStream::open(f.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        auto r = apps::filmit::parse(**stream, f.size, [](double) {}, motion_meta::make_cancel_flag(), {});
        if (!r || r->size() != 1) return state.SkipWithError("the recording did not read");
        benchmark::DoNotOptimize(r->data());
    }
    // Both tracks count, so a pass is 7.2 million items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kRows));
}
BENCHMARK(BM_film_it)->Unit(benchmark::kMillisecond);

// The samples' offsets found once, outside the loop; then one seek and one read each.
void BM_film_it_seeks_and_reads(benchmark::State& state) {
    const TempMp4& f = film();
    if (f.path.empty()) return state.SkipWithError("could not write the file");
    // Start and end offset of each sample, in track order. The block below closes its stream and
    // frees the parsed structure before timing begins.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> samples;
    {
        auto stream = fs::FileStream::open(f.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        auto file = motion_meta::util::parse_mp4(**stream, f.size);
        if (!file) return state.SkipWithError("no structure");
        for (const auto& track : file->tracks) {
            auto table = motion_meta::util::SampleTable::make(track, file->input_size);
            if (!table) continue;
            // The cursor hands out one entry at a time, and an empty result ends the loop.
            for (auto c = table->cursor(); auto e = c.next();) samples.emplace_back(e->start_offset, e->end_offset);
        }
    }
    // Must hold the largest sample, since first() needs a count within the buffer; the samples
    // here take 12 bytes.
    std::vector<std::uint8_t> buf(64);
    for (auto _ : state) {
        auto stream = fs::FileStream::open(f.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        std::uint64_t sum = 0;
        for (auto [start, end] : samples) {
            (void)(*stream)->seek(fs::SeekFrom::Start, static_cast<std::int64_t>(start));
            (void)(*stream)->read_exact(std::span(buf).first(static_cast<std::size_t>(end - start)));
            // Using one byte of every sample makes the result depend on what was read.
            sum += buf[2];
        }
        benchmark::DoNotOptimize(sum);
    }
    // Counts the offsets actually found, so a track skipped for want of a table does not raise the
    // rate.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}
BENCHMARK(BM_film_it_seeks_and_reads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
