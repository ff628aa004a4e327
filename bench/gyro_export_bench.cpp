// The camera export of an hour at 30 fps (108,000 frames) with every column, per form:
// the time per frame is the counter to read ("per_frame", seconds).

#include "src/core/gyro_export/gyro_export.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

using namespace tarvelon_core;

constexpr std::uint64_t kFrames = 108'000;

// Samples every 5 ms with a correction for each, raw IMU samples, per-frame zoom lists
// and per-frame lens data.
std::shared_ptr<StabManager> hour_clip() {
    auto m = std::make_shared<StabManager>();
    auto& s = m->settings->value;
    s.fps = 30.0;
    s.num_frames = kFrames;
    s.duration_ms = static_cast<double>(kFrames) * 1000.0 / 30.0;
    s.video_size = {3840, 2160};
    s.output_size = {3840, 2160};
    s.frame_readout_time = 15.0;
    // The zoom lists hold one entry per frame, so their length must follow num_frames.
    s.fovs.assign(kFrames, 1.1);
    s.minimal_fovs.assign(kFrames, 1.05);
    auto& track = m->gyro->track;
    track.duration_ms = s.duration_ms;
    // A reference into the track's own file data: the IMU samples and lens entries below are
    // written straight into the clip.
    auto& file = track.file_data->data;
    // An hour is 3.6 billion microseconds, beyond 32 bits, hence the 64-bit counter. With the end
    // included, steps of 5,000 give 720,001 samples, and both quaternion maps get the same keys.
    for (std::int64_t us = 0; us <= static_cast<std::int64_t>(s.duration_ms * 1000.0); us += 5000) {
        const double t = static_cast<double>(us) / 1e6;
        track.quaternions[us] = Eigen::Quaterniond(Eigen::AngleAxisd(0.1 * std::sin(7 * t), Eigen::Vector3d::UnitY()) *
                                                   Eigen::AngleAxisd(0.05 * std::cos(5 * t), Eigen::Vector3d::UnitX()));
        track.smoothed_quaternions[us] =
            Eigen::Quaterniond(Eigen::AngleAxisd(0.02 * std::sin(3 * t), Eigen::Vector3d::UnitZ()));
        // IMU timestamps are milliseconds, so key 5000 in the maps goes with 5.0 here.
        file.raw_imu.push_back(motion_meta::IMUData{static_cast<double>(us) / 1000.0, {{0.1, 0.2, 0.3}},
                                                    {{0.0, 9.81, 0.1}}, std::nullopt});
    }
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        gyro_source::LensParams p;
        // Cycles through ten values, 24 to 33, so neighbouring frames differ: frame 13 gets 27.
        p.focal_length = 24.0f + static_cast<float>(i % 10);
        p.focus_distance = 2.5f;
        // The key is the frame's time in microseconds, cut to a whole number: frame 1 gives 33,333
        // and frame 2 gives 66,666. Frames are over 33,000 apart, so no two share a key.
        file.lens_params[static_cast<std::int64_t>(static_cast<double>(i) * 1e6 / 30.0)] = p;
    }
    return m;
}

// The adjacent literals join into one JSON object, so the commas at the ends of the pieces are
// part of the text and must stay.
constexpr const char* kEveryColumn =
    R"({"original":{"accelerometer":true,"euler_angles":true,"gyroscope":true,"quaternion":true,)"
    R"("focus_distances":true},"stabilized":{"euler_angles":true,"quaternion":true},)"
    R"("zooming":{"focal_length":true,"fovs":true,"minimal_fovs":true}})";

// The registrations below differ only in the file name, which selects the form. They share one
// static clip, built on the first call before any timing starts.
void export_form(benchmark::State& state, const char* file_name) {
    static const auto clip = hour_clip();
    for (auto _ : state) {
        auto text = gyro_export::export_camera_data(*clip, kEveryColumn, file_name);
        if (!text) state.SkipWithError("export failed");
        benchmark::DoNotOptimize(text);
    }
    // kIsRate divides the frame count by the elapsed time and kInvert turns that over into seconds
    // per frame: one pass taking 0.54 s would show 5 microseconds.
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(export_form, csv, "camera.csv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(export_form, json, "camera.json")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(export_form, jsx, "camera.jsx")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(export_form, usd, "camera.usd")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
