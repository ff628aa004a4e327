#pragma once
// The process-wide OpenCL state: the chosen platform and device, a context on them and
// the key of the buffer configuration it was made for; the choice of that device, and
// the GPU start-up that prefers OpenCL to WebGPU.
//
// OpenClContext is one value behind one reader-writer lock: readers compare keys, and
// creating or replacing a context (start-up, a back end for another configuration, a
// host queue adopted by a back end) holds the write lock, so back-end creations are
// serialised with each other and with context replacement.

#include "src/core/gpu/opencl/cl_binding.h"
#include "src/core/stabilization/render/buffer_desc.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelon_core::gpu {

struct OpenClContext {
    cl::Device device;
    cl::Context context;
    cl::Platform platform;
    std::uint32_t key = 0;  // opencl_context_key of its buffers; 0 when made without
};

// The process's context, empty until the first successful init_opencl_context.
struct SharedOpenClContext {
    mutable std::shared_mutex lock;  // guards `value`
    std::optional<OpenClContext> value;
};
SharedOpenClContext& opencl_context();

// Device keywords, most preferred first; matched in "platform name device name".
inline constexpr std::string_view kDeviceKeywords[] = {
    "nvidia", "quadro", "radeon", "geforce", "firepro", "accelerated parallel processing", "graphics",
};
// Devices listed per platform.
inline constexpr std::size_t kMaxDevicesPerPlatform = 64;
// A non-empty value admits CPU devices (the platform a test machine has, PoCL): off by
// default, since on a CPU device the CPU warp is the faster one.
inline constexpr const char* kAdmitCpuVariable = "TARVELON_OPENCL_CPU";

// What the device choice sees of the platforms: names (empty where they could not be
// read) and device types, in listing order.
struct DeviceListing {
    std::string name;
    cl_device_type type = 0;
};
struct PlatformListing {
    std::string name;
    std::vector<DeviceListing> devices;
};

struct DeviceChoice {
    std::size_t platform = 0;
    std::size_t device = 0;
    bool operator==(const DeviceChoice&) const = default;
};

// The device to use: the first whose lower-cased "platform device" text holds a keyword,
// keywords in order of preference before listing order; else the first of type exactly
// GPU; with `admit_cpu`, else the first of type exactly CPU. The listings hold what was
// listed (GPU and accelerator devices, and CPU devices with `admit_cpu`).
std::optional<DeviceChoice> choose_device(const std::vector<PlatformListing>& platforms, bool admit_cpu);

// The device types listed: GPU and accelerator, with `admit_cpu` also CPU.
cl_device_type listed_device_types(bool admit_cpu) noexcept;

// Whether TARVELON_OPENCL_CPU admits CPU devices.
bool cpu_devices_admitted();

// CRC-32 of the two descriptions' hashes, input first: the buffers hash of the back-end
// cache key.
std::uint32_t opencl_context_key(const stabilization::FrameBuffers& buffers);

// The name (vendor and device name) and description ("[OpenCL] " platform and device
// name) of the interface that came up.
using InterfaceNames = std::pair<std::string, std::string>;

// Chooses the device and (re)creates the process's context on it, for `buffers` when
// given (an OpenGL input shares the current GL context's share group where the
// platform has one). A failure leaves the previous context in place.
support::Expected<InterfaceNames, OpenClError> init_opencl_context(const stabilization::FrameBuffers* buffers);

// The process-wide GPU start-up: OpenCL unless NO_OPENCL switches it off; WebGPU (the
// back-end factory's start) only when OpenCL is off or fails, unless NO_WGPU. Logs why
// an interface did not come up; never throws.
std::optional<InterfaceNames> init_gpu_contexts();

namespace detail {
// init_gpu_contexts with the OpenCL start given, so that its failures can be tested.
using OpenClStart = support::Expected<InterfaceNames, OpenClError> (*)();
std::optional<InterfaceNames> init_gpu_contexts(OpenClStart start_opencl);
}  // namespace detail

}  // namespace tarvelon_core::gpu
