#pragma once
// The two image buffers of one render, as the host hands them over, and the checksum of
// one buffer's configuration that back-end cache keys are made from.

#include "src/core/gpu/buffer_handle.h"
#include "src/core/stabilization/warp/stab_data.h"

#include <cstdint>

namespace tarvelon_core::stabilization {

// One frame buffer: its geometry, where its pixels live, and whether a GPU back end
// copies from or into the host resource every frame (set) or uses it in place (clear).
// The geometry is the per-frame data's own record, so that it exists once.
struct BufferDesc : BufferGeometry {
    gpu::BufferHandle handle;
    bool texture_copy = false;
};

// The source frame first, the destination second; every hash and key keeps this order.
struct FrameBuffers {
    BufferDesc input;
    BufferDesc output;

    FrameGeometry geometry() const { return {input, output}; }
};

// CRC-32 of the geometry and of the handle fields that a back end binds in place:
// host memory addresses and OpenCL memory objects never count, a host texture or
// buffer counts only without texture_copy.
std::uint32_t hash_buffer_desc(const BufferDesc& desc);

// CRC-32 of both descriptions' hashes, input first (4 bytes little-endian each).
std::uint32_t hash_frame_buffers(const FrameBuffers& buffers);

}  // namespace tarvelon_core::stabilization
