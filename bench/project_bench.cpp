// Project documents whose file metadata holds a million IMU samples: the motion-data
// check and the import (without the closing recomputation) beside one decode of the
// record they carry, and the export beside one encode of it. The check costs about one
// decode; the import shares that decode.
#include "src/core/file_metadata/file_metadata.h"
#include "src/core/gyro_source/gyro_track.h"
#include "src/core/manager/project/motion_data_check.h"
#include "src/core/manager/project/project.h"
#include "support/json.h"
#include "support/log.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace {

using namespace tarvelon_core;

constexpr std::size_t kSamples = 1'000'000;

const gyro_source::GyroFileData& record() {
    static const gyro_source::GyroFileData data = [] {
        gyro_source::GyroFileData r;
        r.raw_imu.reserve(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i);
            r.raw_imu.push_back({t, motion_meta::Vec3{std::sin(t * 1e-3), std::cos(t * 7e-4), 0.01 * std::sin(t)},
                                 motion_meta::Vec3{0.0, 9.81, 0.01 * std::cos(t)}, {}});
        }
        r.detected_source = "Bench";
        return r;
    }();
    return data;
}

const std::string& record_text() {
    static const std::string text = file_metadata::encode_file_metadata(record()).value();
    return text;
}

const std::string& document() {
    static const std::string text = [] {
        support::json::Value doc = support::json::Value::object();
        doc["videofile"] = "file:///nowhere/clip.mp4";
        doc["video_info"] = {{"width", 1920}, {"height", 1080}, {"num_frames", 30000}, {"fps", 30.0},
                             {"duration_ms", 1'000'000.0}};
        doc["gyro_source"] = {{"filepath", "file:///nowhere/clip.mp4"}, {"integration_method", 0},
                              {"file_metadata", record_text()}};
        return support::json::write(doc);
    }();
    return text;
}

void BM_DecodeFileMetadata(benchmark::State& state) {
    const std::string& text = record_text();
    for (auto _ : state) benchmark::DoNotOptimize(file_metadata::decode_file_metadata(text));
}
BENCHMARK(BM_DecodeFileMetadata)->Unit(benchmark::kMillisecond);

// The JSON parse alone, the part of the check and the import that is not the decode.
void BM_ParseProjectDocument(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) benchmark::DoNotOptimize(support::json::parse(text));
}
BENCHMARK(BM_ParseProjectDocument)->Unit(benchmark::kMillisecond);

void BM_ProjectHasMotionData(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) benchmark::DoNotOptimize(project::project_has_motion_data(text));
}
BENCHMARK(BM_ProjectHasMotionData)->Unit(benchmark::kMillisecond);

void BM_ImportProjectWithoutRecompute(benchmark::State& state) {
    const std::string& text = document();
    project::ImportOptions options;
    options.recompute = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = std::make_unique<StabManager>();
        manager->gyro->track.integration_method = 0;  // the file's own orientation: no integration
        bool is_preset = false;
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            project::import_project(*manager, text, std::nullopt, nullptr, is_preset, options));
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportProjectWithoutRecompute)->Unit(benchmark::kMillisecond);

void BM_EncodeFileMetadata(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(file_metadata::encode_file_metadata(record()));
}
BENCHMARK(BM_EncodeFileMetadata)->Unit(benchmark::kMillisecond);

// The export of a manager holding the record: the encoding should be nearly all of it.
void BM_ExportProject(benchmark::State& state) {
    StabManager manager;
    manager.gyro->track.file_data->data = record();
    for (auto _ : state) benchmark::DoNotOptimize(project::export_project(manager));
}
BENCHMARK(BM_ExportProject)->Unit(benchmark::kMillisecond);

// The robust fit's pairwise search at its largest: 128 offsets on a slow drift, a few
// far off it.
void BM_RefitOffsets128(benchmark::State& state) {
    gyro_source::GyroTrack track;
    for (std::int64_t i = 0; i < 128; ++i) {
        const double drift = 12.0 + 1e-6 * static_cast<double>(i) * 1e6;
        track.offsets[i * 1'000'000] = i % 16 == 5 ? drift + 40.0 : drift;
    }
    for (auto _ : state) {
        gyro_source::refit_offsets(track);
        benchmark::DoNotOptimize(track.fitted_offsets);
    }
}
BENCHMARK(BM_RefitOffsets128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
