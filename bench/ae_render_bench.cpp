// The compositing host's frame through EffectMain (SmartPreRender, SmartRender and the
// release of the pre-render data, as the test host drives them) against process_pixels
// called directly on the same manager and frame: the difference is what the commands
// add per frame. A 64 x 36 8-bit frame of a 10 s clip, on the CPU warp.

#include "platform/host/host.h"
#include "src/ae/handoff.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/manager/process_pixels.h"
#include "src/core/manager/project/project.h"
#include "src/dispatch.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace platform::host;
namespace adobe = platform::adobe;
using tarvelon_core::stabilization::PixelType;

// These two forwarders hand the test host entry points linked into this program, so the handoff
// that find_render_handoff looks up below belongs to the same copy of the code that the host's
// commands ran.
adobe::Err bench_register(void* data, adobe::RegisterEffectFn cb, adobe::BasicSuite* basic, const char* name,
                          const char* version) {
    return tarvelon_adobe::register_effect(data, cb, basic, name, version);
}
adobe::Err bench_main(std::int32_t cmd, adobe::InData* in, adobe::OutData* out, adobe::ParamDef** params,
                      adobe::World* output, void* extra) {
    return tarvelon_adobe::effect_main(cmd, in, out, params, output, extra);
}

// One set-up serves both benchmarks: a clip file with its project beside it, a host with the
// effect applied to a layer, and an input and an output world. Sharing it keeps the frame, time
// and project equal on both sides of the comparison.
struct Scene {
    fs::path dir;
    std::unique_ptr<Host> host;
    Instance* inst = nullptr;
    HostWorld* in = nullptr;
    HostWorld* out = nullptr;

    Scene() {
        setenv("NO_OPENCL", "1", 1);
        std::string tmpl = (fs::temp_directory_path() / "ae-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        const std::string footage = (dir / "clip.mp4").string();
        // Only the path matters, as frame rate, size and length are set by hand below. The
        // temporary stream closes at the end of the statement, so the file is complete on disk
        // before anything refers to it.
        std::ofstream(footage) << "not read";
        tarvelon_core::StabManager source;
        auto& s = source.settings->value;
        // Rate, frame count and length must agree: 25 frames a second over 10,000 ms is 250
        // frames.
        s.fps = 25.0;
        s.num_frames = 250;
        s.duration_ms = 10000.0;
        s.video_size = {64, 36};
        s.output_size = {64, 36};
        tarvelon_core::gyro_source::GyroFileData d;
        // 1,000 samples 10 ms apart run from 0 to 9,990 ms and so span the clip. The first
        // component steps through -0.6, -0.3, 0, 0.3 and 0.6, holding each for 7 samples, so the
        // motion is not constant.
        for (int i = 0; i < 1000; ++i) {
            d.raw_imu.push_back({i * 10.0, motion_meta::Vec3{0.3 * ((i / 7) % 5) - 0.6, 0.2, -0.1},
                                 motion_meta::Vec3{0, 0, 9.81}, {}});
        }
        source.gyro->track.duration_ms = 10000.0;
        tarvelon_core::gyro_source::apply_file_data(source.gyro->track, std::move(d));
        source.input_file->value.video_url = tarvelon_core::filesystem::path_to_url(footage);
        // The project shares the clip's folder and stem. A failed export writes an empty file here
        // instead of stopping the set-up.
        std::ofstream(dir / "clip.tarvelon") << tarvelon_core::project::export_project(source).value_or("");

        host = std::make_unique<Host>(Module{bench_register, bench_main, nullptr, {}});
        host->set_check_sink([](const std::string&) {});
        host->allow_no_arb_value(1);
        (void)host->register_effect();
        (void)host->global_setup();
        (void)host->params_setup();
        const adobe::CompH comp = host->add_comp(64, 36);
        const adobe::ItemH clip = host->add_footage(footage, 64, 36, {1, 1});
        const adobe::LayerH layer = host->add_layer(comp, clip, {0, 1}, {10, 1});
        in = &host->make_world(64, 36, Depth::Bits8);
        out = &host->make_world(64, 36, Depth::Bits8);
        auto bytes = pixel_bytes(*in);
        // 37 is odd, so any 256 consecutive bytes take every value once: 0, 37, 74 and so on, with
        // byte 7 wrapping from 259 to 3. The frame is therefore neither flat nor random between
        // runs.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte((i * 37) & 0xFF);
        inst = &host->apply(layer, in);
        // 52/100 is 0.52 s, frame 13 at 25 frames a second, and the step of 4/100 is one such
        // frame. The direct call below must name the same moment.
        host->set_time(52, 4, 100);
    }
    ~Scene() {
        host->teardown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Kept to the end of the process: its host must outlive the benchmarks' threads.
Scene& scene() {
    // Built on the first call. Both benchmarks call this ahead of their loops, so the set-up is
    // never timed.
    static Scene* s = new Scene();
    return *s;
}

void BM_SmartRenderThroughEffectMain(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        const RenderResult r = s.host->render_frame(*s.inst, *s.in, *s.out);
        if (r.render != adobe::kErrNone) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(s.out->storage.data());
    }
}
BENCHMARK(BM_SmartRenderThroughEffectMain);

void BM_ProcessPixelsSameFrame(benchmark::State& state) {
    Scene& s = scene();
    // The manager the commands render with, from a pre-render of the same frame.
    const RenderResult warm = s.host->render_frame(*s.inst, *s.in, *s.out);
    if (warm.render != adobe::kErrNone) {
        state.SkipWithError("render failed");
        return;
    }
    std::optional<tarvelon_adobe::RenderHandoff> h;
    {
        adobe::PreRenderInput pin{};
        adobe::PreRenderOutput pout{};
        // A lambda converts to a plain function pointer only if it captures nothing, so the world
        // reaches it through a static.
        static HostWorld* s_in = s.in;
        adobe::PreRenderCallbacks pcb{[](adobe::EffectRef, adobe::ParamIndex, std::int32_t, const adobe::RenderRequest* req,
                                         std::int32_t, std::int32_t, std::uint32_t, adobe::CheckoutResult* r) -> adobe::Err {
            *r = {};
            r->result_rect = r->max_result_rect = req->rect;
            r->ref_width = s_in->world.width;
            r->ref_height = s_in->world.height;
            return adobe::kErrNone;
        }};
        adobe::PreRenderExtra pex{&pin, &pout, &pcb};
        (void)s.host->command(*s.inst, adobe::Command::SmartPreRender, &pex);
        // The lookup needs live pre-render data, so it comes before the delete callback on the
        // next line. The result is kept in h, outside this block, because the loop renders with
        // its manager.
        h = tarvelon_adobe::find_render_handoff(pout.pre_render_data);
        if (pout.delete_pre_render_data_func) pout.delete_pre_render_data_func(pout.pre_render_data);
    }
    if (!h) {
        state.SkipWithError("no manager");
        return;
    }
    const auto src = pixel_bytes(*s.in);
    // The direct call works on its own buffers, filled once outside the loop, and leaves the
    // host's worlds alone.
    std::vector<std::uint8_t> in(src.size()), out(src.size());
    std::memcpy(in.data(), src.data(), src.size());
    for (auto _ : state) {
        tarvelon_core::stabilization::FrameBuffers b;
        b.input.size = {64, 36, 64 * 4};
        b.input.rotation = -0.0f;
        b.input.handle = tarvelon_core::gpu::CpuBuffer{in};
        b.output.size = {64, 36, 64 * 4};
        b.output.handle = tarvelon_core::gpu::CpuBuffer{out};
        // 520000 is 0.52 s in microseconds, the time given to set_time. U8x4 is four bytes a
        // pixel, which is where the row length of 64 * 4 = 256 bytes above comes from.
        auto r = tarvelon_core::stabilization::process_pixels<PixelType::U8x4>(*h->manager, 520000, b);
        if (!r) state.SkipWithError("process_pixels failed");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ProcessPixelsSameFrame);

}  // namespace

BENCHMARK_MAIN();
