#pragma once
// The samples of one parsed input as the single chronological list of IMU samples that
// the engine stores: divided by their scale, converted by their unit (rad/s to deg/s,
// g to m/s²), reordered to an axis order and placed on one time line in milliseconds.

#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/imu_data.h"
#include "support/expected.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::util {

// Only an orientation that cannot be applied fails a normalisation.
struct ImuError {
    std::string message;  // "Invalid orientation Q"
    bool operator==(const ImuError&) const = default;
};

// Whether the input's stored times are kept as they are (true) or rebased to start at 0.
// The engine stores the same property in its file metadata.
bool has_accurate_timestamps(const MotionInput& input);

// Spacing in milliseconds of the raw vectors of `group`, from the samples' own
// timestamps (TimestampUs, TimestampMs or the GPMF "TICK") when they span time, else
// from their durations.
std::optional<double> mean_sample_interval(const std::vector<SampleInfo>& samples, const GroupId& group);

// Components picked by the first three characters: X, Y, Z the input's x, y, z, and
// lower case the same negated ("ZYx" gives (z, y, -x)). Fails with "Invalid orientation
// " and the first character that is not one of the six.
support::Expected<Vec3, ImuError> apply_orientation(const Vec3& v, std::string_view orientation);

// One IMUData per gyroscope time, ascending. Each accelerometer and magnetometer
// vector goes to the gyroscope time nearest to it within half a gyroscope step (the raw
// interval, else the local gap of the gyroscope's times), one per time, so a sensor at
// its own rate keeps its vectors. Raw vectors (16-bit counts or
// floats) lie one interval apart; a group whose interval is 0 or not finite, and that
// no TICK/TOCK times, is left out with a warning. `orientation`, when given, replaces
// every orientation the tags give (the engine passes "XYZ" and applies the clip's own
// orientation later).
support::Expected<std::vector<IMUData>, ImuError> normalized_imu(const MotionInput& input,
                                                                 std::optional<std::string> orientation);

}  // namespace motion_meta::util
