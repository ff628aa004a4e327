// The Blackmagic RAW and RED readers on synthetic 10,000-frame clips in sparse files
// (frames of 256 KiB whose pictures are holes, never read). Beside each, in the same
// run, a loop that replays the reader's own seeks and reads on the same file, recorded
// once: the readers are I/O-bound, so their time should stay within twice the loop's.

#include "motion-meta/src/blackmagic/mod.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/red/mod.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/tests/writers/braw_writer.h"
#include "motion-meta/tests/writers/r3d_writer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace mt = motion_meta::test;
namespace bm = motion_meta::blackmagic;
namespace red = motion_meta::red;

// The video track gets one sample per frame and the motion track two, so the BRAW clip holds
// 10,000 video and 20,000 motion samples.
constexpr int kFrames = 10000;
// At 262,144 bytes each, 10,000 frames span 2,621,440,000 bytes, which is why the clips are laid
// out as sparse files.
constexpr std::uint32_t kFrameBytes = 256 * 1024;

using Reads = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Owns the file at path and deletes it on destruction. Pass it by reference, because a copy would
// delete the file under the original. Each clip sits in a function-local static, so its file stays
// until the program exits.
struct Clip {
    std::string path;
    std::uint64_t size = 0;
    // Each pair is a start and an end offset with the end exclusive, since replay reads to - from
    // bytes.
    Reads reads;  // the reader's, in order
    ~Clip() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

std::string temp_path(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

// Turns a failed open into a null pointer; on success the caller owns the stream.
std::unique_ptr<fs::FileStream> open(const std::string& path) {
    auto f = fs::FileStream::open(path.c_str());
    return f ? std::move(*f) : nullptr;
}

// Builds the clip on the first call and returns the same object afterwards, even if writing
// failed. The benchmarks call it before their timed loop, so neither the building nor the
// recording run is measured. After a failed write reads stays empty, which replay reports as "no
// clip".
const Clip& braw_clip() {
    static std::unique_ptr<Clip> clip;
    if (clip) return *clip;
    clip = std::make_unique<Clip>();
    mt::Mp4Writer w = mt::braw_clip();
    w.tracks[0].samples.clear();
    w.tracks[1].samples.clear();
    for (int i = 0; i < kFrames; ++i) {
        mt::Mp4Sample s = mt::sample({}, 1001);
        // The sample carries no bytes but claims a full frame, so the sample table describes 256
        // KiB where the layout holds no data.
        s.claimed_size = kFrameBytes;
        w.tracks[0].samples.push_back(s);
        w.tracks[1].samples.push_back(mt::sample(mt::motion_sample("mogy", 0.1f, 0.2f, 0.3f), 20));
        w.tracks[1].samples.push_back(mt::sample(mt::motion_sample("moac", 1.0f, 2.0f, 9.8f), 20));
    }
    mt::Mp4Layout layout = w.layout();
    {
        // Where each frame starts is known once the layout exists, so the layout is read back as
        // an MP4 and its sample table supplies the offsets. Every frame then gets the same small
        // head at its start_offset.
        mt::LayoutStream s(layout);
        auto parsed = motion_meta::util::read_mp4(s);
        auto table = motion_meta::util::SampleTable::make(parsed->tracks[0], parsed->input_size);
        const mt::Bytes head = mt::bmdf({{"srte", mt::Bytes{0, 0, 0x5D, 0xC0, 0, 0, 3, 0xE9}},
                                         {"fcln", mt::braw_text("35mm")}, {"isoe", mt::be32(800)}});
        auto cursor = table->cursor();
        while (auto e = cursor.next()) layout.pieces.push_back({e->start_offset, head});
    }
    // The path is set before writing so that the destructor also removes a partly written file.
    clip->path = temp_path("cinema_bench.braw");
    clip->size = layout.size;
    if (!layout.write(clip->path)) return *clip;
    auto file = open(clip->path);
    // One untimed parse through the recording stream captures the reader's reads; its result is
    // discarded.
    mt::RecordingStream rec(*file);
    bm::BrawReader reader;
    (void)bm::parse(reader, rec, clip->size, {}, motion_meta::make_cancel_flag(), {});
    clip->reads = rec.reads;
    return *clip;
}

const Clip& r3d_clip() {
    static std::unique_ptr<Clip> clip;
    if (clip) return *clip;
    clip = std::make_unique<Clip>();
    const mt::Bytes record = mt::red_record({mt::red_text_item(0xA0, "KOMODO 6K"), mt::red_item(0x30, 0x3B, {100}),
                                             mt::red_item(0x40, 0x80, mt::Bytes{0, 1, 0, 2, 0, 3})});
    mt::Mp4Layout layout;
    // Offset of the next block. It advances by the block's nominal length, not by the bytes
    // supplied, and the difference becomes a hole.
    std::uint64_t at = 0;
    const auto add = [&](mt::Bytes block, std::uint64_t length) {
        layout.pieces.push_back({at, std::move(block)});
        at += length;
    };
    add(mt::red_clip_header(record), 4096);
    mt::Bytes imu;
    for (int i = 0; i < 10; ++i) mt::put(imu, mt::imu_record(1000 * static_cast<std::uint64_t>(i), 1, 2, 3, 4, 5, 6));
    for (int i = 0; i < kFrames; ++i) {
        // Only the frame's head is written; the rest of its block is a hole.
        mt::Bytes frame = mt::red_frame(record, kFrameBytes);
        // With 4,104 bytes kept of 262,144, each frame leaves a hole of 258,040 bytes.
        frame.resize(4104);
        add(std::move(frame), kFrameBytes);
        // A motion block follows frames 0, 10, 20 and so on, 1,000 in all, each with the same ten
        // records.
        if (i % 10 == 0) add(mt::red_payload_block(mt::kRdxMotion, imu), 8192);
    }
    // The last frame, 9999, has no motion block after it, so the file ends in a hole. The size has
    // to come from the running offset, not from the end of the last written piece.
    layout.size = at;
    clip->path = temp_path("cinema_bench_001.R3D");
    clip->size = layout.size;
    if (!layout.write(clip->path)) return *clip;
    auto file = open(clip->path);
    mt::RecordingStream rec(*file);
    red::R3dReader reader;
    // walk_blocks takes a stream, so the recorder can sit in between; red::parse is given paths
    // through reader.files.
    red::ClipWalk walk;
    (void)red::walk_blocks(reader, rec, walk, motion_meta::make_cancel_flag(), {});
    clip->reads = rec.reads;
    return *clip;
}

// The recorded reads again, each after a seek to its start.
void replay(benchmark::State& state, const Clip& clip) {
    auto file = open(clip.path);
    if (!file || clip.reads.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    // Kept across reads and iterations, so it reallocates just when a read is longer than its
    // capacity.
    std::vector<std::uint8_t> buffer;
    // Summed over all iterations, so it goes to SetBytesProcessed without being multiplied by the
    // iteration count.
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        for (const auto& [from, to] : clip.reads) {
            buffer.resize(static_cast<std::size_t>(to - from));
            (void)file->seek(fs::SeekFrom::Start, static_cast<std::int64_t>(from));
            (void)file->read_exact(buffer);
            bytes += to - from;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["reads"] = static_cast<double>(clip.reads.size());
}

void BM_BrawParse(benchmark::State& state) {
    const Clip& clip = braw_clip();
    std::uint64_t samples = 0;
    for (auto _ : state) {
        // Opening the file and making a fresh reader are part of the measured time, whereas replay
        // opens its file once before the loop.
        auto file = open(clip.path);
        bm::BrawReader reader;
        auto r = bm::parse(reader, *file, clip.size, {}, motion_meta::make_cancel_flag(), {});
        // A failed parse shows up as a samples counter of 0; the counter keeps the last
        // iteration's value.
        samples = r ? r->size() : 0;
        benchmark::DoNotOptimize(r);
    }
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_BrawParse)->Unit(benchmark::kMillisecond);

void BM_BrawReplayedReads(benchmark::State& state) { replay(state, braw_clip()); }
BENCHMARK(BM_BrawReplayedReads)->Unit(benchmark::kMillisecond);

void BM_RedParse(benchmark::State& state) {
    const Clip& clip = r3d_clip();
    std::uint64_t samples = 0;
    for (auto _ : state) {
        red::R3dReader reader;
        reader.files = {clip.path};
        auto r = red::parse(reader, {}, motion_meta::make_cancel_flag(), {});
        samples = r ? r->size() : 0;
        benchmark::DoNotOptimize(r);
    }
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_RedParse)->Unit(benchmark::kMillisecond);

void BM_RedReplayedReads(benchmark::State& state) { replay(state, r3d_clip()); }
BENCHMARK(BM_RedReplayedReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
