// What a user waits for: the demo clip rendered through the built module as
// `tarvelon-host render` renders it, the CPU row (8-bit worlds, GPU back ends off) and
// the OpenCL row (SmartRenderGpu on float worlds, PoCL here), beside the bare CPU warp of
// a frame of the same size and interpolation (an opencv_fisheye lens and a rolling
// shutter, one row transform per row). Each iteration runs the three in turns, each in
// a child process of its own (the module's process-wide state belongs to one host), so
// that the load of a shared machine weighs on all three alike. The time is the CPU
// row's per frame; the counters give each one's milliseconds per frame and the ratios,
// by the render calls (`cpu_ms`, `opencl_ms`) and from one finished frame to the next
// (`cpu_frame_ms`, `opencl_frame_ms`, each with the host's world fill and read-back).
// This process never starts the task scheduler: the clip is made on plain threads, and
// the children start theirs afresh.

#include "demo/generator.h"
#include "demo/scene.h"
#include "platform/host/cli/render/render.h"
#include "platform/host/host.h"
#include "src/core/stabilization/sampling/interpolation_kind.h"
#include "src/core/stabilization/warp/cpu_undistort.h"

#include "bench/rolling_rows.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace render = platform::host::render;
using namespace tarvelon_core::stabilization;
using distortion_models::DistortionModel;

// A clip of the demo's kind at one size, its frames in memory, and its project with the
// interpolation asked for.
struct HostClip {
    fs::path dir;
    demo::ClipConfig config;
    std::vector<demo::RgbImage> frames;

    HostClip(std::uint32_t w, std::uint32_t h, std::uint32_t n, InterpolationKind kind) {
        std::string tmpl = (fs::temp_directory_path() / "host-render-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        config.width = w;
        config.height = h;
        config.frames = n;
        const demo::Clip clip(config);
        frames.resize(n);
        std::atomic<std::uint32_t> next{0};
        std::vector<std::thread> workers(std::max(1u, std::thread::hardware_concurrency()));
        for (auto& t : workers)
            t = std::thread([&] {
                for (std::uint32_t i; (i = next++) < n;) frames[i] = demo::render_frame_serial(clip, i);
            });
        for (auto& t : workers) t.join();
        const auto text = demo::project_text(clip, "file://" + (dir / "frames" / "0000.png").string());
        auto project = nlohmann::json::parse(text.value_or("{}"));
        project["output"]["interpolation"] = std::string(project_name(kind));
        std::ofstream(dir / "clip.tarvelon", std::ios::binary) << project.dump();
    }
    ~HostClip() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // One row's milliseconds per frame, from a child process; 0 when it could not run:
    // the host's render calls as the render command times them, and from one finished
    // frame to the next (the frame handed to the sink, which for the OpenCL row is after
    // the read-back that waits for the kernel; the render call returns once the kernel is
    // queued on the host's queue).
    struct RowTimes {
        double calls_ms = 0.0;
        double frame_to_frame_ms = 0.0;
    };
    RowTimes row_ms(render::Row row) const {
        const fs::path result = dir / "row.txt";
        std::error_code ec;
        fs::remove(result, ec);
        const bool ran = platform::host::run_forked([&] {
            render::ClipSource source;
            source.width = config.width;
            source.height = config.height;
            source.frames = config.frames;
            source.fps = static_cast<std::uint32_t>(config.fps);
            source.footage_path = (dir / "frames" / "0000.png").string();
            source.project_path = (dir / "clip.tarvelon").string();
            source.frame = [this](std::uint32_t i) -> support::Expected<render::RgbFrame, std::string> {
                return frames[i];
            };
            std::vector<std::chrono::steady_clock::time_point> done;
            const auto sink = [&](std::uint32_t, const render::RgbFrame&) -> support::Expected<void, std::string> {
                done.push_back(std::chrono::steady_clock::now());
                return {};
            };
            const auto summary = render::render_clip(TARVELON_MODULE, row, source, sink);
            if (!summary) {
                std::fprintf(stderr, "%s row: %s\n", std::string(render::row_label(row)).c_str(),
                             summary.error().c_str());
                return 1;
            }
            const double between =
                done.size() < 2 ? 0.0
                                : std::chrono::duration<double, std::milli>(done.back() - done.front()).count() /
                                      static_cast<double>(done.size() - 1);
            std::ofstream(result) << (summary->skipped ? 0.0 : summary->ms_per_frame) << ' '
                                  << (summary->skipped ? 0.0 : between) << '\n';
            return 0;
        });
        RowTimes t;
        std::ifstream in(result);
        if (!ran || !(in >> t.calls_ms >> t.frame_to_frame_ms)) return {};
        return t;
    }
};

// The bare warp of `frames` 8-bit frames in a child process: milliseconds per frame.
double bare_warp_ms(const fs::path& dir, int w, int h, InterpolationKind kind, std::uint32_t frames) {
    const fs::path result = dir / "bare.txt";
    std::error_code ec;
    fs::remove(result, ec);
    const bool ran = platform::host::run_forked([&] {
        using Px = PixelU8x4;
        KernelParams p;
        const float f = 0.6f * static_cast<float>(w);
        p.width = p.output_width = w;
        p.height = p.output_height = h;
        p.stride = p.output_stride = w * static_cast<int>(Px::bytes);
        p.matrix_count = h;
        p.interpolation = static_cast<std::int32_t>(kind);
        p.bytes_per_pixel = static_cast<std::int32_t>(Px::bytes);
        p.pix_element_count = 4;
        p.f = {f, f};
        p.c = {w / 2.0f, h / 2.0f};
        p.k = {0.05f, 0.01f, -0.002f, 0.0005f};
        p.fov = 1.0f;
        p.lens_correction_amount = 1.0f;
        p.light_refraction_coefficient = 1.0f;
        p.source_rect = {0, 0, w, h};
        p.output_rect = {0, 0, w, h};
        p.max_pixel_value = Px::cpu_max_pixel_value;
        p.pixel_value_limit = Px::cpu_pixel_value_limit;
        p.background = {0, 0, 0, 1};
        const auto rows = bench::rolling_rows(w, h, f);
        std::vector<std::byte> input(static_cast<std::size_t>(w) * h * Px::bytes);
        std::vector<std::byte> output(input.size());
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::byte((i * 37) % 251);
        cpu_undistort::CpuFrameBuffers b;
        b.input.bytes = input;
        b.output.bytes = output;
        b.input.width = b.output.width = static_cast<std::uint64_t>(w);
        b.input.height = b.output.height = static_cast<std::uint64_t>(h);
        b.input.stride = b.output.stride = static_cast<std::uint64_t>(p.stride);
        const auto warp = [&] {
            auto r = cpu_undistort::warp_cpu(Px::type, b, p, DistortionModel::OpencvFisheye, std::nullopt, rows, {},
                                             {});
            benchmark::DoNotOptimize(r);
            benchmark::ClobberMemory();
        };
        warp();  // the task scheduler's start
        const auto t0 = std::chrono::steady_clock::now();
        for (std::uint32_t i = 0; i < frames; ++i) warp();
        const auto t1 = std::chrono::steady_clock::now();
        std::ofstream(result) << std::chrono::duration<double, std::milli>(t1 - t0).count() / frames << '\n';
        return 0;
    });
    double ms = 0.0;
    std::ifstream in(result);
    if (!ran || !(in >> ms)) return 0.0;
    return ms;
}

// Arguments: width, height, interpolation kind. 30 frames at 1080p as the demo renders,
// 10 at 4K.
void BM_HostRows(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const auto kind = static_cast<InterpolationKind>(state.range(2));
    const std::uint32_t frames = w > 2000 ? 10 : 30;
    const HostClip clip(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), frames, kind);
    double cpu = 0.0, ocl = 0.0, bare = 0.0, cpu_frames = 0.0, ocl_frames = 0.0;
    for (auto _ : state) {
        const auto c = clip.row_ms(render::Row::Cpu);
        const auto o = clip.row_ms(render::Row::OpenCl);
        const double b = bare_warp_ms(clip.dir, w, h, kind, frames);
        if (c.calls_ms <= 0.0 || b <= 0.0) {
            state.SkipWithError("a row did not run");
            return;
        }
        cpu += c.calls_ms;
        ocl += o.calls_ms;
        cpu_frames += c.frame_to_frame_ms;
        ocl_frames += o.frame_to_frame_ms;
        bare += b;
        state.SetIterationTime(c.calls_ms / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu / n;
    state.counters["opencl_ms"] = ocl / n;  // 0: no OpenCL platform
    state.counters["cpu_frame_ms"] = cpu_frames / n;
    state.counters["opencl_frame_ms"] = ocl_frames / n;
    state.counters["bare_ms"] = bare / n;
    state.counters["cpu_over_opencl"] = ocl > 0.0 ? cpu / ocl : 0.0;
    state.counters["cpu_over_opencl_frames"] = ocl_frames > 0.0 ? cpu_frames / ocl_frames : 0.0;
    state.counters["cpu_over_bare"] = cpu / bare;
}

void sizes_and_kinds(benchmark::internal::Benchmark* b) {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
        for (const auto kind : {InterpolationKind::Lanczos4, InterpolationKind::Bilinear})
            b->Args({w, h, static_cast<int>(kind)});
    b->ArgNames({"w", "h", "kind"})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
}
BENCHMARK(BM_HostRows)->Apply(sizes_and_kinds);

}  // namespace

BENCHMARK_MAIN();
