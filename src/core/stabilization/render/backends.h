#pragma once
// Setting a render's GPU back end up, and the per-thread caches of built back ends.
//
// The back ends themselves come from a replaceable factory: the OpenCL and WebGPU
// layers install their constructors at start-up; until then none is available and
// every frame goes to the CPU warp.

#include "src/core/error/core_error.h"
#include "src/core/stabilization/kernel_params.h"
#include "src/core/stabilization/render/buffer_desc.h"
#include "src/core/stabilization/render/stabilizer.h"
#include "src/core/stabilization/render/warp_backend.h"
#include "src/core/stabilization/sampling/pixel_types.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelon_core::stabilization {

// What a render reports: the frame's focal length and zoom, and which back end warped it.
struct RenderInfo {
    std::optional<double> focal_length;
    std::string backend;  // "CPU", "OpenCL" or "wgpu"
    double fov = 1.0;
    double minimal_fov = 1.0;
    bool operator==(const RenderInfo&) const = default;
};

// The texts the OpenCL program's type markers become, in marker order.
struct OpenClTypeTexts {
    std::string_view data_type;      // DATA_TYPE
    std::string_view data_convert;   // DATA_CONVERT
    std::string_view data_typef;     // DATA_TYPEF
    std::string_view data_convertf;  // DATA_CONVERTF
    bool operator==(const OpenClTypeTexts&) const = default;
};

enum class WgpuTextureFormat { Rgba8Unorm, Rgba16Uint, Rgba16Float, Rgba32Float };

// The WebGPU program's scalar type, the frame's texture format, and whether the pixels
// are 8-bit.
struct WgpuPixelDesc {
    std::string_view scalar;
    WgpuTextureFormat format = WgpuTextureFormat::Rgba8Unorm;
    bool is_u8 = false;
    bool operator==(const WgpuPixelDesc&) const = default;
};

OpenClTypeTexts opencl_type_texts(PixelType type) noexcept;
WgpuPixelDesc wgpu_pixel_desc(PixelType type) noexcept;

// Why a back end could not be built: its own error (an OpenCL error, a WebGPU set-up
// error) with its diagnostic text, or a failure caught inside the constructor, with
// its message when it had one.
struct BackendInitError {
    enum class Kind { Backend, Failure };
    Kind kind = Kind::Backend;
    std::optional<std::string> text;
};

using BackendResult = support::Expected<std::unique_ptr<gpu::WarpBackend>, BackendInitError>;

// Both constructors take the frame's KernelParams, the pixel type's texts, the lens
// model, the digital lens (11: none), the buffers and the overlay canvas's length.
using OpenClConstructor = std::function<BackendResult(const KernelParams&, const OpenClTypeTexts&, std::uint8_t,
                                                      std::uint8_t, const FrameBuffers&, std::size_t)>;
using WgpuConstructor = std::function<BackendResult(const KernelParams&, const WgpuPixelDesc&, std::uint8_t,
                                                    std::uint8_t, const FrameBuffers&, std::size_t)>;
// The process-wide WebGPU start: the interface's name and description, or nothing.
using WgpuContextStart = std::function<std::optional<std::pair<std::string, std::string>>()>;

// Device selection on the process-wide contexts: an OpenCL device by its position
// (nothing on success, else the OpenCL error's text), a WebGPU adapter by its position
// in the context's list (false when there is none).
using OpenClDeviceSelect = std::function<std::optional<std::string>(std::size_t, const FrameBuffers&)>;
using WgpuAdapterSelect = std::function<bool(std::size_t)>;

struct BackendFactory {
    OpenClConstructor opencl;  // empty: not available
    WgpuConstructor wgpu;
    WgpuContextStart init_wgpu_context;
    OpenClDeviceSelect select_opencl_device;
    WgpuAdapterSelect select_wgpu_adapter;
};

// Replaces the factory for every later set-up (start-up, tests); the previous one stays
// alive for set-ups already running.
void set_backend_factory(BackendFactory factory);
std::shared_ptr<const BackendFactory> backend_factory();

// Sets up the back end for the current cache key unless it already is: OpenCL first for
// host memory and OpenCL/OpenGL input, WebGPU for host memory (when OpenCL failed) and
// Metal input; NO_OPENCL and NO_WGPU switch either off. When none could be built the
// configuration is recorded for the CPU warp, so that the next frames of the key do not
// try again. The caller holds the stabilizer's write lock.
void init_backends(PixelType type, Stabilizer& stabilizer, std::int64_t t_us, const FrameBuffers& buffers);

// A non-empty, valid UTF-8 value switches the named GPU interface off.
bool switched_off(const char* variable);

// The calling thread's back-end caches (15 each), keyed by cache_key. Only the owning
// thread reaches them; at thread end the OpenCL cache is released on the thread and the
// WebGPU one on a thread of its own.
inline constexpr std::size_t kThreadCacheCapacity = 15;
bool opencl_cache_contains(std::uint32_t key);
bool webgpu_cache_contains(std::uint32_t key);
bool opencl_cache_has_entries();
bool webgpu_cache_has_entries();
std::unique_ptr<gpu::WarpBackend> cache_opencl_backend(std::uint32_t key, std::unique_ptr<gpu::WarpBackend> backend);
std::unique_ptr<gpu::WarpBackend> cache_webgpu_backend(std::uint32_t key, std::unique_ptr<gpu::WarpBackend> backend);
void clear_opencl_cache();
void clear_webgpu_cache();

// Runs the frame through the back end cached under `key` on this thread and makes it
// the most recent. `info` is the frame's RenderInfo so far. A missing key is
// NoCachedWgpuInstance with the key text; nothing when the back end did not write the
// output (its failure is logged).
support::Expected<std::optional<RenderInfo>, CoreError> run_cached_opencl(std::uint32_t key, const FrameBuffers& buffers,
                                                                          const StabData& data,
                                                                          std::span<const std::uint8_t> drawing,
                                                                          const Stabilizer& stabilizer, RenderInfo info);
support::Expected<std::optional<RenderInfo>, CoreError> run_cached_webgpu(std::uint32_t key, const FrameBuffers& buffers,
                                                                          const StabData& data,
                                                                          std::span<const std::uint8_t> drawing,
                                                                          const Stabilizer& stabilizer, RenderInfo info);

// The process's GPU device descriptions ("[OpenCL] ..." and "[wgpu] ..." entries, the
// position being the device index), behind their lock. Nothing in the engine fills it.
struct DeviceDescriptions {
    mutable std::shared_mutex lock;  // guards `entries`
    std::vector<std::string> entries;
};
DeviceDescriptions& device_descriptions();

// Switches the stabilizer to device `index` (negative: the CPU warp) for the next
// set-up: forgets the per-frame data and the back ends, empties this thread's caches
// and records the CPU warp for a negative index, else records the device for the
// process-wide context and leaves its interface as the preferred one. The caller holds
// the stabilizer's write lock.
void set_device(Stabilizer& stabilizer, std::int64_t index, const FrameBuffers& buffers);

// Hands the calling thread's WebGPU cache to a new detached thread that releases it (at
// thread end, so the ending thread never waits for GPU teardown); the slot keeps an
// empty cache of capacity 1. An empty cache starts no thread.
void drop_cache_on_thread();

}  // namespace tarvelon_core::stabilization
