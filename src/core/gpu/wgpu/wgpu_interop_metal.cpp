/*
 * Gives one side of a warp its WebGPU texture, either laid over the host's Metal texture or buffer
 * or newly created on the device. import_metal_resource picks the route from the buffer's handle;
 * for a Metal buffer it maps the format, checks the row stride, makes a Metal texture view over
 * the bytes and wraps that view. The result travels in an ImportedTexture, which owns its
 * reference to the view. Throughout, the WebGPU wrapper goes before the Metal object beneath it is
 * released.
 */
#include "src/core/gpu/wgpu/wgpu_interop_metal.h"

#include "support/log.h"

#include <array>
#include <utility>

namespace tarvelon_core::gpu {

namespace {

constexpr std::string_view kTarget = "tarvelon_core::gpu::wgpu_interop_metal";

using F = wgpu::TextureFormat;

// MTLPixelFormat numbers of the formats before ASTC, in the enumeration's order.
constexpr std::array<std::uint64_t, 70> kPlainMtl{
    10, 12, 13, 14, 30, 32, 33, 34,        // r8 .. rg8
    70, 71, 72, 73, 74, 80, 81,            // rgba8, bgra8
    23, 24, 20, 22, 25, 63, 64, 60, 62, 65,  // r16, rg16
    113, 114, 110, 112, 115,               // rgba16
    53, 54, 55, 103, 104, 105, 123, 124, 125,  // r32, rg32, rgba32
    93, 91, 90, 92,                        // rgb9e5, rgb10a2uint, rgb10a2unorm, rg11b10
    250, 252, 260,                         // depth
    130, 131, 132, 133, 134, 135, 140, 141, 142, 143, 151, 150, 152, 153,  // BC
    180, 181, 182, 183, 178, 179, 170, 172, 174, 176,  // ETC2, EAC
};
// Ties the table to the enumeration: a format added before ASTC without its number here stops the
// build instead of shifting every later lookup.
static_assert(static_cast<std::size_t>(F::Astc4x4Unorm) == kPlainMtl.size());

// ASTC by block size: LDR, sRGB and HDR numbers.
constexpr std::array<std::uint64_t, 14> kAstcLdr{204, 205, 206, 207, 208, 210, 211, 212, 213, 214, 215, 216, 217, 218};
constexpr std::array<std::uint64_t, 14> kAstcSrgb{186, 187, 188, 189, 190, 192, 193, 194, 195, 196, 197, 198, 199, 200};
constexpr std::array<std::uint64_t, 14> kAstcHdr{222, 223, 224, 225, 226, 228, 229, 230, 231, 232, 233, 234, 235, 236};

// Used for views made over a Metal buffer: an input is sampled, an output is rendered to.
std::uint64_t metal_usage(bool is_input) { return is_input ? mtl::kUsageShaderRead : mtl::kUsageRenderTarget; }
// The copy flags let a texture of the device's own be filled from, or copied out to, the host; the
// same set is used when wrapping a host texture.
std::uint32_t webgpu_usage(bool is_input) {
    return is_input ? (wgpu::texture_usage::CopyDst | wgpu::texture_usage::TextureBinding)
                    : (wgpu::texture_usage::CopySrc | wgpu::texture_usage::RenderAttachment);
}

}  // namespace

// Nulling the source's view leaves a single owner, so the moved-from object's destructor does not
// release it a second time.
ImportedTexture::ImportedTexture(ImportedTexture&& o) noexcept
    : buffer(std::move(o.buffer)), metal_view(std::exchange(o.metal_view, nullptr)), texture(std::move(o.texture)) {}

ImportedTexture& ImportedTexture::operator=(ImportedTexture&& o) noexcept {
    if (this != &o) {
        // The old texture and view go in the destructor's order, before the members are
        // overwritten; otherwise the old view's reference would be lost.
        texture.reset();
        mtl::release(metal_view);
        buffer = std::move(o.buffer);
        metal_view = std::exchange(o.metal_view, nullptr);
        texture = std::move(o.texture);
    }
    return *this;
}

ImportedTexture::~ImportedTexture() {
    texture.reset();  // drops the wrapper's own reference to the view first
    mtl::release(metal_view);
}

support::Expected<std::uint64_t, std::string> texture_format_to_mtl(wgpu::TextureFormat format) {
    const auto i = static_cast<std::size_t>(format);
    // The enumeration value is the index: 70 plain formats, then three runs of 14 ASTC block
    // sizes. Index 70 gives 204 (LDR), 84 gives 186 (sRGB) and 98 gives 222 (HDR); from 112 on
    // there is no Metal number and the caller gets an error.
    if (i < kPlainMtl.size()) return kPlainMtl[i];
    const std::size_t astc = i - kPlainMtl.size();
    if (astc < kAstcLdr.size()) return kAstcLdr[astc];
    if (astc < 2 * kAstcLdr.size()) return kAstcSrgb[astc - kAstcLdr.size()];
    if (astc < 3 * kAstcLdr.size()) return kAstcHdr[astc - 2 * kAstcLdr.size()];
    return support::unexpected("Unsupported pixel format " + wgpu::format_name(format));
}

// The view starts at offset 0 of the buffer and shares its bytes, so nothing is copied. The caller
// owns the returned reference; the descriptor is released on every path.
support::Expected<mtl::ObjectRef, std::string> texture_from_metal_buffer(mtl::ObjectRef buffer, std::uint32_t width,
                                                                         std::uint32_t height,
                                                                         std::uint32_t bytes_per_row,
                                                                         wgpu::TextureFormat format,
                                                                         std::uint64_t usage) {
    mtl::ObjectRef d = mtl::texture_descriptor_new();
    mtl::set_width(d, width);
    mtl::set_height(d, height);
    mtl::set_depth(d, 1);
    mtl::set_texture_type(d, mtl::kTextureType2D);
    const auto pixel_format = texture_format_to_mtl(format);
    if (!pixel_format) {
        mtl::release(d);
        return support::unexpected(pixel_format.error());
    }
    mtl::set_pixel_format(d, *pixel_format);
    mtl::set_storage_mode(d, mtl::kStorageModePrivate);
    mtl::set_usage(d, usage);
    mtl::ObjectRef texture = mtl::new_texture_with_descriptor(buffer, d, 0, bytes_per_row);
    mtl::release(d);
    if (!texture) return support::unexpected(std::string("Failed to create a texture over the Metal buffer"));
    return texture;
}

std::shared_ptr<wgpu::Texture> wrap_metal_texture(wgpu::Device& device, mtl::ObjectRef texture,
                                                  const wgpu::TextureDescriptor& desc) {
    // This reference keeps the Metal texture alive as long as the wrapper, whatever the caller
    // does with its own; a failed creation gives it back.
    mtl::retain(texture);
    std::shared_ptr<wgpu::Texture> made = device.create_texture_from_metal(texture, desc);
    if (!made) {
        mtl::release(texture);
        return nullptr;
    }
    // The pointer is read before `made` moves into the deleter. That deleter holds the real owner
    // and, when the last user lets go, drops the WebGPU texture first and the Metal reference
    // second.
    wgpu::Texture* raw = made.get();
    return std::shared_ptr<wgpu::Texture>(raw, [made = std::move(made), texture](wgpu::Texture*) mutable {
        made.reset();
        mtl::release(texture);
    });
}

// Only width and height come from `desc.size`; its third entry is the row stride and plays no part
// in the texture's shape.
wgpu::TextureDescriptor side_descriptor(const stabilization::BufferDesc& desc, wgpu::TextureFormat format,
                                        std::uint32_t usage) {
    wgpu::TextureDescriptor d;
    d.size = {static_cast<std::uint32_t>(desc.size[0]), static_cast<std::uint32_t>(desc.size[1]), 1};
    d.format = format;
    d.usage = usage;
    return d;
}

bool stride_aligned(wgpu::Device& device, std::uint64_t stride, wgpu::TextureFormat format, bool log) {
    const auto pixel_format = texture_format_to_mtl(format);
    // The fallback of 16 applies when the device exposes no Metal device; otherwise Metal states
    // the alignment for the format. With 16, a stride of 1024 passes and 1000 fails, leaving a
    // remainder of 8.
    std::uint64_t alignment = 16;
    if (auto* metal = static_cast<mtl::ObjectRef>(device.metal_device())) {
        alignment = pixel_format ? mtl::minimum_linear_texture_alignment(metal, *pixel_format) : 0;
    }
    // An alignment of 0: the format cannot back a buffer texture at all.
    if (alignment != 0 && stride % alignment == 0) return true;
    if (log) support::log_error(kTarget, "Invalid stride alignment: stride: {}, required alignment: {}", stride, alignment);
    return false;
}

support::Expected<ImportedTexture, std::string> import_metal_resource(wgpu::Device& device, wgpu::Backend backend,
                                                                      const stabilization::BufferDesc& desc,
                                                                      wgpu::TextureFormat format, bool is_input) {
    const wgpu::TextureDescriptor own = side_descriptor(desc, format, webgpu_usage(is_input));
    ImportedTexture out;
    // A texture of the device's own shares no memory with the host, so the frame's pixels have to
    // be copied. `metal_view` stays null on this route.
    const auto make_own = [&]() -> support::Expected<ImportedTexture, std::string> {
        out.texture = device.create_texture(own);
        if (!out.texture) return support::unexpected(std::string("Failed to create a texture"));
        return std::move(out);
    };
    switch (kind(desc.handle)) {
    case BufferKind::Cpu: return make_own();
    case BufferKind::Metal: {
        if (backend != wgpu::Backend::Metal) return support::unexpected(std::string("Unsupported backend!"));
        // The host asked for a copy, so its texture is left unwrapped.
        if (desc.texture_copy) return make_own();
        auto* host = static_cast<mtl::ObjectRef>(std::get<MetalTexture>(desc.handle).texture);
        out.texture = wrap_metal_texture(device, host, own);
        if (!out.texture) return support::unexpected(std::string("Unsupported backend!"));
        return out;
    }
    case BufferKind::MetalBuffer: {
        if (backend != wgpu::Backend::Metal) return support::unexpected(std::string("Unsupported backend!"));
        if (desc.texture_copy) return make_own();
        // Checked before the stride because stride_aligned also answers false for an unmapped
        // format, which would turn this error into a silent fallback to an own texture.
        if (const auto f = texture_format_to_mtl(format); !f) return support::unexpected(f.error());
        // A stride Metal cannot use for a linear texture is no failure: the side gets its own
        // texture instead of a view.
        if (!stride_aligned(device, desc.size[2], format)) return make_own();
        auto* host = static_cast<mtl::ObjectRef>(std::get<MetalBuffer>(desc.handle).buffer);
        auto view = texture_from_metal_buffer(host, static_cast<std::uint32_t>(desc.size[0]),
                                              static_cast<std::uint32_t>(desc.size[1]),
                                              static_cast<std::uint32_t>(desc.size[2]), format, metal_usage(is_input));
        if (!view) return support::unexpected(view.error());
        // Stored before wrapping, so that if the wrap fails `out` releases the view on return. On
        // success the view has two references, this one and the wrapper's.
        out.metal_view = *view;
        out.texture = wrap_metal_texture(device, out.metal_view, own);
        if (!out.texture) return support::unexpected(std::string("Unsupported backend!"));
        return out;
    }
    // These handles have no route to a WebGPU texture here and end in the error below, which names
    // the handle.
    case BufferKind::None:
    case BufferKind::OpenCL:
    case BufferKind::OpenGL: break;
    }
    return support::unexpected("Unsupported buffer " + debug_text(desc.handle));
}

}  // namespace tarvelon_core::gpu
