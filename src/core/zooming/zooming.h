#pragma once
// The adaptive zoom: for every frame the zoom that keeps empty areas out of the
// stabilized picture, and a zoom curve over the clip that follows it smoothly.

#include "src/core/stabilization/frame_limits.h"
#include "src/core/stabilization/compute_params.h"
#include "src/core/stabilization/stabilization_params.h"
#include "src/core/zooming/fov_iterative.h"

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace tarvelon_core::zooming {

struct AdaptiveZoomResult {
    std::vector<double> fovs;          // per frame: the smoothed zoom curve
    std::vector<double> minimal_fovs;  // per frame: the search after the trim ranges
    ZoomPoints zoom_points;            // only when the snapshot records them
};

// The four settings the zoom reads, taken under the settings' read lock.
struct ZoomTiming {
    double fps = 0.0;
    std::optional<double> fps_scale;
    std::uint64_t num_frames = 0;
    std::int32_t adaptive_zoom_method = 1;  // 0 window, 1 exponential
};

// Clips longer than this many frames get no adaptive zoom.
using stabilization::kMaxZoomFrames;

// Reads the timing under the settings' read lock, releases it, then works on the
// snapshot alone. Never fails: an unknown method is logged and works as the window
// method; no frames give an empty result.
AdaptiveZoomResult compute_adaptive_zoom(const stabilization::ParamsSnapshot& snapshot,
                                         const stabilization::StabilizationSettings& settings,
                                         std::shared_mutex& settings_lock);

// The same with the timing already read. The per-frame searches run on the
// data-parallel pool; results stay in frame order.
AdaptiveZoomResult compute_adaptive_zoom(const stabilization::ParamsSnapshot& snapshot, const ZoomTiming& timing);

}  // namespace tarvelon_core::zooming
