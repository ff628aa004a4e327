#pragma once
// The one sample that both kinds of ArduPilot log give.

#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tags_impl/value_records.h"
#include "motion-meta/src/util/text_log.h"

#include <optional>
#include <string_view>
#include <vector>

namespace motion_meta::ardupilot::pvt {

// The reader's own records: why a log gave no samples.
inline constexpr std::string_view kTarget = "motion_meta::ardupilot";

// Accelerometer and gyroscope data, the quaternions when given (binary logs), then the
// units "m/s²" and "rad/s" and the orientation "zyx" of both sensors, in this order.
std::vector<SampleInfo> log_sample(util::Series gyro, util::Series accl,
                                   std::optional<std::vector<TimeQuaternion>> quats, const InputOptions& options);

}  // namespace motion_meta::ardupilot::pvt
