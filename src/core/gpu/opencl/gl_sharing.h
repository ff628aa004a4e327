#pragma once
// The OpenCL-OpenGL sharing calls and the CGL share group, behind one small interface:
// the OpenCL context, the back end and its per-frame copies reach the host's OpenGL
// textures only through it. Platforms without sharing (PoCL has none) get the default,
// which offers nothing; tests install a stand-in that hands out real OpenCL images.

#include "src/core/gpu/opencl/cl_binding.h"
#include "support/expected.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tarvelon_core::gpu {

// Shareable between threads; implementations keep no per-call state.
class GlSharing {
public:
    virtual ~GlSharing() = default;
    // The share group of the calling thread's current CGL context, the value of the
    // context property CL_CONTEXT_PROPERTY_USE_CGL_SHAREGROUP_APPLE; none without CGL.
    virtual std::optional<cl_context_properties> share_group() = 0;
    // An image over mip level 0 of the 2D texture `texture` (clCreateFromGLTexture,
    // GL_TEXTURE_2D), with `flags` CL_MEM_READ_ONLY or CL_MEM_WRITE_ONLY.
    virtual support::Expected<cl::Image2D, OpenClError> image_from_texture(const cl::Context& context, cl_mem_flags flags,
                                                                        std::uint32_t texture) = 0;
    // Hand the image to OpenCL before a copy and back to OpenGL after it.
    virtual cl_int acquire(const cl::CommandQueue& queue, const cl::Image2D& image) = 0;
    virtual cl_int release(const cl::CommandQueue& queue, const cl::Image2D& image) = 0;
};

// The sharing in use; the default offers none.
std::shared_ptr<GlSharing> gl_sharing();
// Replaces it for every later use (start-up of a platform that has sharing, tests);
// back ends built earlier keep the one they were built with. Null restores the default.
void set_gl_sharing(std::shared_ptr<GlSharing> sharing);

}  // namespace tarvelon_core::gpu
