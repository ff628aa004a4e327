// The module's GPU start-up as the compositing host meets it: GlobalSetup puts both GPU
// back ends in the factory and starts WebGPU when OpenCL is off, so that a frame
// reaches the WebGPU warp; with the adapter-less implementation this machine links,
// the set-up fails with its log line and the frames go on to the CPU warp.

#include "platform/host/host.h"
#include "platform/webgpu/fake/fake_webgpu.h"
#include "src/ae/handoff.h"
#include "src/ae/render.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gpu/wgpu/webgpu.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/manager/process_pixels.h"
#include "src/core/manager/project/project.h"
#include "src/core/stabilization/render/backends.h"
#include "src/dispatch.h"
#include "src/lib/registry.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace adobe = platform::adobe;
namespace wg = platform::webgpu;
namespace fk = platform::webgpu::fake;
using namespace platform::host;
using namespace tarvelon_adobe;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

adobe::Err test_register(void* data, adobe::RegisterEffectFn cb, adobe::BasicSuite* basic, const char* name,
                         const char* version) {
    return register_effect(data, cb, basic, name, version);
}

void write_project(const fs::path& file, const std::string& video) {
    tarvelon_core::StabManager source;
    {
        auto& s = source.settings->value;
        s.fps = 25.0;
        s.num_frames = 250;
        s.duration_ms = 10000.0;
        s.video_size = {64, 36};
        s.output_size = {64, 36};
    }
    tarvelon_core::gyro_source::GyroFileData d;
    for (int i = 0; i < 1000; ++i) {
        d.raw_imu.push_back({i * 10.0, motion_meta::Vec3{0.3 * ((i / 7) % 5) - 0.6, 0.2, -0.1},
                             motion_meta::Vec3{0, 0, 9.81}, {}});
    }
    source.gyro->track.duration_ms = 10000.0;
    tarvelon_core::gyro_source::apply_file_data(source.gyro->track, std::move(d));
    source.input_file->value.video_url = tarvelon_core::filesystem::path_to_url(video);
    const auto text = tarvelon_core::project::export_project(source);
    ASSERT_TRUE(text.has_value());
    std::ofstream(file) << *text;
}

// The pass writes each output texel's index into its first byte.
void mark_output(const fk::Command& pass) {
    auto* view = static_cast<fk::FakeTextureView*>(pass.render.target.get());
    auto& bytes = view->texture->bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 4 + 7);
}

// OpenCL off, WebGPU on the given instance (null: the linked implementation), the
// effect set up in the compositing host on a clip with a project beside it.
struct Startup {
    explicit Startup(std::shared_ptr<wg::Instance> instance)
        : host(Module{test_register, effect_main, nullptr, {}}, App::AfterEffects) {
        ::setenv("NO_OPENCL", "1", 1);
        ::unsetenv("NO_WGPU");
        tarvelon_core::gpu::detail::reset_wgpu_context(std::move(instance));
        std::string tmpl = (fs::temp_directory_path() / "gpu-startup-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        footage = (dir / "clip.mp4").string();
        std::ofstream(footage) << "not read";
        write_project(dir / "clip.tarvelon", footage);
        host.set_check_sink([](const std::string& t) { ADD_FAILURE() << "host check: " << t; });
        host.allow_no_arb_value(1);
    }
    ~Startup() {
        host.teardown();
        // Later tests on this thread meet neither this context nor its back ends.
        tarvelon_core::stabilization::clear_webgpu_cache();
        tarvelon_core::gpu::detail::reset_wgpu_context(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void set_up() {
        EXPECT_EQ(host.register_effect(), adobe::kErrNone);
        EXPECT_EQ(host.global_setup(), adobe::kErrNone);
        EXPECT_EQ(host.params_setup(), adobe::kErrNone);
    }
    Instance& apply(HostWorld* input) {
        const adobe::CompH comp = host.add_comp(64, 36);
        const adobe::ItemH clip = host.add_footage(footage, 64, 36, {1, 1});
        return host.apply(host.add_layer(comp, clip, {0, 1}, {10, 1}), input);
    }

    // SmartPreRender with a check-out callback that answers the input's size; the
    // caller releases the data.
    adobe::Err pre_render(Instance& inst, adobe::PreRenderOutput& out) {
        adobe::PreRenderInput pin{};
        pin.output_request.rect = {0, 0, inst.input->world.width, inst.input->world.height};
        static HostWorld* s_input = nullptr;
        s_input = inst.input;
        adobe::PreRenderCallbacks pcb{[](adobe::EffectRef, adobe::ParamIndex, std::int32_t, const adobe::RenderRequest* req,
                                         std::int32_t, std::int32_t, std::uint32_t, adobe::CheckoutResult* r) -> adobe::Err {
            *r = {};
            r->result_rect = r->max_result_rect = req->rect;
            r->ref_width = s_input->world.width;
            r->ref_height = s_input->world.height;
            return adobe::kErrNone;
        }};
        adobe::PreRenderExtra pex{&pin, &out, &pcb};
        return host.command(inst, adobe::Command::SmartPreRender, &pex);
    }

    Host host;
    fs::path dir;
    std::string footage;
};

TEST(GpuStartup, GlobalSetupStartsWebGpuAndACpuFrameReachesIt) {
    auto instance = std::make_shared<fk::FakeInstance>();
    auto adapter = fk::make_adapter("GPU", wg::Backend::Metal, wg::DeviceType::DiscreteGpu);
    adapter->on_device = [](fk::FakeDevice& d) { d.pass_hook = mark_output; };
    instance->adapters = {adapter};
    Startup t(instance);
    t.set_up();
    EXPECT_EQ(instance->adapter_requests, 1) << "the start-up asked for the adapter";
    {
        auto& c = tarvelon_core::gpu::wgpu_context();
        std::shared_lock lock(c.adapters_lock);
        EXPECT_EQ(c.adapters.size(), 1u);
    }

    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    HostWorld& out = t.host.make_world(64, 36, Depth::Bits8);
    auto src = pixel_bytes(in);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::byte((i * 37) & 0xFF);
    Instance& inst = t.apply(&in);
    t.host.set_time(52, 4, 100);
    support::LogCapture log;
    const RenderResult r = t.host.render_frame(inst, in, out);
    EXPECT_EQ(r.pre_render, adobe::kErrNone);
    EXPECT_EQ(r.render, adobe::kErrNone);
    EXPECT_THAT(log.texts("tarvelon_core::stabilization", support::LogLevel::Info),
                Contains(HasSubstr("Initialized wgpu for (64, 36, ")));
    ASSERT_EQ(adapter->devices.size(), 1u);
    EXPECT_EQ(adapter->devices[0]->submissions.size(), 1u);
    // The fake's pass reached the host's output rows.
    const auto got = pixel_bytes(out);
    const auto stride = static_cast<std::size_t>(std::abs(out.world.rowbytes));
    EXPECT_EQ(std::to_integer<std::uint8_t>(got[0]), 7);
    EXPECT_EQ(std::to_integer<std::uint8_t>(got[stride]), static_cast<std::uint8_t>(64 + 7));
}

// The machine's own implementation has no adapter: the start-up says so, and a frame
// from host memory or from the host's Metal buffers gives the back end's failure once
// for its configuration and then goes to the CPU warp.
TEST(GpuStartup, WithoutAnAdapterFramesGoToTheCpuWarp) {
    Startup t(nullptr);
    {
        support::LogCapture log;
        t.set_up();
        EXPECT_THAT(log.texts("tarvelon_core::gpu", support::LogLevel::Error), ElementsAre("Failed to initialize wgpu "));
    }
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    HostWorld& out = t.host.make_world(64, 36, Depth::Bits8);
    auto src = pixel_bytes(in);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::byte((i * 37 + i / 256) & 0xFF);
    Instance& inst = t.apply(&in);
    t.host.set_time(52, 4, 100);
    support::LogCapture log;
    for (int frame = 0; frame < 2; ++frame) {
        const RenderResult r = t.host.render_frame(inst, in, out);
        EXPECT_EQ(r.render, adobe::kErrNone);
    }
    EXPECT_THAT(log.texts("tarvelon_core::stabilization", support::LogLevel::Error),
                ElementsAre("Failed to initialize wgpu NoAvailableAdapter"));

    // The CPU warp of the same frame, on the manager the render used.
    adobe::PreRenderOutput pre{};
    ASSERT_EQ(t.pre_render(inst, pre), adobe::kErrNone);
    const auto h = find_render_handoff(pre.pre_render_data);
    ASSERT_TRUE(h);
    std::vector<std::uint8_t> in_copy(src.size()), expected(src.size());
    std::memcpy(in_copy.data(), src.data(), src.size());
    tarvelon_core::stabilization::FrameBuffers b;
    const auto stride = static_cast<std::uint64_t>(std::abs(in.world.rowbytes));
    b.input.size = {64, 36, stride};
    b.input.rotation = -0.0f;
    b.input.handle = tarvelon_core::gpu::CpuBuffer{in_copy};
    b.output.size = {64, 36, stride};
    b.output.handle = tarvelon_core::gpu::CpuBuffer{expected};
    const auto done = tarvelon_core::stabilization::process_pixels<tarvelon_core::stabilization::PixelType::U8x4>(
        *h->manager, 520000, b);
    pre.delete_pre_render_data_func(pre.pre_render_data);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->backend, "CPU");
    const auto got = pixel_bytes(out);
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), expected.size()), 0);
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](std::uint8_t v) { return v != 0; }));

    // The host's GPU buffers (PoCL) stand for its Metal buffers; set-up fails before it
    // would reach them.
    if (!t.host.gpu_available()) return;
    HostWorld* gin = t.host.make_gpu_world(64, 36);
    HostWorld* gout = t.host.make_gpu_world(64, 36);
    ASSERT_TRUE(gin && gout);
    Instance& ginst = t.apply(gin);
    support::LogCapture metal_log;
    for (int frame = 0; frame < 2; ++frame) {
        const RenderResult r = t.host.render_frame(ginst, *gin, *gout, true, adobe::kGpuFrameworkMetal);
        EXPECT_EQ(r.render, adobe::kErrNone);
    }
    // Once for the configuration; the CPU warp then meets buffers it cannot reach.
    EXPECT_THAT(metal_log.texts("tarvelon_core::stabilization", support::LogLevel::Error),
                ElementsAre("Failed to initialize wgpu NoAvailableAdapter", "CPU warp: buffers are not in CPU memory",
                            "CPU warp: buffers are not in CPU memory"));
}

}  // namespace
