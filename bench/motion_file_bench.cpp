// The Sony steps of a motion-file parse. mesh_inversion: one 9 x 9 focal-plane mesh
// built and inverted on all cores (a fresh cache each time). sony_second_pass: the four
// per-sample steps on one frame's tag map, on one core. cache_hit: a repeated parse of a
// log of a million samples beside a plain copy of its record. sony_hour_first_pass: the
// first pass over an hour of Sony frames and the pairing after it beside the IMU
// normalisation of the same frames.

#include "motion-meta/src/sony/sony.h"
#include "motion-meta/src/util/normalized_imu.h"
#include "motion-meta/tests/writers/rtmd_writer.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/sony.h"
#include "src/core/manager/motion_file.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <tbb/global_control.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using motion_meta::GroupId;
using motion_meta::TagId;
using motion_meta::TagKind;
namespace sony = tarvelon_core::gyro_source::sony;

template <TagKind K>
void put(motion_meta::GroupedTagMap& map, const GroupId& g, const TagId& id, motion_meta::kind_type_t<K> v) {
    map[g].insert_or_assign(id, motion_meta::TagDescription{g, id, std::nullopt, "",
                                                            motion_meta::TagValue::ready<K>(std::move(v), nullptr)});
}

motion_meta::GroupedTagMap frame_tags(bool mesh) {
    motion_meta::GroupedTagMap t;
    put<TagKind::f32x2>(t, GroupId::Imager, TagId::CaptureAreaOrigin, {10, 20});
    put<TagKind::f32x2>(t, GroupId::Imager, TagId::CaptureAreaSize, {800, 800});
    put<TagKind::u32x2>(t, GroupId::Imager, TagId::PixelPitch, {4000, 4000});
    put<TagKind::u32x2>(t, GroupId::Imager, TagId::SensorSizePixels, {6000, 4000});
    put<TagKind::f64>(t, GroupId::Imager, TagId::FirstFrameTimestamp, 1.0);
    put<TagKind::f64>(t, GroupId::Imager, TagId::ExposureTime, 4.0);
    put<TagKind::f64>(t, GroupId::Gyroscope, TagId::TimeOffset, 0.5);
    put<TagKind::i32>(t, GroupId::Gyroscope, TagId::Frequency, 1000);
    std::vector<motion_meta::TimeVector3<std::int32_t>> ibis;
    for (int i = 0; i < 10; ++i) ibis.push_back({i * 4000, i, -i, 2 * i});
    put<TagKind::Vec_TimeVector3_i32>(t, GroupId::IBIS, TagId::Data, ibis);
    put<TagKind::Vec_TimeVector3_i32>(t, GroupId::IBIS, TagId::Data2, ibis);
    if (mesh) {
        std::string points;
        for (int j = 0; j < 9; ++j) {
            for (int i = 0; i < 9; ++i) {
                points += (points.empty() ? "[" : ",[") + std::to_string(i * 100 + 5) + "," + std::to_string(j * 100 - 3) + "]";
            }
        }
        put<TagKind::Json>(t, GroupId::custom("MeshCorrection"), TagId::Data,
                           *support::json::parse(R"({"raw_mesh":[[1,0]],"mesh":[)" + points +
                                                 R"(],"size":[800,800],"divisions":[9,9]})"));
    }
    return t;
}

void BM_MeshInversion(benchmark::State& state) {
    const auto tags = frame_tags(true);
    for (auto _ : state) {
        sony::MeshCache cache;
        benchmark::DoNotOptimize(sony::parse_focal_plane_distortion(tags, cache));
    }
}
BENCHMARK(BM_MeshInversion)->Unit(benchmark::kMillisecond);

// The second pass of one frame whose mesh is already in the cache, as every frame after
// the first of a clip with one mesh.
void BM_SonySecondPassPerFrame(benchmark::State& state) {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const auto tags = frame_tags(true);
    motion_meta::MotionInput input;
    input.format = motion_meta::sony::SonyRecord{10.0, std::string("ILCE-7M4"), std::nullopt};
    motion_meta::SampleInfo sample;
    sony::MeshCache cache;
    (void)sony::parse_focal_plane_distortion(tags, cache);
    sony::SonyStabCollector collector;
    tarvelon_core::gyro_source::GyroFileData data;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sony::sony_frame_time_offset(10.0, input, tags, 1000.0));
        sony::process_sony_lens_distortion(data, input, tags, 1920, 1080, sample);
        sony::collect_sony_stab_sample(collector, tags, 25.0);
        benchmark::DoNotOptimize(sony::parse_focal_plane_distortion(tags, cache));
    }
    state.counters["frames"] = static_cast<double>(collector.frames.size());
}
BENCHMARK(BM_SonySecondPassPerFrame)->Unit(benchmark::kMicrosecond);

// ---- cache_hit -------------------------------------------------------------------

namespace gs = tarvelon_core::gyro_source;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr std::size_t kLogRows = 1'000'000;

// A gyro CSV log of a million rows of gyroscope and accelerometer values at 1 kHz,
// parsed once into the cache; removed when the process ends.
struct MillionLog {
    std::string path;
    std::string url;
    gs::GyroFileData record;
    bool ok = false;

    ~MillionLog() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

const MillionLog& million_log() {
    static std::unique_ptr<MillionLog> log;
    if (log) return *log;
    log = std::make_unique<MillionLog>();
    log->path = (std::filesystem::temp_directory_path() / "motion_file_bench_million.csv").string();
    {
        std::ofstream out(log->path, std::ios::binary);
        out << "TARVELON IMU LOG\ntscale,0.001\ngscale,0.01\nascale,0.001\nt,gx,gy,gz,ax,ay,az\n";
        for (std::size_t i = 0; i < kLogRows; ++i) {
            const int v = static_cast<int>(i % 2000) - 1000;
            out << fmt::format("{},{},{},{},{},{},{}\n", i, v, -v, v / 2, 9800 + v, v / 3, -v / 4);
        }
        if (!out) return *log;
    }
    log->url = tarvelon_core::filesystem::path_to_url(log->path);
    auto first = gs::parse_motion_file(log->url, {}, 1920, 1080, 30.0, nullptr, nullptr);
    if (!first || first->raw_imu.size() != kLogRows) return *log;
    log->record = std::move(*first);
    log->ok = true;
    return *log;
}

// A cache hit and a plain copy of the cached record in turns, each kept until both are
// timed (their release is the caller's cost), the order swapped every iteration so that
// neither always meets the memory the other just freed. The time is the hit's,
// `over_copy` the ratio of the sums.
void BM_CacheHitInTurns(benchmark::State& state) {
    const MillionLog& log = million_log();
    if (!log.ok) return state.SkipWithError("could not write and parse the log");
    double hit_s = 0.0, copy_s = 0.0;
    bool hit_first = true;
    for (auto _ : state) {
        std::optional<support::Expected<gs::GyroFileData, tarvelon_core::CoreError>> hit;
        std::optional<gs::GyroFileData> copy;
        const auto do_hit = [&] {
            const auto t0 = Clock::now();
            hit.emplace(gs::parse_motion_file(log.url, {}, 1920, 1080, 30.0, nullptr, nullptr));
            benchmark::ClobberMemory();
            return seconds(t0, Clock::now());
        };
        const auto do_copy = [&] {
            const auto t0 = Clock::now();
            copy.emplace(log.record);
            benchmark::ClobberMemory();
            return seconds(t0, Clock::now());
        };
        double h = 0.0;
        if (hit_first) {
            h = do_hit();
            copy_s += do_copy();
        } else {
            copy_s += do_copy();
            h = do_hit();
        }
        hit_first = !hit_first;
        hit_s += h;
        state.SetIterationTime(h);
        if (!*hit || (*hit)->raw_imu.size() != kLogRows) return state.SkipWithError("the hit lost samples");
    }
    state.counters["over_copy"] = copy_s > 0.0 ? hit_s / copy_s : 0.0;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLogRows));
}
BENCHMARK(BM_CacheHitInTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

// ---- sony_hour_first_pass --------------------------------------------------------

namespace rtmd = motion_meta::writers::rtmd;

constexpr std::size_t kHourFrames = 108'000;  // an hour at 30 fps
constexpr double kFrameMs = 1000.0 / 30.0;

std::vector<std::array<std::int16_t, 3>> imu_vectors(std::size_t n, std::int16_t base) {
    std::vector<std::array<std::int16_t, 3>> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<std::int16_t>(base + static_cast<std::int16_t>(i * 13));
        v[i] = {x, static_cast<std::int16_t>(-x), static_cast<std::int16_t>(x / 3)};
    }
    return v;
}

// A frame's packet as a camera writes it: lens, exposure, colour, imager and both IMU
// blocks at 1 kHz (`vectors` of each), about 1 KiB.
rtmd::Bytes frame_packet(std::size_t vectors) {
    using rtmd::be;
    const rtmd::Bytes ul = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00};
    rtmd::RtmdWriter w;
    w.label().item(0xE000, ul);
    for (std::uint16_t t : {0x8000, 0x8001, 0x8004, 0x8005, 0x8006, 0x8008, 0x8009, 0x800A, 0x800B}) {
        w.item(t, be<std::uint16_t>({0x2A10}));
    }
    w.item(0x8007, rtmd::text("FE 24-70mm F2.8 GM II"));
    w.item(0x8100, ul).item(0x8101, {0x01}).item(0x8102, {0x00}).item(0x8103, be<std::uint16_t>({1}));
    w.item(0x8104, be<std::uint16_t>({35700})).item(0x8105, be<std::uint16_t>({23800}));
    w.item(0x8106, be<std::int32_t>({30, 1})).item(0x8107, {0x00}).item(0x8108, be<std::int32_t>({180000}));
    w.item(0x8109, be<std::uint32_t>({1, 100})).item(0x810A, be<std::uint16_t>({0})).item(0x810B, be<std::uint16_t>({800}));
    w.item(0x810D, {0x01}).item(0x810E, be<std::uint16_t>({5600})).item(0x810F, be<std::uint16_t>({30}));
    w.item(0x8111, be<std::int32_t>({1, 2})).item(0x8115, be<std::uint16_t>({800}));
    w.item(0xE300, {0x01}).item(0xE304, {0x20, 0x24, 0x05, 0x17, 0x12, 0x30, 0x45, 0x00});
    w.item(0xE405, be<std::uint16_t>({6000, 4000})).item(0xE407, be<std::int16_t>({5930, 5930}));
    w.item(0xE408, be<std::int32_t>({1})).item(0xE409, be<std::uint32_t>({8, 6})).item(0xE40A, be<std::uint32_t>({5984, 3366}));
    w.item(0xE40C, be<std::int32_t>({1200})).item(0xE40D, be<std::int32_t>({10000})).item(0xE40E, be<std::int32_t>({15200}));
    w.item(0xE420, {0x01}).item(0xE422, {0x00}).item(0xE424, {0x00});
    w.item(0xE435, be<std::int32_t>({1000})).item(0xE436, be<std::int32_t>({1000000})).item(0xE437, be<std::int32_t>({-300}));
    w.item(0xE438, {0x01}).item(0xE439, be<std::uint32_t>({16384})).item(0xE43A, be<std::uint16_t>({0x0420}));
    w.item(0xE43B, rtmd::imu_block(imu_vectors(vectors, -900)));
    w.item(0xE445, be<std::int32_t>({1000})).item(0xE446, be<std::int32_t>({1000000})).item(0xE447, be<std::int32_t>({-300}));
    w.item(0xE448, {0x00}).item(0xE449, be<std::uint32_t>({4096})).item(0xE44A, be<std::uint16_t>({0x0420}));
    w.item(0xE44B, rtmd::imu_block(imu_vectors(vectors, 4000)));
    return w.end().bytes();
}

// The hour as the Sony reader hands it over: every frame's packet decoded into a tag map
// whose values are still unparsed, then the reader's post-pass. 1 kHz at 30 fps is 33
// vectors a frame and 34 every third.
motion_meta::MotionInput sony_hour() {
    const rtmd::Bytes packets[2] = {frame_packet(33), frame_packet(34)};
    motion_meta::sony::SonyRecord record{std::nullopt, std::string("ILME-FX6"), std::nullopt};
    std::vector<motion_meta::SampleInfo> samples;
    samples.reserve(kHourFrames);
    for (std::size_t i = 0; i < kHourFrames; ++i) {
        auto map = motion_meta::sony::parse_rtmd(packets[i % 3 == 2 ? 1 : 0], motion_meta::InputOptions{});
        if (!map) return motion_meta::MotionInput{record, std::nullopt};
        motion_meta::SampleInfo s;
        s.tag_map = std::move(*map);
        s.sample_index = i;
        s.timestamp_ms = static_cast<double>(i) * kFrameMs;
        s.duration_ms = kFrameMs;
        samples.push_back(std::move(s));
    }
    motion_meta::sony::finalize_samples(record, samples, motion_meta::InputOptions{});
    return motion_meta::MotionInput{record, std::move(samples)};
}

// The first pass with its pairing and then the IMU normalisation, in the order of a
// parse. Argument 0: a fresh hour every iteration (made untimed), so that each pays for
// parsing the values it is the first to read, as in a parse. Argument 1: one hour whose
// values an untimed round has already parsed, so that only the walks are weighed. The
// time is the first pass's, `over_imu` the ratio of the sums.
void BM_SonyHourFirstPassInTurns(benchmark::State& state) {
    const bool decoded = state.range(0) == 1;
    std::optional<motion_meta::MotionInput> kept;
    double pass_s = 0.0, imu_s = 0.0;
    std::size_t imu_count = 0;
    const auto one_round = [&](const motion_meta::MotionInput& input, double& pass, double& imu_time) {
        gs::GyroFileData data;
        data.additional_data = support::json::Value::object();
        const auto t0 = Clock::now();
        gs::detail::read_tag_maps(data, input, input.camera_type(), 1920, 1080);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        auto imu = motion_meta::util::normalized_imu(input, std::string("XYZ"));
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        imu_count = imu ? imu->size() : 0;
        pass = seconds(t0, t1);
        imu_time = seconds(t1, t2);
    };
    if (decoded) {
        kept.emplace(sony_hour());
        double p = 0.0, i = 0.0;
        one_round(*kept, p, i);
    }
    for (auto _ : state) {
        std::optional<motion_meta::MotionInput> fresh;
        if (!decoded) fresh.emplace(sony_hour());
        const motion_meta::MotionInput& input = decoded ? *kept : *fresh;
        if (!input.samples) return state.SkipWithError("a packet did not decode");
        double p = 0.0, i = 0.0;
        one_round(input, p, i);
        if (imu_count == 0) return state.SkipWithError("no IMU data");
        pass_s += p;
        imu_s += i;
        state.SetIterationTime(p);
    }
    state.counters["over_imu"] = imu_s > 0.0 ? pass_s / imu_s : 0.0;
    state.counters["imu_samples"] = static_cast<double>(imu_count);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kHourFrames));
}
BENCHMARK(BM_SonyHourFirstPassInTurns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
