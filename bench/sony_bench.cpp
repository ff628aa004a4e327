// Sony RTMD reading. rtmd_values: the first access of a 100-vector gyroscope block
// beside a copy of its bytes, and the table's description of an item beside the copy
// of its value bytes. sony_hour: an hour at 50 fps, 180,000 packets of about 1 KiB
// between 200 KB holes of a sparse file, read as MXF and as MP4, beside a plain read
// of the packet bytes and, for MP4, the metadata-track walk with a handler that does
// nothing. All of them report the packet bytes, so their rates compare directly.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/sony/rtmd_tags.h"
#include "motion-meta/src/sony/rtmd_texts.h"
#include "motion-meta/src/sony/rtmd_values.h"
#include "motion-meta/src/sony/sony.h"
#include "motion-meta/tests/writers/mp4_fixtures.h"
#include "motion-meta/tests/writers/mp4_writer.h"
#include "motion-meta/tests/writers/mxf_writer.h"
#include "motion-meta/tests/writers/rtmd_writer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
namespace rtmd = motion_meta::writers::rtmd;

// Makes a block of distinct vectors. For 100 of them the first component runs from -9000 to -5337,
// so its negation still fits in 16 bits.
rtmd::Bytes gyro_block(std::size_t vectors) {
    std::vector<std::array<std::int16_t, 3>> samples(vectors);
    for (std::size_t i = 0; i < vectors; ++i) {
        // The arithmetic is unsigned, so i = 0 wraps around below zero; narrowing to 16 bits
        // brings back -9000.
        const auto v = static_cast<std::int16_t>(i * 37 - 9000);
        samples[i] = {v, static_cast<std::int16_t>(-v), static_cast<std::int16_t>(v / 2)};
    }
    return rtmd::imu_block(samples);
}

// Building the tag, its first access and its release, as a sample's gyroscope goes.
void BM_RtmdValues_GyroFirstAccess(benchmark::State& state) {
    const rtmd::Bytes block = gyro_block(100);
    for (auto _ : state) {
        // The description is made anew in every iteration: get() is then a first access each time,
        // and the destructor at the end of the body is timed too.
        const TagDescription d = sony::rtmd_tag_info(0xE43B, block);
        auto got = d.value.as<TagKind::Vec_Vector3_i16>()->get();
        benchmark::DoNotOptimize((*got)->data());
    }
    // Counts the block's bytes, as BM_RtmdValues_GyroCopy does, so the two rates can be set side
    // by side.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_RtmdValues_GyroFirstAccess);

// The reference for the first access: one allocation, one copy of the same block and one release,
// with no interpretation of the bytes.
void BM_RtmdValues_GyroCopy(benchmark::State& state) {
    const rtmd::Bytes block = gyro_block(100);
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(block.begin(), block.end());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_RtmdValues_GyroCopy);

// The description of a typical small item (a lens value), never parsed.
void BM_RtmdValues_TagInfo(benchmark::State& state) {
    const rtmd::Bytes value = {0x80, 0x00};
    for (auto _ : state) {
        TagDescription d = sony::rtmd_tag_info(0x8000, value);
        // Passing the address makes the whole object observable, so building it cannot be
        // optimised away even though its value is not read.
        benchmark::DoNotOptimize(&d);
    }
}
BENCHMARK(BM_RtmdValues_TagInfo);

// The counterpart of BM_RtmdValues_TagInfo for item 0x810C. Both values are two bytes long, so a
// difference between the two comes from how the item is described and not from its size.
void BM_RtmdValues_TagInfoCustom(benchmark::State& state) {
    const rtmd::Bytes value = {0x00, 0x64};
    for (auto _ : state) {
        TagDescription d = sony::rtmd_tag_info(0x810C, value);
        benchmark::DoNotOptimize(&d);
    }
}
BENCHMARK(BM_RtmdValues_TagInfoCustom);

// The tag model's own floor for an item: one description made and released as the
// table makes it, its value left lazy, with no table lookup.
void BM_RtmdValues_TagModelFloor(benchmark::State& state) {
    const rtmd::Bytes value = {0x80, 0x00};
    for (auto _ : state) {
        // Uses the same two bytes as BM_RtmdValues_TagInfo, so the gap between the two results is
        // what finding the item adds. The two function pointers are only handed over here; nothing
        // in the loop asks for the value.
        TagDescription d{GroupId::Lens, TagId::IrisFStop, std::nullopt, std::string("Iris"),
                         TagValue::lazy<TagKind::f32>(RawBytes::copy(value), &sony::rtmd_format_f_number,
                                                      &sony::rtmd_read_iris)};
        benchmark::DoNotOptimize(&d);
    }
}
BENCHMARK(BM_RtmdValues_TagModelFloor);

// The innermost floor: just the byte copy that BM_RtmdValues_TagModelFloor also makes, which shows
// how much of that result is the description around it.
void BM_RtmdValues_ValueCopy(benchmark::State& state) {
    const rtmd::Bytes value = {0x80, 0x00};
    for (auto _ : state) {
        RawBytes copy = RawBytes::copy(value);
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(BM_RtmdValues_ValueCopy);

// ---- sony_hour ------------------------------------------------------------------

namespace fs = motion_meta::filesystem;
namespace mxfw = motion_meta::writers::mxf;
namespace mt = motion_meta::test;

constexpr std::size_t kHourFrames = 180'000;  // an hour at 50 fps
// Over 180,000 frames these gaps add up to 36 GB, which is why the files have to be sparse.
constexpr std::uint64_t kEssenceBytes = 200'000;

// Makes n vectors that climb by 13 from base: 16 of them from -900 end at -705. The base lets the
// packet's two IMU blocks hold different data.
std::vector<std::array<std::int16_t, 3>> imu_vectors(std::size_t n, std::int16_t base) {
    std::vector<std::array<std::int16_t, 3>> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<std::int16_t>(base + static_cast<std::int16_t>(i * 13));
        v[i] = {x, static_cast<std::int16_t>(-x), static_cast<std::int16_t>(x / 3)};
    }
    return v;
}

// A frame's packet as a camera writes it: lens, exposure, colour, imager and both IMU
// blocks of 16 vectors, about 1 KiB and 50 items.
rtmd::Bytes hour_packet() {
    using rtmd::be;
    // One 16-byte value is reused for every item below that takes ul, since the benchmark needs
    // items of realistic size and not distinct contents.
    const rtmd::Bytes ul = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00};
    rtmd::RtmdWriter w;
    // The writer collects items in call order, so the label goes in first and end() comes last,
    // just before the bytes are taken.
    w.label().item(0xE000, ul);
    // Nine items share one two-byte value; each is still a separate entry for the reader to look
    // up.
    for (std::uint16_t t : {0x8000, 0x8001, 0x8004, 0x8005, 0x8006, 0x8008, 0x8009, 0x800A, 0x800B}) {
        w.item(t, be<std::uint16_t>({0x2A10}));
    }
    w.item(0x8007, rtmd::text("FE 24-70mm F2.8 GM II"));
    w.item(0x8100, ul).item(0x8101, {0x01}).item(0x8102, {0x00}).item(0x8103, be<std::uint16_t>({1}));
    w.item(0x8104, be<std::uint16_t>({35700})).item(0x8105, be<std::uint16_t>({23800}));
    w.item(0x8106, be<std::int32_t>({50, 1})).item(0x8107, {0x00}).item(0x8108, be<std::int32_t>({180000}));
    w.item(0x8109, be<std::uint32_t>({1, 100})).item(0x810A, be<std::uint16_t>({0})).item(0x810B, be<std::uint16_t>({800}));
    w.item(0x810D, {0x01}).item(0x810E, be<std::uint16_t>({5600})).item(0x810F, be<std::uint16_t>({30}));
    w.item(0x8111, be<std::int32_t>({1, 2})).item(0x8115, be<std::uint16_t>({800}));
    w.item(0x3210, ul).item(0x3219, ul).item(0x321A, ul);
    w.item(0xE300, {0x01}).item(0xE304, {0x20, 0x24, 0x05, 0x17, 0x12, 0x30, 0x45, 0x00});
    w.item(0xE405, be<std::uint16_t>({6000, 4000})).item(0xE407, be<std::uint32_t>({5930, 5930}));
    w.item(0xE408, be<std::int32_t>({1})).item(0xE409, be<std::int16_t>({8, 6})).item(0xE40A, be<std::int16_t>({5984, 3366}));
    w.item(0xE40C, be<std::int32_t>({1200})).item(0xE40D, be<std::int32_t>({10000})).item(0xE40E, be<std::int32_t>({15200}));
    w.item(0xE420, {0x01}).item(0xE422, {0x00}).item(0xE424, {0x00});
    w.item(0xE435, be<std::int32_t>({800})).item(0xE436, be<std::int32_t>({1000000})).item(0xE437, be<std::int32_t>({-300}));
    w.item(0xE438, {0x01}).item(0xE439, be<std::uint32_t>({16384})).item(0xE43A, {0x59, 0x5A, 0x58});
    // The two IMU blocks, this one and 0xE44B below, are the packet's large binary items at 16
    // vectors each, against 100 in the single-block benchmarks.
    w.item(0xE43B, rtmd::imu_block(imu_vectors(16, -900)));
    w.item(0xE445, be<std::int32_t>({800})).item(0xE446, be<std::int32_t>({1000000})).item(0xE447, be<std::int32_t>({-300}));
    w.item(0xE448, {0x00}).item(0xE449, be<std::uint32_t>({4096})).item(0xE44A, {0x59, 0x5A, 0x58});
    w.item(0xE44B, rtmd::imu_block(imu_vectors(16, 4000)));
    w.item(0xE109, rtmd::text("s-Cinetone/709 monitoring, 3D LUT off, zebra 95%"));
    w.item(0xE114, rtmd::text("Rec.709 output through the camera's own look, no user LUT"));
    w.item(0x8113, rtmd::text("file://setting/scene/CINE-EI/base-ISO-800/s-Gamut3.Cine-s-Log3/v1.0"));
    w.item(0x8114, rtmd::text("model=ILME-FX6;serial=0123456;firmware=4.01;lens=SEL2470GM2"));
    return w.end().bytes();
}

// Describes one file on disk and owns it: the destructor deletes the file. A size of 0 marks a
// file that could not be prepared, and the benchmarks test for that before they start timing. One
// packet_size is enough because every packet in a file is the same.
struct HourFile {
    std::string path;
    std::uint64_t size = 0;
    std::vector<std::uint64_t> packet_offsets;  // of the bytes the plain read takes
    std::size_t packet_size = 0;

    ~HourFile() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

bool write_layout(HourFile& file, const mt::Mp4Layout& layout, const char* name) {
    // The path is stored before the write, so a file left half written is still removed by the
    // destructor. The size is set only after the write succeeds, which keeps 0 as the sign of
    // failure.
    file.path = (std::filesystem::temp_directory_path() / name).string();
    if (!layout.write(file.path)) return false;
    file.size = layout.size;
    return true;
}

// Writes the file on the first call and returns the same one afterwards. The benchmark library may
// call a function several times while it settles on an iteration count, and later benchmarks share
// the file as well. A failure is remembered too: file is already set, with size 0, so the write is
// not tried again.
const HourFile& hour_mxf() {
    static std::unique_ptr<HourFile> file;
    if (file) return *file;
    file = std::make_unique<HourFile>();
    const rtmd::Bytes packet = hour_packet();
    // Wrapped once and appended unchanged for every frame, so the offsets alone tell the packets
    // apart.
    const rtmd::Bytes anc = mxfw::MxfWriter().anc(packet).bytes();
    mxfw::SparseMxfWriter w;
    w.item(mxfw::descriptor_key(), mxfw::sample_rate_item(50, 1));
    for (std::size_t i = 0; i < kHourFrames; ++i) {
        // The layout's size before appending is where the next packet will start, so the offset
        // must be noted before raw() and essence() make the layout grow.
        file->packet_offsets.push_back(w.layout().size);
        w.raw(anc).essence(kEssenceBytes);
    }
    // Measured on the wrapped bytes, because those are what raw() puts at each offset and what the
    // plain read fetches.
    file->packet_size = anc.size();
    if (!write_layout(*file, w.layout(), "sony_bench_hour.mxf")) file->size = 0;
    return *file;
}

// The video frames' 200 KB are holes before each RTMD sample, where a camera
// interleaves them; the video track's own table names small samples at the start.
const HourFile& hour_mp4() {
    // Follows the same pattern as hour_mxf: built once, kept until the process ends, and marked by
    // size 0 on failure.
    static std::unique_ptr<HourFile> file;
    if (file) return *file;
    file = std::make_unique<HourFile>();
    mt::Mp4Writer w;
    w.moov_first = false;
    // The 36 GB of gaps alone are more than a 32-bit box size can express.
    w.mdat_wide = true;
    mt::Mp4Track video = mt::video_track();
    // With 50,000 units per second, a sample of 1000 units lasts 20 ms, which is 50 fps; 180,000
    // of them make the hour.
    video.timescale = 50000;
    video.co64 = true;  // the file is far past 4 GiB
    video.samples.clear();
    for (std::size_t i = 0; i < kHourFrames; ++i) {
        // The sample carries no data, yet its table entry claims 16 bytes. The track thus has a
        // full-length sample table without adding video to the file.
        mt::Mp4Sample s = mt::sample({}, 1000);
        s.claimed_size = 16;
        video.samples.push_back(std::move(s));
    }
    mt::Mp4Track meta = mt::metadata_track(0);
    meta.name = "";
    meta.sample_entry = "rtmd";
    meta.timescale = 50000;
    meta.co64 = true;
    // Built once, outside the loop, since all the metadata samples have the same contents.
    const rtmd::Bytes sample = rtmd::mp4_rtmd_sample(hour_packet());
    for (std::size_t i = 0; i < kHourFrames; ++i) {
        mt::Mp4Sample s = mt::sample(sample, 1000);
        s.gap = kEssenceBytes;
        meta.samples.push_back(std::move(s));
    }
    w.tracks = {std::move(video), std::move(meta)};
    w.udta = mt::bytes_of("<NonRealTimeMeta><Device manufacturer=\"Sony\" modelName=\"ILME-FX6\"/></NonRealTimeMeta>");
    if (!write_layout(*file, w.layout(), "sony_bench_hour.mp4")) {
        file->size = 0;
        return *file;
    }
    // The sample offsets, as the walk finds them.
    auto stream = fs::FileStream::open(file->path.c_str());
    // By this point size holds the written length, so each later failure has to reset it to 0 or
    // the benchmarks would go ahead with missing offsets.
    if (!stream) {
        file->size = 0;
        return *file;
    }
    // Here the walk runs once, outside any timed loop, to record where each sample lies. The plain
    // read later visits exactly these places, so both read the same bytes.
    auto r = walk_metadata_track(**stream, file->size, [](double) {}, make_cancel_flag(),
                                 [&](const SampleInfo&, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                     const std::optional<util::VideoTrackInfo>&) {
                                     file->packet_offsets.push_back(offset);
                                     file->packet_size = bytes.size();
                                 });
    // A walk that fails or finds a different number of samples invalidates the file; otherwise
    // hour_bytes would report a wrong total and the rates would no longer compare.
    if (!r || file->packet_offsets.size() != kHourFrames) file->size = 0;
    return *file;
}

// A plain product is exact because all packets in a file have one size. The holes are left out, so
// the rates describe metadata and not the 36 GB the file spans.
std::int64_t hour_bytes(const HourFile& file) {
    return static_cast<std::int64_t>(file.packet_offsets.size() * file.packet_size);
}

// Times a complete reading by sony::parse. The file is chosen by a function pointer and made
// before the loop, so writing it is not part of the result.
void BM_sony_hour(benchmark::State& state, const HourFile& (*make)()) {
    const HourFile& file = make();
    if (file.size == 0) return state.SkipWithError("could not write the file");
    for (auto _ : state) {
        // Opening the file is inside the loop here, in the walk and in the plain read alike, so it
        // weighs on all three equally.
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        sony::SonyRecord record;
        auto samples = sony::parse(**stream, file.size, InputOptions{}, make_cancel_flag(), [](double) {}, record);
        // One sample per frame is required, since a reading that dropped some would look faster
        // than it is. The return also leaves the loop, which SkipWithError does not do by itself.
        if (!samples || samples->size() != kHourFrames) return state.SkipWithError("the reading lost samples");
        benchmark::DoNotOptimize(samples->data());
        // The samples outlive the reading; releasing them is their consumer's cost.
        state.PauseTiming();
        *samples = std::vector<SampleInfo>{};
        // Only the samples are released off the clock. The stream and the record go at the end of
        // the body, after timing has resumed.
        state.ResumeTiming();
    }
    // Reported because the two containers wrap the packet differently, so the byte totals behind
    // their rates need not match.
    state.counters["packet_bytes"] = static_cast<double>(file.packet_size);
    state.SetBytesProcessed(state.iterations() * hour_bytes(file));
}

// Reads the same MP4 samples as BM_sony_hour without interpreting them. The difference between the
// two is the cost of turning packets into tags; the difference from the plain read is the cost of
// the walk.
void BM_sony_hour_mp4_walk(benchmark::State& state) {
    const HourFile& file = hour_mp4();
    if (file.size == 0) return state.SkipWithError("could not write the file");
    for (auto _ : state) {
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        std::uint64_t handled = 0;
        auto r = walk_metadata_track(**stream, file.size, [](double) {}, make_cancel_flag(),
                                     [&](const SampleInfo&, std::span<const std::uint8_t> bytes, std::uint64_t,
                                         const std::optional<util::VideoTrackInfo>&) { handled += bytes.size(); });
        // Comparing the handled bytes with the expected total shows that every sample reached the
        // handler and keeps the count in use.
        if (!r || handled != static_cast<std::uint64_t>(hour_bytes(file))) {
            return state.SkipWithError("the walk did not read every sample");
        }
        benchmark::DoNotOptimize(handled);
    }
    state.SetBytesProcessed(state.iterations() * hour_bytes(file));
}

// One positioned read per packet, of exactly its bytes.
void BM_sony_hour_plain_read(benchmark::State& state, const HourFile& (*make)()) {
    const HourFile& file = make();
    if (file.size == 0) return state.SkipWithError("could not write the file");
    // Allocated once before the loop, so the timed part holds only the opening, seeking and
    // reading.
    std::vector<std::uint8_t> packet(file.packet_size);
    for (auto _ : state) {
        auto stream = fs::FileStream::open(file.path.c_str());
        if (!stream) return state.SkipWithError("could not open the file");
        std::uint64_t total = 0;
        // The offsets were recorded in file order, so the reads move forward and jump over the
        // hole between packets.
        for (const std::uint64_t at : file.packet_offsets) {
            (void)(*stream)->seek(fs::SeekFrom::Start, static_cast<std::int64_t>(at));
            // The buffer is exactly one packet long, so a short read counts as an error and not as
            // a smaller total.
            if (!(*stream)->read_exact(packet)) return state.SkipWithError("a packet could not be read");
            total += packet.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * hour_bytes(file));
}

// The capture passes the address of hour_mxf without calling it, so the file is written when the
// benchmark first runs and not at registration. A filter that leaves out the MXF runs also spares
// that write.
BENCHMARK_CAPTURE(BM_sony_hour, mxf, &hour_mxf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sony_hour_plain_read, mxf, &hour_mxf)->Unit(benchmark::kMillisecond);
// This run, the walk and the last plain read share the one file from hour_mp4.
BENCHMARK_CAPTURE(BM_sony_hour, mp4, &hour_mp4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sony_hour_mp4_walk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sony_hour_plain_read, mp4, &hour_mp4)->Unit(benchmark::kMillisecond);

}  // namespace

// The files are held by function-level statics, so they are deleted as the process exits normally,
// after the last benchmark.
BENCHMARK_MAIN();
