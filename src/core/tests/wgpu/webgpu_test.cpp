// The WebGPU back end on the recording fake: adapters and the context, set-up limits,
// buffers and pipeline, the per-frame guards and the padded read-back, Metal interop.

#include "platform/apple/metal.h"
#include "platform/webgpu/fake/fake_webgpu.h"
#include "src/core/gpu/wgpu/webgpu.h"
#include "src/core/gpu/wgpu/wgpu_interop.h"
#include "src/core/gpu/wgpu/wgpu_interop_metal.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace {

namespace wg = platform::webgpu;
namespace fk = platform::webgpu::fake;
namespace mtl = platform::apple::metal;
using namespace tarvelon_core;
using gpu::WgpuInitError;
using gpu::WgpuUndistort;
using stabilization::FrameBuffers;
using stabilization::KernelParams;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Replaces the process-wide wgpu context with one on a fake instance that offers just these
// adapters, so nothing from an earlier test carries over. Call it before any set-up; the returned
// instance lets a test read how often adapters were enumerated.
std::shared_ptr<fk::FakeInstance> fresh_context(std::vector<std::shared_ptr<fk::FakeAdapter>> adapters) {
    auto inst = std::make_shared<fk::FakeInstance>();
    inst->adapters = std::move(adapters);
    gpu::detail::reset_wgpu_context(inst);
    return inst;
}

// Software adapters are left out: with nothing but a CPU device, init fails and the context stays
// empty.
TEST(WgpuContext, AdaptersAndDescriptions) {
    auto cpu_only = fresh_context({fk::make_adapter("llvmpipe", wg::Backend::Vulkan, wg::DeviceType::Cpu)});
    EXPECT_FALSE(gpu::init_wgpu_context());
    EXPECT_TRUE(gpu::wgpu_context().adapters.empty());

    fresh_context({fk::make_adapter("Apple M2", wg::Backend::Metal, wg::DeviceType::IntegratedGpu)});
    const auto first = gpu::init_wgpu_context();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->second, "[wgpu] Apple M2 (Metal)");
    // A second init does not reuse the first entry. It appends another and moves the index to it,
    // so the one GPU is listed twice and the index is 1.
    ASSERT_TRUE(gpu::init_wgpu_context());
    EXPECT_EQ(gpu::wgpu_context().adapters.size(), 2u);
    EXPECT_EQ(gpu::wgpu_context().adapter_index.load(), 1u);
    EXPECT_THAT(gpu::list_wgpu_adapters(), ElementsAre("Apple M2 (Metal)", "Apple M2 (Metal)"));

    // Listing works without an init. The first call enumerates and filters, the second answers
    // from the stored list, hence the single enumeration. Indices count within the filtered list:
    // GeForce is second on the instance but has index 0.
    auto inst = fresh_context({fk::make_adapter("Microsoft Basic Render Driver", wg::Backend::Dx12, wg::DeviceType::Cpu),
                               fk::make_adapter("GeForce", wg::Backend::Vulkan, wg::DeviceType::DiscreteGpu)});
    EXPECT_THAT(gpu::list_wgpu_adapters(), ElementsAre("GeForce (Vulkan)"));
    EXPECT_THAT(gpu::list_wgpu_adapters(), ElementsAre("GeForce (Vulkan)"));
    EXPECT_EQ(inst->enumerations, 1);
    EXPECT_EQ(gpu::wgpu_context().adapter_index.load(), 0u);
}

// Kinds without detail print as a bare name, a device error is put in as it is, and an import
// message is put in quotes.
TEST(WgpuInitError, DebugTexts) {
    EXPECT_EQ(gpu::debug_text(WgpuInitError{WgpuInitError::Kind::ParamCheck, {}}), "ParamCheck");
    EXPECT_EQ(gpu::debug_text(WgpuInitError{WgpuInitError::Kind::NoAvailableAdapter, {}}), "NoAvailableAdapter");
    EXPECT_EQ(gpu::debug_text(WgpuInitError{WgpuInitError::Kind::RequestDevice, "E"}), "RequestDevice(E)");
    EXPECT_EQ(gpu::debug_text(WgpuInitError{WgpuInitError::Kind::Import, "m"}), "Import(\"m\")");
}

// Owns the host bytes that `buffers` points into. Moving a Config keeps those pointers good, since
// a moved vector keeps its storage, but a copy's handles still refer to the bytes of the Config it
// was copied from.
struct Config {
    KernelParams params;
    std::vector<std::uint8_t> in, out;
    FrameBuffers buffers;
};

// Input rows are tight at 4 bytes per pixel, while the output stride is free so that tests can
// pick aligned and unaligned ones. Handles are taken after both vectors have their final size, as
// a later resize could move the bytes.
Config config(std::uint32_t w, std::uint32_t h, std::uint32_t out_stride, std::int32_t flags = 0) {
    Config c;
    c.params.width = static_cast<std::int32_t>(w);
    c.params.height = static_cast<std::int32_t>(h);
    c.params.output_width = static_cast<std::int32_t>(w);
    c.params.output_height = static_cast<std::int32_t>(h);
    c.params.flags = flags;
    c.params.interpolation = 2;
    c.params.bytes_per_pixel = 4;
    c.params.pix_element_count = 4;
    c.in.assign(std::size_t{w} * 4 * h, 1);
    c.out.assign(std::size_t{out_stride} * h, 0);
    c.buffers.input.size = {w, h, w * 4};
    c.buffers.input.handle = gpu::CpuBuffer{c.in};
    c.buffers.output.size = {w, h, out_stride};
    c.buffers.output.handle = gpu::CpuBuffer{c.out};
    return c;
}

// The first field is the scalar type that appears in the shader's `texture_2d<...>`.
const stabilization::WgpuPixelDesc kU8{"f32", stabilization::WgpuTextureFormat::Rgba8Unorm, true};

// `canvas` is the size of the drawing buffer, which takes effect when the drawing flag is set.
auto make(const Config& c, const stabilization::WgpuPixelDesc& px = kU8, std::size_t canvas = 100) {
    return WgpuUndistort::create(c.params, px, 0, 11, c.buffers, canvas);
}

TEST(WgpuUndistortCreate, SizeChecks) {
    fresh_context({fk::make_adapter("GPU", wg::Backend::Vulkan, wg::DeviceType::DiscreteGpu)});
    // The cases sit at the edges of the accepted sizes: height 4 passes and 3 fails, width 16384
    // passes and 16385 fails, and an input stride or output width of 15 is refused.
    struct Case { const char* name; std::uint32_t w, h, in_stride, out_w; bool ok; };
    for (const Case& k : {Case{"height 4, width 16384", 16384, 4, 65536, 16384, true},
                          Case{"height 3", 16, 3, 64, 16, false}, Case{"width 16385", 16385, 4, 65540, 16385, false},
                          Case{"input stride 15", 16, 4, 15, 16, false}, Case{"output width 15", 16, 4, 64, 15, false}}) {
        Config c = config(k.w, k.h, 256);
        // Changed after `config` has filled in the parameters, which keep the original output
        // width. The refusal of 15 therefore has to come from the buffer description.
        c.buffers.input.size[2] = k.in_stride;
        c.buffers.output.size[0] = k.out_w;
        auto made = make(c);
        EXPECT_EQ(made.has_value(), k.ok) << k.name;
        // The error is read only when there is one, so a case that wrongly succeeds is reported by
        // the check above and does not touch an absent error.
        if (!k.ok && !made) {
            EXPECT_EQ(made.error().kind, WgpuInitError::Kind::ParamCheck) << k.name;
        }
    }
}

TEST(WgpuUndistortCreate, BuffersLayoutAndConstants) {
    auto adapter = fk::make_adapter("GPU", wg::Backend::Vulkan, wg::DeviceType::DiscreteGpu);
    fresh_context({adapter});
    // WebGPU wants the rows of a texture-to-buffer copy to start at multiples of 256 bytes. 7680
    // is 30 * 256 and stays, while 7688 goes up to 31 * 256 = 7936.
    for (auto [stride, padded] : {std::pair{7680u, 7680u}, std::pair{7688u, 7936u}}) {
        auto made = make(config(1920, 8, stride));
        ASSERT_TRUE(made);
        EXPECT_EQ((*made)->padded_output_stride(), padded);
        EXPECT_EQ((*made)->drawing_size(), 16u);  // drawing off
        // One matrix of 14 floats, 56 bytes, for each of the 8 rows.
        EXPECT_EQ((*made)->matrices_size(), 8u * 56);
    }
    // With a horizontal shutter the matrices go by column, so the buffer holds 64 of them instead
    // of 8. The drawing flag brings the drawing buffer from 16 bytes to the full canvas size.
    auto horizontal = make(config(64, 8, 256, stabilization::kFlagHorizontalShutter | stabilization::kFlagDrawing));
    ASSERT_TRUE(horizontal);
    EXPECT_EQ((*horizontal)->matrices_size(), 64u * 56);
    EXPECT_EQ((*horizontal)->drawing_size(), 100u);
    // Set-ups add their device at the back of the list, so this is the one of the horizontal
    // set-up just made.
    const fk::FakeDevice& d = *adapter->devices.back();
    ASSERT_EQ(d.render_pipelines.size(), 1u);
    EXPECT_THAT(d.render_pipelines[0]->desc.constants,
                ElementsAre(wg::PipelineConstant{"100", 2}, wg::PipelineConstant{"101", 4},
                            wg::PipelineConstant{"102", 4}, wg::PipelineConstant{"103", 24}));
    ASSERT_EQ(d.bind_groups.size(), 1u);
    EXPECT_EQ(d.bind_groups[0]->entries.size(), 6u);
    EXPECT_EQ(d.bind_groups[0]->buffer(2)->bytes.size(), 1952u);
    EXPECT_THAT(d.shader_modules[0]->wgsl, HasSubstr("texture_2d<f32>"));
    // The pass is a render pass, so the compute entry point must not reach the device with the
    // module.
    EXPECT_THAT(d.shader_modules[0]->wgsl, ::testing::Not(HasSubstr("undistort_compute")));

    const stabilization::WgpuPixelDesc u16{"u32", stabilization::WgpuTextureFormat::Rgba16Uint, false};
    ASSERT_TRUE(make(config(64, 8, 512), u16));
    const fk::FakeDevice& d16 = *adapter->devices.back();
    EXPECT_THAT(d16.shader_modules[0]->wgsl, HasSubstr("texture_2d<u32>"));
    // WebGPU requires an integer texture to be bound with an integer sample type. Entry 5 is the
    // input texture.
    EXPECT_EQ(d16.bind_group_layouts[0]->entries[5].sample_type, wg::TextureSampleType::Uint);
}

TEST(WgpuUndistortCreate, LimitRetries) {
    auto adapter = fk::make_adapter("GPU", wg::Backend::Vulkan, wg::DeviceType::DiscreteGpu,
                                    wg::Limits{.max_storage_buffer_binding_size = 4294967295u,
                                               .max_buffer_size = 4294967295u});
    fresh_context({adapter});
    // Queued errors are used up one per device request, so the first request fails and the next
    // succeeds. The retry asks for the allowed value named in the error, 1073741824, in place of
    // the 2147483652 refused.
    adapter->request_errors.push_back(wg::failed_limit_error("max_storage_buffer_binding_size", 2147483652, 1073741824));
    ASSERT_TRUE(make(config(64, 8, 256)));
    ASSERT_EQ(adapter->requested_limits.size(), 2u);
    EXPECT_EQ(adapter->requested_limits[0].max_storage_buffer_binding_size, 2147483652u);
    EXPECT_EQ(adapter->requested_limits[1].max_storage_buffer_binding_size, 1073741824u);

    // A texture dimension is not lowered. With a single error queued a second request would have
    // succeeded, so the failure shows that none was made.
    adapter->request_errors.push_back(wg::failed_limit_error("max_texture_dimension_2d", 8192, 4096));
    auto texture = make(config(64, 8, 256));
    ASSERT_FALSE(texture);
    EXPECT_EQ(texture.error().kind, WgpuInitError::Kind::RequestDevice);

    // Retries are bounded: four refusals in a row of a limit that can be lowered end the set-up,
    // and the error kind is then NoAvailableAdapter instead of RequestDevice.
    for (int i = 0; i < 4; ++i) adapter->request_errors.push_back(wg::failed_limit_error("max_buffer_size", 9, 8));
    auto four = make(config(64, 8, 256));
    ASSERT_FALSE(four);
    EXPECT_EQ(four.error().kind, WgpuInitError::Kind::NoAvailableAdapter);

    // A pipeline the implementation rejects fails the set-up instead of rendering nothing.
    adapter->on_device = [](fk::FakeDevice& d) { d.reject_shader_modules = true; };
    auto rejected = make(config(64, 8, 256));
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().kind, WgpuInitError::Kind::RequestDevice);
}

// `create` looks for an adapter itself, with no init call before it, and finding none comes back
// as an error value.
TEST(WgpuUndistortCreate, NoAdapterAnywhere) {
    gpu::detail::reset_wgpu_context(nullptr);  // the linked implementation has none
    auto made = make(config(64, 8, 256));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, WgpuInitError::Kind::NoAvailableAdapter);
}

// One matrix of 14 floats per row, as the set-up sized its buffer. Zeros will do, because the fake
// draws no picture and the output bytes come from `mark_output`.
stabilization::StabData frame_data(const Config& c) {
    stabilization::StabData d;
    d.kernel_params = c.params;
    d.matrices.assign(static_cast<std::size_t>(c.params.height) * 14, 0.0f);
    return d;
}

// The pass writes each output texel's index into its first byte, so the read-back is seen.
void mark_output(const fk::Command& pass) {
    auto* view = static_cast<fk::FakeTextureView*>(pass.render.target.get());
    auto& bytes = view->texture->bytes;
    // All four bytes of a texel get its index plus 7, modulo 256. The 7 makes texel 0 differ from
    // the zeros the host output starts with.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 4 + 7);
}

TEST(WgpuUndistortFrame, GuardsAndReadBack) {
    auto adapter = fk::make_adapter("GPU", wg::Backend::Vulkan, wg::DeviceType::DiscreteGpu);
    fresh_context({adapter});
    adapter->on_device = [](fk::FakeDevice& d) { d.pass_hook = mark_output; };
    // When the host stride equals the padded one, a single copy takes the whole frame: 7680 * 1080
    // = 8294400 bytes. Otherwise the rows are 7936 bytes apart on the device and 7688 on the host,
    // so each of the 1080 rows is copied by itself.
    for (auto [stride, copies, bytes] : {std::tuple{7680u, 1u, 8294400u}, std::tuple{7688u, 1080u, 7688u}}) {
        Config c = config(1920, 1080, stride);
        auto made = make(c);
        ASSERT_TRUE(made);
        WgpuUndistort& b = **made;
        c.out.push_back(0xee);  // past the rows: stays
        // The push may have moved the vector's storage, so the handle has to be taken again.
        c.buffers.output.handle = gpu::CpuBuffer{c.out};
        EXPECT_TRUE(b.undistort(c.buffers, frame_data(c), {}).written);
        EXPECT_EQ(b.last_read_back(), (gpu::ReadBack{copies, bytes}));
        // 1920 + 7 = 1927 is stored as 135. Finding it at the host stride shows that the padding
        // between device rows was dropped.
        EXPECT_EQ(c.out[stride], static_cast<std::uint8_t>(1920 + 7));  // row 1, texel 0
        EXPECT_EQ(c.out.back(), 0xee);
    }

    Config c = config(1920, 1080, 7680);
    auto made = make(c);
    ASSERT_TRUE(made);
    WgpuUndistort& b = **made;
    fk::FakeDevice& d = *adapter->devices.back();
    {
        support::LogCapture logs;
        Config wrong = c;
        // Buffer sizes must stay those of the set-up: 7696 * 1080 = 8311680 bytes against 7680 *
        // 1080 = 8294400, the two numbers in the first log text. The frame is refused, not
        // resized.
        wrong.buffers.input.size[2] = 7696;
        EXPECT_FALSE(b.undistort(wrong.buffers, frame_data(c), {}).written);
        auto mesh = frame_data(c);
        // One element more than the mesh buffer holds; exactly 1024 still fits, as the third call
        // shows.
        mesh.mesh_data.assign(1025, 1.0f);
        EXPECT_FALSE(b.undistort(c.buffers, mesh, {}).written);
        mesh.mesh_data.resize(1024);
        EXPECT_TRUE(b.undistort(c.buffers, mesh, {}).written);
        // Makes just the next mapping fail. That frame reports not written, and the one after it
        // must work on the same object without a new set-up.
        d.fail_next_maps = 1;
        EXPECT_FALSE(b.undistort(c.buffers, frame_data(c), {}).written);
        EXPECT_TRUE(b.undistort(c.buffers, frame_data(c), {}).written);  // the staging buffer maps again
        // The whole log is compared, so the two frames that succeed in this block must add nothing
        // to it.
        EXPECT_THAT(logs.texts("tarvelon_core::gpu::wgpu"),
                    ElementsAre("Buffer size mismatch! 8294400 vs 8311680",
                                "Buffer size mismatch buf_mesh_data! 1024 vs 1025", "failed to run compute on wgpu!"));
    }
    // A host output shorter than its rows is left alone.
    std::vector<std::uint8_t> short_out(100, 3);
    // Only the handle is replaced, and the size still describes 1080 rows of 7680 bytes. The guard
    // therefore has to look at the bytes really there, 100 of them.
    Config s = c;
    s.buffers.output.handle = gpu::CpuBuffer{short_out};
    EXPECT_FALSE(b.undistort(s.buffers, frame_data(c), {}).written);
    EXPECT_EQ(short_out, std::vector<std::uint8_t>(100, 3));
}

// Host Metal sides on a Metal device made from the host's queue: textures used in place
// or copied, buffers viewed in place, copied through a per-frame view, or (unaligned)
// copied as bytes; the recorded frame shows which, and every reference is given back.
TEST(WgpuUndistortFrame, MetalSides) {
    using gpu::SideAccess;
    using K = fk::Command::Kind;
    // `stride` decides whether a buffer can be viewed as a texture: 256 is both a tight row of 64
    // pixels and a multiple of the device's alignment, 272 is neither. `access` is expected on
    // both sides, and `commands` lists one frame's recorded commands in order.
    struct Case {
        const char* name;
        bool buffer;
        bool texture_copy;
        std::uint64_t stride;
        SideAccess access;
        std::vector<K> commands;
    };
    const auto before = mtl::standin::counters();
    // For an unaligned buffer the copy request makes no difference, as both such rows expect
    // CopyBytes. Their input upload is missing from the command lists because it goes through a
    // queue write, which is counted separately.
    for (const Case& k : {Case{"texture in place", false, false, 256, SideAccess::InPlace, {K::Render}},
                          Case{"texture copied", false, true, 256, SideAccess::CopyTexture,
                               {K::TextureToTexture, K::Render, K::TextureToTexture}},
                          Case{"buffer in place", true, false, 256, SideAccess::InPlace, {K::Render}},
                          Case{"buffer copied", true, true, 256, SideAccess::CopyTexture,
                               {K::TextureToTexture, K::Render, K::TextureToTexture}},
                          Case{"unaligned buffer", true, false, 272, SideAccess::CopyBytes, {K::Render, K::TextureToBuffer}},
                          Case{"unaligned buffer copied", true, true, 272, SideAccess::CopyBytes,
                               {K::Render, K::TextureToBuffer}}}) {
        SCOPED_TRACE(k.name);
        auto adapter = fk::make_adapter("M1", wg::Backend::Metal, wg::DeviceType::IntegratedGpu);
        fresh_context({adapter});
        adapter->on_device = [](fk::FakeDevice& d) { d.pass_hook = mark_output; };
        mtl::ObjectRef device = mtl::standin::new_device(256);
        mtl::ObjectRef queue = mtl::standin::new_command_queue(device);
        // Input first, output second, in the order of the loop below; the checks rely on these
        // indices.
        std::vector<mtl::ObjectRef> hosts;
        Config c = config(64, 8, static_cast<std::uint32_t>(k.stride));
        for (auto* side : {&c.buffers.input, &c.buffers.output}) {
            side->size[2] = k.stride;
            side->texture_copy = k.texture_copy;
            if (k.buffer) {
                hosts.push_back(mtl::standin::new_buffer(device, k.stride * 8));
                // The queue travels with the handle, and the back end must end up on that queue's
                // device, which the `metal_device_` check confirms.
                side->handle = gpu::MetalBuffer{hosts.back(), queue};
            } else {
                hosts.push_back(mtl::standin::new_texture(device, 64, 8, 4));
                side->handle = gpu::MetalTexture{hosts.back(), queue};
            }
        }
        {
            auto made = make(c);
            ASSERT_TRUE(made) << gpu::debug_text(made.error());
            WgpuUndistort& b = **made;
            EXPECT_EQ(b.input_access(), k.access);
            EXPECT_EQ(b.output_access(), k.access);
            ASSERT_TRUE(b.undistort(c.buffers, frame_data(c), {}).written);
            const fk::FakeDevice& d = *adapter->devices.back();
            EXPECT_EQ(d.metal_device_, device);
            ASSERT_EQ(d.submissions.size(), 1u);
            std::vector<K> kinds;
            for (const fk::Command& cmd : d.submissions[0]->commands) kinds.push_back(cmd.kind);
            EXPECT_EQ(kinds, k.commands);
            const auto& commands = d.submissions[0]->commands;
            // The render pass comes first or after an upload copy, depending on the case, so it is
            // searched for by kind.
            const auto* target = static_cast<fk::FakeTextureView*>(
                std::find_if(commands.begin(), commands.end(), [](const fk::Command& x) { return x.kind == K::Render; })
                    ->render.target.get());
            switch (k.access) {
            case SideAccess::InPlace:
                // The pass draws into the host's own texture (or the view over its buffer).
                EXPECT_EQ(target->texture->metal, k.buffer ? b.output_texture().metal_view : hosts[1]);
                EXPECT_EQ(d.bind_groups[0]->texture(5)->metal, k.buffer ? b.input_texture().metal_view : hosts[0]);
                break;
            case SideAccess::CopyTexture:
                // The pass draws into a texture with no Metal object behind it; the first and last
                // commands carry the pixels from and to the host.
                EXPECT_EQ(target->texture->metal, nullptr);
                EXPECT_NE(commands.front().from->metal, nullptr);
                EXPECT_NE(commands.back().to_texture->metal, nullptr);
                // A host buffer is reached through a view made for the frame, so there is no host
                // texture to compare with.
                if (!k.buffer) {
                    EXPECT_EQ(commands.front().from->metal, hosts[0]);
                    EXPECT_EQ(commands.back().to_texture->metal, hosts[1]);
                }
                break;
            case SideAccess::CopyBytes:
            case SideAccess::HostBytes:
                // The bytes reach the host buffer's rows, one stride apart.
                EXPECT_EQ(d.queue->texture_writes, 1);
                // Row 1 starts at texel 64, marked 64 + 7 = 71, and must lie 272 bytes into the
                // host buffer.
                EXPECT_EQ(mtl::buffer_contents(hosts[1])[k.stride], static_cast<std::uint8_t>(64 + 7));
                break;
            }
        }
        // `made` was destroyed at the end of the block above, so the back end is gone before the
        // test gives up its own references.
        for (auto h : hosts) mtl::release(h);
        mtl::release(queue);
        mtl::release(device);
    }
    EXPECT_EQ(mtl::standin::counters().alive, before.alive);
}

TEST(WgpuInteropMetal, FormatNumbers) {
    using F = wg::TextureFormat;
    struct Row { F f; std::uint64_t mtl; };
    // The right-hand numbers are Metal's pixel format values. They cannot be had by counting on:
    // ASTC 6x6 is 208 but 8x5 is 210, and the sRGB and HDR forms lie in ranges of their own.
    for (const Row& r : {Row{F::R8Unorm, 10}, Row{F::R16Unorm, 20}, Row{F::Rg16Unorm, 60}, Row{F::Rgba8Unorm, 70},
                         Row{F::Bgra8Unorm, 80}, Row{F::Rgb10a2Unorm, 90}, Row{F::Rgba16Unorm, 110},
                         Row{F::Rgba16Uint, 113}, Row{F::Rgba16Float, 115}, Row{F::Rgba32Float, 125},
                         Row{F::Depth32FloatStencil8, 260}, Row{F::Bc6hRgbUfloat, 151}, Row{F::Bc6hRgbFloat, 150},
                         Row{F::Astc4x4Unorm, 204}, Row{F::Astc6x6Unorm, 208}, Row{F::Astc8x5Unorm, 210},
                         Row{F::Astc12x12UnormSrgb, 200}, Row{F::Astc12x12Hdr, 236}}) {
        // A format without a number reads as 0, which no row expects, so it fails the comparison.
        EXPECT_EQ(gpu::texture_format_to_mtl(r.f).value_or(0), r.mtl) << wg::format_name(r.f);
    }
    EXPECT_EQ(gpu::texture_format_to_mtl(F::Depth24PlusStencil8).error(), "Unsupported pixel format depth24plus-stencil8");
}

TEST(WgpuInteropMetal, ImportsAndReferencesBalance) {
    const auto before = mtl::standin::counters();
    {
        mtl::ObjectRef device = mtl::standin::new_device(256);
        // Sized for the larger of the two strides tried below, so both descriptions fit in it.
        mtl::ObjectRef buffer = mtl::standin::new_buffer(device, 15368 * 1080);
        fk::FakeDevice d;
        d.metal_device_ = device;
        stabilization::BufferDesc desc;
        desc.size = {1920, 1080, 15360};
        desc.handle = gpu::MetalBuffer{buffer, nullptr};
        // 15360 is 1920 pixels of 8 bytes and 60 * 256, so the buffer can be viewed in place. With
        // the last argument true the view is made for shader reads.
        auto in_place = gpu::import_metal_resource(d, wg::Backend::Metal, desc, wg::TextureFormat::Rgba16Float, true);
        ASSERT_TRUE(in_place);
        EXPECT_NE(in_place->metal_view, nullptr);
        EXPECT_EQ(mtl::standin::fields(in_place->metal_view).usage, mtl::kUsageShaderRead);
        {
            support::LogCapture logs;
            // 8 bytes past a multiple of 256. The import still succeeds, but with a texture of its
            // own and no Metal view, and the log gives the reason.
            desc.size[2] = 15368;
            auto own = gpu::import_metal_resource(d, wg::Backend::Metal, desc, wg::TextureFormat::Rgba16Float, true);
            ASSERT_TRUE(own);
            EXPECT_EQ(own->metal_view, nullptr);
            EXPECT_THAT(logs.texts("tarvelon_core::gpu::wgpu_interop_metal"),
                        ElementsAre("Invalid stride alignment: stride: 15368, required alignment: 256"));
        }
        stabilization::BufferDesc gl;
        gl.size = {16, 16, 64};
        // The context is a made-up pointer, there to show up in the error text.
        gl.handle = gpu::OpenGlBuffer{7, reinterpret_cast<void*>(0x1f00)};
        EXPECT_EQ(gpu::import_metal_resource(d, wg::Backend::Metal, gl, wg::TextureFormat::Rgba8Unorm, true).error(),
                  "Unsupported buffer OpenGL { texture: 7, context: 0x1f00 }");
        // The description is still that of a Metal buffer, so it is the back end that gets refused
        // here.
        EXPECT_EQ(gpu::import_metal_resource(d, wg::Backend::Vulkan, desc, wg::TextureFormat::Rgba8Unorm, true).error(),
                  "Unsupported backend!");
        // `in_place` lives until the closing brace, after these releases, so the counters are read
        // outside the block.
        mtl::release(buffer);
        mtl::release(device);
    }
    // Every reference taken (views, wrappers, descriptors) was given back.
    const auto after = mtl::standin::counters();
    EXPECT_EQ(after.alive, before.alive);
    // More retains than before show that references were really taken, so the equal live counts
    // above mean something.
    EXPECT_GT(after.retains, before.retains);
}

}  // namespace
