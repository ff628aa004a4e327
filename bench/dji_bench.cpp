// The DJI reading of an hour at 60 fps: 216,000 metadata samples of about 300 bytes
// (frame metadata with 8 attitude quaternions, the clip metadata in the first) between
// the holes of a sparse MP4 whose video is never read. Beside it, in the same run, the
// metadata-track walk with a handler that does nothing, a plain read of the sample
// bytes, and the decode alone over the samples in memory. All report the sample bytes,
// so their rates compare directly.
//
// The flight-log CSV: 100,000 rows of 150 columns read by dji::csv::parse, beside a
// plain read of the same file in 8 KiB blocks.

#include "motion-meta/src/dji/csv.h"
#include "motion-meta/src/dji/dji.h"
#include "motion-meta/src/dji/protobuf.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/metadata_track.h"
#include "motion-meta/tests/writers/mp4_writer.h"
#include "motion-meta/tests/writers/protobuf_writer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace mt = motion_meta::test;
using namespace motion_meta;

// One metadata sample per frame: 60 * 3600.
constexpr std::size_t kSamples = 216000;

// Owns a temporary file and deletes it on destruction. A size of 0 means the file was not written,
// and the benchmarks check for that before they time anything.
struct TempFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t payload = 0;  // the bytes the benchmarks count
    ~TempFile() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

// Builds the encoded bytes of sample i; clip adds the clip metadata, which samples() requests for
// the first sample alone.
mt::Bytes frame_sample(std::size_t i, bool clip) {
    std::vector<std::array<float, 4>> att;
    for (int k = 0; k < 8; ++k) {
        // The running quaternion index makes the values drift from sample to sample. Sample 12
        // with k = 4 has index 100, so a is 0.1 and the entry is {0.901, 0.01, -0.02, 0.3}.
        const float a = 0.001f * static_cast<float>(i * 8 + static_cast<std::size_t>(k));
        att.push_back({0.9f + 0.01f * a, 0.1f * a, -0.2f * a, 0.3f});
    }
    std::optional<mt::DjiClipFields> c;
    if (clip) c = mt::DjiClipFields{"DJI Osmo Action 4", 10000000, std::vector<float>{0.1f, 0.02f, 0.003f, 0.0004f},
                                    1600.5f, 59.94f, 59.94f};
    mt::DjiFrameFields f{true, 1000000 + i * 16683, true, std::move(att), 0.5f};
    return mt::dji_sample(c, f);
}

// Built once and shared: hour_file writes these bytes, BM_dji_hour_plain_read takes its read
// lengths from them, and BM_dji_decode_protobuf decodes them in memory. Their order must stay the
// file's order.
const std::vector<mt::Bytes>& samples() {
    static const std::vector<mt::Bytes> s = [] {
        std::vector<mt::Bytes> out;
        out.reserve(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i) out.push_back(frame_sample(i, i == 0));
        return out;
    }();
    return s;
}

// Writes the file on the first call and returns the same object afterwards. The library may call a
// benchmark function several times while it settles the iteration count, and the static keeps
// those calls from writing the file again.
const TempFile& hour_file() {
    static std::unique_ptr<TempFile> file;
    if (file) return *file;
    file = std::make_unique<TempFile>();
    mt::Mp4Writer w = mt::dji_clip({}, 3840, 2160);
    w.moov_first = false;
    // The gaps alone take 216,000 * 20,480 = 4,423,680,000 bytes, more than a 32-bit box size can
    // express, so mdat needs its 64-bit form.
    w.mdat_wide = true;
    mt::Mp4Track& meta = w.tracks[1];
    // The writer's own samples are dropped so that the track holds exactly the generated ones.
    meta.samples.clear();
    meta.co64 = true;  // the file passes 4 GiB
    for (const mt::Bytes& b : samples()) {
        mt::Mp4Sample s = mt::sample(b, 17);
        s.gap = 20 * 1024;  // the frame's video between two metadata samples
        meta.samples.push_back(std::move(s));
        // Counts sample bytes without the gaps, so the reported rates are not inflated by holes
        // that are never read.
        file->payload += b.size();
    }
    const mt::Mp4Layout layout = w.layout();
    file->path = (std::filesystem::temp_directory_path() / "dji_bench_hour.mp4").string();
    // On failure size stays 0, the mark the benchmarks test for; path is already set, so the
    // destructor can still remove a partial file.
    if (!layout.write(file->path)) return *file;
    file->size = layout.size;
    return *file;
}

void BM_dji_hour(benchmark::State& state) {
    const TempFile& file = hour_file();
    if (file.size == 0) return state.SkipWithError("could not write the file");
    for (auto _ : state) {
        // The stream and the record are new in each iteration, so opening the file is part of the
        // measured time and no state carries over.
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        dji::DjiRecord record;
        auto r = dji::parse(**stream, file.size, [](double) {}, make_cancel_flag(), {}, record);
        // Requires one result per metadata sample, so a reading that drops some cannot pass as a
        // fast one.
        if (!r || r->size() != kSamples) return state.SkipWithError("the reading lost samples");
        benchmark::DoNotOptimize(r->data());
        // The samples outlive the reading; releasing them is their consumer's cost.
        state.PauseTiming();
        *r = std::vector<SampleInfo>{};
        // Timing resumes after the old vector has been replaced, which keeps the release of
        // 216,000 entries out of the result.
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.payload));
}

void BM_dji_hour_walk(benchmark::State& state) {
    const TempFile& file = hour_file();
    if (file.size == 0) return state.SkipWithError("could not write the file");
    for (auto _ : state) {
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        // The handler just adds up lengths. Comparing the sum with payload afterwards shows that
        // the walk delivered the full number of bytes.
        std::uint64_t handled = 0;
        auto r = walk_metadata_track(**stream, file.size, [](double) {}, make_cancel_flag(),
                                     [&](const SampleInfo&, std::span<const std::uint8_t> bytes, std::uint64_t,
                                         const std::optional<util::VideoTrackInfo>&) { handled += bytes.size(); });
        if (!r || handled != file.payload) return state.SkipWithError("the walk did not read every sample");
        benchmark::DoNotOptimize(handled);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.payload));
}

// Each sample by a seek and a read, as the walk fetches them, without the parse.
void BM_dji_hour_plain_read(benchmark::State& state) {
    const TempFile& file = hour_file();
    if (file.size == 0) return state.SkipWithError("could not write the file");
    // An untimed walk collects the sample offsets, so the timed loop is left with seeks and reads.
    auto probe = fs::FileStream::open(file.path.c_str());
    if (!probe) return state.SkipWithError("could not open the file");
    std::vector<std::uint64_t> offsets;
    (void)walk_metadata_track(**probe, file.size, [](double) {}, make_cancel_flag(),
                              [&](const SampleInfo&, std::span<const std::uint8_t>, std::uint64_t offset,
                                  const std::optional<util::VideoTrackInfo>&) { offsets.push_back(offset); });
    // Must hold the largest sample, because first(n) requires n to be no more than the buffer's
    // 1,024 bytes.
    std::vector<std::uint8_t> buf(1024);
    for (auto _ : state) {
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            // The index pairs the walk's offsets with samples(), which relies on the walk
            // delivering samples in the order they were written.
            const std::size_t n = samples()[i].size();
            (void)(*stream)->seek(fs::SeekFrom::Start, static_cast<std::int64_t>(offsets[i]));
            if ((*stream)->read_exact(std::span(buf).first(n))) total += n;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.payload));
}

void BM_dji_decode_protobuf(benchmark::State& state) {
    const auto& s = samples();
    std::uint64_t bytes = 0;
    // The same total as the file's payload, computed here so that this benchmark does not need the
    // file.
    for (const auto& b : s) bytes += b.size();
    for (auto _ : state) {
        std::size_t quaternions = 0;
        for (const auto& b : s) {
            auto m = dji::decode_protobuf(b);
            if (!m) return state.SkipWithError("a sample did not decode");
            // The chain is dereferenced without checks because frame_sample gives every sample its
            // attitude list. Eight per sample make 1,728,000 per iteration.
            quaternions += m->frame_meta->imu_frame_meta->imu_attitude_after_fusion->attitude.size();
        }
        benchmark::DoNotOptimize(quaternions);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// ---- Flight-log CSV ----------------------------------------------------------------

const TempFile& csv_file() {
    static std::unique_ptr<TempFile> file;
    if (file) return *file;
    file = std::make_unique<TempFile>();
    file->path = (std::filesystem::temp_directory_path() / "dji_bench_flight.csv").string();
    std::ofstream out(file->path, std::ios::binary);
    // The fourteen named columns that follow the tick column. The header loop takes them by
    // position, so the 14 there must match this list's length.
    constexpr const char* kUsed[] = {
        "Clock:offsetTime",    "IMU_ATTI(0):accelX",  "IMU_ATTI(0):accelY",  "IMU_ATTI(0):accelZ",
        "IMU_ATTI(0):gyroX",   "IMU_ATTI(0):gyroY",   "IMU_ATTI(0):gyroZ",   "IMU_ATTI(0):magX",
        "IMU_ATTI(0):magY",    "IMU_ATTI(0):magZ",    "IMU_ATTI(0):quatW:D", "IMU_ATTI(0):quatX:D",
        "IMU_ATTI(0):quatY:D", "IMU_ATTI(0):quatZ:D"};
    std::string line = "Clock:Tick|";
    for (int c = 1; c < 150; ++c) {
        line += ',';
        // Column 0 is the tick, columns 1 to 14 take the names above and columns 15 to 149 are
        // filler such as SIGNAL(15):value, 150 in all.
        line += c <= 14 ? std::string(kUsed[c - 1]) : "SIGNAL(" + std::to_string(c) + "):value";
    }
    out << line << '\n';
    for (int r = 0; r < 100000; ++r) {
        line = std::to_string(r);
        for (int c = 1; c < 150; ++c) {
            line += ',';
            // Column 1 rises by 0.004 per row, so row 250 holds 1.000000. The other columns cycle
            // between -10 and 9.999: row 0, column 2 gives 0.001 * 34 - 10 = -9.966.
            line += c == 1 ? std::to_string(r * 0.004) : std::to_string(0.001 * ((r * 31 + c * 17) % 20000) - 10.0);
        }
        out << line << '\n';
    }
    // Closing flushes the stream's buffer; without it file_size could miss the last rows.
    out.close();
    file->size = std::filesystem::file_size(file->path);
    file->payload = file->size;
    return *file;
}

void BM_dji_csv(benchmark::State& state) {
    const TempFile& file = csv_file();
    if (file.size == 0) return state.SkipWithError("could not write the file");
    for (auto _ : state) {
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        auto r = dji::csv::parse(**stream, {});
        // The whole log comes back as a single entry, not one per row, so exactly one is expected.
        if (!r || r->size() != 1) return state.SkipWithError("the log did not read");
        benchmark::DoNotOptimize(r->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size));
}

void BM_dji_csv_plain_read(benchmark::State& state) {
    const TempFile& file = csv_file();
    if (file.size == 0) return state.SkipWithError("could not write the file");
    // Allocated before timing and reused for each read.
    std::vector<std::uint8_t> block(8192);
    for (auto _ : state) {
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        std::uint64_t total = 0;
        for (;;) {
            // A read may return fewer bytes than the block holds, so the count returned is added,
            // not 8192. An error ends the loop just as the end of the file does.
            auto n = (*stream)->read(block);
            if (!n || *n == 0) break;
            total += *n;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size));
}

// The first benchmark to run also builds the shared samples and the file, but before its timed
// loop, so the order of registration does not shift that cost into a result.
BENCHMARK(BM_dji_hour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dji_hour_walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dji_hour_plain_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dji_decode_protobuf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dji_csv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dji_csv_plain_read)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
