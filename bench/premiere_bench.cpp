// The editing host's GPU filter: what a render adds to the warp itself (a 64 × 36
// OpenCL frame through gpu_render with its manager cached, against process_pixels on the
// same buffers in-process), and the speed list's rebuild against the stand-in's own
// time transforms alone.

#include "platform/host/host.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/manager/process_pixels.h"
#include "src/core/manager/project/project.h"
#include "src/dispatch.h"
#include "src/global_commands.h"
#include "src/premiere/filter.h"
#include "common/src/manager_creation.h"
#include "common/src/base_instance.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace platform::host;
namespace adobe = platform::adobe;
namespace fs = std::filesystem;

// Host time counts in ticks, and 25 × 10160640000 gives the 254016000000 ticks per second that
// BM_SpeedListRebuild passes to speed_list.
constexpr adobe::PrTime kFrame = 10160640000;  // 25 fps

adobe::Err bench_register(void* data, adobe::RegisterEffectFn cb, adobe::BasicSuite* basic, const char* name,
                          const char* version) {
    return tarvelon_adobe::register_effect(data, cb, basic, name, version);
}

// Writes an empty clip.mp4 with a clip.tarvelon project of the same stem beside it, and returns
// the video's path for the clip's media property. The motion comes from the project, since the
// video has no content.
std::string write_project(const fs::path& dir) {
    const fs::path video = dir / "clip.mp4";
    std::ofstream(video) << "";
    tarvelon_core::StabManager source;
    auto& s = source.settings->value;
    // These three values must agree: 50 frames at 25 fps last 2000 ms.
    s.fps = 25.0;
    s.num_frames = 50;
    s.duration_ms = 2000.0;
    s.video_size = {64, 36};
    s.output_size = {64, 36};
    tarvelon_core::gyro_source::GyroFileData data;
    // Samples lie 10 ms apart, from 0 to 2990 ms, so they reach past the 2000 ms clip. The first
    // rotation component cycles through 0 to 0.4, so the motion is not constant.
    for (int i = 0; i < 300; ++i) {
        data.raw_imu.push_back({i * 10.0, motion_meta::Vec3{0.1 * (i % 5), 0.2, -0.1}, motion_meta::Vec3{0, 0, 9.81}, {}});
    }
    source.gyro->track.duration_ms = 2000.0;
    tarvelon_core::gyro_source::apply_file_data(source.gyro->track, std::move(data));
    source.input_file->value.video_url = tarvelon_core::filesystem::path_to_url(video.string());
    std::ofstream(dir / "clip.tarvelon") << tarvelon_core::project::export_project(source).value_or("");
    return video.string();
}

// A host taken through registration, set-up and GPU start, with one clip, its filter instance and
// two 64 × 36 GPU buffers. Each benchmark builds its own and must test ok before touching the
// pointers.
struct Rig {
    Rig() : host(Module{bench_register, tarvelon_adobe::effect_main, tarvelon_adobe::premiere::gpu_filter_entry, {}},
                 App::Premiere) {
        ::setenv("TARVELON_OPENCL_CPU", "1", 1);  // PoCL's CPU device is the device here
        host.set_check_sink([](const std::string&) {});
        host.allow_no_arb_value(1);
        // mkdtemp writes the final name over the X's, so the template has to be a writable string.
        std::string tmpl = (fs::temp_directory_path() / "premiere-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        // The steps run in this order and stop at the first failure, which leaves clip, filter, in
        // and out null.
        ok = host.register_effect() == 0 && host.global_setup() == 0 && host.params_setup() == 0 &&
             host.gpu_filter_startup() == 0 && host.gpu_available();
        if (!ok) return;
        Instance& inst = host.apply();
        clip = &host.add_premiere_clip(inst);
        host.set_opaque_from(*clip, inst);
        // The property is text: the ticks per frame in decimal.
        clip->media_props[adobe::kPropStreamFrameRate] = std::to_string(kFrame);
        clip->media_props[adobe::kPropMediaInstanceString] = write_project(dir);
        filter = host.gpu_create_instance(*clip);
        in = host.make_gpu_world(64, 36);
        out = host.make_gpu_world(64, 36);
        ok = filter && in && out;
    }
    // Also runs after a failed set-up, hence the null test. The filter goes before the host's
    // teardown, and the error code keeps a failed directory removal from throwing out of the
    // destructor.
    ~Rig() {
        if (filter) host.gpu_dispose_instance(filter);
        host.teardown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The time is in ticks, so frame n is n × kFrame; fields not set here stay zero.
    adobe::GpuFilterRenderParams params(adobe::PrTime at) const {
        adobe::GpuFilterRenderParams p{};
        p.clip_time = at;
        p.render_width = 64;
        p.render_height = 36;
        p.render_ticks_per_frame = kFrame;
        return p;
    }
    Host host;
    fs::path dir;
    bool ok = false;
    PremiereClip* clip = nullptr;
    adobe::GpuFilterInstance* filter = nullptr;
    HostWorld* in = nullptr;
    HostWorld* out = nullptr;
};

void BM_GpuRenderCachedManager(benchmark::State& state) {
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("no OpenCL device or set-up failed");
        return;
    }
    rig.clip->clip_props[adobe::kPropTimeRemapping] = "none";
    std::int64_t frame = 0;
    // This untimed render builds the manager, so that the loop meets it in the cache. After
    // SkipWithError the loop body does not run.
    if (rig.host.gpu_render(rig.filter, rig.params(0), *rig.in, *rig.out) != 0) state.SkipWithError("render failed");
    for (auto _ : state) {
        // Cycles through frames 0 to 39, which stay inside the 50-frame clip.
        frame = (frame + 1) % 40;
        benchmark::DoNotOptimize(rig.host.gpu_render(rig.filter, rig.params(frame * kFrame), *rig.in, *rig.out));
    }
}
BENCHMARK(BM_GpuRenderCachedManager)->Unit(benchmark::kMicrosecond);

// The same warp without the filter: the manager the render built, the same buffers.
void BM_ProcessPixelsSameBuffers(benchmark::State& state) {
    Rig rig;
    // The render is tried only when the rig is ok, and is needed here to put a manager in the
    // cache.
    if (!rig.ok || rig.host.gpu_render(rig.filter, rig.params(0), *rig.in, *rig.out) != 0) {
        state.SkipWithError("no OpenCL device or set-up failed");
        return;
    }
    auto cache = tarvelon_adobe::shared_manager_cache();
    tarvelon_plugin_base::SharedManager manager;
    {
        std::lock_guard lock(cache->mutex);
        // Keeps the last entry visited; an empty cache leaves manager null, which the test below
        // catches. The lock covers only this copy, not the timed loop.
        for (const auto& [key, m] : cache->cache) manager = m;
    }
    if (!manager) {
        state.SkipWithError("no cached manager");
        return;
    }
    const adobe::GpuDeviceInfo device = rig.host.gpu_device_info();
    tarvelon_core::stabilization::FrameBuffers buffers;
    // The last value is the row length in bytes: 64 pixels × 16 bytes, as F32x4 holds four 4-byte
    // floats, gives 1024.
    buffers.input.size = {64, 36, 64 * 16};
    buffers.input.rotation = 0.0f;
    buffers.input.handle = tarvelon_core::gpu::OpenClBuffer{rig.in->gpu_mem, device.command_queue};
    buffers.input.texture_copy = true;
    buffers.output.size = {64, 36, 64 * 16};
    buffers.output.rect = std::array<std::uint64_t, 4>{0, 0, 64, 36};
    buffers.output.handle = tarvelon_core::gpu::OpenClBuffer{rig.out->gpu_mem, nullptr};
    buffers.output.texture_copy = true;
    std::int64_t frame = 0;
    for (auto _ : state) {
        frame = (frame + 1) % 40;
        benchmark::DoNotOptimize(tarvelon_core::stabilization::process_pixels<tarvelon_core::stabilization::PixelType::F32x4>(
            *manager, frame * 40000, buffers));
    }
}
BENCHMARK(BM_ProcessPixelsSameBuffers)->Unit(benchmark::kMicrosecond);

// 2000 frames at a constant 50 %, through the stand-in's transform.
void BM_SpeedListRebuild(benchmark::State& state) {
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    rig.clip->time_transform = [](adobe::PrTime t) { return t / 2; };
    // At half speed 2000 timeline frames use 1000 source frames, so the end is 1000 × kFrame.
    rig.clip->clip_end = 2000 * kFrame / 2;
    const void* seg = nullptr;
    rig.host.basic_suite()->acquire_suite(adobe::kPrVideoSegmentSuite, adobe::kPrVideoSegmentSuiteVersion, &seg);
    const auto* segments = static_cast<const adobe::PrVideoSegmentSuite9*>(seg);
    for (auto _ : state) {
        // The callback goes straight to the suite function, so the timing holds the list's own
        // work plus the transforms that BM_StandInTransforms measures alone.
        auto list = tarvelon_adobe::premiere::speed_list(254016000000.0, kFrame, [&](adobe::PrTime t, adobe::PrTime* v) {
            return segments->transform_node_time(rig.clip->clip_node, t, v);
        });
        benchmark::DoNotOptimize(list.speeds.data());
    }
    // Pairs with the acquire above and comes before the rig's destructor tears the host down.
    rig.host.basic_suite()->release_suite(adobe::kPrVideoSegmentSuite, adobe::kPrVideoSegmentSuiteVersion);
}
BENCHMARK(BM_SpeedListRebuild)->Unit(benchmark::kMicrosecond);

// The stand-in's transforms alone, the same 2001 times.
void BM_StandInTransforms(benchmark::State& state) {
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Same transform and clip end as BM_SpeedListRebuild, so that the two times can be compared.
    rig.clip->time_transform = [](adobe::PrTime t) { return t / 2; };
    rig.clip->clip_end = 2000 * kFrame / 2;
    const void* seg = nullptr;
    rig.host.basic_suite()->acquire_suite(adobe::kPrVideoSegmentSuite, adobe::kPrVideoSegmentSuiteVersion, &seg);
    const auto* segments = static_cast<const adobe::PrVideoSegmentSuite9*>(seg);
    for (auto _ : state) {
        adobe::PrTime v = 0;
        // Both ends are included: one pass makes 2002 calls, from tick 0 to 2001 × kFrame, and the
        // reported time is for the whole pass.
        for (std::int64_t n = 0; n <= 2001; ++n) {
            segments->transform_node_time(rig.clip->clip_node, n * kFrame, &v);
            benchmark::DoNotOptimize(v);
        }
    }
    rig.host.basic_suite()->release_suite(adobe::kPrVideoSegmentSuite, adobe::kPrVideoSegmentSuiteVersion);
}
BENCHMARK(BM_StandInTransforms)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
