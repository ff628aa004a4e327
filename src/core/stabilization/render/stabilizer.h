#pragma once
// The render state of one manager: the snapshot the frames are computed from, the
// per-frame data kept between renders, the sizes and interpolation the back ends were
// built for, the back ends themselves and the overlay canvas; and the back-end cache key
// of a render.

#include "src/core/gpu/drawing.h"
#include "src/core/stabilization/compute_params.h"
#include "src/core/stabilization/render/buffer_desc.h"
#include "src/core/stabilization/render/warp_backend.h"
#include "src/core/stabilization/sampling/interpolation_kind.h"
#include "src/core/stabilization/warp/stab_data.h"
#include "support/timed_shared_mutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarvelon_core::stabilization {

// The kind of back end set up last (the numbers are what logs and state tests show).
enum class BackendKind : std::uint32_t { None = 0, OpenCL = 1, Wgpu = 2, Cpu = 3 };

struct CurrentBackend {
    BackendKind kind = BackendKind::None;
    std::uint32_t key = 0;  // the cache key it was set up for; 0 while None
};

struct Stabilizer {
    ParamsSnapshot snapshot;  // replaced whole by every refresh
    StabDataCache stab_data;
    std::uint32_t base_flags = 0;  // KernelParams bits kept besides the computed ones
    std::array<std::uint64_t, 2> input_size{0, 0};   // width, height
    std::array<std::uint64_t, 2> output_size{0, 0};  // width, height
    InterpolationKind interpolation = InterpolationKind::Bilinear;
    // Back ends live in the render thread's caches instead of the own slots below.
    bool cache_backends = false;
    CurrentBackend current_backend;
    std::optional<std::string> preferred_backend;  // "opencl" or "wgpu", taken once
    std::unique_ptr<gpu::WarpBackend> opencl_backend;
    std::unique_ptr<gpu::WarpBackend> webgpu_backend;
    gpu::DrawingCanvas canvas;
    // A device choice waiting for the next render; negative is the CPU warp.
    std::optional<std::int64_t> pending_device;

    // Forgets the back-end configuration and releases the own back ends, so that the
    // next render sets its back end up again.
    void reset_backends() noexcept;
};

// The manager's stabilizer behind its lock; only the render entry bounds its wait.
struct SharedStabilizer {
    mutable support::TimedSharedMutex lock;  // guards `stabilizer`
    Stabilizer stabilizer;
    // How long a render waits for the lock before it gives up with an error (tests
    // shorten it).
    std::atomic<std::int64_t> render_lock_timeout_ms{30'000};
};

// The KernelParams flag set of frame `frame` for these buffers: the base set with the
// bits that follow from the snapshot, the buffers and the motion file's per-frame data.
// Takes the snapshot track's and its file record's read locks; the caller holds the
// stabilizer's lock.
std::int32_t kernel_flags(const Stabilizer& stabilizer, std::uint64_t frame, const FrameBuffers& buffers);

// The text that sums up a back-end configuration: buffers hash, lens model, digital
// lens, interpolation, flags of frame 0 without background fill, both stored sizes, the
// interpolation's name and the calling thread, joined by "|".
std::string cache_key_bytes(const Stabilizer& stabilizer, const FrameBuffers& buffers);

// CRC-32 of cache_key_bytes.
std::uint32_t cache_key(const Stabilizer& stabilizer, const FrameBuffers& buffers);

// What compute_stab_data reads of the stabilizer for these buffers; borrows both.
// `backend_is_wgpu` only for a frame that goes to the WebGPU back end.
StabDataSource stab_data_source(const Stabilizer& stabilizer, const FrameBuffers& buffers, bool backend_is_wgpu);

// A number of the calling thread, unique in the process and never reused.
std::uint64_t thread_number() noexcept;

}  // namespace tarvelon_core::stabilization
