// Cost of turning a parsed input into the engine's IMU samples, and of the text form
// that diagnostics write for the largest tag values.

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/normalized_imu.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace motion_meta;

// Wraps a value in a TagDescription with empty text and hands it to insert_tag under default
// options. The value is passed by value and moved on, so a temporary is not copied here.
void put(GroupedTagMap& map, const GroupId& g, const TagId& id, TagValue v) {
    insert_tag(map, TagDescription{g, id, std::nullopt, "", std::move(v)}, InputOptions{});
}

// GoPro-like: one sample per second, 200 raw gyroscope and accelerometer vectors each
// with a scale and a unit, for `seconds` seconds.
MotionInput raw_input(int seconds) {
    std::vector<SampleInfo> samples;
    samples.reserve(static_cast<std::size_t>(seconds));
    const std::vector<Vector3<std::int16_t>> block(200, {120, -340, 560});
    for (int s = 0; s < seconds; ++s) {
        GroupedTagMap map;
        // The loop runs over addresses so that the unit below can be picked by comparing g with
        // &GroupId::Gyroscope: that pointer gives rad/s, the other gives g.
        for (const GroupId* g : {&GroupId::Gyroscope, &GroupId::Accelerometer}) {
            put(map, *g, TagId::Data, TagValue::ready<TagKind::Vec_Vector3_i16>(block, nullptr));
            put(map, *g, TagId::Scale, TagValue::ready<TagKind::f64>(939.0, nullptr));
            put(map, *g, TagId::Unit, TagValue::ready<TagKind::String>(g == &GroupId::Gyroscope ? "rad/s" : "g", nullptr));
        }
        SampleInfo info;
        info.tag_map = std::move(map);
        // Second s = 2 starts at 2000 ms and lasts 1000 ms, so the samples meet without gaps.
        info.timestamp_ms = s * 1000.0;
        info.duration_ms = 1000.0;
        samples.push_back(std::move(info));
    }
    return MotionInput{gopro::GoProReader{}, std::move(samples)};
}

// A log-file reader's form: one sample holding every timed vector, at 1 kHz.
MotionInput timed_input(int seconds) {
    std::vector<TimeVector3<double>> gyro;
    const std::size_t n = static_cast<std::size_t>(seconds) * 1000;
    gyro.reserve(n);
    // Time runs in seconds: i = 1500 gives 1.5, and one hour gives 3,600,000 entries.
    for (std::size_t i = 0; i < n; ++i) gyro.push_back({static_cast<double>(i) / 1000.0, 0.1, -0.2, 0.3});
    GroupedTagMap map;
    put(map, GroupId::Gyroscope, TagId::Data, TagValue::ready<TagKind::Vec_TimeVector3_f64>(gyro, nullptr));
    // The list is moved only at its second and last use; moving it in the line above would leave
    // the accelerometer without data.
    put(map, GroupId::Accelerometer, TagId::Data, TagValue::ready<TagKind::Vec_TimeVector3_f64>(std::move(gyro), nullptr));
    SampleInfo info;
    info.tag_map = std::move(map);
    return MotionInput{tarvelon::TcsvReader{}, std::vector<SampleInfo>{std::move(info)}};
}

void BM_NormalizeRawHour(benchmark::State& state) {
    // Built before the loop, so the measured time leaves out the making of the tag maps.
    const MotionInput input = raw_input(3600);
    for (auto _ : state) {
        auto out = util::normalized_imu(input, "XYZ");
        benchmark::DoNotOptimize(out);
    }
    // 720,000 items a pass: a gyroscope vector and the accelerometer vector beside it count as
    // one.
    state.SetItemsProcessed(state.iterations() * 3600 * 200);
}
BENCHMARK(BM_NormalizeRawHour)->Unit(benchmark::kMillisecond);

void BM_NormalizeTimedHour(benchmark::State& state) {
    const MotionInput input = timed_input(3600);
    for (auto _ : state) {
        auto out = util::normalized_imu(input, "XYZ");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 3600 * 1000);
}
BENCHMARK(BM_NormalizeTimedHour)->Unit(benchmark::kMillisecond);

void BM_DebugTextTimedVectors(benchmark::State& state) {
    std::vector<TimeVector3<double>> list;
    // A long fraction, a tiny negative number and a whole number in each entry give the formatter
    // different shapes of text to write.
    for (int i = 0; i < 10000; ++i) list.push_back({i / 1000.0, 0.123456789, -1e-7, 250.0});
    for (auto _ : state) {
        auto text = format_debug_value(list);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DebugTextTimedVectors)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
