// Integration of a one-hour 1 kHz log (3.6 million samples) by each method; it runs on
// every clip load and every horizon-lock change, so each must stay well under a second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "src/core/gyro_source/integration.h"
#include "src/core/imu_integration/imu_integration.h"

namespace {

using motion_meta::IMUData;
namespace ii = tarvelon_core::imu_integration;
namespace gs = tarvelon_core::gyro_source;

// Times several ways of turning one synthetic hour of gyro and accelerometer samples into
// orientation, and the filtering that comes before it. The benchmarks share the log from
// hour_log(), so their items per second are all samples per second and compare directly.
// run_integrator hands the log straight to one integrator; vqf_offline and median_channel first
// rearrange it outside the timed loop; the two track benchmarks put it into a GyroTrack and call
// the gyro_source functions that write track.quaternions.
constexpr std::size_t hour_at_1khz = 3'600'000;
// Samples are 1 ms apart, so the duration has the same number as the count; the last timestamp is
// 3,599,999, one step before the end.
constexpr double hour_ms = 3'600'000.0;

// Built on the first call and kept for the whole process. Callers fetch it before their timed
// loop, so the building is not measured.
const std::vector<IMUData>& hour_log() {
    static const std::vector<IMUData> log = [] {
        std::vector<IMUData> v(hour_at_1khz);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double t = static_cast<double>(i);
            v[i].timestamp_ms = t;
            // Slow sines, in degrees per second as the conversion in vqf_offline shows; the x axis
            // repeats about every 4.4 s (2π · 700 ms).
            v[i].gyro = motion_meta::Vec3{20 * std::sin(t / 700), 8 * std::cos(t / 1300), 15 * std::sin(t / 2100)};
            v[i].accl = motion_meta::Vec3{0.5 * std::sin(t / 900), 0.3 * std::cos(t / 500), 9.7};
        }
        return v;
    }();
    return log;
}

template <ii::QuaternionMap (*F)(std::span<const IMUData>, double)>
void run_integrator(benchmark::State& state) {
    const auto& log = hour_log();
    for (auto _ : state) {
        // The map is also destroyed inside the loop, so freeing its nodes counts toward each
        // integrator's time.
        ii::QuaternionMap out = F(log, hour_ms);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}

BENCHMARK(run_integrator<&ii::integrate_complementary>)->Name("complementary")->Unit(benchmark::kMillisecond);
BENCHMARK(run_integrator<&ii::integrate_vqf>)->Name("vqf")->Unit(benchmark::kMillisecond);
BENCHMARK(run_integrator<&ii::integrate_simple_gyro>)->Name("simple_gyro")->Unit(benchmark::kMillisecond);
BENCHMARK(run_integrator<&ii::integrate_gyro_accel>)->Name("simple_gyro_accel")->Unit(benchmark::kMillisecond);
BENCHMARK(run_integrator<&ii::integrate_mahony>)->Name("mahony")->Unit(benchmark::kMillisecond);
BENCHMARK(run_integrator<&ii::integrate_madgwick>)->Name("madgwick")->Unit(benchmark::kMillisecond);

// VQF's filter work alone: vectors already in its axes, no track to build.
void vqf_offline(benchmark::State& state) {
    const auto& log = hour_log();
    std::vector<ii::vqf::Vec3> gyr(log.size()), acc(log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto& g = *log[i].gyro;
        const auto& a = *log[i].accl;
        // A quarter turn about z plus degrees to radians: the first sample (0, 8, 0) becomes about
        // (-0.14, 0, 0). The accelerometer gets the same turn, without the scale, so that both
        // vectors stay in one frame.
        gyr[i] = {-g[1] * 0.017453292519943295, g[0] * 0.017453292519943295, g[2] * 0.017453292519943295};
        acc[i] = {-a[1], a[0], a[2]};
    }
    for (auto _ : state) {
        auto r = ii::vqf::run_offline(gyr, acc, 0.001);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(vqf_offline)->Unit(benchmark::kMillisecond);

// Method 0 on a GoPro file: the file's own orientation, corrected toward VQF.
void file_orientation_gopro(benchmark::State& state) {
    gs::GyroTrack track = gs::GyroTrack::for_manager();
    track.integration_method = 0;
    track.duration_ms = hour_ms;
    track.file_data->data.raw_imu = hour_log();
    track.file_data->data.detected_source = "GoPro HERO11 Black";
    // Computed once, ahead of the loop, to serve as the file's orientation; its cost is not in the
    // result.
    const ii::QuaternionMap quats = ii::integrate_simple_gyro(hour_log(), hour_ms);
    track.file_data->data.quaternions = quats;
    for (auto _ : state) {
        gs::integrate(track);
        benchmark::DoNotOptimize(track.quaternions);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * hour_at_1khz));
}
BENCHMARK(file_orientation_gopro)->Unit(benchmark::kMillisecond);

// The running median alone on one hour-long channel: short windows go through the
// compare-exchange network, 17 to 640 through the sorted window, longer ones the rank tree.
void median_channel(benchmark::State& state) {
    const auto& log = hour_log();
    std::vector<double> channel(log.size());
    // The added 0 to 0.006 ripple puts neighbours out of order near the crests, where the sine
    // alone hardly changes between samples.
    for (std::size_t i = 0; i < log.size(); ++i) channel[i] = (*log[i].gyro)[0] + 1e-3 * static_cast<double>(i % 7);
    const auto window = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // The filter's result is read back from v, so each pass needs a fresh copy; otherwise
        // later passes would filter smoothed data.
        std::vector<double> v = channel;
        state.ResumeTiming();
        ii::median_filter(v, window);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
// 16 and 17, like 640 and 641, straddle a change of algorithm, so a jump in cost at either switch
// shows up.
BENCHMARK(median_channel)->Arg(5)->Arg(16)->Arg(17)->Arg(65)->Arg(640)->Arg(641)->Arg(100000)->Unit(benchmark::kMillisecond);

// The sample low-pass and median before integration (transforms, lpf 100, mf 5).
void filter_samples(benchmark::State& state) {
    gs::GyroTrack track = gs::GyroTrack::for_manager();
    track.integration_method = 3;
    track.duration_ms = hour_ms;
    track.file_data->data.raw_imu = hour_log();
    track.imu_transforms.imu_orientation = "YxZ";
    track.lpf = 100;
    track.mf = 5;
    for (auto _ : state) {
        // Integration by the chosen method is part of this time, not just the filtering.
        gs::filter_and_integrate(track);
        benchmark::DoNotOptimize(track.quaternions);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * hour_at_1khz));
}
BENCHMARK(filter_samples)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
