#pragma once
// One clip's motion state: the shared motion file data, the transforms and filters
// applied to its samples, the orientations integrated from them, and the synchronisation
// offsets between the video clock and the IMU clock.

#include "src/core/gyro_source/file_load_options.h"
#include "src/core/gyro_source/gyro_file_data.h"
#include "src/core/gyro_source/imu_transforms.h"
#include "src/core/imu_integration/quaternion_map.h"
#include "support/json.h"

#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tarvelon_core::gyro_source {

// Timestamp in microseconds to an offset in milliseconds.
using OffsetMap = std::map<std::int64_t, double>;

// A plain value: every operation runs with the holder's write lock (SharedGyroTrack),
// the lookups with at least its read lock. Copies share `file_data`.
// Lock order: the track's lock before file_data's lock, never the reverse.
struct GyroTrack {
    ImuTransforms imu_transforms;
    FileLoadOptions file_load_options;
    double lpf = 0.0;  // low-pass parameter; 0 or less is off
    std::int32_t mf = 0;  // median window in samples; 0 or less is off
    std::vector<motion_meta::IMUData> processed_imu;  // empty when nothing applies
    std::string file_url;
    SharedFileData file_data = new_shared_file_data();  // never null
    double duration_ms = 0.0;
    std::uint32_t integration_method = 0;  // 0 to 6
    QuaternionMap quaternions;
    QuaternionMap smoothed_quaternions;
    std::array<double, 3> smoothing_max_angles{};
    OffsetMap offsets;            // as loaded
    OffsetMap fitted_offsets;     // same keys, values on the fitted line
    OffsetMap corrected_offsets;  // keyed by corrected timestamp; every lookup uses it
    std::int32_t horizon_lock_integration_method = 0;
    bool use_gravity_vectors = false;
    bool skip_offsets_refit = false;
    std::optional<support::json::Value> user_data;  // kept for other parts of the engine
    // Changes whenever the motion data changes (file record, samples, orientations,
    // offsets): a result computed from the track under one lock and stored under another
    // is stored only when this is still what it was computed from. Every function here
    // that changes the motion data bumps it; storing the smoothed orientations does not.
    std::uint64_t generation = 0;

    // The track a stabilization manager starts with: VQF for both integrators.
    static GyroTrack for_manager();
};

// The manager's track behind its reader-writer lock.
struct SharedGyroTrack {
    mutable std::shared_mutex lock;  // guards `track`; take it before any file_data lock
    GyroTrack track = GyroTrack::for_manager();
};

// Read access to a track's current file record for a caller that already holds the
// track's lock, so the record cannot be replaced meanwhile; keeps it alive and
// read-locked while it lives.
class FileDataReadLock {
public:
    explicit FileDataReadLock(const GyroTrack& track) : file_(track.file_data), lock_(file_->lock) {}

    const GyroFileData& data() const noexcept { return file_->data; }

private:
    SharedFileData file_;
    std::shared_lock<std::shared_mutex> lock_;
};

// Read access to a shared track and its file record: the track's lock, then the
// record's, released in the reverse order. Not movable: the locks stay with the scope.
class TrackReadLock {
public:
    explicit TrackReadLock(const SharedGyroTrack& shared)
        : track_lock_(shared.lock), track_(shared.track), file_(track_) {}
    TrackReadLock(const TrackReadLock&) = delete;
    TrackReadLock& operator=(const TrackReadLock&) = delete;

    const GyroTrack& track() const noexcept { return track_; }
    const GyroFileData& file() const noexcept { return file_.data(); }

private:
    // Declared in lock order; members are destroyed in the reverse order.
    std::shared_lock<std::shared_mutex> track_lock_;
    const GyroTrack& track_;
    FileDataReadLock file_;
};

// Clears the derived motion state and installs a fresh empty file record; the angle
// settings, bias, axis order, fitted offsets, method choices and duration stay.
void reset_motion_data(GyroTrack& track);

// Estimated IMU sample rate in Hz from the raw samples, else from the quaternions;
// 0.0 when it cannot be estimated.
double imu_sample_rate(const GyroFileData& data) noexcept;

// Orientation at a video timestamp through the corrected offsets: clamped to the map's
// range, slerp between neighbours. Identity for fewer than two entries or no duration.
// Read-only and allocation-free: called per output row from many threads.
Eigen::Quaterniond orientation_at(const GyroTrack& track, const QuaternionMap& map,
                                  double timestamp_ms) noexcept;

namespace detail {
// b - a as a real, exact whenever the integer difference fits.
inline double key_span(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t d;
    if (!__builtin_sub_overflow(b, a, &d)) return static_cast<double>(d);
    return static_cast<double>(b) - static_cast<double>(a);
}
}  // namespace detail

// orientation_at's step once the key is clamped and found: `next` is the first entry not
// before `key` (its lower bound), and `key` lies within the map's range. The entry
// itself, else slerp from the one before. Inline: the export runs it once per row.
inline Eigen::Quaterniond orientation_between(QuaternionMap::const_iterator next, std::int64_t key) noexcept {
    if (next->first == key) return next->second;
    const auto prev = std::prev(next);
    const double f = detail::key_span(prev->first, key) / detail::key_span(prev->first, next->first);
    // Eigen's slerp takes the short way round itself (q and -q are one rotation), with
    // the same results as negating q1 first when q0 . q1 < 0.
    return prev->second.slerp(f, next->second);
}

// Offset in milliseconds at a timestamp: linear between keys, extended linearly past
// the ends; 0.0 for an empty map, the value for a single entry.
double offset_at(const OffsetMap& offsets, double timestamp_ms) noexcept;

// Rebuilds fitted_offsets (robust line through offsets) and corrected_offsets.
// Does nothing when skip_offsets_refit is set.
void refit_offsets(GyroTrack& track);

}  // namespace tarvelon_core::gyro_source
