/*
 * Lists the OpenCL platforms and devices, picks one device and publishes a context on it for the
 * whole process; the start-up path falls back to WebGPU when that fails. init_opencl_context
 * gathers plain listings, lets choose_device decide on names and types alone, and uses the
 * returned indexes to get back to the OpenCL objects. The result lands in the shared slot under
 * its write lock, as the last step, so an earlier error leaves the slot as it was.
 * OpenClUndistort::create calls the same function again when the stored key does not match its
 * buffers.
 */
#include "src/core/gpu/opencl/opencl_context.h"

#include "src/core/gpu/opencl/gl_sharing.h"
#include "src/core/stabilization/render/backends.h"
#include "support/ascii.h"
#include "support/log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace tarvelon_core::gpu {
namespace {

constexpr std::string_view kGpuTarget = "tarvelon_core::gpu";
constexpr std::string_view kOpenClTarget = "tarvelon_core::gpu::opencl";
// The context property that shares a CGL share group's objects (Apple's value).
constexpr cl_context_properties kUseCglShareGroup = 0x10000000;
// What a caught failure without a message of its own is logged as.
constexpr std::string_view kNoMessage = "Any { .. }";

bool debug_enabled() { return support::logger(kOpenClTarget).should_log(spdlog::level::debug); }

// A query's value, or its status, as the debug lines show it.
std::string shown(const std::string& value, cl_int err) {
    return err == CL_SUCCESS ? fmt::format("Ok({:?})", value) : fmt::format("Err({})", cl_status_name(err));
}

// The OpenCL objects behind one PlatformListing. Both vectors are filled in the same order, so the
// indexes of a DeviceChoice are valid in either.
struct Listed {
    cl::Platform platform;
    std::vector<cl::Device> devices;
};

// The platform's devices of `types`, at most kMaxDevicesPerPlatform; none when the
// listing fails (CL_DEVICE_NOT_FOUND included).
std::vector<cl::Device> devices_of(const cl::Platform& platform, cl_device_type types) {
    std::array<cl_device_id, kMaxDevicesPerPlatform> ids{};
    cl_uint count = 0;
    if (clGetDeviceIDs(platform(), types, static_cast<cl_uint>(ids.size()), ids.data(), &count) != CL_SUCCESS) {
        return {};
    }
    std::vector<cl::Device> devices;
    // `count` is the number of matching devices, not of ids written: with 70 devices it is 70
    // while only 64 ids were filled in, hence the smaller of the two.
    for (cl_uint i = 0; i < std::min<cl_uint>(count, static_cast<cl_uint>(ids.size())); ++i) {
        devices.emplace_back(ids[i], true);  // the binding's reference on a listed id
    }
    return devices;
}

}  // namespace

SharedOpenClContext& opencl_context() {
    static SharedOpenClContext shared;
    return shared;
}

cl_device_type listed_device_types(bool admit_cpu) noexcept {
    cl_device_type types = CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR;
    if (admit_cpu) types |= CL_DEVICE_TYPE_CPU;
    return types;
}

bool cpu_devices_admitted() {
    const char* v = std::getenv(kAdmitCpuVariable);
    return v != nullptr && *v != '\0';
}

std::optional<DeviceChoice> choose_device(const std::vector<PlatformListing>& platforms, bool admit_cpu) {
    // Keywords form the outer loop, so preference beats listing order: a device on the second
    // platform that matches the first keyword wins over one on the first platform that matches
    // only the last. The keywords must be lower case, because the text is lowered before the
    // search. The device type plays no part in this pass, so an accelerator can be chosen here and
    // nowhere else.
    for (std::string_view keyword : kDeviceKeywords) {
        for (std::size_t p = 0; p < platforms.size(); ++p) {
            for (std::size_t d = 0; d < platforms[p].devices.size(); ++d) {
                const std::string text = support::ascii::lower(platforms[p].name + " " + platforms[p].devices[d].name);
                if (text.find(keyword) != std::string::npos) return DeviceChoice{p, d};
            }
        }
    }
    const auto first_of_type = [&](cl_device_type type) -> std::optional<DeviceChoice> {
        for (std::size_t p = 0; p < platforms.size(); ++p) {
            for (std::size_t d = 0; d < platforms[p].devices.size(); ++d) {
                // Compared for equality, not as a bit mask: a device that reports GPU together
                // with another type bit does not match. Nor does a type of 0, which stands for a
                // query that failed.
                if (platforms[p].devices[d].type == type) return DeviceChoice{p, d};
            }
        }
        return std::nullopt;
    };
    if (auto gpu = first_of_type(CL_DEVICE_TYPE_GPU)) return gpu;
    if (admit_cpu) return first_of_type(CL_DEVICE_TYPE_CPU);
    return std::nullopt;
}

std::uint32_t opencl_context_key(const stabilization::FrameBuffers& buffers) {
    return stabilization::hash_frame_buffers(buffers);
}

support::Expected<InterfaceNames, OpenClError> init_opencl_context(const stabilization::FrameBuffers* buffers) {
    std::vector<cl::Platform> platforms;
    if (const cl_int err = cl::Platform::get(&platforms); err != CL_SUCCESS) {
        return support::unexpected(cl_failure("clGetPlatformIDs", err));
    }
    const bool admit_cpu = cpu_devices_admitted();
    const cl_device_type types = listed_device_types(admit_cpu);

    std::vector<Listed> listed;
    std::vector<PlatformListing> listings;
    for (const cl::Platform& platform : platforms) {
        Listed l{platform, devices_of(platform, types)};
        cl_int name_err = CL_SUCCESS;
        PlatformListing listing{platform.getInfo<CL_PLATFORM_NAME>(&name_err), {}};
        // A failed name or type query does not drop the entry; it only becomes empty or 0.
        // Removing it would shift the indexes against `listed`.
        if (name_err != CL_SUCCESS) listing.name.clear();
        std::vector<std::string> names;
        for (const cl::Device& device : l.devices) {
            cl_int err = CL_SUCCESS;
            DeviceListing d{device.getInfo<CL_DEVICE_NAME>(&err), 0};
            if (err != CL_SUCCESS) d.name.clear();
            d.type = device.getInfo<CL_DEVICE_TYPE>(&err);
            if (err != CL_SUCCESS) d.type = 0;
            names.push_back(d.name);
            listing.devices.push_back(std::move(d));
        }
        if (debug_enabled()) {
            cl_int version_err = CL_SUCCESS;
            const std::string version = platform.getInfo<CL_PLATFORM_VERSION>(&version_err);
            support::log_debug(kOpenClTarget, "OpenCL devices: {} {} {}", shown(listing.name, name_err),
                               shown(version, version_err), fmt::join(names, " "));
        }
        listed.push_back(std::move(l));
        listings.push_back(std::move(listing));
    }

    const std::optional<DeviceChoice> choice = choose_device(listings, admit_cpu);
    if (!choice) return support::unexpected(cl_failure("no OpenCL GPU device", CL_DEVICE_NOT_FOUND));
    // References into `listed`, which must not grow or be cleared while they are in use.
    const cl::Platform& platform = listed[choice->platform].platform;
    const cl::Device& device = listed[choice->platform].devices[choice->device];

    if (debug_enabled()) {
        cl_int err = CL_SUCCESS;
        const std::string platform_name = platform.getInfo<CL_PLATFORM_NAME>(&err);
        // These queries serve the debug line alone, yet a failure ends the whole call, so the
        // outcome can depend on the log level.
        if (err != CL_SUCCESS) return support::unexpected(cl_failure("clGetPlatformInfo", err));
        const std::string extensions = platform.getInfo<CL_PLATFORM_EXTENSIONS>(&err);
        if (err != CL_SUCCESS) return support::unexpected(cl_failure("clGetPlatformInfo", err));
        const std::string vendor = device.getInfo<CL_DEVICE_VENDOR>(&err);
        if (err != CL_SUCCESS) return support::unexpected(cl_failure("clGetDeviceInfo", err));
        const std::string name = device.getInfo<CL_DEVICE_NAME>(&err);
        if (err != CL_SUCCESS) return support::unexpected(cl_failure("clGetDeviceInfo", err));
        support::log_debug(kOpenClTarget, "OpenCL Platform: {}, ext: {} Device: {} {}", platform_name, extensions,
                           vendor, name);
    }

    std::array<cl_context_properties, 3> properties{0, 0, 0};
    if (buffers != nullptr && kind(buffers->input.handle) == BufferKind::OpenGL) {
        if (const auto group = gl_sharing()->share_group()) properties = {kUseCglShareGroup, *group, 0};
    }
    cl_int err = CL_SUCCESS;
    // Made outside the lock, so readers of the shared slot do not wait for the driver.
    cl::Context context(device, properties[0] != 0 ? properties.data() : nullptr, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) return support::unexpected(cl_failure("clCreateContext", err));

    // Read before the slot is touched: a failing query here drops the new context and leaves the
    // previous one in place. Vendor V, device D and platform P give the pair "V D" and "[OpenCL] P
    // D".
    const std::string vendor = device.getInfo<CL_DEVICE_VENDOR>(&err);
    if (err != CL_SUCCESS) return support::unexpected(cl_failure("clGetDeviceInfo", err));
    const std::string device_name = device.getInfo<CL_DEVICE_NAME>(&err);
    if (err != CL_SUCCESS) return support::unexpected(cl_failure("clGetDeviceInfo", err));
    const std::string platform_name = platform.getInfo<CL_PLATFORM_NAME>(&err);
    if (err != CL_SUCCESS) return support::unexpected(cl_failure("clGetPlatformInfo", err));
    InterfaceNames names{vendor + " " + device_name, "[OpenCL] " + platform_name + " " + device_name};

    const std::uint32_t key = buffers != nullptr ? opencl_context_key(*buffers) : 0;
    SharedOpenClContext& shared = opencl_context();
    std::unique_lock lock(shared.lock);
    // Replacing the value releases only this slot's references. Back ends made earlier hold their
    // own on their context and device and keep working.
    shared.value = OpenClContext{device, std::move(context), platform, key};
    return names;
}

std::optional<InterfaceNames> init_gpu_contexts() {
    // The lambda captures nothing, which lets it convert to the plain function pointer
    // OpenClStart. No buffers are known at start-up, so the context is stored with key 0 and
    // without a GL share group.
    return detail::init_gpu_contexts([] { return init_opencl_context(nullptr); });
}

namespace detail {

std::optional<InterfaceNames> init_gpu_contexts(OpenClStart start_opencl) {
    if (!stabilization::switched_off("NO_OPENCL")) {
        // Both a returned error and an exception are logged and then fall through to the WebGPU
        // attempt below; only a successful start returns from here.
        try {
            auto started = start_opencl();
            if (started) return std::move(*started);
            support::log_error(kGpuTarget, "Failed to initialize OpenCL {}", describe(started.error()));
        } catch (const std::exception& e) {
            support::log_error(kGpuTarget, "OpenCL error init: {}", e.what());
        } catch (...) {
            support::log_error(kGpuTarget, "OpenCL error init: {}", kNoMessage);
        }
    }
    if (stabilization::switched_off("NO_WGPU")) return std::nullopt;
    try {
        const auto factory = stabilization::backend_factory();
        std::optional<InterfaceNames> started;
        // The entry may be unset, in which case `started` stays empty and the same failure is
        // logged as for a start that returned nothing.
        if (factory->init_wgpu_context) started = factory->init_wgpu_context();
        if (started) return started;
        support::log_error(kGpuTarget, "Failed to initialize wgpu ");
    } catch (const std::exception& e) {
        support::log_error(kGpuTarget, "wgpu init error{}", e.what());
    } catch (...) {
        support::log_error(kGpuTarget, "wgpu init error{}", kNoMessage);
    }
    return std::nullopt;
}

}  // namespace detail

}  // namespace tarvelon_core::gpu
