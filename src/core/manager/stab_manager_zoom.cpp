// The zoom recomputation: the adaptive zoom published in the settings, then the zoom
// limit, which lowers the smoothing of the frames zoomed in beyond max_zoom.

#include "src/core/manager/stab_manager.h"
#include "src/core/zooming/zooming.h"
#include "support/log.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

namespace tarvelon_core {

using keyframes::KeyframeType;
using stabilization::ParamsSnapshot;

namespace {

// How much of a frame's smoothing survives limit pass k.
constexpr std::array<double, 4> kLimitSteps{0.95, 0.9, 0.85, 0.8};

double limit_step(std::uint64_t pass) { return pass < kLimitSteps.size() ? kLimitSteps[pass] : 0.8; }

// The IEEE total order as a signed integer key: -NaN < -inf < ... < -0 < +0 < ... < +NaN.
std::int64_t total_order_key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// The smallest entry, passing over NaN; nothing when every entry is NaN.
std::optional<double> smallest(const std::vector<double>& values) {
    std::optional<double> best;
    for (double v : values) {
        if (!std::isnan(v) && (!best || v < *best)) best = v;
    }
    return best;
}

// Publishes one zoom result in the snapshot and the settings. Returns with the settings
// write lock held, so that the caller can read more under the same lock.
std::unique_lock<std::shared_mutex> publish(const StabManager& manager, ParamsSnapshot& snapshot, double lens_fov) {
    zooming::AdaptiveZoomResult result =
        zooming::compute_adaptive_zoom(snapshot, manager.settings->value, manager.settings->lock);
    snapshot.fovs = std::move(result.fovs);
    snapshot.minimal_fovs = std::move(result.minimal_fovs);
    std::unique_lock lock(manager.settings->lock);
    stabilization::StabilizationSettings& s = manager.settings->value;
    const std::optional<double> min_fov = smallest(snapshot.fovs);
    if (!min_fov) {
        s.clip_fov_scale = 1.0;
    } else {
        const double d = (lens_fov > 0.0001 || std::isnan(lens_fov)) ? lens_fov : 1.0;
        const double ratio = static_cast<double>(s.video_size[0]) / static_cast<double>(std::max<std::uint64_t>(s.output_size[0], 1));
        s.clip_fov_scale = ratio * *min_fov / d;
    }
    s.fovs = snapshot.fovs;
    s.minimal_fovs = snapshot.minimal_fovs;
    s.zoom_points = std::move(result.zoom_points);
    return lock;
}

// The largest MaxZoom keyframe value, when the timeline has one.
std::optional<double> largest_max_zoom_keyframe(const keyframes::KeyframeStore& store) {
    const auto it = store.keyframes.find(KeyframeType::MaxZoom);
    if (it == store.keyframes.end() || it->second.empty()) return std::nullopt;
    std::optional<double> best;
    for (const auto& [t, kf] : it->second) {
        if (!best || total_order_key(kf.value) >= total_order_key(*best)) best = kf.value;
    }
    return best;
}

// Smooths again with the snapshot's per-frame factors. False when the motion data
// changed since `generation`: the results belong to data that is gone.
bool smooth_again(const StabManager& manager, const ParamsSnapshot& snapshot, std::uint64_t generation) {
    std::unique_ptr<smoothing::SmoothingMethod> method;
    smoothing::HorizonLock horizon;
    {
        std::shared_lock set_lock(manager.smoothing->lock);
        method = manager.smoothing->set.current().clone_boxed();
        horizon = manager.smoothing->set.horizon();
    }
    gyro_source::SharedGyroTrack& track = *manager.gyro;
    smoothing::SmoothingResult result;
    {
        std::shared_lock lock(track.lock);
        if (track.track.generation != generation) return false;
        result = smoothing::compute_smoothed_quaternions(track.track, *method, horizon, snapshot);
    }
    std::unique_lock lock(track.lock);
    if (track.track.generation != generation) return false;
    track.track.smoothing_max_angles = result.max_angles;
    track.track.smoothed_quaternions = std::move(result.corrections);
    return true;
}

}  // namespace

bool zoom_limit_pass(ParamsSnapshot& snapshot, const ZoomLimit& limit, std::uint64_t pass) {
    const keyframes::KeyframeStore& kf = snapshot.keyframes;
    const bool speed_matters = snapshot.video_speed_affects_zooming_limit &&
                               (snapshot.video_speed != 1.0 || kf.is_keyframed(KeyframeType::VideoSpeed));
    // The frame count can change between passes (a reload); new frames start unchanged.
    snapshot.aux_fovs.resize(snapshot.fovs.size(), 1.0);
    const double step = limit_step(pass);
    bool above = false;
    for (std::size_t i = 0; i < snapshot.fovs.size(); ++i) {
        const double t = static_cast<double>(static_cast<std::int32_t>(i)) * 1000.0 / snapshot.fps;
        double z = kf.keyframe_value(KeyframeType::MaxZoom, t).value_or(limit.setting) / 100.0;
        if (speed_matters) {
            const double v = kf.keyframe_value(KeyframeType::VideoSpeed, t).value_or(snapshot.video_speed);
            z *= std::min((std::abs(v) - 1.0) * 0.25 + 1.0, 1.8);
        }
        const double frame_limit = 1.0 / (z * limit.ratio);
        const double fov = snapshot.fovs[i];
        if (fov < frame_limit) {
            above = true;
            snapshot.aux_fovs[i] *= std::min(fov / frame_limit, step);
        }
    }
    return above;
}

void recompute_zoom(const StabManager& manager) {
    ParamsSnapshot snapshot = make_params_snapshot(manager);
    const std::uint64_t generation = stabilization::compute_frame_fovs(snapshot);
    const double lens_fov = snapshot.lens.optimal_fov.value_or(1.0);
    // The zoom starts from the smoothing stage's result, whatever limit an earlier zoom
    // left in the track: else the frame would depend on the order of the changes.
    RecomputeState& state = *manager.recompute;
    if (state.smoothing_limited.exchange(false) && !smooth_again(manager, snapshot, generation)) {
        state.smoothing_limited.store(true);
    }

    double setting = 0.0;
    double limit_check = 0.0;
    std::uint64_t iterations = 0;
    double ratio = 0.0;
    {
        auto lock = publish(manager, snapshot, lens_fov);
        const stabilization::StabilizationSettings& s = manager.settings->value;
        setting = s.max_zoom.value_or(0.0);
        limit_check = largest_max_zoom_keyframe(snapshot.keyframes).value_or(setting);
        iterations = s.max_zoom_iterations;
        ratio = static_cast<double>(s.video_size[0]) / static_cast<double>(s.output_size[0]);
    }
    if (!(limit_check > 50.0) || iterations == 0) return;

    const ZoomLimit limit{setting, ratio};
    snapshot.aux_fovs.assign(snapshot.fovs.size(), 1.0);
    for (std::uint64_t pass = 0; pass < iterations; ++pass) {
        const bool above = zoom_limit_pass(snapshot, limit, pass);
        support::log_debug("tarvelon_core", "Max zoom iteration {}/{}, any above limit: {}", pass, iterations, above);
        if (!above) break;
        state.smoothing_limited.store(true);  // before the store: never unmarked while limited
        if (!smooth_again(manager, snapshot, generation)) break;
        publish(manager, snapshot, lens_fov);
    }
}

}  // namespace tarvelon_core
