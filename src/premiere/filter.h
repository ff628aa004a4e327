#pragma once
// The editing host's GPU video filter: the filter entry with its five callbacks, and the
// render that finds the effect instance from the node's opaque data, refreshes what only
// this host knows (media path, frame duration, pixel aspect, time remapping, keyframed
// parameters) and stabilizes the host's GPU frame in place.
//
// The host calls the callbacks from several render threads, for different filter
// instances at once. A render holds its effect instance's write lock from the moment it
// has found it to its end.

#include "platform/adobe/gpu_filter.h"
#include "support/fit_rect.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvelon_adobe::premiere {

namespace adobe = platform::adobe;

// Lives in the filter instance's private-data slot from creation to disposal.
struct GpuFilterData {
    adobe::BasicSuite* basic = nullptr;
    const adobe::PrGpuDeviceSuite2* gpu_device = nullptr;
    const adobe::PrGpuImageProcessingSuite1* image_processing = nullptr;
    const adobe::PrMemoryManagerSuite4* memory = nullptr;
    const adobe::PrPPixSuite1* ppix = nullptr;
    const adobe::PrPPix2Suite3* ppix2 = nullptr;
    const adobe::PrVideoSegmentSuite9* segments = nullptr;
    std::atomic<adobe::GpuFilterInstance*> current{nullptr};
    adobe::GpuDeviceInfo device{};

    // The opaque text of the last render and the instance id it gave: the host sends
    // the same text every frame, and unreadable text would otherwise make a fresh
    // instance (and load a fresh manager) each time.
    std::mutex opaque_mutex;  // guards the two below
    std::optional<std::uint64_t> opaque_hash;
    std::uint64_t opaque_id = 0;
};

// The host's ticks per second, asked once; 254016000000 when the host cannot say.
double ticks_per_second();

adobe::PrResult gpu_filter_entry(std::uint32_t host_interface_version, std::int32_t* io_index, std::int32_t is_startup,
                                 adobe::PiSuites* suites, adobe::GpuFilter* out_filter, adobe::GpuFilterInfo* out_info);

adobe::PrResult gpu_create_instance(adobe::GpuFilterInstance* instance);
adobe::PrResult gpu_dispose_instance(adobe::GpuFilterInstance* instance);
adobe::PrResult gpu_frame_dependencies(adobe::GpuFilterInstance* instance, const adobe::GpuFilterRenderParams* params,
                                       std::int32_t* query_index, adobe::GpuFilterFrameDependency* dependency);
adobe::PrResult gpu_precompute(adobe::GpuFilterInstance* instance, const adobe::GpuFilterRenderParams* params,
                               std::int32_t index, adobe::PPixHand frame);
adobe::PrResult gpu_render(adobe::GpuFilterInstance* instance, const adobe::GpuFilterRenderParams* params,
                           const adobe::PPixHand* frames, std::uint64_t frame_count, adobe::PPixHand* out_frame);

// The clip's rectangle inside the frame the host renders into.
using support::FitRect;
using support::aspect_fit_rect;

// The frame time in microseconds of a clip time in ticks: the frame index from the
// frame duration (the stream's, else ticks / fps), a fraction past 0.999 counting as
// the next frame, times the frame's length.
std::int64_t frame_time_us(adobe::PrTime clip_time, std::uint64_t stream_frame_duration, double fps, double ticks);

// The per-frame speeds in percent of a time-remapped clip: 100 first, then the slope of
// the remapping over each frame, up to a frame that does not move. `transform` maps a
// clip time to a media time; a failure of it ends the list with that failure.
struct SpeedList {
    std::vector<double> speeds;
    adobe::PrResult failure = adobe::kPrSuccess;
};
SpeedList speed_list(double ticks, std::uint64_t frame_duration,
                     const std::function<adobe::PrResult(adobe::PrTime, adobe::PrTime*)>& transform);

// The host's name of a pixel format ("Bgra4444_8u"); none for a value the host
// interface does not define.
std::optional<std::string_view> pixel_format_name(adobe::PrPixelFormat format);

}  // namespace tarvelon_adobe::premiere
