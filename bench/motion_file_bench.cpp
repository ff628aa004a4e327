// The Sony steps of a motion-file parse. mesh_inversion: one 9 x 9 focal-plane mesh
// built and inverted on all cores (a fresh cache each time). sony_second_pass: the four
// per-sample steps on one frame's tag map, on one core.

#include "src/core/gyro_source/sony.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <string>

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

}  // namespace

BENCHMARK_MAIN();
