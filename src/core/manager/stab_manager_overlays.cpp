// The speed-ramp map and the per-frame overlay.

#include "src/core/manager/stab_manager.h"
#include "src/core/zooming/zooming.h"
#include "support/cast.h"
#include "support/log.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace tarvelon_core {

using keyframes::KeyframeType;

// Adds up each frame interval divided by the speed at its end, so `total` is the ramped time that
// goes with source time `t`. Both are rounded to microseconds. At 50 fps and speed 2, frame 1 has
// t = 20 ms and total = 10 ms, giving the pair 20000 and 10000; invert_speed makes it 20000 and
// 40000. An early return leaves timestamp_map as it was.
void build_speed_ramp_map(stabilization::StabilizationSettings& settings, const keyframes::KeyframeStore& keyframes,
                          bool invert_speed, bool frame_to_ramped) {
    if (!keyframes.is_keyframed(KeyframeType::VideoSpeed) && settings.video_speed == 1.0) return;
    // The count comes from file metadata and sizes the whole map.
    if (settings.num_frames > zooming::kMaxZoomFrames) {
        support::log_error("tarvelon_core", "Speed ramp not built: {} frames is more than a clip can have",
                           settings.num_frames);
        return;
    }
    stabilization::TimestampMap map;
    double total = 0.0;
    double previous = 0.0;
    for (std::uint64_t frame = 0; frame < settings.num_frames; ++frame) {
        const double t = static_cast<double>(static_cast<std::int32_t>(frame)) * 1000.0 / settings.fps;
        double speed = keyframes.keyframe_value(KeyframeType::VideoSpeed, t).value_or(settings.video_speed);
        if (invert_speed) speed = 1.0 / speed;
        total += (t - previous) / speed;
        previous = t;
        const auto a = support::round_cast<std::int64_t>(t * 1000.0);
        const auto b = support::round_cast<std::int64_t>(total * 1000.0);
        if (frame_to_ramped) {
            map.insert_or_assign(a, b);
        } else {
            // Ramped time is the key here, so two frames that round to the same ramped microsecond
            // share one entry and the later frame wins.
            map.insert_or_assign(b, a);
        }
    }
    settings.timestamp_map = std::move(map);
}

void draw_overlays(const StabManager& manager, gpu::DrawingCanvas& canvas, std::int64_t timestamp_us) {
    canvas.clear();
    // A busy settings lock is not waited for: the canvas is already cleared, so this frame just
    // goes without an overlay.
    std::shared_lock lock(manager.settings->lock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const stabilization::StabilizationSettings& s = manager.settings->value;
    const double fps = s.fps_scale ? s.fps * *s.fps_scale : s.fps;
    // Milliseconds times frames per millisecond: 40000 us at 50 fps is 40 * 0.05 = frame 2.
    const auto frame = support::round_cast<std::int32_t>((static_cast<double>(timestamp_us) / 1000.0) * (fps / 1000.0));
    if (s.zoom_points.empty()) return;
    // Starting 1 ms early still finds an entry whose key lies slightly before the timestamp.
    // Otherwise the next later entry is taken, however far off it is.
    const auto entry = s.zoom_points.lower_bound(support::saturating_sub(timestamp_us, std::int64_t{1000}));
    if (entry == s.zoom_points.end()) return;

    const double f = frame >= 0 && static_cast<std::size_t>(frame) < s.fovs.size() ? s.fovs[static_cast<std::size_t>(frame)] : 1.0;
    // The floor keeps z above zero, since the points are divided by a scale built from it.
    const double z = std::max(((s.fov_overview ? 1.0 : 0.0) + s.fov) * f, 0.0001);
    const auto vw = static_cast<double>(s.video_size[0]);
    const auto vh = static_cast<double>(s.video_size[1]);
    const auto ow = static_cast<double>(s.output_size[0]);
    const auto oh = static_cast<double>(s.output_size[1]);
    const double scale = vw / std::max(ow, 1.0) * z;
    for (const auto& [x, y] : entry->second) {
        // Zooms about the centre, 0.5. With vw 3840, ow 1920 and z 0.5, scale is 1, so x = 0.6
        // gives 0.1 * 2 + 0.5 = 0.7, drawn at pixel 1344.
        const double u = (x - 0.5) / scale * (vw / ow) + 0.5;
        const double v = (y - 0.5) / scale * (vh / oh) + 0.5;
        if (u >= 0.0 && v >= 0.0) {
            canvas.put_point(support::saturating_cast<std::int32_t>(u * ow), support::saturating_cast<std::int32_t>(v * oh),
                             1, 0, 1, s.framebuffer_inverted, 4);
        }
    }
}

}  // namespace tarvelon_core
