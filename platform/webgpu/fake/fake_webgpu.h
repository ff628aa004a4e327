/*
 * Lets a test choose what WebGPU answers and inspect what its caller did. A FakeInstance holds
 * scripted adapters, whose devices make the other objects and keep them in public vectors. An
 * encoder turns calls into Command records, the queue takes the finished command buffer, and the
 * device runs it with pass_hook standing in for the shaders. Map requests wait in pending_maps for
 * a poll. Scripting fields must be set before the call they are meant to affect.
 */
#pragma once
// A recording WebGPU implementation for tests: scripted adapters, device-request and
// device errors; every object kept with its descriptor; buffers and textures as bytes,
// with queue writes, copies and mappings carried out; and a hook that runs each pass at
// submit, so a test can put a real warp behind it. Used by one test thread at a time.

#include "platform/webgpu/webgpu.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::webgpu::fake {

class FakeDevice;

class FakeBuffer final : public Buffer {
public:
    explicit FakeBuffer(FakeDevice& device, BufferDescriptor d) : desc(d), bytes(d.size, 0), device_(&device) {}
    std::uint64_t size() const override { return desc.size; }
    void map_read_async(std::function<void(MapResult)> callback) override;
    std::span<std::uint8_t> mapped_range() override;
    void unmap() override;

    BufferDescriptor desc;
    // Sized once from the descriptor, so a size of 16 gives 16 zero bytes. Resizing it later would
    // leave any span over it dangling.
    std::vector<std::uint8_t> bytes;
    bool mapped = false;
    // Kept apart from mapped because a request is not yet a mapping: its callback is due only in a
    // later poll.
    bool mapping_pending = false;
    int unmaps = 0;

private:
    // Not owned. The device holds its buffers through shared_ptr, so an owning pointer here would
    // form a cycle that frees neither.
    FakeDevice* device_;
};

// A view takes a shared_ptr to its texture, which shared_from_this can supply only if the texture
// is itself owned by a shared_ptr.
class FakeTexture final : public Texture, public std::enable_shared_from_this<FakeTexture> {
public:
    explicit FakeTexture(TextureDescriptor d);
    std::shared_ptr<TextureView> create_view() override;
    // Tight row length without padding: 100 texels of Rgba8Unorm give 400 bytes, while a copy to a
    // buffer needs a multiple of 256, here 512. Going between the two layouts therefore has to be
    // done row by row. Formats for which bytes_per_texel answers 0 give 0 here too.
    std::uint32_t row_bytes() const { return desc.size.width * bytes_per_texel(desc.format); }

    TextureDescriptor desc;
    std::vector<std::uint8_t> bytes;  // rows back to back
    void* metal = nullptr;            // the Metal texture it wraps, if any
};

class FakeTextureView final : public TextureView {
public:
    explicit FakeTextureView(std::shared_ptr<FakeTexture> t) : texture(std::move(t)) {}
    // Owning, so a pass that holds only the view still keeps the texture and its bytes alive.
    std::shared_ptr<FakeTexture> texture;
};

class FakeShaderModule final : public ShaderModule {
public:
    std::string wgsl;
};
class FakeBindGroupLayout final : public BindGroupLayout {
public:
    std::vector<BindGroupLayoutEntry> entries;
};
class FakePipelineLayout final : public PipelineLayout {
public:
    std::vector<std::shared_ptr<BindGroupLayout>> layouts;
};
class FakeRenderPipeline final : public RenderPipeline {
public:
    RenderPipelineDescriptor desc;
};
class FakeComputePipeline final : public ComputePipeline {
public:
    ComputePipelineDescriptor desc;
};
class FakeBindGroup final : public BindGroup {
public:
    std::shared_ptr<BindGroupLayout> layout;
    std::vector<BindGroupEntry> entries;
    // The buffer or texture at a binding; null when none.
    FakeBuffer* buffer(std::uint32_t binding) const;
    // The pointer is borrowed from the group's entries; do not keep it longer than the group.
    FakeTexture* texture(std::uint32_t binding) const;
};

// One recorded command.
struct Command {
    // Selects the fields that count: both copies use from, size and their own destination, with
    // layout only for TextureToBuffer, while passes use render or compute. Check it before
    // following a handle, since the unused ones stay null.
    enum class Kind { TextureToTexture, TextureToBuffer, Render, Compute };
    Kind kind = Kind::Render;
    std::shared_ptr<FakeTexture> from;
    std::shared_ptr<FakeTexture> to_texture;
    std::shared_ptr<FakeBuffer> to_buffer;
    BufferLayout layout;
    Extent3d size;
    RenderPass render;
    ComputePass compute;
};

class FakeCommandBuffer final : public CommandBuffer {
public:
    std::vector<Command> commands;
};

class FakeEncoder final : public CommandEncoder {
public:
    void copy_texture_to_texture(const std::shared_ptr<Texture>& from, const std::shared_ptr<Texture>& to,
                                 Extent3d size) override;
    void copy_texture_to_buffer(const std::shared_ptr<Texture>& from, const std::shared_ptr<Buffer>& to,
                                BufferLayout layout, Extent3d size) override;
    void render_pass(const RenderPass& pass) override;
    void compute_pass(const ComputePass& pass) override;
    std::shared_ptr<CommandBuffer> finish() override;

    // Made with the encoder, so a test can read the commands before finish. Shared because a
    // submission may outlive its encoder.
    std::shared_ptr<FakeCommandBuffer> recorded = std::make_shared<FakeCommandBuffer>();
};

class FakeQueue final : public Queue {
public:
    explicit FakeQueue(FakeDevice& device) : device_(&device) {}
    void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                      std::span<const std::uint8_t> data) override;
    void write_texture(const std::shared_ptr<Texture>& texture, std::span<const std::uint8_t> data,
                       BufferLayout layout, Extent3d size) override;
    std::uint64_t submit(const std::shared_ptr<CommandBuffer>& commands) override;

    int buffer_writes = 0;
    int texture_writes = 0;

private:
    // Not owned, since the device owns this queue through its queue member. Whoever uses the queue
    // must keep the device alive.
    FakeDevice* device_;
};

// Runs one render or compute pass on the bound bytes.
using PassHook = std::function<void(const Command& pass)>;

class FakeDevice final : public Device, public std::enable_shared_from_this<FakeDevice> {
public:
    void set_uncaptured_error_handler(ErrorHandler handler) override { handler_ = std::move(handler); }
    // Opens a scope with an empty slot. Scopes nest, so each push needs its own pop; one left open
    // would keep catching errors meant for the handler.
    void push_validation_scope() override { scopes_.emplace_back(); }
    std::optional<DeviceError> pop_validation_scope() override;
    std::shared_ptr<ShaderModule> create_shader_module(std::string_view wgsl) override;
    std::shared_ptr<Buffer> create_buffer(const BufferDescriptor& desc) override;
    std::shared_ptr<Buffer> create_buffer_init(std::uint32_t usage, std::span<const std::uint8_t> data) override;
    std::shared_ptr<Texture> create_texture(const TextureDescriptor& desc) override;
    std::shared_ptr<Texture> create_texture_from_metal(void* metal_texture, const TextureDescriptor& desc) override;
    std::shared_ptr<BindGroupLayout> create_bind_group_layout(std::span<const BindGroupLayoutEntry> entries) override;
    std::shared_ptr<PipelineLayout> create_pipeline_layout(
        std::span<const std::shared_ptr<BindGroupLayout>> layouts) override;
    std::shared_ptr<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor& desc) override;
    std::shared_ptr<ComputePipeline> create_compute_pipeline(const ComputePipelineDescriptor& desc) override;
    std::shared_ptr<BindGroup> create_bind_group(const std::shared_ptr<BindGroupLayout>& layout,
                                                 std::span<const BindGroupEntry> entries) override;
    std::shared_ptr<CommandEncoder> create_command_encoder() override;
    bool poll(std::optional<std::uint64_t> submission) override;
    void* metal_device() override { return metal_device_; }

    // A validation error, to the innermost scope or else the uncaptured-error handler.
    void report(DeviceError error);
    void run(const FakeCommandBuffer& commands);

    // Scripting.
    PassHook pass_hook;
    int fail_next_maps = 0;           // mappings that end in failure
    int drop_next_map_callbacks = 0;  // callbacks dropped unrun (a closed channel)
    bool reject_shader_modules = false;
    // While null, metal_device() reports a device that does not run on Metal.
    void* metal_device_ = nullptr;

    // Records.
    std::vector<std::shared_ptr<FakeShaderModule>> shader_modules;
    // The record vectors own their objects, so these stay open to inspection after the caller
    // drops its handles.
    std::vector<std::shared_ptr<FakeBuffer>> buffers;
    std::vector<std::shared_ptr<FakeTexture>> textures;
    std::vector<std::shared_ptr<FakeBindGroupLayout>> bind_group_layouts;
    std::vector<std::shared_ptr<FakePipelineLayout>> pipeline_layouts;
    std::vector<std::shared_ptr<FakeRenderPipeline>> render_pipelines;
    std::vector<std::shared_ptr<FakeComputePipeline>> compute_pipelines;
    std::vector<std::shared_ptr<FakeBindGroup>> bind_groups;
    std::vector<std::shared_ptr<FakeCommandBuffer>> submissions;
    std::vector<DeviceError> uncaptured;  // also handed to the handler
    int polls = 0;

    // One map request waiting for a poll. The weak handle does not keep the buffer alive, so lock
    // it and check for null before use. The result travels with the request.
    struct PendingMap {
        std::weak_ptr<FakeBuffer> buffer;
        std::function<void(MapResult)> callback;
        MapResult result = MapResult::Success;
    };
    std::deque<PendingMap> pending_maps;
    std::shared_ptr<FakeQueue> queue;

private:
    ErrorHandler handler_;
    // One slot per open scope, innermost last, null until an error arrives. A slot has room for a
    // single error.
    std::vector<std::optional<DeviceError>> scopes_;
};

class FakeAdapter final : public Adapter {
public:
    // Without explicit limits the adapter reports the defaults of Limits, such as a
    // max_buffer_size of 268435456.
    explicit FakeAdapter(AdapterInfo i, Limits l = {}) : info_(std::move(i)), limits_(l) {}
    AdapterInfo info() const override { return info_; }
    Limits limits() const override { return limits_; }
    support::Expected<DeviceAndQueue, RequestDeviceError> request_device(const DeviceDescriptor& desc) override;
    support::Expected<DeviceAndQueue, RequestDeviceError> create_device_from_metal(
        void* metal_device, void* metal_queue, const DeviceDescriptor& desc) override;

    // With two errors queued, the first two requests fail and the third can get a device.
    std::deque<RequestDeviceError> request_errors;  // answered in turn, before a device
    std::vector<Limits> requested_limits;           // every request's limits, in order
    void* metal_queue = nullptr;                    // the host queue of a Metal device
    std::vector<std::shared_ptr<FakeDevice>> devices;
    // Given to every device made, before it is returned.
    std::function<void(FakeDevice&)> on_device;

private:
    AdapterInfo info_;
    Limits limits_;
};

// Put in place through set_instance_maker. A maker that returns the same shared_ptr each time lets
// the counters add up over several create_instance calls; one that builds a new instance starts
// them at zero.
class FakeInstance final : public Instance {
public:
    std::shared_ptr<Adapter> request_adapter(PowerPreference power, bool force_fallback) override;
    std::vector<std::shared_ptr<Adapter>> enumerate_adapters() override;

    std::vector<std::shared_ptr<FakeAdapter>> adapters;
    int adapter_requests = 0;
    int enumerations = 0;
};

std::shared_ptr<FakeAdapter> make_adapter(std::string name, Backend backend, DeviceType type, Limits limits = {});

}  // namespace platform::webgpu::fake
