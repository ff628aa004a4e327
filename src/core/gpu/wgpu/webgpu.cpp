/*
 * Warps video frames on the GPU through WebGPU and keeps the process-wide adapter list the work
 * runs on. WgpuUndistort::create picks the current adapter, makes a device, imports both pictures
 * and builds one pipeline: a render pass when the input was imported as a texture, a compute pass
 * otherwise. Each undistort call then checks the frame against the sizes fixed at creation,
 * uploads the picture and its parameters, records the pass and any output copy, submits, and
 * waits. The adapter list and the current index are shared by all back ends; where the instance
 * mutex and the list lock are held together, the mutex is taken first. install_wgpu_backend
 * connects all this to the stabilization factory.
 */
#include "src/core/gpu/wgpu/webgpu.h"

#include "src/core/gpu/wgpu/device_selection.h"
#include "src/core/gpu/wgpu/wgpu_interop.h"
#include "src/core/gpu/wgpu/wgsl_program.h"
#include "support/log.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>

namespace tarvelon_core::gpu {

namespace {

constexpr std::string_view kTarget = "tarvelon_core::gpu::wgpu";

using stabilization::BufferDesc;
using stabilization::FrameBuffers;
using stabilization::KernelParams;

// The caller must hold instance_mutex, because the instance is created here on first use and two
// threads could otherwise each create one.
std::shared_ptr<wgpu::Instance>& instance_locked(WgpuContext& c) {
    if (!c.instance) c.instance = wgpu::create_instance();
    return c.instance;
}

std::string describe_adapter(const wgpu::Adapter& a) {
    const wgpu::AdapterInfo info = a.info();
    return info.name + " (" + std::string(wgpu::backend_name(info.backend)) + ")";
}

// A view without ownership: the memory behind p has to outlive the call it is passed to. The
// length n is in bytes, not elements.
std::span<const std::uint8_t> bytes_of(const void* p, std::size_t n) {
    return {static_cast<const std::uint8_t*>(p), n};
}

// The limits asked of an adapter, and the retry on a limit it refuses.
constexpr std::uint32_t kWantedStorageBuffers = 6;
constexpr std::uint32_t kWantedStorageTextures = 4;
// Still below 2^32, so the cast to 32 bits in request_device loses nothing once the minimum has
// been taken.
constexpr std::uint64_t kWantedStorageBinding = 2'147'483'652;  // 2^31 + 4
constexpr std::uint64_t kWantedBufferSize = 2'147'483'647;
constexpr int kDeviceAttempts = 4;

// Asks for the smaller of what the adapter offers and what the warp wants. When the request is
// refused over one limit, the allowed value is read out of the error text, that limit is set to it
// and the request is repeated. Other errors end the loop at once and carry their text to the
// caller.
support::Expected<wgpu::DeviceAndQueue, WgpuInitError> request_device(wgpu::Adapter& adapter) {
    const wgpu::Limits have = adapter.limits();
    wgpu::Limits want;
    want.max_storage_buffers_per_shader_stage = std::min(have.max_storage_buffers_per_shader_stage, kWantedStorageBuffers);
    want.max_storage_textures_per_shader_stage =
        std::min(have.max_storage_textures_per_shader_stage, kWantedStorageTextures);
    want.max_storage_buffer_binding_size =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(have.max_storage_buffer_binding_size, kWantedStorageBinding));
    want.max_buffer_size = std::min(have.max_buffer_size, kWantedBufferSize);
    // Group 1 is the limit's name and group 2 the allowed value. The match depends on the wording
    // of the error's debug text; if that wording changes, a limit refusal is reported as a plain
    // RequestDevice failure instead of being retried.
    static const std::regex kFailedLimit(R"re(FailedLimit \{ name: "(.*?)", requested: \d+, allowed: (\d+))re");
    for (int attempt = 0; attempt < kDeviceAttempts; ++attempt) {
        auto made = adapter.request_device({want});
        if (made) return std::move(*made);
        const std::string& text = made.error().debug;
        std::smatch m;
        if (!std::regex_search(text, m, kFailedLimit)) {
            return support::unexpected(WgpuInitError{WgpuInitError::Kind::RequestDevice, text});
        }
        support::log_debug(kTarget, "Catching wgpu limit error: {}", text);
        const std::string name = m[1].str();
        const std::string digits = m[2].str();
        std::uint64_t allowed = 0;
        // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer numbers cannot
        // fit unless padded with zeros, and those are refused too.
        bool fits = digits.size() <= 20;
        for (char c : digits) {
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, since unsigned overflow wraps silently. With allowed at
            // 1844674407370955161, a next digit 5 passes, but 6 gives a bound of
            // 1844674407370955160 and clears fits. Once cleared, fits stays false and the wrapped
            // value is not used.
            if (allowed > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
            allowed = allowed * 10 + d;
        }
        // Three of the four limits are stored in 32 bits and need this stricter test;
        // max_buffer_size is 64-bit and needs only fits.
        const bool fits32 = fits && allowed <= std::numeric_limits<std::uint32_t>::max();
        const auto fail = [&] { return support::unexpected(WgpuInitError{WgpuInitError::Kind::RequestDevice, text}); };
        if (name == "max_storage_buffers_per_shader_stage") {
            if (!fits32) return fail();
            want.max_storage_buffers_per_shader_stage = static_cast<std::uint32_t>(allowed);
        } else if (name == "max_storage_textures_per_shader_stage") {
            if (!fits32) return fail();
            want.max_storage_textures_per_shader_stage = static_cast<std::uint32_t>(allowed);
        } else if (name == "max_buffer_size") {
            if (!fits) return fail();
            want.max_buffer_size = allowed;
        } else if (name == "max_storage_buffer_binding_size") {
            if (!fits32) return fail();
            want.max_storage_buffer_binding_size = static_cast<std::uint32_t>(allowed);
        } else {
            // A limit that is not adjusted here would be refused again in the same way, so there
            // is no point in another attempt.
            return fail();
        }
    }
    // Reached when all four attempts were refused over a limit that could be lowered; the last
    // error text has gone to the debug log only.
    return support::unexpected(WgpuInitError{WgpuInitError::Kind::NoAvailableAdapter, {}});
}

// In the descriptors size[0] is the width in pixels, size[1] the height and size[2] the row stride
// in bytes. Zero or negative heights in the parameters fail the lower bound, while the widths
// there have only an upper bound.
bool size_check(const KernelParams& p, const FrameBuffers& b) {
    return p.height >= 4 && p.output_height >= 4 && b.input.size[0] >= 16 && b.input.size[2] >= 16 &&
           b.output.size[0] >= 16 && b.output.size[2] >= 16 && p.width <= 16384 && p.output_width <= 16384;
}

// Null means the picture brings no Metal queue, and create then requests a device of its own. No
// reference is added here; create retains the queue when it keeps it.
mtl::ObjectRef host_queue_of(const BufferDesc& d) {
    if (const auto* t = std::get_if<MetalTexture>(&d.handle)) return static_cast<mtl::ObjectRef>(t->command_queue);
    if (const auto* b = std::get_if<MetalBuffer>(&d.handle)) return static_cast<mtl::ObjectRef>(b->command_queue);
    return nullptr;
}

// How a side is reached each frame; `aligned` is the in-place test of a Metal buffer.
SideAccess access_of(const BufferDesc& d, bool aligned) {
    switch (kind(d.handle)) {
    case BufferKind::Metal: return d.texture_copy ? SideAccess::CopyTexture : SideAccess::InPlace;
    case BufferKind::MetalBuffer:
        // Without an in-place view the buffer's bytes are moved through the CPU side, even if a
        // texture copy was asked for.
        if (!aligned) return SideAccess::CopyBytes;
        return d.texture_copy ? SideAccess::CopyTexture : SideAccess::InPlace;
    default: return SideAccess::HostBytes;
    }
}

std::string pixel_desc_text(const stabilization::WgpuPixelDesc& p) {
    return fmt::format("(\"{}\", {}, {})", p.scalar, wgpu::format_name(texture_format(p.format)), p.is_u8);
}

}  // namespace

// The local static is built on first call, and the language guarantees that concurrent first calls
// still build it once.
WgpuContext& wgpu_context() {
    static WgpuContext context;
    return context;
}

namespace detail {
// Takes both locks, in the same order as init_wgpu_context, so no thread sees a new instance with
// the old adapters. A null instance makes the next user create one.
void reset_wgpu_context(std::shared_ptr<wgpu::Instance> instance) {
    WgpuContext& c = wgpu_context();
    std::lock_guard lock(c.instance_mutex);
    std::unique_lock list(c.adapters_lock);
    c.instance = std::move(instance);
    c.adapters.clear();
    c.adapter_index.store(0);
}
}  // namespace detail

// Adds the high-performance adapter to the end of the list and makes it current, returning its
// name and a description. With nothing found the list and the index are left as they were.
std::optional<std::pair<std::string, std::string>> init_wgpu_context() {
    WgpuContext& c = wgpu_context();
    std::lock_guard lock(c.instance_mutex);
    std::shared_ptr<wgpu::Adapter> adapter =
        instance_locked(c)->request_adapter(wgpu::PowerPreference::HighPerformance, false);
    if (!adapter) return std::nullopt;
    const wgpu::AdapterInfo info = adapter->info();
    support::log_debug(kTarget, "WGPU adapter: {}", wgpu::debug_text(info));
    // A software adapter counts as no adapter, so it is turned away before it can enter the list.
    if (info.device_type == wgpu::DeviceType::Cpu) return std::nullopt;
    std::string description = "[wgpu] " + info.name + " (" + std::string(wgpu::backend_name(info.backend)) + ")";
    {
        std::unique_lock list(c.adapters_lock);
        c.adapters.push_back(std::move(adapter));
    }
    {
        std::shared_lock list(c.adapters_lock);
        // The new adapter is the last one: after a push that makes two entries, the index becomes
        // 1.
        c.adapter_index.store(c.adapters.size() - 1);
    }
    return std::pair{info.name, std::move(description)};
}

// Enumerates only while the list is empty; afterwards it describes the adapters already held,
// including one put there by init_wgpu_context. The position of a name in the result is the index
// select_wgpu_adapter expects.
std::vector<std::string> list_wgpu_adapters() {
    WgpuContext& c = wgpu_context();
    std::size_t length = 0;
    {
        std::shared_lock list(c.adapters_lock);
        length = c.adapters.size();
    }
    if (length == 0) {
        std::vector<std::shared_ptr<wgpu::Adapter>> found;
        {
            // The shared list lock has been released by now. Taking this mutex while holding it
            // would reverse the order used elsewhere and could deadlock with init_wgpu_context.
            std::lock_guard lock(c.instance_mutex);
            for (auto& a : instance_locked(c)->enumerate_adapters()) {
                // Null entries and the Windows software renderer are left out, which also means
                // that list positions can differ from the instance's own enumeration order.
                if (a && a->info().name.find("Microsoft Basic Render Driver") == std::string::npos) {
                    found.push_back(std::move(a));
                }
            }
        }
        std::unique_lock list(c.adapters_lock);
        c.adapters = std::move(found);
    }
    std::shared_lock list(c.adapters_lock);
    std::vector<std::string> names;
    names.reserve(c.adapters.size());
    for (const auto& a : c.adapters) names.push_back(describe_adapter(*a));
    return names;
}

// Errors outside an error scope end up here and are only logged; undistort does not learn of them
// and its result does not change.
void on_uncaptured_error(const wgpu::DeviceError& error) {
    support::log_error(kTarget, "Uncaptured device error: {}", wgpu::debug_text(error));
}

// The text becomes the message of the BackendInitError built in install_wgpu_backend, so the
// payload is included for the kinds that carry one.
std::string debug_text(const WgpuInitError& e) {
    switch (e.kind) {
    case WgpuInitError::Kind::ParamCheck: return "ParamCheck";
    case WgpuInitError::Kind::NoAvailableAdapter: return "NoAvailableAdapter";
    case WgpuInitError::Kind::RequestDevice: return "RequestDevice(" + e.payload + ")";
    case WgpuInitError::Kind::Import: return "Import(\"" + e.payload + "\")";
    }
    return {};  // unreachable
}

wgpu::TextureFormat texture_format(stabilization::WgpuTextureFormat f) noexcept {
    switch (f) {
    case stabilization::WgpuTextureFormat::Rgba8Unorm: return wgpu::TextureFormat::Rgba8Unorm;
    case stabilization::WgpuTextureFormat::Rgba16Uint: return wgpu::TextureFormat::Rgba16Uint;
    case stabilization::WgpuTextureFormat::Rgba16Float: return wgpu::TextureFormat::Rgba16Float;
    case stabilization::WgpuTextureFormat::Rgba32Float: return wgpu::TextureFormat::Rgba32Float;
    }
    return wgpu::TextureFormat::Rgba8Unorm;  // unreachable
}

WgpuUndistort::~WgpuUndistort() {
    // Device objects first, then the references to the host's device and queue.
    bind_group_.reset();
    render_.reset();
    compute_.reset();
    input_ = ImportedTexture{};
    output_ = ImportedTexture{};
    staging_buffer_.reset();
    matrices_buffer_.reset();
    params_buffer_.reset();
    mesh_buffer_.reset();
    drawing_buffer_.reset();
    queue_.reset();
    device_.reset();
    // Balances the two retains in create. A create that fails after retaining also comes through
    // here, because the half-built object is already owned by a unique_ptr.
    mtl::release(host_queue_);
    mtl::release(host_device_);
}

support::Expected<std::unique_ptr<WgpuUndistort>, WgpuInitError> WgpuUndistort::create(
    const KernelParams& params, const stabilization::WgpuPixelDesc& pixel, std::uint8_t distortion_model,
    std::uint8_t digital_lens, const FrameBuffers& buffers, std::size_t canvas_length) {
    using Error = WgpuInitError;
    const auto fail = [](Error::Kind k, std::string text = {}) { return support::unexpected(Error{k, std::move(text)}); };
    // Comes first so that unusable sizes are refused before any adapter is looked for or any
    // device is made.
    if (!size_check(params, buffers)) return fail(Error::Kind::ParamCheck);

    WgpuContext& c = wgpu_context();
    {
        const std::size_t index = c.adapter_index.load();
        std::shared_lock list(c.adapters_lock);
        if (c.adapters.size() <= index) {
            // init_wgpu_context takes this lock exclusively, and a shared_mutex must not be locked
            // again by a thread that holds it, so the shared lock has to go first. Its result is
            // ignored because the range check below decides.
            list.unlock();
            (void)init_wgpu_context();
        }
    }
    std::shared_lock list(c.adapters_lock);  // held until the back end is built
    // Read again because init_wgpu_context may have stored a new index since the first load.
    const std::size_t index = c.adapter_index.load();
    if (index >= c.adapters.size()) return fail(Error::Kind::NoAvailableAdapter);
    wgpu::Adapter& adapter = *c.adapters[index];
    const wgpu::AdapterInfo info = adapter.info();
    support::log_debug(kTarget, "WGPU initializing adapter #{}: {}", index, wgpu::debug_text(info));

    std::unique_ptr<WgpuUndistort> b(new WgpuUndistort());
    const gpu::BufferKind in_kind = kind(buffers.input.handle);
    mtl::ObjectRef host_queue = host_queue_of(buffers.input);
    // A host that supplies a Metal queue gets a device built on that same queue and its device.
    // Host pictures on the CPU, or without a queue, take the other branch.
    if ((in_kind == BufferKind::Metal || in_kind == BufferKind::MetalBuffer) && host_queue) {
        mtl::ObjectRef device = mtl::device_of(host_queue);
        // Both references are held for the life of this object and dropped in the destructor after
        // the WebGPU device and queue built on them.
        b->host_device_ = mtl::retain(device);
        b->host_queue_ = mtl::retain(host_queue);
        wgpu::DeviceDescriptor desc;
        // These limits are asked for as they stand: this path does not compare them with the
        // adapter's own limits and does not retry with lower ones.
        desc.required_limits.max_storage_buffers_per_shader_stage = kWantedStorageBuffers;
        desc.required_limits.max_storage_textures_per_shader_stage = kWantedStorageTextures;
        desc.required_limits.max_storage_buffer_binding_size = 2'147'483'647;
        desc.required_limits.max_buffer_size = kWantedBufferSize;
        auto made = adapter.create_device_from_metal(device, host_queue, desc);
        if (!made) return fail(Error::Kind::RequestDevice, made.error().debug);
        b->device_ = std::move(made->device);
        b->queue_ = std::move(made->queue);
    } else {
        auto made = request_device(adapter);
        if (!made) return support::unexpected(std::move(made.error()));
        b->device_ = std::move(made->device);
        b->queue_ = std::move(made->queue);
    }
    wgpu::Device& device = *b->device_;
    // Set before any resource is created, so that errors from the imports below, which run outside
    // the error scope, reach the log.
    device.set_uncaptured_error_handler(on_uncaptured_error);

    b->output_format_ = texture_format(pixel.format);
    auto input = import_metal_resource(device, info.backend, buffers.input, b->output_format_, true);
    if (!input) return fail(Error::Kind::Import, input.error());
    b->input_ = std::move(*input);
    auto output = import_metal_resource(device, info.backend, buffers.output, b->output_format_, false);
    if (!output) return fail(Error::Kind::Import, output.error());
    b->output_ = std::move(*output);
    // A Metal buffer the import could not view in place is copied every frame.
    b->input_access_ = access_of(buffers.input, kind(buffers.input.handle) != BufferKind::MetalBuffer ||
                                                    buffers.input.texture_copy || b->input_.metal_view != nullptr);
    b->output_access_ = access_of(buffers.output, kind(buffers.output.handle) != BufferKind::MetalBuffer ||
                                                      buffers.output.texture_copy || b->output_.metal_view != nullptr);
    // access_of was told that a Metal buffer with texture_copy is aligned, whatever its stride.
    // The stride is tested here instead, and a buffer that fails is moved as bytes rather than
    // through a texture view.
    if (buffers.input.texture_copy && b->input_access_ == SideAccess::CopyTexture &&
        kind(buffers.input.handle) == BufferKind::MetalBuffer &&
        !stride_aligned(device, buffers.input.size[2], b->output_format_)) {
        b->input_access_ = SideAccess::CopyBytes;
    }
    // The same rule for the output; CopyBytes then sends the picture through the staging buffer
    // and read_back.
    if (buffers.output.texture_copy && b->output_access_ == SideAccess::CopyTexture &&
        kind(buffers.output.handle) == BufferKind::MetalBuffer &&
        !stride_aligned(device, buffers.output.size[2], b->output_format_)) {
        b->output_access_ = SideAccess::CopyBytes;
    }

    // This one choice fixes the shader variant, the shader stage, bindings 5 and 6 and the kind of
    // pipeline, all of which have to agree.
    const bool texture_input = b->input_.texture != nullptr;
    auto text = specialise_wgsl(distortion_model, digital_lens, pixel.scalar, texture_input);
    if (!text) return fail(Error::Kind::Import, "Unknown lens model");

    // Whole rows including their padding: a stride of 7680 bytes and 1080 rows give 8,294,400.
    // undistort refuses frames whose byte count differs from this.
    b->input_size_ = buffers.input.size[2] * buffers.input.size[1];
    b->output_size_ = buffers.output.size[2] * buffers.output.size[1];
    const bool horizontal = (params.flags & stabilization::kFlagHorizontalShutter) != 0;
    // One transform per row, or per column with a horizontal shutter. At 56 bytes each, 1080 rows
    // need 60,480 bytes. The maximum with 0 keeps a negative size from turning into a huge
    // unsigned number.
    const std::uint64_t rows = static_cast<std::uint64_t>(std::max(horizontal ? params.width : params.height, 0));
    b->matrices_size_ = rows * 56;
    // Binding 4 is part of the layout even without a drawing, so a small 16-byte buffer fills it.
    // A larger drawing passed to undistort later is refused.
    b->drawing_size_ = (params.flags & stabilization::kFlagDrawing) != 0 ? canvas_length : 16;
    // WebGPU requires the row length of a texture-to-buffer copy to be a multiple of 256 bytes, so
    // staging rows may be longer than the host's. read_back passes both strides to copy_rows.
    b->padded_output_stride_ = static_cast<std::uint32_t>(padded_stride(buffers.output.size[2]));

    // Steps the implementation may reject: one error scope, so that a rejection fails
    // the set-up instead of caching a back end that renders nothing.
    device.push_validation_scope();
    auto module = device.create_shader_module(*text);
    namespace bu = wgpu::buffer_usage;
    // WebGPU lets a MapRead buffer be combined only with CopyDst, so the shader cannot write here
    // directly; the output texture is copied into it instead.
    b->staging_buffer_ = device.create_buffer(
        {std::uint64_t{b->padded_output_stride_} * buffers.output.size[1], bu::MapRead | bu::CopyDst, false});
    b->matrices_buffer_ = device.create_buffer({b->matrices_size_, bu::Storage | bu::CopyDst, false});
    b->params_buffer_ = device.create_buffer({stabilization::kKernelParamsSize, bu::Uniform | bu::CopyDst, false});
    b->drawing_buffer_ = device.create_buffer({b->drawing_size_, bu::Storage | bu::CopyDst, false});
    const auto& table = wgsl_coefficients();
    // Filled once and not rewritten per frame, so no member is kept for it; the bind group refers
    // to it.
    auto coeffs = device.create_buffer_init(bu::Storage, bytes_of(table.data(), table.size() * sizeof(float)));
    // Holds 1024 four-byte values. undistort checks the mesh data against this capacity before
    // writing.
    b->mesh_buffer_ = device.create_buffer({4096, bu::Storage | bu::CopyDst, false});

    const std::uint32_t stage = texture_input ? wgpu::shader_stage::Fragment : wgpu::shader_stage::Compute;
    using Entry = wgpu::BindGroupLayoutEntry;
    // Bindings 0 to 4 are shared by both variants. Their numbers and kinds must match the bindings
    // list further down, or the bind group is rejected.
    std::vector<Entry> entries{
        {0, stage, Entry::Kind::UniformBuffer, false, stabilization::kKernelParamsSize},
        {1, stage, Entry::Kind::ReadOnlyStorageBuffer, false, b->matrices_size_},
        {2, stage, Entry::Kind::ReadOnlyStorageBuffer, false, kWgslCoefficientCount * sizeof(float)},
        {3, stage, Entry::Kind::ReadOnlyStorageBuffer, false, 4096},
        {4, stage, Entry::Kind::ReadOnlyStorageBuffer, false, b->drawing_size_},
    };
    if (texture_input) {
        Entry e{5, stage, Entry::Kind::Texture};
        // WebGPU does not guarantee filtering for 32-bit float textures, so the float case is
        // declared unfilterable, which filterable formats satisfy as well.
        if (pixel.scalar == "f32") {
            e.sample_type = wgpu::TextureSampleType::UnfilterableFloat;
        } else if (pixel.scalar == "u32") {
            e.sample_type = wgpu::TextureSampleType::Uint;
        } else {
            support::log_error(kTarget, "Unknown texture scalar: {}", pixel_desc_text(pixel));
            e.sample_type = wgpu::TextureSampleType::UnfilterableFloat;
        }
        entries.push_back(e);
    } else {
        // The compute variant reads and writes the pictures as storage buffers, with the output at
        // binding 6; the render variant has no binding 6 because its output is the render target.
        entries.push_back({5, stage, Entry::Kind::ReadOnlyStorageBuffer, false, b->input_size_});
        entries.push_back({6, stage, Entry::Kind::StorageBuffer, false, b->output_size_});
    }
    auto layout = device.create_bind_group_layout(entries);
    const std::shared_ptr<wgpu::BindGroupLayout> layouts[] = {layout};
    auto pipeline_layout = device.create_pipeline_layout(layouts);
    // The keys are the numeric ids of override constants in the shader. They are fixed when the
    // pipeline is built, so new flags or another interpolation in a later frame's parameters do
    // not alter them; that takes a new back end.
    const std::vector<wgpu::PipelineConstant> constants{
        {"100", static_cast<double>(params.interpolation)},
        {"101", static_cast<double>(params.pix_element_count)},
        {"102", static_cast<double>(params.bytes_per_pixel)},
        {"103", static_cast<double>(params.flags)},
    };
    std::vector<wgpu::BindGroupEntry> bindings{
        {0, b->params_buffer_, nullptr}, {1, b->matrices_buffer_, nullptr}, {2, coeffs, nullptr},
        {3, b->mesh_buffer_, nullptr},   {4, b->drawing_buffer_, nullptr},
    };
    if (texture_input) {
        wgpu::RenderPipelineDescriptor d;
        d.layout = pipeline_layout;
        d.module = module;
        d.vertex_entry = "undistort_vertex";
        d.fragment_entry = "undistort_fragment";
        d.constants = constants;
        d.target_format = b->output_format_;
        b->render_ = device.create_render_pipeline(d);
        bindings.push_back({5, nullptr, b->input_.texture->create_view()});
    } else {
        // The error scope is popped before this early return to keep pushes and pops paired on the
        // device.
        if (!b->input_.buffer || !b->output_.buffer) {
            (void)device.pop_validation_scope();
            return fail(Error::Kind::Import, "The compute variant needs buffers");
        }
        wgpu::ComputePipelineDescriptor d;
        d.layout = pipeline_layout;
        d.module = module;
        d.entry = "undistort_compute";
        d.constants = constants;
        b->compute_ = device.create_compute_pipeline(d);
        bindings.push_back({5, b->input_.buffer, nullptr});
        bindings.push_back({6, b->output_.buffer, nullptr});
    }
    b->bind_group_ = device.create_bind_group(layout, bindings);
    // Collects the first validation error from the shader module down to the bind group. Returning
    // here destroys the object and everything it had created.
    if (auto rejected = device.pop_validation_scope()) {
        return fail(Error::Kind::RequestDevice, wgpu::debug_text(*rejected));
    }
    return b;
}

// Brings the host's picture to where the bound input resource can read it. Depending on the access
// this does nothing, queues a byte write, or records a texture copy in the encoder; false makes
// undistort drop the frame.
bool WgpuUndistort::upload_input(const BufferDesc& in, wgpu::CommandEncoder& encoder,
                                 std::vector<mtl::ObjectRef>& frame_views) {
    const wgpu::Extent3d size{static_cast<std::uint32_t>(in.size[0]), static_cast<std::uint32_t>(in.size[1]), 1};
    const wgpu::TextureDescriptor wrap = side_descriptor(in, output_format_, wgpu::texture_usage::CopySrc);
    switch (input_access_) {
    case SideAccess::InPlace: return true;
    case SideAccess::HostBytes:
    case SideAccess::CopyBytes: {
        std::span<const std::uint8_t> bytes;
        if (const auto* cpu = std::get_if<CpuBuffer>(&in.handle)) bytes = cpu->buffer;
        if (const auto* mb = std::get_if<MetalBuffer>(&in.handle)) {
            bytes = mtl::buffer_contents(static_cast<mtl::ObjectRef>(mb->buffer));
        }
        // A handle that is neither a CPU nor a Metal buffer leaves the span empty and is caught
        // here too, for any picture that has rows.
        if (bytes.size() < input_size_) {
            support::log_error(kTarget, "Buffer size mismatch! {} vs {}", input_size_, bytes.size());
            return false;
        }
        // Goes through the queue, not the encoder: queued writes take effect before the command
        // buffer submitted after them. The host's stride can be used unpadded, since the 256-byte
        // rule covers encoder copies and not queue writes.
        queue_->write_texture(input_.texture, bytes, {0, static_cast<std::uint32_t>(in.size[2]), std::nullopt}, size);
        return true;
    }
    case SideAccess::CopyTexture: {
        mtl::ObjectRef host = nullptr;
        if (const auto* t = std::get_if<MetalTexture>(&in.handle)) host = static_cast<mtl::ObjectRef>(t->texture);
        if (const auto* mb = std::get_if<MetalBuffer>(&in.handle)) {
            // The view made at import is reused when there is one. Otherwise a view is made for
            // this frame and put in frame_views, whose owner in undistort releases it once the
            // frame is over.
            host = input_.metal_view;
            if (!host) {
                auto view = texture_from_metal_buffer(static_cast<mtl::ObjectRef>(mb->buffer), size.width, size.height,
                                                      static_cast<std::uint32_t>(in.size[2]), output_format_,
                                                      mtl::kUsageShaderRead);
                if (!view) {
                    support::log_error(kTarget, "{}", view.error());
                    return false;
                }
                host = *view;
                frame_views.push_back(host);
            }
        }
        auto wrapper = wrap_metal_texture(*device_, host, wrap);
        if (!wrapper) return false;
        encoder.copy_texture_to_texture(wrapper, input_.texture, size);
        return true;
    }
    }
    return false;
}

// The counterpart of upload_input, called after the pass has been recorded. For byte access it
// gets the picture only as far as the staging buffer; read_back moves it to the host after the
// submit.
bool WgpuUndistort::copy_output(const BufferDesc& out, wgpu::CommandEncoder& encoder,
                                std::vector<mtl::ObjectRef>& frame_views) {
    const wgpu::Extent3d size{static_cast<std::uint32_t>(out.size[0]), static_cast<std::uint32_t>(out.size[1]), 1};
    switch (output_access_) {
    case SideAccess::InPlace: return true;
    case SideAccess::HostBytes:
    case SideAccess::CopyBytes:
        encoder.copy_texture_to_buffer(output_.texture, staging_buffer_, {0, padded_output_stride_, std::nullopt}, size);
        return true;
    case SideAccess::CopyTexture: {
        mtl::ObjectRef host = nullptr;
        if (const auto* t = std::get_if<MetalTexture>(&out.handle)) host = static_cast<mtl::ObjectRef>(t->texture);
        if (const auto* mb = std::get_if<MetalBuffer>(&out.handle)) {
            host = output_.metal_view;
            if (!host) {
                auto view = texture_from_metal_buffer(static_cast<mtl::ObjectRef>(mb->buffer), size.width, size.height,
                                                      static_cast<std::uint32_t>(out.size[2]), output_format_,
                                                      mtl::kUsageRenderTarget);
                if (!view) {
                    support::log_error(kTarget, "{}", view.error());
                    return false;
                }
                host = *view;
                frame_views.push_back(host);
            }
        }
        auto wrapper =
            wrap_metal_texture(*device_, host, side_descriptor(out, output_format_, wgpu::texture_usage::CopyDst));
        if (!wrapper) return false;
        encoder.copy_texture_to_texture(output_.texture, wrapper, size);
        return true;
    }
    }
    return false;
}

// Must follow the submit that fills the staging buffer. It maps the buffer, copies the rows into
// the host's memory and unmaps it, since a mapped buffer cannot be used by the next frame's
// commands.
bool WgpuUndistort::read_back(std::span<std::uint8_t> host, std::uint64_t stride, std::uint64_t height) {
    // The one-shot channel: the callback runs inside the poll, on this thread.
    std::optional<wgpu::MapResult> result;
    // The callback writes to a local variable by reference, so this function must not return while
    // the mapping is still pending.
    staging_buffer_->map_read_async([&result](wgpu::MapResult r) { result = r; });
    device_->poll(std::nullopt);
    if (!result || *result != wgpu::MapResult::Success) {
        support::log_error(kTarget, "failed to run compute on wgpu!");
        // A failed or abandoned mapping is ended, so that the next frame can map again.
        staging_buffer_->unmap();
        return false;
    }
    // Copies before the unmap below, which ends the validity of the mapped range.
    last_read_back_ = copy_rows(staging_buffer_->mapped_range(), padded_output_stride_, host, stride, height);
    staging_buffer_->unmap();
    return true;
}

// Runs one frame from start to finish. The size checks, upload and output copy can each end the
// frame with an empty outcome before the submit; after it, only a failed read-back does.
WarpOutcome WgpuUndistort::undistort(const FrameBuffers& buffers, const stabilization::StabData& data,
                                     std::span<const std::uint8_t> drawing) {
    const BufferDesc& in = buffers.input;
    const BufferDesc& out = buffers.output;
    const std::uint64_t in_bytes = in.size[2] * in.size[1];
    if (in_bytes != input_size_) {
        support::log_error(kTarget, "Buffer size mismatch! {} vs {}", input_size_, in_bytes);
        return {};
    }
    const std::uint64_t out_bytes = out.size[2] * out.size[1];
    if (out_bytes != output_size_) {
        support::log_error(kTarget, "Buffer size mismatch! {} vs {}", output_size_, out_bytes);
        return {};
    }
    // A host output shorter than its rows is not written.
    std::span<std::uint8_t> host;
    if (output_access_ == SideAccess::HostBytes || output_access_ == SideAccess::CopyBytes) {
        if (const auto* cpu = std::get_if<CpuBuffer>(&out.handle)) host = cpu->buffer;
        if (const auto* mb = std::get_if<MetalBuffer>(&out.handle)) {
            host = mtl::buffer_contents(static_cast<mtl::ObjectRef>(mb->buffer));
        }
        if (host.size() < output_size_) {
            support::log_error(kTarget, "Buffer size mismatch! {} vs {}", output_size_, host.size());
            return {};
        }
    }
    std::vector<mtl::ObjectRef> frame_views;
    // Releases the per-frame Metal views on every way out, early returns included. On success that
    // happens after the wait at the end, so the views outlast the GPU work that uses them.
    struct ViewRelease {
        std::vector<mtl::ObjectRef>& views;
        ~ViewRelease() {
            for (auto v : views) mtl::release(v);
        }
    } release_views{frame_views};

    auto encoder = device_->create_command_encoder();
    if (!upload_input(in, *encoder, frame_views)) return {};

    // The row count follows from the number of matrix elements, and an incomplete last row is
    // dropped by the division. More rows than create planned for are refused, as the write would
    // run past the buffer.
    const std::uint64_t rows = data.matrices.size() / stabilization::kRowTransformSize;
    const std::uint64_t needed = rows * 56;
    if (matrices_size_ < needed) {
        support::log_error(kTarget, "Buffer size mismatch! {} vs {}", matrices_size_, needed);
        return {};
    }
    // Queue writes land before the commands submitted later in this call, which lets every frame
    // reuse the same buffers and the same bind group.
    queue_->write_buffer(matrices_buffer_, 0, bytes_of(data.matrices.data(), needed));
    queue_->write_buffer(params_buffer_, 0, bytes_of(&data.kernel_params, stabilization::kKernelParamsSize));
    if (!drawing.empty()) {
        if (drawing_size_ < drawing.size()) {
            support::log_error(kTarget, "Buffer size mismatch! {} vs {}", drawing_size_, drawing.size());
            return {};
        }
        queue_->write_buffer(drawing_buffer_, 0, drawing);
    }
    if (!data.mesh_data.empty()) {
        // The size is in bytes and the values take four each, so 4096 bytes hold 1024 of them and
        // 1025 are refused.
        const std::uint64_t capacity = mesh_buffer_->size() / 4;
        if (data.mesh_data.size() > capacity) {
            support::log_error(kTarget, "Buffer size mismatch buf_mesh_data! {} vs {}", capacity, data.mesh_data.size());
            return {};
        }
        queue_->write_buffer(mesh_buffer_, 0, bytes_of(data.mesh_data.data(), data.mesh_data.size() * 4));
    }

    if (render_) {
        wgpu::RenderPass pass;
        // A new view of the output texture is made for each frame, while the input view was bound
        // once in create. The target is cleared to opaque black.
        pass.target = output_.texture->create_view();
        pass.clear = {0.0, 0.0, 0.0, 1.0};
        pass.pipeline = render_;
        pass.bind_group = bind_group_;
        pass.vertex_count = 6;
        pass.instance_count = 1;
        encoder->render_pass(pass);
    } else {
        // One group for every 8 pixels, rounded up so that the edge is covered: 1920 gives 240,
        // and 1082 gives 135.25 and so 136. The upper test is there because converting a float
        // beyond the 32-bit range is undefined.
        const auto groups = [](std::uint64_t n) {
            const float v = std::ceil(static_cast<float>(n) * 0.125f);
            return v >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(v);
        };
        encoder->compute_pass({compute_, bind_group_, {groups(out.size[0]), groups(out.size[1]), 1}});
    }
    // Recorded in the same encoder after the pass, so the copy sees the finished picture.
    if (!copy_output(out, *encoder, frame_views)) return {};
    const std::uint64_t submission = queue_->submit(encoder->finish());

    switch (output_access_) {
    case SideAccess::HostBytes:
    case SideAccess::CopyBytes:
        // read_back does its own polling, so this case needs no separate wait for the submission.
        if (!read_back(host, out.size[2], out.size[1])) return {};
        return {true, {}};
    case SideAccess::InPlace:
    // No bytes have to be fetched here, but the device is still polled for this submission, so
    // that the host's resource holds the result when the call returns.
    case SideAccess::CopyTexture: device_->poll(submission); return {true, {}};
    }
    return {};
}

// Starts from a copy of the current factory and replaces only its three WebGPU entries, so back
// ends installed earlier stay in place.
void install_wgpu_backend() {
    stabilization::BackendFactory factory = *stabilization::backend_factory();
    factory.wgpu = [](const KernelParams& params, const stabilization::WgpuPixelDesc& pixel, std::uint8_t model,
                      std::uint8_t digital_lens, const FrameBuffers& buffers,
                      std::size_t canvas_length) -> stabilization::BackendResult {
        // The typed error is reduced to its text here, because the factory's callers see only
        // BackendInitError.
        auto made = WgpuUndistort::create(params, pixel, model, digital_lens, buffers, canvas_length);
        if (!made) {
            return support::unexpected(
                stabilization::BackendInitError{stabilization::BackendInitError::Kind::Backend, debug_text(made.error())});
        }
        return std::unique_ptr<WarpBackend>(std::move(*made));
    };
    factory.init_wgpu_context = [] { return init_wgpu_context(); };
    factory.select_wgpu_adapter = select_wgpu_adapter;
    stabilization::set_backend_factory(std::move(factory));
}

}  // namespace tarvelon_core::gpu
