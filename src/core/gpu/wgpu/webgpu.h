#pragma once
// The WebGPU back end: the process-wide context (one instance, the adapters found so
// far and the index of the one in use), the error of back-end creation, and
// WgpuUndistort, the warp of one buffer configuration on its own device.
//
// WgpuContext: the instance's mutex before the adapter list's lock, never the reverse;
// the index is an atomic word read without the lock. A WgpuUndistort is used by one
// thread at a time (a render thread's cache); not shareable.

#include "platform/webgpu/webgpu.h"
#include "src/core/gpu/wgpu/wgpu_interop.h"
#include "src/core/gpu/wgpu/wgpu_interop_metal.h"
#include "src/core/stabilization/kernel_params.h"
#include "src/core/stabilization/render/backends.h"
#include "src/core/stabilization/render/warp_backend.h"
#include "support/expected.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarvelon_core::gpu {

struct WgpuContext {
    std::mutex instance_mutex;  // guards `instance`
    std::shared_ptr<wgpu::Instance> instance;
    mutable std::shared_mutex adapters_lock;  // guards `adapters`
    std::vector<std::shared_ptr<wgpu::Adapter>> adapters;
    std::atomic<std::size_t> adapter_index{0};
};
WgpuContext& wgpu_context();

namespace detail {
// Starts the context afresh on `instance` (null: made on first use), for tests.
void reset_wgpu_context(std::shared_ptr<wgpu::Instance> instance);
}  // namespace detail

// The preferred adapter appended to the list and made current: (name, description), or
// nothing when there is none or only a software one.
std::optional<std::pair<std::string, std::string>> init_wgpu_context();

// "name (backend)" of every listed adapter; an empty list is filled first with every
// adapter of the instance but Microsoft's basic render driver.
std::vector<std::string> list_wgpu_adapters();

// The uncaptured-error handler of every back end's device: logs the error.
void on_uncaptured_error(const wgpu::DeviceError& error);

struct WgpuInitError {
    enum class Kind { ParamCheck, NoAvailableAdapter, RequestDevice, Import };
    Kind kind = Kind::ParamCheck;
    std::string payload;  // RequestDevice: the implementation's debug text; Import: the message
    bool operator==(const WgpuInitError&) const = default;
};
// "ParamCheck", "NoAvailableAdapter", "RequestDevice(<text>)", "Import(\"<message>\")"
std::string debug_text(const WgpuInitError& e);

// The WebGPU format of a pixel type's texture.
wgpu::TextureFormat texture_format(stabilization::WgpuTextureFormat f) noexcept;

// How one side reaches the device each frame.
enum class SideAccess {
    HostBytes,    // host memory: written or read back through the queue
    InPlace,      // the host's texture or buffer view is the side's texture
    CopyTexture,  // a host Metal resource copied to or from the side's texture
    CopyBytes,    // a host Metal buffer that cannot back a texture: its bytes copied
};

class WgpuUndistort final : public WarpBackend {
public:
    // Builds the back end for `params` (a frame's record) and `buffers`.
    static support::Expected<std::unique_ptr<WgpuUndistort>, WgpuInitError> create(
        const stabilization::KernelParams& params, const stabilization::WgpuPixelDesc& pixel,
        std::uint8_t distortion_model, std::uint8_t digital_lens, const stabilization::FrameBuffers& buffers,
        std::size_t canvas_length);

    // Warps one frame. A failure is logged and the frame reported as not written.
    WarpOutcome undistort(const stabilization::FrameBuffers& buffers, const stabilization::StabData& data,
                          std::span<const std::uint8_t> drawing) override;

    ~WgpuUndistort() override;

    // What was built, for tests.
    std::uint64_t input_size() const noexcept { return input_size_; }
    std::uint64_t output_size() const noexcept { return output_size_; }
    std::uint64_t matrices_size() const noexcept { return matrices_size_; }
    std::uint64_t drawing_size() const noexcept { return drawing_size_; }
    std::uint32_t padded_output_stride() const noexcept { return padded_output_stride_; }
    bool render_pipeline() const noexcept { return render_ != nullptr; }
    const ImportedTexture& input_texture() const noexcept { return input_; }
    const ImportedTexture& output_texture() const noexcept { return output_; }
    SideAccess input_access() const noexcept { return input_access_; }
    SideAccess output_access() const noexcept { return output_access_; }
    ReadBack last_read_back() const noexcept { return last_read_back_; }

private:
    WgpuUndistort() = default;
    bool upload_input(const stabilization::BufferDesc& in, wgpu::CommandEncoder& encoder,
                      std::vector<mtl::ObjectRef>& frame_views);
    bool copy_output(const stabilization::BufferDesc& out, wgpu::CommandEncoder& encoder,
                     std::vector<mtl::ObjectRef>& frame_views);
    bool read_back(std::span<std::uint8_t> host, std::uint64_t stride, std::uint64_t height);

    std::shared_ptr<wgpu::RenderPipeline> render_;
    std::shared_ptr<wgpu::ComputePipeline> compute_;
    ImportedTexture input_;
    ImportedTexture output_;
    std::shared_ptr<wgpu::Queue> queue_;
    std::shared_ptr<wgpu::Device> device_;
    std::shared_ptr<wgpu::Buffer> staging_buffer_;
    std::shared_ptr<wgpu::Buffer> matrices_buffer_;
    std::shared_ptr<wgpu::Buffer> params_buffer_;
    std::shared_ptr<wgpu::Buffer> mesh_buffer_;
    std::shared_ptr<wgpu::Buffer> drawing_buffer_;
    std::shared_ptr<wgpu::BindGroup> bind_group_;
    std::uint64_t input_size_ = 0;
    std::uint64_t output_size_ = 0;
    std::uint64_t matrices_size_ = 0;
    std::uint64_t drawing_size_ = 0;
    wgpu::TextureFormat output_format_ = wgpu::TextureFormat::Rgba8Unorm;
    std::uint32_t padded_output_stride_ = 0;
    SideAccess input_access_ = SideAccess::HostBytes;
    SideAccess output_access_ = SideAccess::HostBytes;
    // The host's Metal device and queue on the host-device path, one reference each.
    mtl::ObjectRef host_device_ = nullptr;
    mtl::ObjectRef host_queue_ = nullptr;
    ReadBack last_read_back_;
};

// Installs WgpuUndistort::create, init_wgpu_context and the adapter selection in the
// back-end factory, keeping its OpenCL entries. The module's set-up calls it once.
void install_wgpu_backend();

}  // namespace tarvelon_core::gpu
