#pragma once
// The WebGPU calls the engine makes, one member per call, as an interface of our own;
// and the implementation this build links, which has no adapter (so every WebGPU back
// end fails with NoAvailableAdapter and the frames go elsewhere).
//
// Objects are shared handles: dropping the last handle releases the object, as the
// implementation's reference-counted handles do. A pass is recorded whole (pipeline,
// bind group, draw or dispatch) because the engine records nothing else in one.
// Instances, adapters and devices may be used from any thread; one device's encoders,
// buffers and queue are used by one thread at a time.

#include "support/expected.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::webgpu {

enum class Backend { Noop, Vulkan, Metal, Dx12, Gl, BrowserWebGpu };
std::string_view backend_name(Backend b) noexcept;  // "Noop", "Vulkan", "Metal", ...

enum class DeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };

// Every format of the WebGPU standard that a Metal pixel format stands for, and the few
// that none does.
enum class TextureFormat {
    R8Unorm, R8Snorm, R8Uint, R8Sint, Rg8Unorm, Rg8Snorm, Rg8Uint, Rg8Sint,
    Rgba8Unorm, Rgba8UnormSrgb, Rgba8Snorm, Rgba8Uint, Rgba8Sint, Bgra8Unorm, Bgra8UnormSrgb,
    R16Uint, R16Sint, R16Unorm, R16Snorm, R16Float, Rg16Uint, Rg16Sint, Rg16Unorm, Rg16Snorm, Rg16Float,
    Rgba16Uint, Rgba16Sint, Rgba16Unorm, Rgba16Snorm, Rgba16Float,
    R32Uint, R32Sint, R32Float, Rg32Uint, Rg32Sint, Rg32Float, Rgba32Uint, Rgba32Sint, Rgba32Float,
    Rgb9e5Ufloat, Rgb10a2Uint, Rgb10a2Unorm, Rg11b10Ufloat,
    Depth16Unorm, Depth32Float, Depth32FloatStencil8,
    Bc1RgbaUnorm, Bc1RgbaUnormSrgb, Bc2RgbaUnorm, Bc2RgbaUnormSrgb, Bc3RgbaUnorm, Bc3RgbaUnormSrgb,
    Bc4RUnorm, Bc4RSnorm, Bc5RgUnorm, Bc5RgSnorm, Bc6hRgbUfloat, Bc6hRgbFloat, Bc7RgbaUnorm, Bc7RgbaUnormSrgb,
    Etc2Rgb8Unorm, Etc2Rgb8UnormSrgb, Etc2Rgb8A1Unorm, Etc2Rgb8A1UnormSrgb, Etc2Rgba8Unorm, Etc2Rgba8UnormSrgb,
    EacR11Unorm, EacR11Snorm, EacRg11Unorm, EacRg11Snorm,
    // ASTC: 14 block sizes (4x4 .. 12x12), each as unorm, unorm-srgb and hdr.
    Astc4x4Unorm, Astc5x4Unorm, Astc5x5Unorm, Astc6x5Unorm, Astc6x6Unorm, Astc8x5Unorm, Astc8x6Unorm,
    Astc8x8Unorm, Astc10x5Unorm, Astc10x6Unorm, Astc10x8Unorm, Astc10x10Unorm, Astc12x10Unorm, Astc12x12Unorm,
    Astc4x4UnormSrgb, Astc5x4UnormSrgb, Astc5x5UnormSrgb, Astc6x5UnormSrgb, Astc6x6UnormSrgb, Astc8x5UnormSrgb,
    Astc8x6UnormSrgb, Astc8x8UnormSrgb, Astc10x5UnormSrgb, Astc10x6UnormSrgb, Astc10x8UnormSrgb,
    Astc10x10UnormSrgb, Astc12x10UnormSrgb, Astc12x12UnormSrgb,
    Astc4x4Hdr, Astc5x4Hdr, Astc5x5Hdr, Astc6x5Hdr, Astc6x6Hdr, Astc8x5Hdr, Astc8x6Hdr, Astc8x8Hdr,
    Astc10x5Hdr, Astc10x6Hdr, Astc10x8Hdr, Astc10x10Hdr, Astc12x10Hdr, Astc12x12Hdr,
    // No Metal counterpart.
    R64Uint, Stencil8, Depth24Plus, Depth24PlusStencil8, Nv12,
};
inline constexpr int kAstcBlockSizes = 14;
// The name in the WebGPU standard ("rgba8unorm", "astc-4x4-unorm-srgb").
std::string format_name(TextureFormat f);
// Bytes of one texel of an uncompressed colour format the engine uses; 0 otherwise.
std::uint32_t bytes_per_texel(TextureFormat f) noexcept;

struct AdapterInfo {
    std::string name;
    std::uint32_t vendor = 0;
    std::uint32_t device = 0;
    DeviceType device_type = DeviceType::Other;
    std::string driver;
    std::string driver_info;
    Backend backend = Backend::Noop;
};
// "AdapterInfo { name: \"...\", vendor: 4318, ... backend: Metal }"
std::string debug_text(const AdapterInfo& info);

struct Limits {
    std::uint32_t max_texture_dimension_1d = 8192;
    std::uint32_t max_texture_dimension_2d = 8192;
    std::uint32_t max_texture_dimension_3d = 2048;
    std::uint32_t max_texture_array_layers = 256;
    std::uint32_t max_bind_groups = 4;
    std::uint32_t max_bindings_per_bind_group = 1000;
    std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
    std::uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 4;
    std::uint32_t max_sampled_textures_per_shader_stage = 16;
    std::uint32_t max_samplers_per_shader_stage = 16;
    std::uint32_t max_storage_buffers_per_shader_stage = 8;
    std::uint32_t max_storage_textures_per_shader_stage = 4;
    std::uint32_t max_uniform_buffers_per_shader_stage = 12;
    std::uint32_t max_binding_array_elements_per_shader_stage = 0;
    std::uint32_t max_uniform_buffer_binding_size = 65536;
    std::uint32_t max_storage_buffer_binding_size = 134217728;
    std::uint32_t max_vertex_buffers = 8;
    std::uint64_t max_buffer_size = 268435456;
    std::uint32_t max_vertex_attributes = 16;
    std::uint32_t max_vertex_buffer_array_stride = 2048;
    std::uint32_t min_uniform_buffer_offset_alignment = 256;
    std::uint32_t min_storage_buffer_offset_alignment = 256;
    std::uint32_t max_inter_stage_shader_components = 60;
    std::uint32_t max_color_attachments = 8;
    std::uint32_t max_color_attachment_bytes_per_sample = 32;
    std::uint32_t max_compute_workgroup_storage_size = 16384;
    std::uint32_t max_compute_invocations_per_workgroup = 256;
    std::uint32_t max_compute_workgroup_size_x = 256;
    std::uint32_t max_compute_workgroup_size_y = 256;
    std::uint32_t max_compute_workgroup_size_z = 64;
    std::uint32_t max_compute_workgroups_per_dimension = 65535;
    std::uint32_t min_subgroup_size = 0;
    std::uint32_t max_subgroup_size = 0;
    std::uint32_t max_push_constant_size = 0;
    std::uint32_t max_non_sampler_bindings = 1'000'000;
    std::uint32_t max_blas_primitive_count = 0;
    std::uint32_t max_blas_geometry_count = 0;
    std::uint32_t max_tlas_instance_count = 0;
    std::uint32_t max_acceleration_structures_per_shader_stage = 0;
    bool operator==(const Limits&) const = default;
};

// What a failed device request reports; `debug` is the implementation's debug text, for
// a limit "RequestDeviceError { inner: Core(LimitsExceeded(FailedLimit { name: \"...\",
// requested: N, allowed: M })) }".
struct RequestDeviceError {
    std::string debug;
    bool operator==(const RequestDeviceError&) const = default;
};
// A request-device error that names a limit, in the implementation's form.
RequestDeviceError failed_limit_error(std::string_view name, std::uint64_t requested, std::uint64_t allowed);

struct DeviceError {
    enum class Kind { OutOfMemory, Validation, Internal };
    Kind kind = Kind::Validation;
    std::string description;
};
// "OutOfMemory { .. }", "Validation { description: \"...\" }", "Internal { description: \"...\" }"
std::string debug_text(const DeviceError& e);

namespace buffer_usage {
inline constexpr std::uint32_t MapRead = 1, MapWrite = 2, CopySrc = 4, CopyDst = 8, Index = 16, Vertex = 32,
                               Uniform = 64, Storage = 128;
}
namespace texture_usage {
inline constexpr std::uint32_t CopySrc = 1, CopyDst = 2, TextureBinding = 4, StorageBinding = 8, RenderAttachment = 16;
}
namespace shader_stage {
inline constexpr std::uint32_t Vertex = 1, Fragment = 2, Compute = 4;
}

struct BufferDescriptor {
    std::uint64_t size = 0;
    std::uint32_t usage = 0;
    bool mapped_at_creation = false;
};

struct Extent3d {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth_or_array_layers = 1;
    bool operator==(const Extent3d&) const = default;
};

struct TextureDescriptor {
    Extent3d size;
    std::uint32_t mip_level_count = 1;
    std::uint32_t sample_count = 1;
    std::uint32_t dimension = 2;  // two-dimensional
    TextureFormat format = TextureFormat::Rgba8Unorm;
    std::uint32_t usage = 0;
    std::vector<TextureFormat> view_formats;
};

enum class TextureSampleType { Float, UnfilterableFloat, Uint, Sint, Depth };

struct BindGroupLayoutEntry {
    enum class Kind { UniformBuffer, ReadOnlyStorageBuffer, StorageBuffer, Texture };
    std::uint32_t binding = 0;
    std::uint32_t visibility = 0;  // shader_stage bits
    Kind kind = Kind::UniformBuffer;
    bool has_dynamic_offset = false;
    std::uint64_t min_binding_size = 0;  // buffers; 0 none
    TextureSampleType sample_type = TextureSampleType::Float;  // textures
    bool multisampled = false;
};

// Opaque objects: only the implementation looks inside.
class ShaderModule { public: virtual ~ShaderModule() = default; };
class BindGroupLayout { public: virtual ~BindGroupLayout() = default; };
class PipelineLayout { public: virtual ~PipelineLayout() = default; };
class RenderPipeline { public: virtual ~RenderPipeline() = default; };
class ComputePipeline { public: virtual ~ComputePipeline() = default; };
class BindGroup { public: virtual ~BindGroup() = default; };
class TextureView { public: virtual ~TextureView() = default; };
class CommandBuffer { public: virtual ~CommandBuffer() = default; };

class Texture {
public:
    virtual ~Texture() = default;
    virtual std::shared_ptr<TextureView> create_view() = 0;  // the default view
};

enum class MapResult { Success, Failed };

class Buffer {
public:
    virtual ~Buffer() = default;
    virtual std::uint64_t size() const = 0;
    // Maps the whole buffer for reading; the callback runs inside a later poll (or is
    // dropped unrun when the device is lost).
    virtual void map_read_async(std::function<void(MapResult)> callback) = 0;
    virtual std::span<std::uint8_t> mapped_range() = 0;  // empty unless mapped
    virtual void unmap() = 0;
};

struct PipelineConstant {
    std::string key;  // the numeric id as text
    double value = 0.0;
    bool operator==(const PipelineConstant&) const = default;
};

struct RenderPipelineDescriptor {
    std::shared_ptr<PipelineLayout> layout;
    std::shared_ptr<ShaderModule> module;
    std::string vertex_entry;
    std::string fragment_entry;
    std::vector<PipelineConstant> constants;  // for both stages
    TextureFormat target_format = TextureFormat::Rgba8Unorm;
    bool triangle_strip = true;
    bool front_face_ccw = true;
    bool cull_none = true;
    std::uint32_t sample_count = 1;
    std::uint64_t sample_mask = ~std::uint64_t{0};
    bool blend = false;
    bool zero_initialize_workgroup_memory = true;
};

struct ComputePipelineDescriptor {
    std::shared_ptr<PipelineLayout> layout;
    std::shared_ptr<ShaderModule> module;
    std::string entry;
    std::vector<PipelineConstant> constants;
    bool zero_initialize_workgroup_memory = true;
};

// A whole buffer or a texture view, bound at one binding.
struct BindGroupEntry {
    std::uint32_t binding = 0;
    std::shared_ptr<Buffer> buffer;
    std::shared_ptr<TextureView> view;
};

struct BufferLayout {
    std::uint64_t offset = 0;
    std::uint32_t bytes_per_row = 0;
    std::optional<std::uint32_t> rows_per_image;
};

struct Colour {
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
};

// One render pass: cleared to `clear`, then `vertex_count` vertices of one instance.
struct RenderPass {
    std::shared_ptr<TextureView> target;
    Colour clear;
    std::shared_ptr<RenderPipeline> pipeline;
    std::shared_ptr<BindGroup> bind_group;
    std::uint32_t vertex_count = 0;
    std::uint32_t instance_count = 1;
};

struct ComputePass {
    std::shared_ptr<ComputePipeline> pipeline;
    std::shared_ptr<BindGroup> bind_group;
    std::array<std::uint32_t, 3> workgroups{0, 0, 1};
};

class CommandEncoder {
public:
    virtual ~CommandEncoder() = default;
    virtual void copy_texture_to_texture(const std::shared_ptr<Texture>& from, const std::shared_ptr<Texture>& to,
                                         Extent3d size) = 0;
    // bytes_per_row must be a multiple of 256.
    virtual void copy_texture_to_buffer(const std::shared_ptr<Texture>& from, const std::shared_ptr<Buffer>& to,
                                        BufferLayout layout, Extent3d size) = 0;
    virtual void render_pass(const RenderPass& pass) = 0;
    virtual void compute_pass(const ComputePass& pass) = 0;
    virtual std::shared_ptr<CommandBuffer> finish() = 0;
};

class Queue {
public:
    virtual ~Queue() = default;
    // Both copy the data at the call; they take effect before the next submission.
    virtual void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                              std::span<const std::uint8_t> data) = 0;
    virtual void write_texture(const std::shared_ptr<Texture>& texture, std::span<const std::uint8_t> data,
                               BufferLayout layout, Extent3d size) = 0;
    virtual std::uint64_t submit(const std::shared_ptr<CommandBuffer>& commands) = 0;  // the submission index
};

using ErrorHandler = std::function<void(const DeviceError&)>;

class Device {
public:
    virtual ~Device() = default;
    virtual void set_uncaptured_error_handler(ErrorHandler handler) = 0;
    // Validation errors between a push and its pop are returned by the pop instead of
    // reaching the uncaptured-error handler.
    virtual void push_validation_scope() = 0;
    virtual std::optional<DeviceError> pop_validation_scope() = 0;
    virtual std::shared_ptr<ShaderModule> create_shader_module(std::string_view wgsl) = 0;
    virtual std::shared_ptr<Buffer> create_buffer(const BufferDescriptor& desc) = 0;
    // A buffer whose contents are `data`, made mapped, filled and unmapped.
    virtual std::shared_ptr<Buffer> create_buffer_init(std::uint32_t usage, std::span<const std::uint8_t> data) = 0;
    virtual std::shared_ptr<Texture> create_texture(const TextureDescriptor& desc) = 0;
    // A texture over a native Metal texture; null when the device does not run on Metal.
    virtual std::shared_ptr<Texture> create_texture_from_metal(void* metal_texture, const TextureDescriptor& desc) = 0;
    virtual std::shared_ptr<BindGroupLayout> create_bind_group_layout(std::span<const BindGroupLayoutEntry> entries) = 0;
    virtual std::shared_ptr<PipelineLayout> create_pipeline_layout(
        std::span<const std::shared_ptr<BindGroupLayout>> layouts) = 0;
    virtual std::shared_ptr<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor& desc) = 0;
    virtual std::shared_ptr<ComputePipeline> create_compute_pipeline(const ComputePipelineDescriptor& desc) = 0;
    virtual std::shared_ptr<BindGroup> create_bind_group(const std::shared_ptr<BindGroupLayout>& layout,
                                                         std::span<const BindGroupEntry> entries) = 0;
    virtual std::shared_ptr<CommandEncoder> create_command_encoder() = 0;
    // Waits for all submitted work, or for the given submission; runs due map callbacks.
    virtual bool poll(std::optional<std::uint64_t> submission) = 0;
    // The Metal device under this device; null when it does not run on Metal.
    virtual void* metal_device() = 0;
};

struct DeviceAndQueue {
    std::shared_ptr<Device> device;
    std::shared_ptr<Queue> queue;
};

struct DeviceDescriptor {
    Limits required_limits;  // no label, no required features
};

class Adapter {
public:
    virtual ~Adapter() = default;
    virtual AdapterInfo info() const = 0;
    virtual Limits limits() const = 0;
    // Blocks until the request completes.
    virtual support::Expected<DeviceAndQueue, RequestDeviceError> request_device(const DeviceDescriptor& desc) = 0;
    // Wraps the host's Metal device and queue (each retained by the caller).
    virtual support::Expected<DeviceAndQueue, RequestDeviceError> create_device_from_metal(
        void* metal_device, void* metal_queue, const DeviceDescriptor& desc) = 0;
};

enum class PowerPreference { LowPower, HighPerformance };

class Instance {
public:
    virtual ~Instance() = default;
    // Blocks until the request completes; null when no adapter fits.
    virtual std::shared_ptr<Adapter> request_adapter(PowerPreference power, bool force_fallback) = 0;
    virtual std::vector<std::shared_ptr<Adapter>> enumerate_adapters() = 0;
};

// A new instance with every back end enabled and the default flags and options. What
// this build links answers an instance without adapters; tests and other builds put
// their own maker in place first.
using InstanceMaker = std::function<std::shared_ptr<Instance>()>;
void set_instance_maker(InstanceMaker maker);
std::shared_ptr<Instance> create_instance();

}  // namespace platform::webgpu
