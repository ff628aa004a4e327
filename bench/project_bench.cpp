// Project documents whose file metadata holds a million IMU samples: the motion-data
// check and the import (without the closing recomputation) beside one decode of the
// record they carry, and the export beside one encode of it. The check costs about one
// decode; the import shares that decode. Then documents whose compact `raw_imu` text
// inflates about a thousandfold: the import's time and peak heap, and the check's.
#include "src/core/file_metadata/file_metadata.h"
#include "src/core/gyro_source/gyro_track.h"
#include "src/core/manager/project/motion_data_check.h"
#include "src/core/manager/project/project.h"
#include "support/base91.h"
#include "support/json.h"
#include "support/log.h"

#include "bench/peak_memory.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

// A compact `raw_imu` of `inflated` bytes: the count, then the same sample (time and the
// three vectors) over and over, deflated as it is made, so that the text is about a
// thousandth of its inflated size.
std::string compact_imu_text(std::size_t inflated) {
    const std::uint64_t count = (inflated - 8) / (8 + 3 * 25);
    std::vector<std::uint8_t> sample;
    const auto put = [&sample](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) sample.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(std::bit_cast<std::uint64_t>(1.0));
    for (int v = 0; v < 3; ++v) {
        sample.push_back(1);
        for (double x : {0.25, -0.5, 9.81}) put(std::bit_cast<std::uint64_t>(x));
    }
    std::vector<std::uint8_t> block;
    for (int i = 0; i < 4096; ++i) block.insert(block.end(), sample.begin(), sample.end());

    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 1 << 16> buf{};
    const auto feed = [&](const std::uint8_t* data, std::size_t n, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    std::array<std::uint8_t, 8> head{};
    for (int i = 0; i < 8; ++i) head[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (8 * i));
    feed(head.data(), head.size(), Z_NO_FLUSH);
    for (std::uint64_t left = count; left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, 4096);
        feed(block.data(), static_cast<std::size_t>(n) * sample.size(), Z_NO_FLUSH);
        left -= n;
    }
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return support::base91::encode(out);
}

// The clip's own file is gone, so the document's samples are installed.
const std::string& compact_document(std::size_t inflated) {
    static std::map<std::size_t, std::string> texts;
    auto [it, added] = texts.try_emplace(inflated);
    if (added) {
        support::json::Value doc = support::json::Value::object();
        doc["videofile"] = "file:///nowhere/clip.mp4";
        doc["video_info"] = {{"width", 1920}, {"height", 1080}, {"num_frames", 30000}, {"fps", 30.0},
                             {"duration_ms", 1'000'000.0}};
        doc["gyro_source"] = {{"filepath", "file:///nowhere/clip.mp4"},
                              {"integration_method", 0},
                              {"raw_imu", compact_imu_text(inflated)}};
        it->second = support::json::write(doc);
    }
    return it->second;
}

void BM_ImportCompactImu(benchmark::State& state) {
    const std::string& text = compact_document(static_cast<std::size_t>(state.range(0)));
    project::ImportOptions options;
    options.recompute = false;
    peak_memory::MaxPeak peak;
    std::size_t samples = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = std::make_unique<StabManager>();
        manager->gyro->track.integration_method = 0;
        bool is_preset = false;
        state.ResumeTiming();
        {
            const peak_memory::Scope scope;
            auto doc = project::import_project(*manager, text, std::nullopt, nullptr, is_preset, options);
            benchmark::DoNotOptimize(doc);
            peak.add(scope);
        }
        state.PauseTiming();
        samples = manager->gyro->track.file_data->data.raw_imu.size();
        manager.reset();
        state.ResumeTiming();
    }
    if (samples == 0) state.SkipWithError("no samples installed");
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["samples"] = static_cast<double>(samples);
    peak.report(state);
}
BENCHMARK(BM_ImportCompactImu)->Arg(std::int64_t{128} << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCompactImu)->Arg((std::int64_t{1} << 30) - 64)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ProjectHasCompactImu(benchmark::State& state) {
    const std::string& text = compact_document(static_cast<std::size_t>(state.range(0)));
    peak_memory::MaxPeak peak;
    for (auto _ : state) {
        const peak_memory::Scope scope;
        if (!project::project_has_motion_data(text)) state.SkipWithError("no motion found");
        peak.add(scope);
    }
    peak.report(state);
}
BENCHMARK(BM_ProjectHasCompactImu)->Arg(std::int64_t{128} << 20)->Unit(benchmark::kMillisecond);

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
