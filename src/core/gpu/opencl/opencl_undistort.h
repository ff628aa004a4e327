#pragma once
// The OpenCL warp back end for one buffer configuration: one pixel type, interpolation,
// lens model and digital lens, flag set and pair of buffer descriptions. Its program is
// built once, from the warp template specialised for that configuration; a frame costs
// the small uploads, one launch and, for host memory, a map of the output.
//
// Host memory is used in place: the input and output of a frame are wrapped as
// host-pointer buffers and the output made visible by a blocking map, so the bytes of
// output slots the kernel does not write stay the host's. Host OpenCL memory is bound
// in place too (an input with texture_copy is copied into a buffer of the back end's).
// Used by one thread at a time (a render thread's cache); not shareable.

#include "src/core/gpu/opencl/cl_binding.h"
#include "src/core/gpu/opencl/gl_sharing.h"
#include "src/core/gpu/opencl/opencl_context.h"
#include "src/core/stabilization/kernel_params.h"
#include "src/core/stabilization/render/backends.h"
#include "src/core/stabilization/render/warp_backend.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tarvelon_core::gpu {

// Where one side of the warp lives on the device: host memory (wrapped per frame), host
// OpenCL memory (bound per frame, or copied into `buffer` with texture_copy), or a
// host OpenGL texture (an image over it, copied through `buffer`).
struct ClEndpoint {
    BufferKind kind = BufferKind::None;
    cl::Buffer buffer;       // the back end's own, where it needs one
    std::size_t length = 0;  // bytes: the host buffer's for Cpu, else stride x height
    std::optional<cl::Image2D> image;
    std::uint32_t texture = 0;  // the GL texture the image was made from
};

class OpenClUndistort final : public WarpBackend {
public:
    // Builds the back end for the configuration of `params` (a frame's record) and
    // `buffers`; (re)creates the process's OpenCL context when it was made for another
    // configuration. Fails without OpenCL work for a record with a height or output
    // height below 4 or a stride below 1, an empty output, or a pixel size other than
    // the type's; with the build log when the program does not build (a lens model of
    // 7 to 10, or two fragments defining the same function).
    static support::Expected<std::unique_ptr<OpenClUndistort>, OpenClError> create(
        const stabilization::KernelParams& params, const stabilization::OpenClTypeTexts& types,
        std::uint8_t distortion_model, std::uint8_t digital_lens, const stabilization::FrameBuffers& buffers,
        std::size_t canvas_length);

    // Warps one frame. Buffers of another size than the back end's are logged
    // ("Buffer size mismatch ...") and the frame is not written; so are matrices, a
    // drawing or a mesh that do not fit. An input whose source rectangle reaches outside
    // its bytes, an output smaller than its rows, or a failed OpenCL call is an error.
    WarpOutcome undistort(const stabilization::FrameBuffers& buffers, const stabilization::StabData& data,
                          std::span<const std::uint8_t> drawing) override;

    // Sizes, for tests: floats of the matrices buffer, bytes of the drawing buffer.
    std::size_t matrices_capacity() const noexcept { return matrices_capacity_; }
    std::size_t drawing_length() const noexcept { return drawing_length_; }
    const cl::CommandQueue& queue() const noexcept { return queue_; }

private:
    OpenClUndistort() = default;
    WarpOutcome warp(const stabilization::FrameBuffers& buffers, const stabilization::StabData& data,
                     std::span<const std::uint8_t> drawing);

    cl::Context context_;
    cl::Device device_;
    cl::CommandQueue queue_;
    cl::Program program_;
    cl::Kernel kernel_;
    cl::NDRange global_;
    std::size_t global_width_ = 0;
    std::size_t global_height_ = 0;
    ClEndpoint source_;
    ClEndpoint destination_;
    cl::Buffer params_buffer_;
    cl::Buffer matrices_buffer_;
    std::size_t matrices_capacity_ = 0;
    cl::Buffer drawing_buffer_;
    std::size_t drawing_length_ = 0;
    cl::Buffer mesh_buffer_;
    std::int32_t flags_ = 0;            // the flag set the program was built for
    std::int32_t bytes_per_pixel_ = 0;  // the program's pixel size
    std::shared_ptr<GlSharing> gl_;
};

// The device side of one buffer description: host memory is only measured, host
// OpenCL memory adopts its command queue (the process's context then takes that
// queue's device and context, under `locked`, which the caller holds for writing), a
// GL texture gets an image. None, Metal and MetalBuffer are unsupported.
support::Expected<ClEndpoint, OpenClError> make_cl_buffer(const stabilization::BufferDesc& desc, bool is_input,
                                                          OpenClContext& locked, cl::CommandQueue& queue,
                                                          GlSharing& gl);

// Installs OpenClUndistort::create and the device selection in the back-end factory,
// keeping its WebGPU entries.
// The module's set-up calls it once, before the first render.
void install_opencl_backend();

}  // namespace tarvelon_core::gpu
