#pragma once
// What a GPU warp back end offers the render path. The OpenCL and WebGPU back ends
// implement it; the stabilizer's own slots and the per-thread caches hold it.

#include "src/core/stabilization/frame_transform.h"
#include "src/core/stabilization/render/buffer_desc.h"

#include <cstdint>
#include <span>
#include <string>

namespace tarvelon_core::gpu {

// Whether the output buffer now holds the frame; when not, why (empty when the back end
// declined without an error, e.g. a size guard that already logged its line).
struct WarpOutcome {
    bool written = false;
    std::string error;
};

class WarpBackend {
public:
    virtual ~WarpBackend() = default;
    // Warps one frame from buffers.input into buffers.output. `drawing` holds the
    // overlay cells to upload, or nothing when the back end keeps the ones it has.
    // Never throws.
    virtual WarpOutcome undistort(const stabilization::FrameBuffers& buffers, const stabilization::StabData& data,
                                  std::span<const std::uint8_t> drawing) = 0;
};

}  // namespace tarvelon_core::gpu
