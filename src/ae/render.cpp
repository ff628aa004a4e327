/*
 * Renders one frame for After Effects and reads the layer's time-remap stream. smart_render looks
 * up the handoff for the host's pre-render data, checks out the input and output frames and passes
 * them to render_frames, which wraps them as GPU or CPU buffers and runs the handoff's
 * stabilization manager on them. The frame's time first goes through layer_source_timestamp, which
 * follows time remapping and may snap to a source frame. time_remap_speed_list samples the same
 * stream frame by frame to build a list of playback speeds.
 */
#include "src/ae/render.h"

#include "src/ae/commands.h"
#include "src/core/manager/process_pixels.h"
#include "src/lib/global_state.h"
#include "src/parameters/adobe_params.h"
#include "support/cast.h"
#include "support/log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <shared_mutex>

namespace tarvelon_adobe {

namespace {

constexpr std::string_view kTarget = "tarvelon_adobe";
constexpr std::uint64_t kSpeedListStepCap = 5'000'000;

using tarvelon_core::CoreError;
using tarvelon_core::stabilization::BufferDesc;
using tarvelon_core::stabilization::FrameBuffers;
using tarvelon_core::stabilization::PixelType;
namespace gpu_ns = tarvelon_core::gpu;

std::int64_t to_us(double seconds) { return support::round_cast<std::int64_t>(seconds * 1'000'000.0); }

// Only the component type is kept, so ARGB and BGRA floats both give F32x4 and the channel order
// is not passed on. An empty result ends in the UnsupportedFormat error that render_frames logs.
std::optional<PixelType> pixel_type_of(adobe::PixelFormat f) {
    switch (f) {
    case adobe::kPixelFormatArgb32: return PixelType::U8x4;
    case adobe::kPixelFormatArgb64: return PixelType::U16x4;
    case adobe::kPixelFormatArgb128:
    case adobe::kPixelFormatGpuBgra128: return PixelType::F32x4;
    default: return std::nullopt;
    }
}

// The frame's bytes from its lowest address.
std::span<std::uint8_t> pixel_span(const adobe::World& w) {
    const std::ptrdiff_t row = w.rowbytes;
    auto* base = static_cast<std::uint8_t*>(w.data);
    // With a negative rowbytes, data points at the row with the highest address. For 4 rows of
    // -1024 bytes the base moves back 3072 bytes and the span covers 4096.
    if (row < 0) base += static_cast<std::ptrdiff_t>(w.height - 1) * row;
    return {base, static_cast<std::size_t>(std::abs(row)) * static_cast<std::size_t>(w.height)};
}

// Fills in the size only; render_frames adds the handle, rotation and texture flag. The stride is
// stored as a positive number. Width and height must already be known to be positive, since a
// negative one would wrap to a huge unsigned value.
BufferDesc describe(const adobe::World& w) {
    BufferDesc d;
    d.size = {static_cast<std::uint64_t>(w.width), static_cast<std::uint64_t>(w.height),
              static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(w.rowbytes)))};
    return d;
}

// Drops the success value of process_pixels so that every pixel type gives the same result type
// and the switch in render_frames can assign to one variable.
template <PixelType T>
support::Expected<void, CoreError> run(const tarvelon_core::StabManager& m, std::int64_t t, FrameBuffers& b) {
    auto r = tarvelon_core::stabilization::process_pixels<T>(m, t, b);
    if (!r) return support::unexpected(std::move(r.error()));
    return {};
}

// Everything after both frames are checked out; the caller checks the input back in.
Err render_frames(const ParamAccess& params, adobe::InData* in, adobe::SmartRenderExtra& extra, bool gpu,
                  const RenderHandoff& handoff, adobe::World& input, adobe::World& output) {
    Suite<adobe::WorldSuite2> worlds(adobe::kWorldSuite, adobe::kWorldSuiteVersion);
    if (!worlds) return adobe::kErrNone;
    adobe::PixelFormat format = 0;
    if (Err e = worlds->get_pixel_format(&input, &format)) return e;
    // A format without a name is an error for the host. One with a name but no pixel type, such as
    // Bgra32, goes on and is only logged at the end.
    const auto name = pixel_format_name(format);
    if (!name) return kErrForeignData;
    if (gpu && format != adobe::kPixelFormatGpuBgra128) {
        support::log_info(kTarget, "GPU render requested but pixel format is not GpuBgra128. It's: {}", *name);
        return adobe::kErrUnrecognizedParameterType;
    }

    // Composition time as a fraction of time_scale: 50 at a scale of 25 is 2 seconds, or 2000000
    // microseconds. The next call may replace it with the layer's source time.
    std::int64_t timestamp = to_us(static_cast<double>(in->current_time) / static_cast<double>(in->time_scale));
    layer_source_timestamp(in, timestamp, handoff);

    // Must come before describe and pixel_span, which cast these values to unsigned types.
    if (input.width <= 0 || input.height <= 0 || output.width <= 0 || output.height <= 0) return kErrForeignData;
    FrameBuffers buffers{describe(input), describe(output)};

    const std::int32_t framework = extra.input->what_gpu;
    if (framework < adobe::kGpuFrameworkNone || framework > adobe::kGpuFrameworkCuda) return kErrForeignData;
    // Stays false when the GPU suite cannot be acquired, even for a GPU request; the frames must
    // then pass the CPU checks below.
    bool on_gpu = false;
    if (gpu) {
        Suite<adobe::GpuDeviceSuite1> devices(adobe::kGpuDeviceSuite, adobe::kGpuDeviceSuiteVersion);
        if (devices) {
            // CUDA passes the range check above but is refused here, as is a GPU request that
            // names no framework.
            if (framework != adobe::kGpuFrameworkOpenCl && framework != adobe::kGpuFrameworkMetal) return kErrForeignData;
            adobe::GpuDeviceInfo info{};
            if (Err e = devices->get_device_info(in->effect_ref, extra.input->device_index, &info)) return e;
            void* in_mem = nullptr;
            void* out_mem = nullptr;
            if (Err e = devices->get_gpu_world_data(in->effect_ref, &input, &in_mem)) return e;
            if (Err e = devices->get_gpu_world_data(in->effect_ref, &output, &out_mem)) return e;
            if (framework == adobe::kGpuFrameworkOpenCl) {
                // The command queue travels with the input buffer only; the output's is null.
                buffers.input.handle = gpu_ns::OpenClBuffer{in_mem, info.command_queue};
                buffers.output.handle = gpu_ns::OpenClBuffer{out_mem, nullptr};
            } else {
                buffers.input.handle = gpu_ns::MetalBuffer{in_mem, info.command_queue};
                buffers.output.handle = gpu_ns::MetalBuffer{out_mem, nullptr};
            }
            buffers.input.texture_copy = buffers.output.texture_copy = true;
            on_gpu = true;
        }
    }
    const auto type = pixel_type_of(format);
    if (!on_gpu) {
        for (const adobe::World* w : {&input, &output}) {
            if (!w->data || w->rowbytes == 0) return kErrForeignData;
            // A row shorter than its pixels would have the warp read or write past it.
            if (type && std::uint64_t(std::abs(std::int64_t(w->rowbytes))) < std::uint64_t(w->width) * tarvelon_core::stabilization::bytes_per_pixel(*type)) {
                return kErrForeignData;
            }
        }
        buffers.input.handle = gpu_ns::CpuBuffer{pixel_span(input)};
        buffers.output.handle = gpu_ns::CpuBuffer{pixel_span(output)};
    }

    parameters::AdobeParams reader(parameters::HostKind::AfterEffectsReadOnly, params, in, handoff.state);
    const auto rotation = reader.get_f64(ParamId::InputRotation);
    buffers.input.rotation = -support::to_f32(rotation ? *rotation : 0.0);

    // Starts as the unsupported-format error, so a format that has no pixel type reaches the log
    // below without running the switch.
    support::Expected<void, CoreError> result = support::unexpected(CoreError{CoreError::UnsupportedFormat{std::string(*name)}});
    if (type) {
        const tarvelon_core::StabManager& m = *handoff.manager;
        switch (*type) {
        case PixelType::U8x4: result = run<PixelType::U8x4>(m, timestamp, buffers); break;
        case PixelType::U16x4: result = run<PixelType::U16x4>(m, timestamp, buffers); break;
        case PixelType::F16x4: result = run<PixelType::F16x4>(m, timestamp, buffers); break;
        case PixelType::F32x4: result = run<PixelType::F32x4>(m, timestamp, buffers); break;
        }
    }
    // A processing failure is logged, but the host is still told that the render succeeded.
    if (!result) support::log_error(kTarget, "Failed to process pixels: {}", tarvelon_core::debug_text(result.error()));
    return adobe::kErrNone;
}

struct LayerQuery {
    Suite<adobe::PfInterfaceSuite1> pf{adobe::kPfInterfaceSuite, adobe::kPfInterfaceSuiteVersion};
    Suite<adobe::LayerSuite13> layers{adobe::kLayerSuite, adobe::kLayerSuiteVersion};
    adobe::LayerH layer = nullptr;
    adobe::LayerFlags flags = 0;

    explicit LayerQuery(adobe::InData* in) {
        if (!pf || !layers) return;
        if (pf->get_effect_layer(in->effect_ref, &layer) != adobe::kErrNone ||
            layers->get_layer_flags(layer, &flags) != adobe::kErrNone) {
            // The layer may have been found before its flags failed to load. Clearing it makes
            // ok() mean that both are valid.
            layer = nullptr;
        }
    }
    bool ok() const { return layer != nullptr; }
};

// The time-remap stream's value at `t` in seconds when it is one number.
std::optional<double> remap_value(const adobe::StreamSuite11& ss, adobe::StreamRefH stream, adobe::A_Time t) {
    adobe::StreamType type{};
    if (ss.get_stream_type(stream, &type) != adobe::kErrNone || type != adobe::StreamType::OneD) return std::nullopt;
    adobe::StreamValue2 v{};
    if (ss.get_new_stream_value(AEGP_PLUGIN_ID.load(), stream, adobe::LTimeMode::LayerTime, &t, 0, &v) != adobe::kErrNone) {
        return std::nullopt;
    }
    // Copied out before the stream value is disposed.
    const double seconds = v.val.one_d;
    (void)ss.dispose_stream_value(&v);
    return seconds;
}

}  // namespace

std::optional<std::string_view> pixel_format_name(adobe::PixelFormat format) {
    switch (format) {
    case adobe::kPixelFormatArgb32: return "Argb32";
    case adobe::kPixelFormatArgb64: return "Argb64";
    case adobe::kPixelFormatArgb128: return "Argb128";
    case adobe::kPixelFormatGpuBgra128: return "GpuBgra128";
    case adobe::kPixelFormatBgra32: return "Bgra32";
    case adobe::kPixelFormatVuya32: return "Vuya32";
    case adobe::kPixelFormatNtscDv25: return "NtscDv25";
    case adobe::kPixelFormatPalDv25: return "PalDv25";
    case adobe::kPixelFormatReserved: return "Reserved";
    case adobe::kPixelFormatInvalid: return "Invalid";
    case adobe::kPixelFormatForceLongInt: return "ForceLongInt";
    default: return std::nullopt;
    }
}

Err smart_render(const ParamAccess& params, adobe::InData* in, adobe::SmartRenderExtra* extra, bool gpu) {
    if (!extra || !extra->input) return kErrForeignData;
    void* data = extra->input->pre_render_data;
    if (!data) {
        support::log_error(kTarget, "empty stab data in smart_render");
        return adobe::kErrNone;
    }
    // The host's pointer serves as a lookup key here; one that matches no handoff is refused
    // before any frame is checked out.
    const auto handoff = find_render_handoff(data);
    if (!handoff) return kErrForeignData;
    const adobe::SmartRenderCallbacks* cb = extra->cb;
    if (!cb || !cb->checkout_layer_pixels) return adobe::kErrInvalidCallback;
    adobe::World* input = nullptr;
    if (Err e = cb->checkout_layer_pixels(in->effect_ref, 0, &input)) return e;
    if (!input) return adobe::kErrNone;

    Err result = adobe::kErrNone;
    adobe::World* output = nullptr;
    // Without an output frame nothing is rendered and result stays kErrNone, but control still
    // reaches the check-in below.
    if (cb->checkout_output && cb->checkout_output(in->effect_ref, &output) == adobe::kErrNone && output) {
        result = render_frames(params, in, *extra, gpu, *handoff, *input, *output);
    }
    // Runs whether or not the render worked, so the checked-out input is given back. A render
    // error takes precedence over a check-in error.
    const Err back = cb->checkin_layer_pixels ? cb->checkin_layer_pixels(in->effect_ref, 0) : adobe::kErrInvalidCallback;
    return result != adobe::kErrNone ? result : back;
}

// Changes timestamp_us in place. It is left alone when the layer cannot be queried, and a failed
// remap read keeps the composition time for the steps that follow.
void layer_source_timestamp(adobe::InData* in, std::int64_t& timestamp_us, const RenderHandoff& handoff) {
    {
        LayerQuery q(in);
        if (!q.ok()) return;
        if (q.flags & adobe::kLayerFlagTimeRemapping) {
            Suite<adobe::StreamSuite11> ss(adobe::kStreamSuite, adobe::kStreamSuiteVersion);
            adobe::StreamRefH stream = nullptr;
            if (ss && ss->get_new_layer_stream(AEGP_PLUGIN_ID.load(), q.layer, adobe::LayerStream::TimeRemap, &stream) ==
                          adobe::kErrNone) {
                if (const auto v = remap_value(*ss.get(), stream, {in->current_time, in->time_scale})) {
                    timestamp_us = to_us(*v);
                }
                (void)ss->dispose_stream(stream);
            }
        }
        // A frame-blended layer keeps its in-between time, remapped if that applied, instead of
        // being snapped to a frame.
        if (q.flags & adobe::kLayerFlagFrameBlending) return;
    }
    double fps = 0.0;
    {
        // The shared lock is held only while fps is copied, not during the arithmetic.
        std::shared_lock lock(handoff.manager->settings->lock);
        fps = handoff.manager->settings->value.fps;
    }
    const double x = fps / 1'000'000.0 * static_cast<double>(timestamp_us);
    // Rounding to microseconds can put a time just below its frame. At 30 fps, 33333 gives
    // 0.99999, which floor alone would turn into frame 0; the 0.999 test lifts it to frame 1. A
    // time of 50000 gives 1.5 and falls back to frame 1, at 33333.
    const double frame = x - std::trunc(x) > 0.999 ? std::ceil(x) : std::floor(x);
    timestamp_us = support::round_cast<std::int64_t>(frame * 1'000'000.0 / fps);
}

// Appends speeds in percent, one for each frame step that can be read, and leaves the list
// untouched when the layer has no time remapping. At 25 fps, a remap value that moves from 0 to
// 0.08 s in one 0.04 s step gives 200; reversed playback gives negative speeds.
void time_remap_speed_list(adobe::InData* in, double fps, std::vector<double>& list, std::uint64_t max_frames) {
    LayerQuery q(in);
    if (!q.ok() || !(q.flags & adobe::kLayerFlagTimeRemapping)) return;
    Suite<adobe::StreamSuite11> ss(adobe::kStreamSuite, adobe::kStreamSuiteVersion);
    adobe::StreamRefH stream = nullptr;
    if (!ss || ss->get_new_layer_stream(AEGP_PLUGIN_ID.load(), q.layer, adobe::LayerStream::TimeRemap, &stream) !=
                   adobe::kErrNone) {
        return;
    }
    // Each step makes host calls, so the cap bounds the loop however large max_frames is.
    const std::uint64_t steps = std::min(max_frames, kSpeedListStepCap);
    double t_prev = 0.0, v_prev = 0.0;
    for (std::uint64_t i = 0; i < steps; ++i) {
        const double t = static_cast<double>(i) / fps;
        const adobe::A_Time at{support::round_cast<std::int32_t>(static_cast<double>(in->time_scale) * t), in->time_scale};
        const auto v = remap_value(*ss.get(), stream, at);
        // An unreadable sample adds no entry and leaves t_prev and v_prev alone, so the next speed
        // is averaged across the gap.
        if (!v) continue;
        if (i == 0) {
            // The first frame has no earlier sample to compare with, so it counts as normal speed.
            list.push_back(100.0);
        } else {
            const double s = (*v - v_prev) / (t - t_prev) * 100.0;
            // A standstill ends the list at that point. The negated test also stops on NaN, and
            // break rather than return lets the stream be disposed below.
            if (!(std::abs(s) > 0.001)) break;
            list.push_back(s);
        }
        t_prev = t;
        v_prev = *v;
    }
    (void)ss->dispose_stream(stream);
}

}  // namespace tarvelon_adobe
