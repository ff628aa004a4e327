// The GoPro reading of an hour of telemetry: 3,600 one-second device blocks between the
// holes of a sparse file of about 4 GiB whose video samples are never read. Beside it,
// in the same run, the metadata-track walk with a handler that does nothing and a plain
// read of the bytes the walk must read (the head-and-tail budget and the samples) in
// 1 MiB blocks. All three report those bytes, so their rates compare directly.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/gopro/gopro.h"
#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/util/mp4.h"
#include "motion-meta/tests/writers/gopro_fixtures.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace mt = motion_meta::test;
using namespace motion_meta;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::size_t kSamples = 3600;

struct HourFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t first_sample = 0;
    std::uint64_t sample_bytes = 0;
    std::uint64_t budget_bytes = 0;

    ~HourFile() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

const HourFile& hour_file() {
    static std::unique_ptr<HourFile> file;
    if (file) return *file;
    file = std::make_unique<HourFile>();
    const mt::Bytes block = writers::device_block(writers::one_second_device_contents()).bytes();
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
    const std::uint64_t gap = (std::uint64_t{1900} * kMiB) / kSamples - block.size();
    for (std::size_t i = 0; i < kSamples; ++i) {
        mt::Mp4Sample s = mt::sample(block, 1000);
        s.gap = gap;
        meta.samples.push_back(std::move(s));
    }
    w.tracks = {std::move(video), std::move(meta)};
    const mt::Mp4Layout layout = w.layout();
    file->path = (std::filesystem::temp_directory_path() / "gopro_bench_hour.mp4").string();
    if (!layout.write(file->path)) return *file;
    file->size = layout.size;
    file->sample_bytes = kSamples * block.size();
    file->budget_bytes = 2 * util::head_and_tail_budget_mib(file->size) * kMiB + 72;
    file->first_sample = 24 + 16 + 108000ull * 20 * 1024 + gap;
    return *file;
}

// The reading as format detection runs it, the values left unparsed but for the
// orientation quaternions, which the reading's own post-pass reads; with first access,
// the values the motion loading reads first.
void BM_gopro_hour(benchmark::State& state) {
    const HourFile& file = hour_file();
    if (file.size == 0) return state.SkipWithError("could not write the file");
    const bool access = state.range(0) != 0;
    std::size_t values = 0;
    for (auto _ : state) {
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        gopro::GoProReader reader;
        auto samples = gopro::parse(**stream, file.size, [](double) {}, make_cancel_flag(), {}, reader);
        if (!samples || samples->size() != kSamples) return state.SkipWithError("the reading lost samples");
        if (access) {
            // What the motion loading reads first: gyroscope, accelerometer, quaternions.
            for (const SampleInfo& s : *samples) {
                const GroupedTagMap& m = *s.tag_map;
                const auto* g = get_t<TagKind::Vec_Vector3_i16>(m.at(GroupId::Gyroscope), TagId::Data);
                const auto* a = get_t<TagKind::Vec_Vector3_i16>(m.at(GroupId::Accelerometer), TagId::Data);
                const auto* q = get_t<TagKind::Vec_TimeQuaternion_f64>(m.at(GroupId::Quaternion), TagId::Data);
                if (!g || !a || !q) return state.SkipWithError("a value is missing");
                values += g->size() + a->size() + q->size();
            }
        }
        benchmark::DoNotOptimize(samples->data());
        // The samples outlive the reading; releasing them is their consumer's cost.
        state.PauseTiming();
        *samples = std::vector<SampleInfo>{};
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(values);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (file.budget_bytes + file.sample_bytes)));
}

void BM_gopro_hour_walk(benchmark::State& state) {
    const HourFile& file = hour_file();
    if (file.size == 0) return state.SkipWithError("could not write the file");
    for (auto _ : state) {
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        std::uint64_t handled = 0;
        auto r = walk_metadata_track(**stream, file.size, [](double) {}, make_cancel_flag(),
                                     [&](const SampleInfo&, std::span<const std::uint8_t> bytes, std::uint64_t,
                                         const std::optional<util::VideoTrackInfo>&) { handled += bytes.size(); });
        if (!r || handled != file.sample_bytes) return state.SkipWithError("the walk did not read every sample");
        benchmark::DoNotOptimize(handled);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (file.budget_bytes + file.sample_bytes)));
}

void BM_gopro_hour_plain_read(benchmark::State& state) {
    const HourFile& file = hour_file();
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

BENCHMARK(BM_gopro_hour)->Arg(0)->Arg(1)->ArgName("first_access")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gopro_hour_walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gopro_hour_plain_read)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
