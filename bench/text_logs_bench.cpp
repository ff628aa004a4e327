// The text-log readers on one hour of 1 kHz samples (3.6 M rows) in a temporary file
// each: the gyro CSV log with three sensors, Sensor Logger, KM Recorder with blanks,
// Gyro and Sensor Record. Beside each, a plain read of the same file through FileStream
// in 8 KiB blocks; all report the file's bytes, so their rates compare directly.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/phone_apps/gyro.h"
#include "motion-meta/src/phone_apps/km_recorder.h"
#include "motion-meta/src/phone_apps/sensor_logger.h"
#include "motion-meta/src/phone_apps/sensor_record.h"
#include "motion-meta/src/tarvelon/tcsv.h"

#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
using motion_meta::IoError;
using motion_meta::SampleInfo;
using Result = support::Expected<std::vector<SampleInfo>, IoError>;

constexpr int kRows = 3600 * 1000;

// The values index the cache in file() and number the temporary files; kFormats must stay last
// because it is the array's size. A new format needs a case in both file() and read().
enum Format { kTcsv, kSensorLogger, kKmRecorder, kGyro, kSensorRecord, kFormats };

struct TempFile {
    std::string path;
    std::uint64_t size = 0;
    // The error_code overload keeps a failed removal from throwing out of the destructor. The
    // objects live in a static array, so the files go when the program exits.
    ~TempFile() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

// The longest number written is the last time at a step of 1.0, 3600000.000000, which is 14
// characters, so 32 are enough and the result's error code need not be looked at.
void put(std::string& line, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    line.append(buf, r.ptr);
}

// A value that moves like a sensor's, different per row and column.
double value(int row, int column) { return 0.000123 * ((row * 37 + column * 101) % 20011) - 1.2; }

void write_rows(std::ofstream& out, const char* header, int columns, char delimiter, double time_step) {
    out << header << '\n';
    std::string line;
    for (int r = 0; r < kRows; ++r) {
        line.clear();
        // Time starts at one step, not zero: with a step of 0.001 the first rows read 0.001000 and
        // 0.002000.
        put(line, (r + 1) * time_step);
        for (int c = 0; c < columns; ++c) {
            line.push_back(delimiter);
            put(line, value(r, c));
        }
        line.push_back('\n');
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
}

// Each file is written on the first request for its format and kept, outside any timed loop. The
// library may call a benchmark function several times to settle its iteration count, and both
// benchmarks of a pair use the same file, so without the cache 3.6 million rows would be written
// again each time.
const TempFile& file(Format f) {
    static std::array<std::unique_ptr<TempFile>, kFormats> files;
    if (files[f]) return *files[f];
    files[f] = std::make_unique<TempFile>();
    TempFile& t = *files[f];
    t.path = (std::filesystem::temp_directory_path() / ("text_logs_bench_" + std::to_string(f) + ".csv")).string();
    std::ofstream out(t.path, std::ios::binary);
    switch (f) {
    case kTcsv:
        out << "TARVELON IMU LOG\nvendor,Bench\nid,Bench_1\ngscale,1\nascale,1\nmscale,1\n";
        write_rows(out, "t,gx,gy,gz,ax,ay,az,mx,my,mz", 9, ',', 1.0);
        break;
    case kSensorLogger:
        write_rows(out,
                   "SamplingTime,AccelerationX,AccelerationY,AccelerationZ,GyroX,GyroY,GyroZ,MagneticFieldX,"
                   "MagneticFieldY,MagneticFieldZ",
                   9, ',', 0.001);
        break;
    case kKmRecorder: write_rows(out, "Time Xg Yg Zg Pitch Roll Yaw", 6, ' ', 0.001); break;
    case kGyro: write_rows(out, "Time,Rotation Rate (X),Rotation Rate (Y),Rotation Rate (Z)", 3, ',', 0.001); break;
    case kSensorRecord:
        // This log's time column is in milliseconds, so a step of 1.0 gives the same 1 kHz as
        // 0.001 does in seconds.
        write_rows(out, "Milliseconds,X,Y,Z,AccelerationX,AccelerationY,AccelerationZ", 6, ',', 1.0);
        break;
    case kFormats: break;
    }
    // Closing first flushes the buffered tail and records a failure in the stream state, so the
    // test below covers the whole write. A size of 0 is the mark of failure that both benchmarks
    // check before they start.
    out.close();
    t.size = out ? std::filesystem::file_size(t.path) : 0;
    return t;
}

Result read(Format f, fs::ReadSeek& s, std::uint64_t size) {
    namespace apps = motion_meta::phone_apps;
    switch (f) {
    case kTcsv: return motion_meta::tarvelon::parse(s, nullptr, {});
    case kSensorLogger: return apps::sensor_logger::parse(s, {});
    case kKmRecorder: return apps::km_recorder::parse(s, size, {});
    case kGyro: return apps::gyro::parse(s, {});
    case kSensorRecord: return apps::sensor_record::parse(s, {});
    case kFormats: break;
    }
    // Reached only for kFormats, which is a count and not a format.
    return support::unexpected(IoError(motion_meta::IoErrorKind::InvalidInput));
}

template <Format F>
void BM_text_log(benchmark::State& state) {
    const TempFile& t = file(F);
    if (t.size == 0) return state.SkipWithError("could not write the file");
    for (auto _ : state) {
        // A new stream each round makes every parse start at the first byte; the cost of opening
        // is part of the time, here and in the plain read alike.
        auto stream = fs::FileStream::open(t.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        auto r = read(F, **stream, t.size);
        // Each generated file holds a single log, so any other number of samples means that the
        // reader did not take it as intended and its time would mean nothing.
        if (!r || r->size() != 1) return state.SkipWithError("the log did not read");
        benchmark::DoNotOptimize(r->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size));
}

template <Format F>
void BM_text_log_plain_read(benchmark::State& state) {
    const TempFile& t = file(F);
    if (t.size == 0) return state.SkipWithError("could not write the file");
    std::vector<std::uint8_t> block(8192);
    for (auto _ : state) {
        auto stream = fs::FileStream::open(t.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        std::uint64_t total = 0;
        for (;;) {
            // A read may return less than a full block, so the total grows by the returned count
            // and only zero bytes or an error ends the pass.
            auto n = (*stream)->read(block);
            if (!n || *n == 0) break;
            total += *n;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size));
}

BENCHMARK(BM_text_log<kTcsv>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_log_plain_read<kTcsv>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_log<kSensorLogger>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_log_plain_read<kSensorLogger>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_log<kKmRecorder>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_log_plain_read<kKmRecorder>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_log<kGyro>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_log_plain_read<kGyro>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_log<kSensorRecord>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_log_plain_read<kSensorRecord>)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
