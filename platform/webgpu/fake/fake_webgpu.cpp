/*
 * Stands in for a WebGPU implementation in memory, so that code using the interface can run
 * without a GPU. Buffers and textures are byte arrays; an encoder records commands, and submitting
 * them runs them at once on the calling thread. Copies really move bytes, while render and compute
 * passes go to a hook. Buffer mappings wait in a queue until the device is polled, and validation
 * errors go to the innermost open scope or, with none open, to the uncaptured list and handler.
 * Counters, object lists and failure switches let a test inspect and steer what happens.
 */
#include "platform/webgpu/fake/fake_webgpu.h"

#include <algorithm>
#include <cstring>

namespace platform::webgpu::fake {

// Only queues the request. The callback runs in FakeDevice::poll, even for a failure already known
// here.
void FakeBuffer::map_read_async(std::function<void(MapResult)> callback) {
    FakeDevice::PendingMap m;
    m.callback = std::move(callback);
    // Only one mapping at a time, as the implementation enforces.
    if (mapped || mapping_pending) {
        device_->report({DeviceError::Kind::Validation, "Buffer is already mapped"});
        m.result = MapResult::Failed;
    } else if (device_->fail_next_maps > 0) {
        // Each refused request uses up one count: with fail_next_maps at 2, the next two otherwise
        // valid requests fail and the third goes through.
        --device_->fail_next_maps;
        m.result = MapResult::Failed;
    } else {
        mapping_pending = true;
    }
    // The buffer knows itself only as a raw pointer, so the device's list supplies the shared
    // owner. The queue entry refers to it weakly and does not keep it alive.
    for (const auto& b : device_->buffers) {
        if (b.get() == this) m.buffer = b;
    }
    // Simulates a callback that never arrives: the request is not queued, so polling cannot
    // complete it. The pending flag is cleared so that a later request is not refused because of
    // this one.
    if (device_->drop_next_map_callbacks > 0) {
        --device_->drop_next_map_callbacks;
        mapping_pending = false;
        return;
    }
    device_->pending_maps.push_back(std::move(m));
}

// Gives a view straight into the buffer's bytes, not a copy, and an empty span while the buffer is
// not mapped.
std::span<std::uint8_t> FakeBuffer::mapped_range() { return mapped ? std::span<std::uint8_t>(bytes) : std::span<std::uint8_t>{}; }

void FakeBuffer::unmap() {
    ++unmaps;
    mapped = false;
    mapping_pending = false;
}

FakeTexture::FakeTexture(TextureDescriptor d) : desc(std::move(d)) {
    // Rows are stored tightly, without the padding a buffer copy needs, and start as zeros. So row
    // y begins at y * row_bytes().
    bytes.assign(static_cast<std::size_t>(row_bytes()) * desc.size.height, 0);
}

// The view shares ownership and keeps its texture alive. This works only for textures held by a
// shared_ptr, as those from FakeDevice are.
std::shared_ptr<TextureView> FakeTexture::create_view() {
    return std::make_shared<FakeTextureView>(shared_from_this());
}

// Null means the binding number is absent or its entry holds no buffer. The pointer does not own
// the buffer; the group's entry does.
FakeBuffer* FakeBindGroup::buffer(std::uint32_t binding) const {
    for (const auto& e : entries) {
        if (e.binding == binding && e.buffer) return static_cast<FakeBuffer*>(e.buffer.get());
    }
    return nullptr;
}

FakeTexture* FakeBindGroup::texture(std::uint32_t binding) const {
    for (const auto& e : entries) {
        if (e.binding == binding && e.view) return static_cast<FakeTextureView*>(e.view.get())->texture.get();
    }
    return nullptr;
}

// Nothing is checked or copied yet: FakeDevice::run does both at submit. The command shares
// ownership of the textures, so they live until then even if the caller lets go.
void FakeEncoder::copy_texture_to_texture(const std::shared_ptr<Texture>& from, const std::shared_ptr<Texture>& to,
                                          Extent3d size) {
    Command c;
    c.kind = Command::Kind::TextureToTexture;
    c.from = std::static_pointer_cast<FakeTexture>(from);
    c.to_texture = std::static_pointer_cast<FakeTexture>(to);
    c.size = size;
    recorded->commands.push_back(std::move(c));
}

void FakeEncoder::copy_texture_to_buffer(const std::shared_ptr<Texture>& from, const std::shared_ptr<Buffer>& to,
                                         BufferLayout layout, Extent3d size) {
    Command c;
    c.kind = Command::Kind::TextureToBuffer;
    c.from = std::static_pointer_cast<FakeTexture>(from);
    c.to_buffer = std::static_pointer_cast<FakeBuffer>(to);
    c.layout = layout;
    c.size = size;
    recorded->commands.push_back(std::move(c));
}

void FakeEncoder::render_pass(const RenderPass& pass) {
    Command c;
    c.kind = Command::Kind::Render;
    c.render = pass;
    recorded->commands.push_back(std::move(c));
}

void FakeEncoder::compute_pass(const ComputePass& pass) {
    Command c;
    c.kind = Command::Kind::Compute;
    c.compute = pass;
    recorded->commands.push_back(std::move(c));
}

// Hands out the recording itself, not a copy, so anything recorded afterwards lands in the same
// command buffer.
std::shared_ptr<CommandBuffer> FakeEncoder::finish() { return recorded; }

void FakeQueue::write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                             std::span<const std::uint8_t> data) {
    ++buffer_writes;
    auto* b = static_cast<FakeBuffer*>(buffer.get());
    // Compares against the space left, so offset and size are never added and cannot wrap. In a
    // 16-byte buffer at offset 12, 4 bytes fit and 5 are refused.
    if (offset > b->bytes.size() || data.size() > b->bytes.size() - offset) {
        device_->report({DeviceError::Kind::Validation, "write_buffer past the end"});
        return;
    }
    std::copy(data.begin(), data.end(), b->bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

void FakeQueue::write_texture(const std::shared_ptr<Texture>& texture, std::span<const std::uint8_t> data,
                              BufferLayout layout, Extent3d size) {
    ++texture_writes;
    auto* t = static_cast<FakeTexture*>(texture.get());
    const std::size_t row = t->row_bytes();
    // A write must span the full width but may cover fewer rows, which then fill the texture from
    // the top.
    if (size.width != t->desc.size.width || size.height > t->desc.size.height || layout.bytes_per_row < row) {
        device_->report({DeviceError::Kind::Validation, "write_texture size"});
        return;
    }
    for (std::uint32_t y = 0; y < size.height; ++y) {
        // The source may be padded while the texture is tight. With 40-byte rows, a stride of 256
        // and offset 0, row 2 is read from byte 512, so the data must reach byte 552; padding
        // after the last row is not needed.
        const std::size_t at = layout.offset + std::size_t{y} * layout.bytes_per_row;
        if (at + row > data.size()) {
            device_->report({DeviceError::Kind::Validation, "write_texture data too short"});
            return;
        }
        std::memcpy(t->bytes.data() + y * row, data.data() + at, row);
    }
}

std::uint64_t FakeQueue::submit(const std::shared_ptr<CommandBuffer>& commands) {
    auto cb = std::static_pointer_cast<FakeCommandBuffer>(commands);
    // Stored before it runs, so a pass hook already finds the current submission at the end of the
    // list. The returned index is the new count, so the first submission gives 1.
    device_->submissions.push_back(cb);
    device_->run(*cb);
    return device_->submissions.size();
}

// An empty result means either that no scope was open or that the scope caught no error.
std::optional<DeviceError> FakeDevice::pop_validation_scope() {
    if (scopes_.empty()) return std::nullopt;
    auto e = std::move(scopes_.back());
    scopes_.pop_back();
    return e;
}

void FakeDevice::report(DeviceError error) {
    // The loop ends after the innermost scope. That scope keeps its first error; a later one is
    // dropped, reaching neither an outer scope nor the handler.
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
        if (!*it) *it = error;
        return;
    }
    uncaptured.push_back(error);
    if (handler_) handler_(error);
}

std::shared_ptr<ShaderModule> FakeDevice::create_shader_module(std::string_view wgsl) {
    auto m = std::make_shared<FakeShaderModule>();
    m->wgsl = std::string(wgsl);
    shader_modules.push_back(m);
    // Rejection still returns a module, as WebGPU does: the failure shows only through the error
    // scope or handler, so callers cannot detect it by testing for null.
    if (reject_shader_modules) report({DeviceError::Kind::Validation, "Shader parsing error"});
    return m;
}

std::shared_ptr<Buffer> FakeDevice::create_buffer(const BufferDescriptor& desc) {
    auto b = std::make_shared<FakeBuffer>(*this, desc);
    buffers.push_back(b);
    return b;
}

std::shared_ptr<Buffer> FakeDevice::create_buffer_init(std::uint32_t usage, std::span<const std::uint8_t> data) {
    // Created as mapped, filled and then unmapped, the way real initial data is uploaded. The
    // unmap counts towards the buffer's unmaps.
    auto b = std::make_shared<FakeBuffer>(*this, BufferDescriptor{data.size(), usage, true});
    std::copy(data.begin(), data.end(), b->bytes.begin());
    b->unmap();
    buffers.push_back(b);
    return b;
}

std::shared_ptr<Texture> FakeDevice::create_texture(const TextureDescriptor& desc) {
    auto t = std::make_shared<FakeTexture>(desc);
    textures.push_back(t);
    return t;
}

std::shared_ptr<Texture> FakeDevice::create_texture_from_metal(void* metal_texture, const TextureDescriptor& desc) {
    // Importing needs a device with a Metal device behind it. The texture pointer is only stored;
    // the fake's own bytes start at zero and do not reflect the Metal contents.
    if (!metal_device_) return nullptr;
    auto t = std::make_shared<FakeTexture>(desc);
    t->metal = metal_texture;
    textures.push_back(t);
    return t;
}

std::shared_ptr<BindGroupLayout> FakeDevice::create_bind_group_layout(std::span<const BindGroupLayoutEntry> entries) {
    auto l = std::make_shared<FakeBindGroupLayout>();
    l->entries.assign(entries.begin(), entries.end());
    bind_group_layouts.push_back(l);
    return l;
}

std::shared_ptr<PipelineLayout> FakeDevice::create_pipeline_layout(
    std::span<const std::shared_ptr<BindGroupLayout>> layouts) {
    auto l = std::make_shared<FakePipelineLayout>();
    l->layouts.assign(layouts.begin(), layouts.end());
    pipeline_layouts.push_back(l);
    return l;
}

std::shared_ptr<RenderPipeline> FakeDevice::create_render_pipeline(const RenderPipelineDescriptor& desc) {
    auto p = std::make_shared<FakeRenderPipeline>();
    p->desc = desc;
    render_pipelines.push_back(p);
    return p;
}

std::shared_ptr<ComputePipeline> FakeDevice::create_compute_pipeline(const ComputePipelineDescriptor& desc) {
    auto p = std::make_shared<FakeComputePipeline>();
    p->desc = desc;
    compute_pipelines.push_back(p);
    return p;
}

std::shared_ptr<BindGroup> FakeDevice::create_bind_group(const std::shared_ptr<BindGroupLayout>& layout,
                                                         std::span<const BindGroupEntry> entries) {
    auto g = std::make_shared<FakeBindGroup>();
    g->layout = layout;
    g->entries.assign(entries.begin(), entries.end());
    bind_groups.push_back(g);
    return g;
}

std::shared_ptr<CommandEncoder> FakeDevice::create_command_encoder() { return std::make_shared<FakeEncoder>(); }

// Completes the waiting maps in request order, whatever submission index is passed. Maps requested
// from inside a callback are handled by the same call.
bool FakeDevice::poll(std::optional<std::uint64_t>) {
    ++polls;
    while (!pending_maps.empty()) {
        // The entry leaves the queue before its callback runs, so a callback may add maps or poll
        // again without disturbing it.
        PendingMap m = std::move(pending_maps.front());
        pending_maps.pop_front();
        // The flags change before the callback, so mapped_range() already gives the bytes inside
        // it. If the buffer has gone, the callback still runs.
        if (auto b = m.buffer.lock(); b && m.result == MapResult::Success) {
            b->mapping_pending = false;
            b->mapped = true;
        }
        if (m.callback) m.callback(m.result);
    }
    return true;
}

// A command that fails validation is reported and skipped; the break leaves only the switch, so
// the commands after it still run.
void FakeDevice::run(const FakeCommandBuffer& commands) {
    for (const Command& c : commands.commands) {
        switch (c.kind) {
        case Command::Kind::TextureToTexture: {
            if (c.from->desc.size != c.to_texture->desc.size || c.from->desc.format != c.to_texture->desc.format) {
                report({DeviceError::Kind::Validation, "copy_texture_to_texture: mismatched textures"});
                break;
            }
            c.to_texture->bytes = c.from->bytes;
            break;
        }
        case Command::Kind::TextureToBuffer: {
            const std::size_t row = c.from->row_bytes();
            // WebGPU wants the stride in multiples of 256, so 300-byte rows need 512. The fake
            // enforces it so that wrong padding shows up without a GPU.
            if (c.layout.bytes_per_row % 256 != 0 || c.layout.bytes_per_row < row) {
                report({DeviceError::Kind::Validation, "bytes_per_row must be a multiple of 256"});
                break;
            }
            // The last row needs no padding: 3 rows of 40 bytes at a stride of 256 need 2 * 256 +
            // 40 = 552 bytes, not 768.
            const std::size_t need = std::size_t{c.layout.bytes_per_row} * (c.size.height - 1) + row;
            if (c.layout.offset + need > c.to_buffer->bytes.size() || c.to_buffer->mapped) {
                report({DeviceError::Kind::Validation, "copy_texture_to_buffer: buffer too small or mapped"});
                break;
            }
            for (std::uint32_t y = 0; y < c.size.height; ++y) {
                std::memcpy(c.to_buffer->bytes.data() + c.layout.offset + std::size_t{y} * c.layout.bytes_per_row,
                            c.from->bytes.data() + std::size_t{y} * row, row);
            }
            break;
        }
        case Command::Kind::Render:
        case Command::Kind::Compute:
            if (pass_hook) pass_hook(c);
            break;
        }
    }
}

support::Expected<DeviceAndQueue, RequestDeviceError> FakeAdapter::request_device(const DeviceDescriptor& desc) {
    // Limits are noted before any failure, so a test can see what each attempt asked for,
    // including refused ones.
    requested_limits.push_back(desc.required_limits);
    // Each queued error fails one request, oldest first, which lets a test check how callers
    // retry.
    if (!request_errors.empty()) {
        RequestDeviceError e = std::move(request_errors.front());
        request_errors.pop_front();
        return support::unexpected(std::move(e));
    }
    auto d = std::make_shared<FakeDevice>();
    d->queue = std::make_shared<FakeQueue>(*d);
    // Any non-null pointer will do, because create_texture_from_metal only tests whether one is
    // set.
    if (info_.backend == Backend::Metal) d->metal_device_ = this;  // stands for a Metal device
    // Runs before the caller sees the device, so a test can set hooks and failure counts before
    // first use.
    if (on_device) on_device(*d);
    devices.push_back(d);
    return DeviceAndQueue{d, d->queue};
}

support::Expected<DeviceAndQueue, RequestDeviceError> FakeAdapter::create_device_from_metal(
    void* metal_device, void* queue, const DeviceDescriptor& desc) {
    requested_limits.push_back(desc.required_limits);
    if (!request_errors.empty()) {
        RequestDeviceError e = std::move(request_errors.front());
        request_errors.pop_front();
        return support::unexpected(std::move(e));
    }
    auto d = std::make_shared<FakeDevice>();
    d->queue = std::make_shared<FakeQueue>(*d);
    d->metal_device_ = metal_device;
    // Kept on the adapter so that a test can check which queue was handed over; the fake's work
    // goes through its own FakeQueue.
    metal_queue = queue;
    if (on_device) on_device(*d);
    devices.push_back(d);
    return DeviceAndQueue{d, d->queue};
}

namespace {
// Lower is better. The final return covers a value outside the enumerators, which ranks last.
int preference(DeviceType t) {
    switch (t) {
    case DeviceType::DiscreteGpu: return 0;
    case DeviceType::IntegratedGpu: return 1;
    case DeviceType::Other: return 2;
    case DeviceType::VirtualGpu: return 3;
    case DeviceType::Cpu: return 4;
    }
    return 5;
}
}  // namespace

std::shared_ptr<Adapter> FakeInstance::request_adapter(PowerPreference, bool) {
    ++adapter_requests;
    std::shared_ptr<FakeAdapter> best;
    for (const auto& a : adapters) {
        // The strict comparison keeps the earlier adapter on a tie. A list of Cpu, IntegratedGpu
        // and DiscreteGpu ranks 4, 1, 0 and yields the last; an empty list yields null. The power
        // preference plays no part.
        if (!best || preference(a->info().device_type) < preference(best->info().device_type)) best = a;
    }
    return best;
}

std::vector<std::shared_ptr<Adapter>> FakeInstance::enumerate_adapters() {
    ++enumerations;
    // The iterator pair builds a new vector, converting each pointer to the base type, so callers
    // can change their list without altering the instance's.
    return {adapters.begin(), adapters.end()};
}

std::shared_ptr<FakeAdapter> make_adapter(std::string name, Backend backend, DeviceType type, Limits limits) {
    AdapterInfo info;
    info.name = std::move(name);
    info.backend = backend;
    info.device_type = type;
    return std::make_shared<FakeAdapter>(std::move(info), limits);
}

}  // namespace platform::webgpu::fake
