#pragma once
// Deriving a track's orientation: installing a parsed motion file, re-filtering its
// samples with the track's settings, and integrating them by the chosen method.
// Every function runs with the caller holding the track's write lock; each takes the
// shared file data's lock for reading itself (track before file data).

#include <span>

#include "motion-meta/src/tags_impl/imu_data.h"
#include "src/core/gyro_source/gyro_file_data.h"
#include "src/core/gyro_source/gyro_track.h"

namespace tarvelon_core::gyro_source {

// Methods of `integration_method`, in the order of the effect's popup.
enum class IntegrationMethod : std::uint32_t {
    None = 0,  // the file's own orientation
    Complementary = 1,
    Vqf = 2,
    SimpleGyro = 3,
    SimpleGyroAccel = 4,
    Mahony = 5,
    Madgwick = 6,
};

// Replaces `quaternions` from the processed samples (or the file's raw ones) by the
// track's method; logs "Unknown integrator" and changes nothing for a method above 6.
void integrate(GyroTrack& track);

// Installs `file` as the track's motion data and derives the orientation from it. A clip
// duration that is not a positive number refuses the record ("Invalid duration_ms {}").
void apply_file_data(GyroTrack& track, GyroFileData file);

// Re-derives `processed_imu` from the file's raw samples (transforms, zero-phase
// low-pass, forward-backward median), then integrates.
void filter_and_integrate(GyroTrack& track);

// The file's orientation pulled slowly (0.5 % per file sample) toward the integration of
// `samples` by a horizon-lock method (0 Complementary, 1 VQF, 2 simple gyro + accel,
// 3 Mahony, 4 Madgwick, anything else VQF). The result has the file's keys.
QuaternionMap integrate_with_file_orientation(double duration_ms, std::int32_t horizon_lock_method,
                                              const QuaternionMap& file_quaternions,
                                              const QuaternionMap& image_orientations,
                                              std::span<const motion_meta::IMUData> samples);

}  // namespace tarvelon_core::gyro_source
