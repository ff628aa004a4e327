// The metadata-track walk over an hour of telemetry (3,600 samples of 8 KiB, or 216,000
// of 1 KiB) between the holes of a sparse file of about 4 GiB whose video samples are
// never read, beside a plain read of the bytes the walk must read (the head-and-tail
// budget and the samples) in 1 MiB blocks. Both report those bytes, so their rates
// compare directly. A counting stream checks that no other byte is read.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/util/mp4.h"
#include "motion-meta/tests/writers/mp4_fixtures.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace mt = motion_meta::test;

constexpr std::uint64_t kMiB = 1048576;

struct HourFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t first_sample = 0;  // offset of the first telemetry sample
    std::uint64_t sample_bytes = 0;  // all telemetry samples together
    std::uint64_t budget_bytes = 0;  // head and tail of the parse, and the trailer check

    ~HourFile() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

// Written once per shape, removed when the program ends.
const HourFile& hour_file(std::size_t samples, std::size_t sample_size) {
    static std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<HourFile>> files;
    auto& slot = files[{samples, sample_size}];
    if (slot) return *slot;
    mt::Mp4Writer w;
    w.moov_first = false;
    w.mdat_wide = true;
    mt::Mp4Track video = mt::video_track();
    video.samples.clear();
    for (int i = 0; i < 108000; ++i) {  // an hour at 30 fps, 20 KiB a frame, all holes
        mt::Mp4Sample s = mt::sample({}, 1001);
        s.claimed_size = 20 * 1024;
        video.samples.push_back(std::move(s));
    }
    mt::Mp4Track meta = mt::metadata_track(0);
    const std::uint64_t gap = (std::uint64_t{1900} * kMiB) / samples - sample_size;
    const std::uint32_t duration = static_cast<std::uint32_t>(3600000 / samples);
    for (std::size_t i = 0; i < samples; ++i) {
        mt::Mp4Sample s = mt::sample(mt::counting(sample_size, static_cast<std::uint8_t>(i)), duration);
        s.gap = gap;
        meta.samples.push_back(std::move(s));
    }
    w.tracks = {std::move(video), std::move(meta)};
    const mt::Mp4Layout layout = w.layout();

    auto f = std::make_unique<HourFile>();
    f->path = (std::filesystem::temp_directory_path() /
               ("mp4_walk_bench_" + std::to_string(samples) + "_" + std::to_string(sample_size) + ".mp4"))
                  .string();
    if (!layout.write(f->path)) return *(slot = std::move(f));
    f->size = layout.size;
    f->sample_bytes = samples * sample_size;
    f->budget_bytes = 2 * motion_meta::util::head_and_tail_budget_mib(f->size) * kMiB + 72;
    // The first telemetry sample follows the video's holes.
    f->first_sample = 24 + 16 + 108000ull * 20 * 1024 + gap;
    return *(slot = std::move(f));
}

class CountingStream final : public fs::ReadSeek {
public:
    explicit CountingStream(fs::ReadSeek& inner) : inner_(inner) {}
    support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override {
        auto n = inner_.read(buf);
        if (n) bytes += *n;
        return n;
    }
    support::Expected<std::uint64_t, motion_meta::IoError> seek(fs::SeekFrom w, std::int64_t o) override {
        return inner_.seek(w, o);
    }
    std::uint64_t bytes = 0;

private:
    fs::ReadSeek& inner_;
};

void BM_mp4_walk_hour(benchmark::State& state) {
    const HourFile& file = hour_file(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    if (file.size == 0) return state.SkipWithError("could not write the file");
    for (auto _ : state) {
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        CountingStream counted(**stream);
        std::uint64_t handled = 0;
        auto r = motion_meta::walk_metadata_track(
            counted, file.size, [](double) {}, motion_meta::make_cancel_flag(),
            [&](const motion_meta::SampleInfo&, std::span<const std::uint8_t> bytes, std::uint64_t,
                const std::optional<motion_meta::util::VideoTrackInfo>&) { handled += bytes.size(); });
        if (!r || handled != file.sample_bytes) return state.SkipWithError("the walk did not read every sample");
        if (counted.bytes > file.budget_bytes + file.sample_bytes) return state.SkipWithError("media bytes were read");
        benchmark::DoNotOptimize(handled);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (file.budget_bytes + file.sample_bytes)));
}

// The same number of bytes read plainly: the head and the tail, then as many bytes as
// the samples from where they start, in 1 MiB blocks into one buffer.
void BM_plain_block_read(benchmark::State& state) {
    const HourFile& file = hour_file(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    if (file.size == 0) return state.SkipWithError("could not write the file");
    const std::uint64_t half = (file.budget_bytes - 72) / 2;
    std::vector<std::uint8_t> block(kMiB);
    for (auto _ : state) {
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        std::uint64_t total = 0;
        auto read_run = [&](std::uint64_t from, std::uint64_t n) {
            (void)(*stream)->seek(fs::SeekFrom::Start, static_cast<std::int64_t>(from));
            while (n > 0) {
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, kMiB));
                auto got = (*stream)->read(std::span(block).first(k));
                if (!got || *got == 0) return;
                total += *got;
                n -= *got;
            }
        };
        read_run(0, half);
        read_run(file.size - half - 72, half + 72);
        read_run(file.first_sample, file.sample_bytes);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (file.budget_bytes + file.sample_bytes)));
}

BENCHMARK(BM_mp4_walk_hour)->Args({3600, 8192})->Args({216000, 1024})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_block_read)->Args({3600, 8192})->Args({216000, 1024})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
