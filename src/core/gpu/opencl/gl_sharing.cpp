/*
 * Holds the process's one GlSharing implementation behind a mutex, starting with a default that
 * refuses every image, acquire and release. Callers receive a shared_ptr copy, so an
 * implementation they took stays alive after set_gl_sharing replaces it.
 */
#include "src/core/gpu/opencl/gl_sharing.h"

#include <mutex>
#include <utility>

namespace tarvelon_core::gpu {
namespace {

// No OpenGL sharing on this platform: GL buffers cannot reach OpenCL, and a context is
// made without a share group.
class NoGlSharing final : public GlSharing {
public:
    std::optional<cl_context_properties> share_group() override { return std::nullopt; }
    support::Expected<cl::Image2D, OpenClError> image_from_texture(const cl::Context&, cl_mem_flags,
                                                                std::uint32_t) override {
        return support::unexpected(cl_failure("clCreateFromGLTexture: OpenGL sharing is not available",
                                              CL_INVALID_OPERATION));
    }
    cl_int acquire(const cl::CommandQueue&, const cl::Image2D&) override { return CL_INVALID_OPERATION; }
    cl_int release(const cl::CommandQueue&, const cl::Image2D&) override { return CL_INVALID_OPERATION; }
};

std::mutex& sharing_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<GlSharing>& sharing_slot() {
    static std::shared_ptr<GlSharing> s = std::make_shared<NoGlSharing>();
    return s;
}

}  // namespace

std::shared_ptr<GlSharing> gl_sharing() {
    std::lock_guard lock(sharing_mutex());
    return sharing_slot();
}

void set_gl_sharing(std::shared_ptr<GlSharing> sharing) {
    if (!sharing) sharing = std::make_shared<NoGlSharing>();
    std::lock_guard lock(sharing_mutex());
    // The slot's old reference is dropped while the mutex is held. If it was the last one, the old
    // object's destructor runs here and must not call gl_sharing or set_gl_sharing, which would
    // lock the same mutex again.
    sharing_slot() = std::move(sharing);
}

}  // namespace tarvelon_core::gpu
