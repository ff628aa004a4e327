#pragma once
// Host Metal textures and buffers as WebGPU textures: the texture that stands for one
// side of a back end (its own, or the host's resource wrapped for in-place use), Metal
// views over host buffers, and the Metal pixel format of a WebGPU format.

#include "platform/apple/metal.h"
#include "platform/webgpu/webgpu.h"
#include "src/core/stabilization/render/buffer_desc.h"
#include "support/expected.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tarvelon_core::gpu {

namespace wgpu = platform::webgpu;
namespace mtl = platform::apple::metal;

// One side of a back end. Owns one reference to `metal_view`, released when dropped.
struct ImportedTexture {
    std::shared_ptr<wgpu::Buffer> buffer;  // always empty: imports make textures
    mtl::ObjectRef metal_view = nullptr;
    std::shared_ptr<wgpu::Texture> texture;

    ImportedTexture() = default;
    ImportedTexture(ImportedTexture&& o) noexcept;
    ImportedTexture& operator=(ImportedTexture&& o) noexcept;
    ImportedTexture(const ImportedTexture&) = delete;
    ImportedTexture& operator=(const ImportedTexture&) = delete;
    ~ImportedTexture();
};

// The Metal pixel format number, or "Unsupported pixel format <name>".
support::Expected<std::uint64_t, std::string> texture_format_to_mtl(wgpu::TextureFormat format);

// A new Metal texture over the host buffer's bytes (offset 0); the caller owns it.
support::Expected<mtl::ObjectRef, std::string> texture_from_metal_buffer(mtl::ObjectRef buffer, std::uint32_t width,
                                                                         std::uint32_t height,
                                                                         std::uint32_t bytes_per_row,
                                                                         wgpu::TextureFormat format,
                                                                         std::uint64_t usage);

// A WebGPU texture over a Metal texture, which it retains until it is dropped; null when
// the device does not run on Metal.
std::shared_ptr<wgpu::Texture> wrap_metal_texture(wgpu::Device& device, mtl::ObjectRef texture,
                                                  const wgpu::TextureDescriptor& desc);

// The texture description of one side: width x height, one layer, mip and sample.
wgpu::TextureDescriptor side_descriptor(const stabilization::BufferDesc& desc, wgpu::TextureFormat format,
                                        std::uint32_t usage);

// Whether a host buffer with this stride can back a texture of `format` in place: the
// stride is a non-zero multiple of the device's alignment (16 without a Metal device).
// Logs "Invalid stride alignment: ..." when it is not and `log` is set.
bool stride_aligned(wgpu::Device& device, std::uint64_t stride, wgpu::TextureFormat format, bool log = true);

// The texture for the input (is_input) or output description.
support::Expected<ImportedTexture, std::string> import_metal_resource(wgpu::Device& device, wgpu::Backend backend,
                                                                      const stabilization::BufferDesc& desc,
                                                                      wgpu::TextureFormat format, bool is_input);

}  // namespace tarvelon_core::gpu
