// Per-row transforms of one frame: a 3840x2160 rolling-shutter frame needs 2160 matrices
// (3840 for a sideways readout), spread over the data-parallel pool.

#include "src/core/stabilization/frame_transform.h"

#include "src/core/lens/lens_profile_interpolation.h"
#include "src/core/stabilization/lens_at_timestamp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace {

using namespace tarvelon_core;
using namespace tarvelon_core::stabilization;

// A 10-second 1 kHz track turning slowly about all three axes, and its smoothed copy.
ParamsSnapshot clip_snapshot(ReadoutDirection direction, double readout_ms) {
    ParamsSnapshot s;
    s.video_size = {3840, 2160};
    s.output_size = {3840, 2160};
    s.fps = 30.0;
    // 300 frames at 30 fps last 10 s, the length of the track below; the frame counter in
    // BM_FrameTransformRows wraps at the same number.
    s.frame_count = 300;
    s.frame_readout_time = readout_ms;
    s.frame_readout_direction = direction;
    s.lens.calib_dimension = {3840, 2160};
    s.lens.fisheye_params.camera_matrix = {{{2000, 0, 1920}, {0, 2000, 1080}, {0, 0, 1}}};
    s.lens.fisheye_params.distortion_coeffs = {0.1, 0.01, 0.001, 0.0001};
    auto& track = s.gyro->track;
    track.duration_ms = 10'000.0;
    // The end is included, giving 10,001 samples. The last frame starts at about 9,967 ms, so even
    // with a 20 ms readout it stays inside the track.
    for (std::int64_t i = 0; i <= 10'000; ++i) {
        const double t = static_cast<double>(i) / 1000.0;
        const Eigen::Quaterniond q = Eigen::AngleAxisd(0.3 * std::sin(t), Eigen::Vector3d::UnitX()) *
                                     Eigen::AngleAxisd(0.2 * std::cos(3 * t), Eigen::Vector3d::UnitY()) *
                                     Eigen::AngleAxisd(0.1 * t, Eigen::Vector3d::UnitZ());
        // t is in seconds but the keys are microseconds: i = 2500 gives t = 2.5 and key 2,500,000.
        track.quaternions[i * 1000] = q;
        // The smoothed track turns only about Z and at half the rate, so the two orientations
        // differ: at 10 s it stands at 0.5 rad where the original has 1.0 about Z.
        track.smoothed_quaternions[i * 1000] = Eigen::Quaterniond(Eigen::AngleAxisd(0.05 * t, Eigen::Vector3d::UnitZ()));
    }
    return s;
}

void BM_FrameTransformRows(benchmark::State& state) {
    const auto direction = static_cast<ReadoutDirection>(state.range(0));
    const double readout_ms = static_cast<double>(state.range(1));
    const ParamsSnapshot s = clip_snapshot(direction, readout_ms);
    std::uint64_t frame = 0;
    for (auto _ : state) {
        // Frame start in milliseconds: frame 150 gives 5,000 ms.
        const double t = static_cast<double>(frame) * 1000.0 / 30.0;
        StabData d = frame_transform_rows(s, frame, t);
        benchmark::DoNotOptimize(d.matrices.data());
        frame = (frame + 1) % 300;
    }
    // One item is one frame, so the item rate reads as frames per second.
    state.SetItemsProcessed(state.iterations());
}
// The rows are worked on by pool threads, so wall-clock time is used; the calling thread's CPU
// time would leave their work out.
BENCHMARK(BM_FrameTransformRows)
    ->ArgNames({"direction", "readout_ms"})
    ->Args({0, 20})   // 2160 rows
    ->Args({2, 20})   // 3840 columns
    ->Args({0, 0})    // one transform
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_ComputeRowTransform(benchmark::State& state) {
    const ParamsSnapshot s = clip_snapshot(ReadoutDirection::TopToBottom, 20);
    FrameRowInputs in;
    // A pointer into the snapshot, so s must outlive in.
    in.track = &s.gyro->track;
    // Eigen's comma initializer fills row by row, matching the camera matrix in clip_snapshot.
    in.camera_matrix << 2000, 0, 1920, 0, 2000, 1080, 0, 0, 1;
    in.first_line_ms = 1000.0;
    // 20 ms over 2160 lines is about 0.0093 ms a line; this must agree with readout_ms and with
    // the row wrap in the loop.
    in.line_time_ms = 20.0 / 2160;
    in.readout_ms = 20.0;
    std::uint64_t row = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compute_row_transform(in, row));
        row = (row + 1) % 2160;
    }
}
BENCHMARK(BM_ComputeRowTransform);

void BM_LensAtTimestamp(benchmark::State& state) {
    const ParamsSnapshot s = clip_snapshot(ReadoutDirection::TopToBottom, 20);
    double t = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lens_at_timestamp(s, false, t));
        // The time moves on by about one frame per call, so successive calls do not repeat the
        // same timestamp.
        t += 33.3;
    }
}
BENCHMARK(BM_LensAtTimestamp);

}  // namespace

BENCHMARK_MAIN();
