/*
 * Reduces frame-buffer descriptions to CRC-32 values by packing their fields into a fixed byte
 * array and checksumming the bytes written. Each buffer is hashed on its own, then the two results
 * are packed and hashed again. Field order is part of the result, so reordering the appends
 * changes the keys built from it.
 */
#include "src/core/stabilization/render/buffer_desc.h"

#include "support/crc32.h"

#include <bit>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tarvelon_core::stabilization {
namespace {

// At most 3 + 4 size words, the rotation and two handle words: 76 bytes.
class HashBytes {
public:
    // Shifting stores the low byte first on any host. No append checks the array's end, so a new
    // field must fit the 4 bytes left beyond the 76.
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes_[n_++] = static_cast<char>(v >> (8 * i));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[n_++] = static_cast<char>(v >> (8 * i));
    }
    void object(gpu::HostObject p) { u64(reinterpret_cast<std::uintptr_t>(p)); }
    std::uint32_t crc() const { return support::crc32(std::string_view(bytes_, n_)); }

private:
    char bytes_[80]{};
    std::size_t n_ = 0;
};

}  // namespace

std::uint32_t hash_buffer_desc(const BufferDesc& desc) {
    HashBytes h;
    for (std::uint64_t v : desc.size) h.u64(v);
    // An absent rect adds no bytes: the geometry then takes 28 bytes with the rotation, against 60
    // with a rect.
    if (desc.rect) {
        for (std::uint64_t v : *desc.rect) h.u64(v);
    }
    // Absent and +0.0 both give four zero bytes; -0.0 keeps its sign bit.
    h.u32(desc.rotation ? std::bit_cast<std::uint32_t>(*desc.rotation) : 0);
    // Copying drops only the texture or buffer itself from the hash; its queue or context still
    // counts.
    const bool in_place = !desc.texture_copy;
    std::visit(
        [&](const auto& b) {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, gpu::OpenClBuffer>) {
                h.object(b.queue);
            } else if constexpr (std::is_same_v<T, gpu::OpenGlBuffer>) {
                if (in_place) h.u32(b.texture);
                h.object(b.context);
            } else if constexpr (std::is_same_v<T, gpu::MetalTexture>) {
                if (in_place) h.object(b.texture);
                h.object(b.command_queue);
            } else if constexpr (std::is_same_v<T, gpu::MetalBuffer>) {
                if (in_place) h.object(b.buffer);
                h.object(b.command_queue);
            }
        },
        desc.handle);
    return h.crc();
}

std::uint32_t hash_frame_buffers(const FrameBuffers& buffers) {
    HashBytes h;
    h.u32(hash_buffer_desc(buffers.input));
    h.u32(hash_buffer_desc(buffers.output));
    return h.crc();
}

}  // namespace tarvelon_core::stabilization
