#pragma once
// The smoothing methods of one manager with the horizon-lock settings, and the pipeline
// that turns a clip's measured orientations into per-sample correction rotations.

#include "src/core/gyro_source/gyro_track.h"
#include "src/core/smoothing/smoothing_method.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace tarvelon_core::smoothing {

// The horizon-lock settings used when they are not keyframed.
struct HorizonLock {
    double amount = 100.0;  // percent
    double roll = 0.0;      // degrees
    bool enabled = false;
};

// A plain value; the manager keeps it behind its own lock (SharedSmoothingSet).
// Copies clone every method.
struct SmoothingSet {
    // NoSmoothing, DefaultSmoothing, Plain3d, FixedCamera, in this order.
    std::vector<std::unique_ptr<SmoothingMethod>> methods;
    std::size_t current_index = 1;  // DefaultSmoothing
    double horizon_lock_amount = 100.0;
    double horizon_lock_roll = 0.0;
    bool horizon_lock_enabled = false;

    SmoothingSet();
    SmoothingSet(const SmoothingSet& other);
    SmoothingSet& operator=(const SmoothingSet& other);
    SmoothingSet(SmoothingSet&&) noexcept = default;
    SmoothingSet& operator=(SmoothingSet&&) noexcept = default;

    // The method in use. An index past the list (only reachable by writing the field
    // directly) selects a method that keeps the orientations, with a warning.
    const SmoothingMethod& current() const;
    SmoothingMethod* current_mut();
    HorizonLock horizon() const { return {horizon_lock_amount, horizon_lock_roll, horizon_lock_enabled}; }
    // How a project's pair of horizon values is applied: the lock is on when the amount
    // is above 1e-6.
    void set_horizon_from_project(double amount, double roll);
};

// The manager's set behind its reader-writer lock. Lock order: this before the gyro
// track's lock.
struct SharedSmoothingSet {
    mutable std::shared_mutex lock;  // guards `set`
    SmoothingSet set;
};

struct SmoothingResult {
    QuaternionMap corrections;  // smoothed orientation inverted times measured orientation
    std::array<double, 3> max_angles{0.0, 0.0, 0.0};  // largest |roll|, |pitch|, |yaw|, degrees
};

// The pipeline: additional rotation, horizon lock, the method's smoothing, the largest
// correction angles within the trim ranges, and the corrections. The caller holds at
// least the track's read lock; the file data's read lock is taken here.
SmoothingResult compute_smoothed_quaternions(const gyro_source::GyroTrack& track, const SmoothingMethod& method,
                                             const HorizonLock& horizon, const stabilization::ParamsSnapshot& snapshot);

// The manager-level recomputation, given the manager's set and a fresh snapshot of it
// (whose `gyro` is the manager's track): fills the snapshot's lens field-of-view list,
// copies the current method and the horizon settings under the set's read lock, runs the
// pipeline under the track's read lock, then stores the corrections and the maxima under
// the track's write lock. False when the track's motion data changed after the field of
// view list was read: nothing is stored then, and the smoothing is still to be done.
bool recompute_smoothing(const SharedSmoothingSet& set, stabilization::ParamsSnapshot snapshot);

// Runs `recompute` when `dirty` is set. The flag is taken (cleared) before the work: a
// request that arrives while it runs sets the flag again and the next call sees it.
// Clearing it after the work would silently drop such a request.
template <class F>
bool run_if_dirty(std::atomic<bool>& dirty, F&& recompute) {
    if (!dirty.exchange(false, std::memory_order_acq_rel)) return false;
    recompute();
    return true;
}

// recompute_smoothing when the manager's `smoothing_dirty` flag is set; `make_snapshot`
// is called only then. A result dropped because the track changed meanwhile sets the
// flag again, so the next call smooths the new data. True when it ran.
template <class MakeSnapshot>
bool recompute_smoothing_if_dirty(std::atomic<bool>& smoothing_dirty, const SharedSmoothingSet& set,
                                  MakeSnapshot&& make_snapshot) {
    return run_if_dirty(smoothing_dirty, [&] {
        if (!recompute_smoothing(set, make_snapshot())) smoothing_dirty.store(true, std::memory_order_release);
    });
}

}  // namespace tarvelon_core::smoothing
