/*
 * Keeps the separately locked parts of one clip consistent: setters store values in a part, and
 * recomputation derives smoothing, zoom and the stabilizer's snapshot from them in that order. A
 * change raises flags through request_recompute; lock_for_render later runs the flagged stages
 * under the exclusive parameters lock and hands the render a shared one. The stages work from
 * make_params_snapshot, a private copy except for the shared gyro track. The part locks are not
 * recursive, so a function that takes one must not be called by its holder.
 */
#include "src/core/manager/stab_manager.h"

#include "src/core/gyro_source/integration.h"
#include "src/core/stabilization/kernel_params.h"
#include "support/cast.h"

#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace tarvelon_core {

using stabilization::ParamsSnapshot;
using stabilization::StabilizationSettings;

namespace {

// Only the snapshot gets 1 in place of 0; the settings keep their 0, which apply_sizes reads as
// not set yet.
std::array<std::uint64_t, 2> at_least_one(std::array<std::uint64_t, 2> size) {
    for (auto& v : size) {
        if (v == 0) v = 1;
    }
    return size;
}

void copy_settings(const StabilizationSettings& s, ParamsSnapshot& p) {
    p.max_zoom = s.max_zoom;
    p.fovs = s.fovs;
    p.minimal_fovs = s.minimal_fovs;
    p.trim_ranges = s.trim_ranges;
    p.frame_count = s.num_frames;
    p.fov = s.fov;
    p.video_size = at_least_one(s.video_size);
    p.output_size = at_least_one(s.output_size);
    p.video_rotation = s.video_rotation;
    p.lens_correction_amount = s.lens_correction_amount;
    p.light_refraction_coefficient = s.light_refraction_coefficient;
    p.video_speed = s.video_speed;
    p.background_color = s.background_color;
    p.background_margin = s.background_margin;
    p.background_margin_feather = s.background_margin_feather;
    p.frame_readout_time = s.frame_readout_time;
    // The frame count does not change with the scale, so rate and duration move in opposite ways:
    // 30 fps and 10000 ms at a scale of 2 become 60 fps and 5000 ms.
    p.fps = s.fps_scale ? s.fps * *s.fps_scale : s.fps;
    p.duration_ms = s.fps_scale ? s.duration_ms / *s.fps_scale : s.duration_ms;
    p.adaptive_zoom_window = s.adaptive_zoom_window;
    p.adaptive_zoom_center_offset = s.adaptive_zoom_center_offset;
    p.additional_rotation = s.additional_rotation;
    p.additional_translation = s.additional_translation;
    p.max_zoom_iterations = s.max_zoom_iterations;
    p.adaptive_zoom_method = s.adaptive_zoom_method;
    p.fov_overview = s.fov_overview;
    p.show_safe_area = s.show_safe_area;
    p.video_speed_affects_smoothing = s.video_speed_affects_smoothing;
    p.video_speed_affects_zooming = s.video_speed_affects_zooming;
    p.video_speed_affects_zooming_limit = s.video_speed_affects_zooming_limit;
    p.framebuffer_inverted = s.framebuffer_inverted;
    p.background_mode = s.background_mode;
    p.frame_readout_direction = s.frame_readout_direction;
}

}  // namespace

ParamsSnapshot make_params_snapshot(const StabManager& manager) {
    ParamsSnapshot p;
    // Held until the keyframes are copied as well: set_fps_scale writes both parts under its
    // settings lock, so the snapshot sees either both old or both new scales.
    std::shared_lock settings_lock(manager.settings->lock);
    {
        std::shared_lock lens_lock(manager.lens->lock);
        p.lens = manager.lens->value;
    }
    p.distortion_model = p.lens.distortion_model_id();
    const auto digital = p.lens.digital_lens_id();
    p.digital_lens = digital ? static_cast<std::uint8_t>(*digital) : stabilization::distortion_models::kNoDigitalLens;
    p.digital_lens_params = p.lens.digital_lens_params;
    // Shares the pointer, not the samples: later changes to the track show through older
    // snapshots, and reading it needs the track's own lock.
    p.gyro = manager.gyro;
    copy_settings(manager.settings->value, p);
    std::shared_lock keyframes_lock(manager.keyframes->lock);
    p.keyframes = manager.keyframes->value;
    p.lens_fovs.clear();
    p.aux_fovs.clear();
    p.zoom_border_inset = 2.0f;
    p.skip_rotation = false;
    p.record_zoom_points = false;
    settings_lock.unlock();
    return p;
}

void refresh_stabilizer(const StabManager& manager) {
    ParamsSnapshot snapshot = make_params_snapshot(manager);
    std::unique_lock lock(manager.stabilizer->lock);
    stabilization::Stabilizer& st = manager.stabilizer->stabilizer;
    // Per-frame data built from the old snapshot must not be found once the new one is in place,
    // so both change under one lock.
    st.stab_data.clear();
    // The old snapshot goes after the lock: its keyframes and lens copies can be large.
    std::swap(st.snapshot, snapshot);
    lock.unlock();
}

// Takes no lock itself: the caller holds lock_parameters from storing the values until the flags
// are raised, or a render could start in between with new values and old results.
void request_recompute(const StabManager& manager) {
    manager.smoothing_dirty->exchange(true);
    manager.zoom_dirty->exchange(true);
    manager.stabilizer_dirty->exchange(true);
}

void set_trim_ranges(const StabManager& manager, std::vector<std::pair<double, double>> ranges) {
    // The comparison is exact and looks at the first range only: (0, 1) followed by others clears
    // them all, while (0, 0.999) stays a trim.
    if (!ranges.empty() && ranges.front() == std::pair{0.0, 1.0}) ranges.clear();
    std::unique_lock lock(manager.settings->lock);
    manager.settings->value.trim_ranges = std::move(ranges);
}

void set_overlay_enabled(SharedSettings& settings, bool on) {
    std::unique_lock lock(settings.lock);
    settings.value.fov_overview = on;
}

void set_gpu_decoding(const StabManager& manager, bool on) noexcept { manager.gpu_decoding->store(on); }

bool gpu_decoding(const StabManager& manager) noexcept { return manager.gpu_decoding->load(); }

void apply_input_stretch(const StabManager& manager, bool scale_video_size) {
    double h = 0.0;
    double v = 0.0;
    {
        // Copied out and released before the settings are locked, because the lock order puts
        // settings before lens.
        std::shared_lock lock(manager.lens->lock);
        h = manager.lens->value.input_horizontal_stretch;
        v = manager.lens->value.input_vertical_stretch;
    }
    if (!((h > 0.01 && h != 1.0) || (v > 0.01 && v != 1.0))) return;
    if (scale_video_size) {
        std::unique_lock lock(manager.settings->lock);
        auto& size = manager.settings->value.video_size;
        size[0] = support::round_cast<std::uint64_t>(static_cast<double>(size[0]) * h);
        size[1] = support::round_cast<std::uint64_t>(static_cast<double>(size[1]) * v);
    }
    // Off in any case, so that a stretch is applied at most once.
    std::unique_lock lock(manager.lens->lock);
    manager.lens->value.input_horizontal_stretch = 1.0;
    manager.lens->value.input_vertical_stretch = 1.0;
}

void apply_sizes(const StabManager& manager) {
    std::array<std::uint64_t, 2> video{};
    std::array<std::uint64_t, 2> output{};
    {
        std::shared_lock lock(manager.settings->lock);
        video = manager.settings->value.video_size;
        output = manager.settings->value.output_size;
    }
    // With a size still missing nothing is touched, so the stabilizer keeps its previous sizes and
    // back ends.
    if (video[0] == 0 || video[1] == 0 || output[0] == 0 || output[1] == 0) return;
    {
        std::unique_lock lock(manager.stabilizer->lock);
        stabilization::Stabilizer& st = manager.stabilizer->stabilizer;
        st.reset_backends();
        st.input_size = video;
        st.output_size = output;
        if ((st.base_flags & static_cast<std::uint32_t>(stabilization::kFlagDrawing)) != 0) {
            st.canvas = gpu::DrawingCanvas(video[0], video[1], output[0], output[1]);
        }
        st.stab_data.clear();
    }
    std::unique_lock lock(manager.lens->lock);
    manager.lens->value.optimal_fov.reset();
}

void set_output_size(const StabManager& manager, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return;
    {
        // Compare and store under one write lock: there is no upgradable read lock here.
        std::unique_lock lock(manager.settings->lock);
        StabilizationSettings& s = manager.settings->value;
        const double r = std::abs(s.video_rotation);
        auto [vw, vh] = s.video_size;
        if (r == 90.0 || r == 270.0) std::swap(vw, vh);
        const double sx = static_cast<double>(vw) / static_cast<double>(width);
        const double sy = static_cast<double>(vh) / static_cast<double>(height);
        // The request counts as a ratio only. For a 1920x1080 video and 21x9, the factors are
        // 91.43 and 120; the smaller keeps both sides inside, and the height 822.86 ends as the
        // even 822.
        const double scale = std::isnan(sx) ? sy : std::min(sx, sy);
        const std::array<std::uint64_t, 2> size{
            support::round_cast<std::uint64_t>(static_cast<double>(width) * scale) & ~std::uint64_t{1},
            support::round_cast<std::uint64_t>(static_cast<double>(height) * scale) & ~std::uint64_t{1}};
        if (size == s.output_size) return;
        s.output_size = size;
    }
    // Outside the block above, since apply_sizes locks the settings again and would block on a
    // lock still held here.
    apply_sizes(manager);
}

void refilter_gyro(const StabManager& manager) {
    std::unique_lock lock(manager.gyro->lock);
    gyro_source::filter_and_integrate(manager.gyro->track);
}

void set_fps_scale(const StabManager& manager, double rate) {
    std::unique_lock settings_lock(manager.settings->lock);
    StabilizationSettings& s = manager.settings->value;
    // A rate of 0 (or not finite) would give an infinite scale and NaN snapshot times.
    const bool usable = std::isfinite(rate) && rate > 0.0 && std::isfinite(s.fps) && s.fps > 0.0;
    // Rates within 0.001 count as equal and clear the scale: 29.97 against 29.9705 gives none, 60
    // against 30 gives 2.
    if (usable && std::abs(rate - s.fps) > 0.001) {
        s.fps_scale = rate / s.fps;
    } else {
        s.fps_scale.reset();
    }
    update_track_duration(manager, s);
    {
        std::unique_lock keyframes_lock(manager.keyframes->lock);
        manager.keyframes->value.fps_scale = s.fps_scale;
    }
}

std::vector<std::string> smoothing_method_names(const StabManager& manager) {
    std::shared_lock lock(manager.smoothing->lock);
    std::vector<std::string> names;
    names.reserve(manager.smoothing->set.methods.size());
    for (const auto& method : manager.smoothing->set.methods) names.push_back(method->display_name());
    return names;
}

bool recompute_smoothing(const StabManager& manager) {
    const bool stored = smoothing::recompute_smoothing(*manager.smoothing, make_params_snapshot(manager));
    // A dropped result leaves the old orientations in the track, so the mark saying that they came
    // from a zoom limit must stay too.
    if (stored) manager.recompute->smoothing_limited.store(false);
    return stored;
}

namespace {

bool pending(const StabManager& manager) {
    return manager.smoothing_dirty->load() || manager.zoom_dirty->load() || manager.stabilizer_dirty->load();
}

// The flagged stages of one sequence; the caller holds the parameters lock exclusively.
void run_pending(const StabManager& manager) {
    // Each flag is taken before its work, so a request made meanwhile is not lost: the
    // next render sees it set again. A stage that ran makes the ones after it run too: a
    // flag taken earlier in this sequence may have been cleared before its request's
    // upstream work was done.
    const bool smoothed = manager.smoothing_dirty->exchange(false);
    // The flag goes back up so that the next look by lock_for_render finds the stage pending; zoom
    // and snapshot still run in this sequence.
    if (smoothed && !recompute_smoothing(manager)) manager.smoothing_dirty->store(true);
    // The exchange has to be the left operand. After `smoothed ||` it would be skipped, leaving
    // the flag set and causing another zoom pass.
    const bool zoomed = manager.zoom_dirty->exchange(false) || smoothed;
    if (zoomed) recompute_zoom(manager);
    if (manager.stabilizer_dirty->exchange(false) || zoomed) refresh_stabilizer(manager);
}

}  // namespace

std::unique_lock<support::TimedSharedMutex> lock_parameters(const StabManager& manager) {
    return std::unique_lock(manager.recompute->lock);
}

void recompute_all(const StabManager& manager) {
    // Needs a name: an unnamed lock would be released at the end of this statement. Callers must
    // not hold the parameters lock already.
    const auto sequence = lock_parameters(manager);
    // A result dropped because the motion data changed meanwhile is left to the next render.
    if (!recompute_smoothing(manager)) manager.smoothing_dirty->store(true);
    recompute_zoom(manager);
    refresh_stabilizer(manager);
}

std::shared_lock<support::TimedSharedMutex> lock_for_render(const StabManager& manager,
                                                            std::chrono::steady_clock::time_point deadline) {
    support::TimedSharedMutex& lock = manager.recompute->lock;
    // `deadline` is a point in time, so all rounds share one limit on waiting; the recomputation
    // itself is not cut short by it.
    for (;;) {
        std::shared_lock shared(lock, deadline);
        // The flags are tested with the shared lock held, so no change made under lock_parameters
        // can slip in before the render has its lock.
        if (!shared.owns_lock() || !pending(manager)) return shared;
        // A change came before this render: its recomputation first, then look again, as
        // another change may come between the sequence and the shared lock.
        shared.unlock();
        // The shared lock has to go first, as waiting for the exclusive one while holding it would
        // never succeed. Another render may run the stages during this wait; the flags are then
        // clear and run_pending does nothing.
        std::unique_lock sequence(lock, deadline);
        if (!sequence.owns_lock()) return {};
        run_pending(manager);
    }
}

}  // namespace tarvelon_core
