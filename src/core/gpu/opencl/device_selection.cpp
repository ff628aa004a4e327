/*
 * Counts through the devices of all platforms to the requested position and makes a context on the
 * device found there. The process-wide context is replaced under its write lock only after the
 * steps that can report an error have succeeded. It is stored with the key of the given buffers,
 * so that OpenClUndistort::create for the same configuration finds it current and does not choose
 * a device itself.
 */
#include "src/core/gpu/opencl/device_selection.h"

#include "src/core/gpu/opencl/gl_sharing.h"
#include "src/core/gpu/opencl/opencl_context.h"
#include "support/log.h"

#include <array>
#include <vector>

namespace tarvelon_core::gpu {

namespace {
constexpr std::string_view kOpenClTarget = "tarvelon_core::gpu::opencl";
// CL_CONTEXT_PROPERTY_USE_CGL_SHAREGROUP_APPLE
constexpr cl_context_properties kUseCglShareGroup = 0x10000000;
}  // namespace

std::optional<std::string> select_opencl_device(std::size_t index, const stabilization::FrameBuffers& buffers) {
    std::vector<cl::Platform> platforms;
    if (const cl_int err = cl::Platform::get(&platforms); err != CL_SUCCESS) {
        return describe(cl_failure("clGetPlatformIDs", err));
    }
    std::size_t count = 0;
    for (const cl::Platform& platform : platforms) {
        std::vector<cl::Device> devices;
        // A platform whose devices cannot be listed takes up no positions.
        if (platform.getDevices(CL_DEVICE_TYPE_ALL, &devices) != CL_SUCCESS) continue;
        for (const cl::Device& device : devices) {
            cl_int err = CL_SUCCESS;
            std::string name = device.getInfo<CL_DEVICE_NAME>(&err);
            if (err != CL_SUCCESS) name.clear();
            if (name.find("Microsoft Basic Render Driver") != std::string::npos) continue;
            // Only devices that pass the name filter advance the count. If the first platform
            // lists a GPU and the basic render driver and the second lists a CPU, index 1 is the
            // CPU.
            if (count++ != index) continue;
            if (support::logger(kOpenClTarget).should_log(spdlog::level::debug)) {
                const std::string platform_name = platform.getInfo<CL_PLATFORM_NAME>(&err);
                if (err != CL_SUCCESS) return describe(cl_failure("clGetPlatformInfo", err));
                const std::string vendor = device.getInfo<CL_DEVICE_VENDOR>(&err);
                if (err != CL_SUCCESS) return describe(cl_failure("clGetDeviceInfo", err));
                support::log_debug(kOpenClTarget, "OpenCL Platform: {}, Device: {} {}", platform_name, vendor, name);
            }
            // Name and value pairs closed by a zero; without a share group no list is passed at
            // all.
            std::array<cl_context_properties, 3> properties{0, 0, 0};
            if (kind(buffers.input.handle) == BufferKind::OpenGL) {
                if (const auto group = gl_sharing()->share_group()) properties = {kUseCglShareGroup, *group, 0};
            }
            cl::Context context(device, properties[0] != 0 ? properties.data() : nullptr, nullptr, nullptr, &err);
            if (err != CL_SUCCESS) return describe(cl_failure("clCreateContext", err));
            SharedOpenClContext& shared = opencl_context();
            std::unique_lock lock(shared.lock);
            shared.value = OpenClContext{device, std::move(context), platform, opencl_context_key(buffers)};
            return std::nullopt;
        }
    }
    return describe(cl_failure("no OpenCL device at the index", CL_DEVICE_NOT_FOUND));
}

}  // namespace tarvelon_core::gpu
