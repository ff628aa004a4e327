#pragma once
// The CPU warp: every output pixel of a frame in host memory mapped back into the input
// frame and sampled there, rows cut into runs over the oneTBB pool.
//
// warp_cpu validates once, dispatches once on the pixel type and the interpolation kind,
// then runs rows of one fully specialised loop. Source positions are computed a short
// run of pixels at a time into structure-of-arrays scratch on the stack; for the common
// lens configurations (no partial lens correction, digital lens, mesh, refraction or
// sensor shifts; opencv_fisheye or no distortion) the position math is vector code
// (eight lanes with fused multiply-add where the processor has AVX2 and FMA, else four),
// the rolling-shutter row choice of a whole run before its mapping; otherwise each
// position comes from undistort_pixel. The separable kinds sample a run of positions at
// once (sample_run; bilinear 8- and 16-bit frames in integer arithmetic), the input lines
// of the next row are prefetched, and finished runs of output pixels are written with
// non-temporal stores.

#include "src/core/stabilization/distortion_models/distortion_model.h"
#include "src/core/stabilization/kernel_params.h"
#include "src/core/stabilization/sampling/pixel_types.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarvelon_core::stabilization::cpu_undistort {

using distortion_models::DistortionModel;

enum class WarpError {
    NotInCpuMemory,
    ZeroOutputStride,
    InvalidOutputStride,
    InvalidInputStride,
    PixelSizeMismatch,
    InputTooSmall,
};

constexpr std::string_view message(WarpError e) {
    switch (e) {
    case WarpError::NotInCpuMemory: return "buffers are not in CPU memory";
    case WarpError::ZeroOutputStride: return "output stride is 0";
    case WarpError::InvalidOutputStride: return "output stride is smaller than its width in bytes";
    case WarpError::InvalidInputStride: return "input stride is smaller than its width in bytes";
    case WarpError::PixelSizeMismatch: return "bytes per pixel does not match the pixel type";
    case WarpError::InputTooSmall: return "source rectangle reaches outside the input buffer";
    }
    return "unknown";  // unreachable
}

// One buffer of a render as the CPU warp sees it: its bytes when they are in host memory
// (nothing for a GPU resource) and its size; stride in bytes per row.
struct CpuBuffer {
    std::optional<std::span<const std::byte>> bytes;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t stride = 0;
};

struct CpuOutputBuffer {
    std::optional<std::span<std::byte>> bytes;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t stride = 0;
};

struct CpuFrameBuffers {
    CpuBuffer input;
    CpuOutputBuffer output;
};

// Warps one frame: reads `buffers.input` (through the frame's source_rect, at
// params.stride) and writes the slots of `buffers.output` that fall inside the output
// rectangle; every other byte of the output keeps its value. `matrices` holds
// params.matrix_count row transforms of kRowTransformSize floats, `mesh` the frame's
// mesh values (possibly empty). The overlay canvas `drawing` is not drawn on the CPU.
// The kind is params.interpolation (values above 8 are the EWA kinds, anything else not
// a separable kind is Lanczos4). Returns once every row is done.
//
// Errors, each before any byte is written: NotInCpuMemory (either buffer not in host
// memory), ZeroOutputStride (also logged with the output size), InvalidOutputStride /
// InvalidInputStride (a stride below width times the pixel size), PixelSizeMismatch
// (params.bytes_per_pixel is not the type's), InputTooSmall (source_rect outside the
// input bytes).
support::Expected<void, WarpError> warp_cpu(PixelType type, const CpuFrameBuffers& buffers,
                                            const KernelParams& params, DistortionModel distortion_model,
                                            std::optional<DistortionModel> digital_lens,
                                            std::span<const float> matrices,
                                            std::span<const std::uint8_t> drawing,
                                            std::span<const float> mesh);

}  // namespace tarvelon_core::stabilization::cpu_undistort
