/*
 * Renders one host frame: checks the buffers, converts the host time to clip time, refreshes the
 * back end if needed, then warps the image. A refresh runs under the exclusive stabilizer lock
 * when the buffers' cache key differs from the recorded one or a device change is waiting; the
 * warp itself runs under the shared lock. Where both locks are held, the parameters lock is taken
 * first. The render step builds data for this frame alone, checks it against the buffers, and
 * tries OpenCL, then WebGPU, then the CPU.
 */
#include "src/core/manager/process_pixels.h"

#include "src/core/smoothing/smoothing_set.h"
#include "src/core/stabilization/warp/cpu_undistort.h"
#include "src/core/stabilization/warp/stab_data.h"
#include "support/cast.h"
#include "support/log.h"
#include "support/timed_shared_mutex.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <variant>

namespace tarvelon_core::stabilization {
namespace {

constexpr std::string_view kTarget = "tarvelon_core::stabilization";

using Result = support::Expected<RenderInfo, CoreError>;

// Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1 and 4294967296 becomes 0.
std::int32_t low32(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Only a CPU handle can count as empty; for the other buffer kinds get_if gives null and the
// answer is false.
bool empty_host_buffer(const gpu::BufferHandle& h) {
    const auto* cpu = std::get_if<gpu::CpuBuffer>(&h);
    return cpu != nullptr && cpu->buffer.empty();
}

// Asked before a message that needs the cache key's bytes, so that they are not built for a level
// the logger drops.
bool debug_enabled(spdlog::level::level_enum level) { return support::logger(kTarget).should_log(level); }

// The per-time data kept during refreshes: replaced when the buffers' strides,
// rotations or rectangles no longer match it.
void update_stab_data(PixelType type, Stabilizer& st, std::int64_t t, const FrameBuffers& buffers) {
    // Stays true when nothing is stored for this time yet, so the first refresh at a time computes
    // its entry.
    bool recompute = true;
    if (const StabData* entry = st.stab_data.find(t)) {
        const KernelParams& kp = entry->kernel_params;
        const std::int32_t in_stride = low32(buffers.input.size[2]);
        const std::int32_t out_stride = low32(buffers.output.size[2]);
        const bool stride_mismatch = kp.stride != in_stride || kp.output_stride != out_stride;
        if (stride_mismatch) {
            support::log_warn(kTarget, "Stride mismatch ({} != {} || {} != {})", kp.stride, in_stride,
                              kp.output_stride, out_stride);
        }
        // NaN rotations count as different.
        const bool changed = kp.input_rotation != buffers.input.rotation.value_or(0.0f) ||
                             kp.output_rotation != buffers.output.rotation.value_or(0.0f) ||
                             kp.source_rect != rect_of(buffers.input) || kp.output_rect != rect_of(buffers.output);
        // A changed rotation or rectangle leaves recompute at true, whether or not the strides
        // match.
        if (changed) {
            support::log_warn(kTarget, "Updating stab params at {}", t);
        } else {
            // With equal rotations and rectangles the strides alone decide; if they match too, the
            // stored entry is kept.
            recompute = stride_mismatch;
        }
    }
    if (recompute) {
        // Reads the kind that init_backends recorded, so that call has to come first in a refresh.
        const bool wgpu = st.current_backend.kind == BackendKind::Wgpu;
        st.stab_data.insert(t, compute_stab_data(type, stab_data_source(st, buffers, wgpu), t, buffers.geometry()));
    }
}

// A thread whose cache of the input's kind lacks this key (another stabilizer on the
// thread evicted or cleared it) builds again.
void check_thread_caches(PixelType type, Stabilizer& st, std::int64_t t, const FrameBuffers& buffers) {
    // Without cached back ends the stabilizer owns its back-end objects, and there is no thread
    // cache that could have lost them.
    if (!st.cache_backends) return;
    const gpu::BufferKind k = gpu::kind(buffers.input.handle);
    // Records kind and key when the thread's cache still holds the entry, otherwise sets the back
    // end up anew.
    const auto recheck = [&](bool has_key, BackendKind kind, std::string_view message) {
        const std::uint32_t key = cache_key(st, buffers);
        if (has_key) {
            st.current_backend = {kind, key};
            return;
        }
        if (debug_enabled(spdlog::level::warn)) support::log_warn(kTarget, "{}{}", message, cache_key_bytes(st, buffers));
        // Cleared before the set-up, so that one which records nothing does not leave the old kind
        // and key standing.
        st.current_backend = {};
        init_backends(type, st, t, buffers);
    };
    // WebGPU is looked at first. If its cache has no entries on this thread, an input that both
    // interfaces take goes on to the OpenCL check; if both caches are empty, the record stays as
    // init_backends left it.
    if (gpu::wgpu_input(k) && webgpu_cache_has_entries()) {
        recheck(webgpu_cache_contains(cache_key(st, buffers)), BackendKind::Wgpu,
                "Cached wgpu not found, reinitializing. Key: ");
    } else if (gpu::opencl_input(k) && opencl_cache_has_entries()) {
        recheck(opencl_cache_contains(cache_key(st, buffers)), BackendKind::OpenCL,
                "Cached OpenCL not found, reinitializing. Key: ");
    }
}

// Borrows the host memory, so the buffers must outlive the view. A handle that is not a CPU buffer
// leaves its byte span empty, while the sizes are filled in regardless.
cpu_undistort::CpuFrameBuffers cpu_view(const FrameBuffers& buffers) {
    cpu_undistort::CpuFrameBuffers view;
    if (const auto* in = std::get_if<gpu::CpuBuffer>(&buffers.input.handle)) view.input.bytes = std::as_bytes(in->buffer);
    if (const auto* out = std::get_if<gpu::CpuBuffer>(&buffers.output.handle)) {
        view.output.bytes = std::as_writable_bytes(out->buffer);
    }
    // The size array holds width, height and row stride, in that order.
    view.input.width = buffers.input.size[0];
    view.input.height = buffers.input.size[1];
    view.input.stride = buffers.input.size[2];
    view.output.width = buffers.output.size[0];
    view.output.height = buffers.output.size[1];
    view.output.stride = buffers.output.size[2];
    return view;
}

// Works on its own copy of info and names the back end only after the warp succeeded. A failed
// warp is logged with its message, but the caller gets just Unknown.
Result warp_on_cpu(PixelType type, const Stabilizer& st, const FrameBuffers& buffers, const StabData& d,
                   std::span<const std::uint8_t> drawing, RenderInfo info) {
    const ParamsSnapshot& s = st.snapshot;
    std::optional<distortion_models::DistortionModel> digital;
    // The value for "no digital lens" is not a model, so it must not reach the cast; the optional
    // stays empty instead.
    if (s.digital_lens != distortion_models::kNoDigitalLens) {
        digital = static_cast<distortion_models::DistortionModel>(s.digital_lens);
    }
    const auto warped = cpu_undistort::warp_cpu(type, cpu_view(buffers), d.kernel_params, s.distortion_model, digital,
                                                d.matrices, drawing, d.mesh_data);
    if (!warped) {
        support::log_error(kTarget, "CPU warp: {}", cpu_undistort::message(warped.error()));
        return support::unexpected(CoreError{CoreError::Unknown{}});
    }
    info.backend = "CPU";
    return info;
}

// Extends the sign: -1 becomes 18446744073709551615 and not 4294967295, so a negative kernel size
// is not taken for a 32-bit one.
std::uint64_t widened(std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); }

// The checks of the frame's data against the stabilizer and the buffers.
std::optional<CoreError> check_frame(PixelType type, const Stabilizer& st, const FrameBuffers& buffers,
                                     const KernelParams& kp) {
    const CoreError::Size in{widened(kp.width), widened(kp.height)};
    const CoreError::Size out{widened(kp.output_width), widened(kp.output_height)};
    // Sizes are compared before strides, so a frame with both wrong reports SizeMismatch, with the
    // stabilizer's size first and the kernel's second.
    if (CoreError::Size{st.input_size[0], st.input_size[1]} != in) {
        return CoreError{CoreError::SizeMismatch{{st.input_size[0], st.input_size[1]}, in}};
    }
    if (CoreError::Size{st.output_size[0], st.output_size[1]} != out) {
        return CoreError{CoreError::SizeMismatch{{st.output_size[0], st.output_size[1]}, out}};
    }
    // Strides are bytes, widths pixels: a row must hold width times the pixel size.
    const auto pixel = static_cast<std::int64_t>(bytes_per_pixel(type));
    const auto check = [&](std::int32_t stride, std::uint64_t width) -> std::optional<CoreError> {
        // Multiplied in 64 bits so that a wide row cannot overflow. At 4 bytes a pixel a width of
        // 1920 needs 7680 bytes: a stride of 7680 passes, 7679 gives InvalidStride with 7679 and
        // 7680. Padding beyond the minimum is accepted.
        const std::int64_t bytes = static_cast<std::int64_t>(low32(width)) * pixel;
        if (stride >= bytes) return std::nullopt;
        return CoreError{CoreError::InvalidStride{stride, support::saturate<std::int32_t>(bytes)}};
    };
    if (auto e = check(kp.stride, buffers.input.size[0])) return e;
    return check(kp.output_stride, buffers.output.size[0]);
}

// `parameters` is the render's shared hold on the manager's parameters: released once
// the frame's data is built, before the warp, unless a route that may need the data of
// the other pixel range is open; it then goes with the call.
template <PixelType Type>
Result render(const StabManager& manager, const Stabilizer& st, std::int64_t t, const FrameBuffers& buffers,
              std::shared_lock<support::TimedSharedMutex>& parameters) {
    // Fewer than four rows on either side is refused before any frame data is computed.
    if (buffers.input.size[1] < 4 || buffers.output.size[1] < 4) return support::unexpected(CoreError{CoreError::SizeTooSmall{}});
    const std::uint32_t key = cache_key(st, buffers);
    const gpu::BufferKind k = gpu::kind(buffers.input.handle);
    // Once the CPU is recorded for exactly this key, both GPU branches below are skipped.
    const bool cpu_recorded = st.current_backend.kind == BackendKind::Cpu && st.current_backend.key == key;
    // True when an OpenCL back end stands ready: with caching, an entry for this key on this
    // thread; without, the stabilizer's own object.
    const bool opencl_route = !cpu_recorded && gpu::opencl_input(k) &&
                              (st.cache_backends ? opencl_cache_contains(key) : st.opencl_backend != nullptr);
    // With caching, any entry is enough here, not only one for this key. That is the same
    // condition the WebGPU branch below uses, so the data is already in the WebGPU range when that
    // branch runs.
    const bool wgpu_route = !cpu_recorded && !opencl_route && gpu::wgpu_input(k) &&
                            (st.cache_backends ? webgpu_cache_has_entries() : st.webgpu_backend != nullptr);

    const StabData d = compute_stab_data(Type, stab_data_source(st, buffers, wgpu_route), t, buffers.geometry());
    // The other range is needed after a WebGPU frame that the GPU did not write, and
    // for an own WebGPU back end after the OpenCL one failed.
    const bool more_data = wgpu_route || (!cpu_recorded && gpu::wgpu_input(k) && !st.cache_backends && st.webgpu_backend);
    // From here on stab_data_source may be called only where more_data is true, because it needs
    // the parameters to be held. A new fallback that rebuilds frame data has to be added to that
    // condition.
    if (!more_data) parameters.unlock();
    // Under the shared lock only the atomic clean_sent changes; the cells are not written.
    const std::span<const std::uint8_t> drawing = manager.stabilizer->stabilizer.canvas.take_upload();
    if (auto e = check_frame(Type, st, buffers, d.kernel_params)) return support::unexpected(std::move(*e));
    // The back-end name is still unset; the path that writes the frame fills it in.
    const RenderInfo info{d.focal_length, {}, d.fov, d.minimal_fov};

    // Data built for WebGPU does not suit the CPU warp, so it is computed again with the flag off.
    // In the other cases the existing data is used as it is.
    const auto on_cpu = [&]() -> Result {
        if (!wgpu_route) return warp_on_cpu(Type, st, buffers, d, drawing, info);
        const StabData plain = compute_stab_data(Type, stab_data_source(st, buffers, false), t, buffers.geometry());
        // The parameters are not needed once the second set of data exists, so the slow warp runs
        // without holding them.
        if (parameters.owns_lock()) parameters.unlock();
        return warp_on_cpu(Type, st, buffers, plain, drawing, info);
    };
    // Sorts the three outcomes of a cached GPU run: an error ends the render, a RenderInfo is the
    // result, and an empty optional sends the same frame to the CPU.
    const auto finish = [&](support::Expected<std::optional<RenderInfo>, CoreError> r) -> Result {
        if (!r) return support::unexpected(std::move(r).error());
        if (*r) return std::move(**r);
        return on_cpu();  // the GPU did not write the frame
    };

    if (!cpu_recorded && gpu::opencl_input(k)) {
        if (st.cache_backends) {
            // A cache miss on this key is no error: the frame goes on to the WebGPU branch if its
            // input kind allows it, and otherwise to the CPU.
            if (opencl_route) return finish(run_cached_opencl(key, buffers, d, drawing, st, info));
        } else if (st.opencl_backend) {
            // A failure of the stabilizer's own OpenCL back end is logged but not returned; the
            // frame then tries WebGPU and after that the CPU.
            const gpu::WarpOutcome outcome = st.opencl_backend->undistort(buffers, d, drawing);
            if (outcome.written) {
                RenderInfo done = info;
                done.backend = "OpenCL";
                return done;
            }
            support::log_error(kTarget, "OpenCL error undistort: {}", outcome.error);
        }
    }
    if (!cpu_recorded && gpu::wgpu_input(k)) {
        // The data of a frame for WebGPU differs in its 8-bit pixel range.
        const auto wgpu_data = [&] {
            // Building the data here is possible only because more_data kept the parameters locked
            // for this case.
            return wgpu_route ? d : compute_stab_data(Type, stab_data_source(st, buffers, true), t, buffers.geometry());
        };
        if (st.cache_backends) {
            if (webgpu_cache_has_entries()) {
                const StabData dw = wgpu_data();
                return finish(run_cached_webgpu(key, buffers, dw, drawing, st, info));
            }
            // Logged only if a GPU back end had been recorded; with none recorded, a missing entry
            // is expected.
            if (st.current_backend.kind == BackendKind::OpenCL || st.current_backend.kind == BackendKind::Wgpu) {
                if (debug_enabled(spdlog::level::err)) {
                    support::log_error(kTarget, "No cached wgpu found for key: {}", cache_key_bytes(st, buffers));
                }
            }
        } else if (!st.webgpu_backend) {
            if (st.current_backend.kind != BackendKind::None) support::log_error(kTarget, "No wgpu instance!");
        } else {
            const StabData dw = wgpu_data();
            const gpu::WarpOutcome outcome = st.webgpu_backend->undistort(buffers, dw, drawing);
            if (outcome.written) {
                RenderInfo done = info;
                done.backend = "wgpu";
                return done;
            }
            // A frame that was not written and has no error text goes to the CPU without a
            // message.
            if (!outcome.error.empty()) support::log_error(kTarget, "wgpu error undistort: {}", outcome.error);
        }
    }
    // Reached when the CPU is recorded, when neither GPU interface takes the input, or when no GPU
    // back end was ready or wrote the frame.
    return on_cpu();
}

}  // namespace

// With an offset of 3 frames at 30 fps and a scale of 2, a host time of 1000000 first becomes
// 1100000 and then 550000. The offset is applied before the scale, so it is scaled as well.
std::int64_t clip_time(const StabManager& manager, std::int64_t time_us) {
    std::int32_t frame_offset = 0;
    double fps = 0.0;
    {
        std::shared_lock lock(manager.settings->lock);
        frame_offset = manager.settings->value.frame_offset;
        fps = manager.settings->value.fps;
    }
    const auto offset = support::round_cast<std::int64_t>(static_cast<double>(frame_offset) / fps * 1'000'000.0);
    // Stops at the limits of the 64-bit range instead of wrapping to a time of the opposite sign.
    std::int64_t t = support::saturating_add(time_us, offset);
    std::optional<double> scale;
    {
        std::shared_lock lock(manager.settings->lock);
        scale = manager.settings->value.fps_scale;
    }
    if (scale) t = support::round_cast<std::int64_t>(static_cast<double>(t) / *scale);
    return t;
}

template <PixelType Type>
Result process_pixels(const StabManager& manager, std::int64_t time_us, FrameBuffers& buffers) {
    if (empty_host_buffer(buffers.input.handle)) return support::unexpected(CoreError{CoreError::InputBufferEmpty{}});
    if (empty_host_buffer(buffers.output.handle)) return support::unexpected(CoreError{CoreError::OutputBufferEmpty{}});
    const std::int64_t t = clip_time(manager, time_us);

    SharedStabilizer& shared = *manager.stabilizer;
    Stabilizer& st = shared.stabilizer;
    // The timeout applies afresh to each wait for the stabilizer lock. The deadline made from it
    // is shared by both waits for the parameters, so the second gets only what the first wait and
    // the refresh left over.
    const std::chrono::milliseconds timeout(shared.render_lock_timeout_ms.load());
    // Bounded like the stabilizer's waits: a render that cannot get the parameters by
    // then (a change or a recomputation holding them) fails instead of hanging the
    // host's render thread.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto parameters = lock_for_render(manager, deadline);
    if (!parameters.owns_lock()) return support::unexpected(CoreError{CoreError::Unknown{}});

    bool refresh = false;
    {
        // Bounded too: a render that cannot even look for 30 s fails instead of hanging
        // the host's render thread.
        std::shared_lock lock(shared.lock, std::defer_lock);
        if (!lock.try_lock_for(timeout)) return support::unexpected(CoreError{CoreError::Unknown{}});
        const std::uint32_t key = cache_key(st, buffers);
        // A back end of kind None counts as key 0, so a nonzero key starts a refresh whatever key
        // was stored beside it.
        const std::uint32_t recorded = st.current_backend.kind == BackendKind::None ? 0 : st.current_backend.key;
        refresh = key != recorded || st.pending_device.has_value();
    }
    if (refresh) {
        // A back-end set-up can take long: changes may go on meanwhile, and the frame's
        // data is then built from what they left.
        parameters.unlock();
        // Exclusive, because the refresh writes the canvas, the pending device, the recorded back
        // end and the stored frame data. Another render may have refreshed since the check above,
        // so the steps below work the key out again.
        std::unique_lock lock(shared.lock, std::defer_lock);
        if (!lock.try_lock_for(timeout)) return support::unexpected(CoreError{CoreError::Unknown{}});
        draw_overlays(manager, st.canvas, t);
        // The exchange takes the request out, so that one device change is served once. It is
        // applied before init_backends, which sets up the back end.
        if (const auto device = std::exchange(st.pending_device, std::nullopt)) set_device(st, *device, buffers);
        init_backends(Type, st, t, buffers);
        update_stab_data(Type, st, t, buffers);
        check_thread_caches(Type, st, t, buffers);
        // Released before the parameters are taken again: waiting for them with this lock held
        // would reverse the order used elsewhere in this function and could deadlock.
        lock.unlock();
        parameters = lock_for_render(manager, deadline);
        if (!parameters.owns_lock()) return support::unexpected(CoreError{CoreError::Unknown{}});
    }

    // Shared, so several threads can warp at once. Another thread's refresh may have come in since
    // the unlock, which is why the render step finds its key and route itself.
    std::shared_lock lock(shared.lock, std::defer_lock);
    if (!lock.try_lock_for(timeout)) return support::unexpected(CoreError{CoreError::Unknown{}});
    return render<Type>(manager, st, t, buffers, parameters);
}

// The template's body is visible only here, so each pixel type needs a line in this list and a
// matching extern declaration in the header; without the line here, callers fail to link.
template Result process_pixels<PixelType::U8x4>(const StabManager&, std::int64_t, FrameBuffers&);
template Result process_pixels<PixelType::U16x4>(const StabManager&, std::int64_t, FrameBuffers&);
template Result process_pixels<PixelType::F16x4>(const StabManager&, std::int64_t, FrameBuffers&);
template Result process_pixels<PixelType::F32x4>(const StabManager&, std::int64_t, FrameBuffers&);

}  // namespace tarvelon_core::stabilization
