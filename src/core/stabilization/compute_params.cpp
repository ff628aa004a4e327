/*
 * Prepares a snapshot's per-frame lens field-of-view list. The track is locked just long enough to
 * choose the number of entries and note its generation; the angles are then computed from the lens
 * at each frame's time, and the generation is returned so that callers can detect a later change.
 */
#include "src/core/stabilization/compute_params.h"

#include "src/core/lens/lens_profile_interpolation.h"
#include "src/core/stabilization/frame_limits.h"
#include "src/core/stabilization/lens_at_timestamp.h"
#include "support/cast.h"
#include "support/log.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvelon_core::stabilization {

std::shared_ptr<gyro_source::SharedGyroTrack> default_snapshot_gyro() {
    auto gyro = std::make_shared<gyro_source::SharedGyroTrack>();
    gyro->track = gyro_source::GyroTrack{};
    return gyro;
}

namespace {

constexpr std::string_view kTarget = "tarvelon_core::stabilization";

// √(w² + h²) with the squares summed in integers, as long as they fit.
double diagonal(std::uint64_t w, std::uint64_t h) {
    // The checked operations give nothing on overflow, and the floating-point `hypot` takes over.
    auto ww = support::checked_mul(w, w);
    auto hh = support::checked_mul(h, h);
    if (ww && hh) {
        if (auto sum = support::checked_add(*ww, *hh)) return std::sqrt(static_cast<double>(*sum));
    }
    return std::hypot(static_cast<double>(w), static_cast<double>(h));
}

}  // namespace

std::uint64_t compute_frame_fovs(ParamsSnapshot& snapshot) {
    std::uint64_t count = 1;
    std::uint64_t generation = 0;
    {
        const gyro_source::TrackReadLock locked(*snapshot.gyro);
        // With fewer than two lens entries, a single value for time 0 is enough.
        if (locked.file().lens_params.size() >= 2) count = snapshot.frame_count;
        generation = locked.track().generation;
    }
    if (count > kMaxZoomFrames) {
        support::log_warn(kTarget, "Too many frames for per-frame lens fields of view: {}", count);
        count = 1;
    }

    snapshot.lens_fovs.clear();
    // The frame count comes from the clip's metadata: reserve no more than a long clip.
    constexpr std::uint64_t kReserveLimit = 1u << 22;
    // Limits only the upfront allocation; the list can still grow beyond it.
    snapshot.lens_fovs.reserve(static_cast<std::size_t>(std::min(count, kReserveLimit)));
    const double d = diagonal(snapshot.video_size[0], snapshot.video_size[1]);
    for (std::uint64_t i = 0; i < count; ++i) {
        const double t_ms = static_cast<double>(i) * 1000.0 / snapshot.fps;
        const FrameLensParams lens = lens_at_timestamp(snapshot, false, t_ms);
        // Twice the angle whose tangent is half the diagonal over the focal length: a diagonal of
        // 2000 with `fy` 1000 gives 90 degrees.
        snapshot.lens_fovs.push_back(2.0 * std::atan(d / (2.0 * lens.fy())) * 180.0 / std::numbers::pi);
    }
    return generation;
}

}  // namespace tarvelon_core::stabilization
