#pragma once
// The Metal calls the engine makes (texture descriptors, textures over host buffers, the
// linear-texture alignment, a queue's device, retain and release), one function per
// message, and the stand-in objects that serve them on systems without Metal.
//
// Objects follow Metal's rule: whatever a new call hands out carries one reference,
// retain adds one, release drops one, and the object goes at zero. The stand-in counts
// every retain and release so that tests can see them balance. A texture made over a
// buffer views the buffer's bytes and keeps the buffer alive. Shareable: every call
// may come from any thread.

#include <cstdint>
#include <span>

namespace platform::apple::metal {

struct Object;
using ObjectRef = Object*;  // any Metal object; null means none

// MTLTextureType, MTLStorageMode and MTLTextureUsage values the engine uses.
inline constexpr std::uint64_t kTextureType2D = 2;
inline constexpr std::uint64_t kStorageModePrivate = 2;
inline constexpr std::uint64_t kUsageShaderRead = 1;
inline constexpr std::uint64_t kUsageRenderTarget = 4;

// [MTLTextureDescriptor new] and its setters.
ObjectRef texture_descriptor_new();
void set_width(ObjectRef descriptor, std::uint64_t width);
void set_height(ObjectRef descriptor, std::uint64_t height);
void set_depth(ObjectRef descriptor, std::uint64_t depth);
void set_texture_type(ObjectRef descriptor, std::uint64_t type);
void set_pixel_format(ObjectRef descriptor, std::uint64_t format);
void set_storage_mode(ObjectRef descriptor, std::uint64_t mode);
void set_usage(ObjectRef descriptor, std::uint64_t usage);

// [buffer newTextureWithDescriptor:offset:bytesPerRow:]: null when the buffer is too
// short for the rows.
ObjectRef new_texture_with_descriptor(ObjectRef buffer, ObjectRef descriptor, std::uint64_t offset,
                                      std::uint64_t bytes_per_row);
// [device minimumLinearTextureAlignmentForPixelFormat:]
std::uint64_t minimum_linear_texture_alignment(ObjectRef device, std::uint64_t pixel_format);
// [buffer contents]: the bytes of a shared-storage buffer.
std::span<std::uint8_t> buffer_contents(ObjectRef buffer);
// [queue device]: not retained.
ObjectRef device_of(ObjectRef command_queue);

ObjectRef retain(ObjectRef object);
void release(ObjectRef object);

// The stand-in's own calls, for tests and other stand-ins.
namespace standin {
// A device whose linear-texture alignment is `alignment` for every format (0 allowed).
ObjectRef new_device(std::uint64_t alignment);
ObjectRef new_command_queue(ObjectRef device);
ObjectRef new_buffer(ObjectRef device, std::uint64_t length);
// A texture with its own bytes, width x height of `bytes_per_pixel`.
ObjectRef new_texture(ObjectRef device, std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);
std::span<std::uint8_t> contents(ObjectRef buffer_or_texture);  // a texture's rows, bytes_per_row apart
std::uint64_t bytes_per_row(ObjectRef texture);

struct TextureFields {
    std::uint64_t width = 0, height = 0, depth = 0, texture_type = 0, pixel_format = 0, storage_mode = 0, usage = 0;
    bool operator==(const TextureFields&) const = default;
};
TextureFields fields(ObjectRef descriptor_or_texture);
std::int64_t reference_count(ObjectRef object);
// Counters over the process: every retain and release call, and objects alive.
struct Counters {
    std::uint64_t retains = 0;
    std::uint64_t releases = 0;
    std::int64_t alive = 0;
};
Counters counters();
}  // namespace standin

}  // namespace platform::apple::metal
