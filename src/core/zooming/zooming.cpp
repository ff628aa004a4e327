/*
 * Builds the zoom curve of a whole clip from independent per-frame searches. The searches run in
 * parallel on one shared FovSearch, the trim ranges then neutralise the frames that are not kept,
 * and the window setting and method choose how the list becomes a curve. Trimming has to come
 * before smoothing, or frames outside the kept ranges would pull the curve down. The overload with
 * the lock only copies the timing and passes it on, so writers of the settings are not held up
 * during the searches.
 */
#include "src/core/zooming/zooming.h"

#include "src/core/zooming/zoom_dynamic.h"
#include "support/cast.h"
#include "support/log.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace tarvelon_core::zooming {

namespace {

constexpr std::string_view kTarget = "tarvelon_core::zooming";

using keyframes::KeyframeType;
using stabilization::distortion_models::Point2;

// The largest (or smallest) value, passing over not-a-number entries; not-a-number when
// there is nothing else.
template <class Better>
double extreme(const std::vector<double>& values, Better better) {
    double out = std::numeric_limits<double>::quiet_NaN();
    for (double v : values) {
        // The first number is taken without asking better, which is therefore called with real
        // numbers only.
        if (!std::isnan(v) && (std::isnan(out) || better(v, out))) out = v;
    }
    return out;
}

// Frames outside every kept range take the clip's largest value, so that only the kept
// parts drive the zoom.
void apply_trim_ranges(std::vector<double>& minimal, const std::vector<std::pair<double, double>>& ranges) {
    // No ranges means that the whole clip is kept.
    if (ranges.empty() || minimal.empty()) return;
    // Taken before any entry is overwritten. The smoothing looks for low values, so a frame at the
    // largest value does not narrow the view of its neighbours.
    const double largest = extreme(minimal, [](double a, double b) { return a > b; });
    const auto last = static_cast<double>(minimal.size() - 1);
    std::vector<bool> kept(minimal.size(), false);
    for (const auto& [start, end] : ranges) {
        // Range ends are fractions of the last index and are rounded outwards, so a partly covered
        // frame is kept. With 101 frames, 0.255 to 0.305 becomes frames 25 to 31, both included.
        const auto lo = support::saturating_cast<std::uint64_t>(std::floor(start * last));
        const auto hi = support::saturating_cast<std::uint64_t>(std::ceil(end * last));
        for (std::uint64_t i = lo; i <= hi && i < minimal.size(); ++i) kept[static_cast<std::size_t>(i)] = true;
    }
    for (std::size_t i = 0; i < minimal.size(); ++i) {
        if (!kept[i]) minimal[i] = largest;
    }
}

}  // namespace

AdaptiveZoomResult compute_adaptive_zoom(const stabilization::ParamsSnapshot& snapshot,
                                         const stabilization::StabilizationSettings& settings,
                                         std::shared_mutex& settings_lock) {
    ZoomTiming timing;
    {
        std::shared_lock lock(settings_lock);
        timing.fps = settings.fps;
        timing.fps_scale = settings.fps_scale;
        timing.num_frames = settings.num_frames;
        timing.adaptive_zoom_method = settings.adaptive_zoom_method;
    }
    return compute_adaptive_zoom(snapshot, timing);
}

AdaptiveZoomResult compute_adaptive_zoom(const stabilization::ParamsSnapshot& snapshot, const ZoomTiming& timing) {
    // This rate only turns frame indices into timestamps; the smoothing below takes its rate from
    // the snapshot. At 60 fps with a scale of 0.5, frame 30 lies at 1000 ms.
    const double fps = timing.fps_scale ? timing.fps * *timing.fps_scale : timing.fps;
    const std::uint64_t n = timing.num_frames;
    bool exponential = timing.adaptive_zoom_method == 1;
    if (timing.adaptive_zoom_method != 0 && timing.adaptive_zoom_method != 1) {
        support::log_error(kTarget, "Invalid zooming method: {}", timing.adaptive_zoom_method);
        exponential = false;
    }
    AdaptiveZoomResult result;
    if (n == 0) return result;
    // Checked before the lists sized by the frame count are allocated.
    if (n > kMaxZoomFrames) {
        support::log_error(kTarget, "Too many frames for the adaptive zoom: {}", n);
        return result;
    }
    const auto count = static_cast<std::size_t>(n);
    const auto time_of = [fps](std::size_t i) { return static_cast<double>(i) * 1000.0 / fps; };

    fov_iterative::FovSearch search(snapshot);
    const std::vector<Point2> samples = fov_iterative::border_samples(search.size, search.params.zoom_border_inset);
    const stabilization::ParamsSnapshot& p = search.params;
    const std::array<double, 3> fixed_shifts{p.adaptive_zoom_center_offset[0], p.adaptive_zoom_center_offset[1],
                                             p.lens_correction_amount};
    const bool keyframed_shifts = p.keyframes.is_keyframed(KeyframeType::ZoomingCenterX) ||
                                  p.keyframes.is_keyframed(KeyframeType::ZoomingCenterY) ||
                                  p.keyframes.is_keyframed(KeyframeType::LensCorrectionStrength);
    // The rectangle is centred on the middle of the frame for every search; an offset of the zoom
    // centre reaches the search through shifts.
    const Point2 centre{search.size[0] / 2.0f, search.size[1] / 2.0f};

    // Each task writes only the entries of its own frames, so the list needs no lock and stays in
    // frame order.
    std::vector<double> minimal(count);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 8), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const double t = time_of(i);
            std::array<double, 3> shifts = fixed_shifts;
            // Once one of the three is keyframed all are looked up at the frame's time, and one
            // that yields no value falls back to its fixed setting.
            if (keyframed_shifts) {
                shifts = {p.keyframes.keyframe_value(KeyframeType::ZoomingCenterX, t).value_or(fixed_shifts[0]),
                          p.keyframes.keyframe_value(KeyframeType::ZoomingCenterY, t).value_or(fixed_shifts[1]),
                          p.keyframes.keyframe_value(KeyframeType::LensCorrectionStrength, t).value_or(fixed_shifts[2])};
            }
            minimal[i] = fov_iterative::find_minimal_fov(search, samples, i, centre, shifts, t);
        }
    });

    apply_trim_ranges(minimal, p.trim_ranges);
    result.minimal_fovs = minimal;

    const double window = p.adaptive_zoom_window;
    // The window also selects the mode: -1 gives every frame the lowest need of the clip, 0 gives
    // a constant 1.0, and 4 smooths over four seconds.
    if (window < -0.9) {
        result.fovs.assign(count, extreme(minimal, [](double a, double b) { return a < b; }));
    } else if (!(window > 0.0001)) {
        // The negated comparison also sends a window that is not a number here, so the smoothing
        // below gets a positive one.
        result.fovs.assign(count, 1.0);
    } else {
        const double zoom_fps = p.fps;
        // A window longer than the clip takes the clip's minimum everywhere; keeping it
        // within the clip changes nothing but bounds the work.
        const std::uint64_t full = support::saturating_cast<std::uint64_t>(std::floor(window * zoom_fps));
        // A 4 second window at 30 fps gives full 120 and half 60. In a clip of 50 frames half is
        // cut to 49, which still reaches both ends from every frame.
        const auto half = static_cast<std::size_t>(std::min<std::uint64_t>(full / 2, n - 1));
        // Alpha of a second, short pass of 0.2 seconds that rounds off what the first pass leaves;
        // at 30 fps it is about 0.154.
        const double settle = 1.0 - std::exp(-1.0 / (zoom_fps * 0.2));
        // A constant speed of 1.0 would multiply the window by 1, so it does not call for
        // per-frame windows.
        const bool variable =
            p.keyframes.is_keyframed(KeyframeType::ZoomingSpeed) ||
            (p.video_speed_affects_zooming &&
             (p.video_speed != 1.0 || p.keyframes.is_keyframed(KeyframeType::VideoSpeed)));
        if (!exponential) {
            // Every record of the variable path has the same length and weights, so both
            // paths give the fixed-window result.
            result.fovs = zoom_dynamic::window_smooth(minimal, half);
        } else if (!variable) {
            const double alpha = 1.0 - std::exp(-1.0 / (zoom_fps * window));
            result.fovs = zoom_dynamic::smooth_fovs(zoom_dynamic::smooth_fovs(minimal, alpha), settle);
        } else {
            const std::size_t length = 2 * half + 1;
            const auto weights = std::make_shared<const std::vector<double>>(zoom_dynamic::gaussian_kernel(
                static_cast<std::int64_t>(length), static_cast<double>(length) / 6.0));
            // smooth_fovs reads only fps and window from these records, so only w makes the frames
            // differ.
            std::vector<zoom_dynamic::ZoomWindow> windows(count);
            for (std::size_t i = 0; i < count; ++i) {
                const double t = time_of(i);
                double w = p.keyframes.keyframe_value(KeyframeType::ZoomingSpeed, t).value_or(window);
                if (p.video_speed_affects_zooming) {
                    // The window grows with the speed: 2 seconds at speed 2 become 4. The absolute
                    // value keeps it from turning negative in reverse playback, and speed 0 gives
                    // window 0 and an alpha of 1, which takes the frame's own value.
                    w *= std::abs(p.keyframes.keyframe_value(KeyframeType::VideoSpeed, t).value_or(p.video_speed));
                }
                windows[i] = zoom_dynamic::ZoomWindow{weights, zoom_fps, w, length, half};
            }
            result.fovs = zoom_dynamic::smooth_fovs(zoom_dynamic::smooth_fovs(minimal, windows), settle);
        }
    }

    // The parallel loop has returned, so every search has stored its points by now.
    std::shared_lock lock(search.zoom_points_lock);
    result.zoom_points = search.zoom_points;
    return result;
}

}  // namespace tarvelon_core::zooming
