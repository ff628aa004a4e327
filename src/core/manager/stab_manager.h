#pragma once
// The engine object of one clip: motion data, lens, smoothing, render state, settings
// and keyframes as separately locked parts, so that the host's render threads, its
// user-interface thread and the loaders work on different parts at once; and the
// operations that keep them consistent.
//
// Lock order where two are held at once: the parameters lock (RecomputeState) before
// every part's; settings before lens, gyro and keyframes; lens_db before lens, settings
// and camera_id; settings before camera_id. The gyro track's lock before its file
// record's.

#include "src/core/gyro_source/camera_identifier.h"
#include "src/core/gyro_source/gyro_track.h"
#include "src/core/keyframes/keyframes.h"
#include "src/core/lens/lens_profile.h"
#include "src/core/lens/lens_profile_database.h"
#include "src/core/smoothing/smoothing_set.h"
#include "src/core/stabilization/compute_params.h"
#include "src/core/stabilization/render/stabilizer.h"
#include "src/core/stabilization/stabilization_params.h"
#include "support/timed_shared_mutex.h"
#include "support/wyrand.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelon_core {

// A manager part: one value behind its own reader-writer lock.
template <class T>
struct Locked {
    mutable std::shared_mutex lock;  // guards `value`
    T value{};
};

// What the manager knows of the files it was loaded from.
struct InputFile {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> project_output_size;  // width, height
    std::string video_url;
    std::optional<std::string> project_path;
    std::optional<std::string> name;
    double image_sequence_fps = 0.0;
    std::int32_t image_sequence_start = 0;
};

// What makes a frame of one set of parameters. A parameter change (the new values
// stored and the recomputation they need flagged) and a recomputation sequence hold
// `lock` exclusively; a render holds it shared while it reads the parameters and builds
// its frame's data, so renders stay concurrent with each other. Taken before every
// part's lock, never while one is held.
struct RecomputeState {
    mutable support::TimedSharedMutex lock;
    // The track's smoothed orientations are a zoom-limit pass's (lowered smoothing), not
    // the smoothing stage's result that a zoom recomputation must start from.
    std::atomic<bool> smoothing_limited{false};
};

// Made with its defaults, filled by the loaders, then shared: every part is shared on
// its own (a snapshot shares `gyro`), so copies of the record share all of them.
struct StabManager {
    std::shared_ptr<gyro_source::SharedGyroTrack> gyro = std::make_shared<gyro_source::SharedGyroTrack>();
    std::shared_ptr<Locked<LensProfile>> lens = std::make_shared<Locked<LensProfile>>();
    std::shared_ptr<smoothing::SharedSmoothingSet> smoothing = std::make_shared<smoothing::SharedSmoothingSet>();
    std::shared_ptr<stabilization::SharedStabilizer> stabilizer =
        std::make_shared<stabilization::SharedStabilizer>();
    // Set by whoever invalidates a result, taken by the next render before it recomputes.
    std::shared_ptr<std::atomic<bool>> smoothing_dirty = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> zoom_dirty = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stabilizer_dirty = std::make_shared<std::atomic<bool>>(false);
    // Renewed with a fresh random value by every invalidation, without the manager's locks.
    std::shared_ptr<std::atomic<std::uint64_t>> change_id = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<RecomputeState> recompute = std::make_shared<RecomputeState>();
    std::shared_ptr<Locked<std::optional<CameraIdentifier>>> camera_id =
        std::make_shared<Locked<std::optional<CameraIdentifier>>>();
    std::shared_ptr<Locked<LensProfileDatabase>> lens_db = std::make_shared<Locked<LensProfileDatabase>>();
    std::shared_ptr<Locked<InputFile>> input_file = std::make_shared<Locked<InputFile>>();
    std::shared_ptr<Locked<keyframes::KeyframeStore>> keyframes = std::make_shared<Locked<keyframes::KeyframeStore>>();
    std::shared_ptr<Locked<stabilization::StabilizationSettings>> settings =
        std::make_shared<Locked<stabilization::StabilizationSettings>>();
    // Whether video frames may be decoded on the GPU (the desktop application's
    // setting); shared like the other parts.
    std::shared_ptr<std::atomic<bool>> gpu_decoding = std::make_shared<std::atomic<bool>>(true);
};

using SharedSettings = Locked<stabilization::StabilizationSettings>;

void set_gpu_decoding(const StabManager& manager, bool on) noexcept;
bool gpu_decoding(const StabManager& manager) noexcept;

// A private copy of everything the per-frame computation reads; shares the gyro track.
stabilization::ParamsSnapshot make_params_snapshot(const StabManager& manager);

// A fresh snapshot for the stabilizer, built before its write lock is taken; the kept
// per-frame data goes with the old one.
void refresh_stabilizer(const StabManager& manager);

// Asks the next render to redo the smoothing, the zoom and the snapshot.
void request_recompute(const StabManager& manager);

// Trimmed ranges as fractions of the clip; a list that starts with the whole clip
// stores as no trimming. The caller follows with request_recompute.
void set_trim_ranges(const StabManager& manager, std::vector<std::pair<double, double>> ranges);

void set_overlay_enabled(SharedSettings& settings, bool on);

// Applies the lens profile's input stretch to the video size once (when asked to), and
// then turns the stretch off in the profile.
void apply_input_stretch(const StabManager& manager, bool scale_video_size);

// Hands the settings' video and output sizes to the stabilizer, dropping its back ends
// and per-frame data; all four sizes must be set.
void apply_sizes(const StabManager& manager);

// The largest even size with the requested aspect ratio inside the (rotated) video
// becomes the output size; then apply_sizes, unless nothing changed.
void set_output_size(const StabManager& manager, std::uint64_t width, std::uint64_t height);

// Re-derives the motion samples and orientations from the file's raw samples.
void refilter_gyro(const StabManager& manager);

// Records the host's frame rate against the clip's, for the snapshot times, the gyro
// duration and the keyframe times.
void set_fps_scale(const StabManager& manager, double rate);

// The gyro track's duration from the settings' `s`, at the host's frame rate;
// orientation look-ups depend on it, so a change bumps the track's generation. The
// caller holds the settings lock.
inline void update_track_duration(const StabManager& manager, const stabilization::StabilizationSettings& s) {
    std::unique_lock gyro_lock(manager.gyro->lock);
    gyro_source::GyroTrack& track = manager.gyro->track;
    const double duration = s.fps_scale ? s.duration_ms / *s.fps_scale : s.duration_ms;
    if (track.duration_ms != duration) {
        track.duration_ms = duration;
        ++track.generation;
    }
}

std::vector<std::string> smoothing_method_names(const StabManager& manager);

// A fresh change id; recomputation itself is requested through the three flags.
inline void mark_recompute_needed(const StabManager& manager) noexcept { manager.change_id->store(support::random_u64()); }

// The adaptive zoom over a fresh snapshot, published in the settings, then the zoom
// limit: frames zoomed beyond max_zoom get less smoothing, pass by pass.
void recompute_zoom(const StabManager& manager);

// The zoom limit of a clip: max_zoom in percent (absent: 0) and video width / output
// width.
struct ZoomLimit {
    double setting = 0.0;
    double ratio = 1.0;
};

// One pass of the zoom limit over the snapshot's fovs: every frame zoomed in beyond its
// limit gets its aux_fovs smoothing factor lowered by the pass's step at most. True when
// some frame was beyond.
bool zoom_limit_pass(stabilization::ParamsSnapshot& snapshot, const ZoomLimit& limit, std::uint64_t pass);

// Smoothing, zoom, then a fresh snapshot for the stabilizer, as one sequence.
void recompute_all(const StabManager& manager);

// A parameter change's hold on the manager: store the new values and flag the
// recomputation they need while holding it, so that no render sees one without the
// other. Waits without limit; not to be taken again by its holder.
[[nodiscard]] std::unique_lock<support::TimedSharedMutex> lock_parameters(const StabManager& manager);

// A render's hold on the parameters: the pending recomputations run first, each flagged
// stage in order (smoothing, zoom, snapshot), one sequence at a time under the exclusive
// lock, so that a stage is always computed from the stored result of the stage before
// it. Then the lock, shared, with nothing pending. Not owning when a wait did not end
// by `deadline`.
std::shared_lock<support::TimedSharedMutex> lock_for_render(const StabManager& manager,
                                                            std::chrono::steady_clock::time_point deadline);

// recompute_smoothing for the manager: a fresh snapshot, the manager's smoothing set.
// False when the motion data changed meanwhile and nothing was stored.
bool recompute_smoothing(const StabManager& manager);

// The speed ramp: clip time to ramped time (or the reverse) for every frame, from the
// video speed or its keyframes, into the settings' timestamp_map. A plain speed of 1
// without keyframes leaves the map as it is. The caller holds the settings' write lock
// and the keyframes' read lock.
void build_speed_ramp_map(stabilization::StabilizationSettings& settings, const keyframes::KeyframeStore& keyframes,
                          bool invert_speed, bool frame_to_ramped);

// Draws the frame's overlay (the zoom search's boundary points) on the canvas. Never
// waits for the settings: while a writer holds them the frame has no overlay. The caller
// holds the stabilizer's write lock (the canvas is the stabilizer's).
void draw_overlays(const StabManager& manager, gpu::DrawingCanvas& canvas, std::int64_t timestamp_us);

}  // namespace tarvelon_core
