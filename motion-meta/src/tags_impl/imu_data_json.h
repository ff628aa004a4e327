#pragma once
// Reading an IMU sample from its serialised map, as project files store it:
// {"timestamp_ms": 1.5, "gyro": [x, y, z], "accl": [..], "magn": [..]}. The time is
// required; a vector may be missing or null and then reads as absent. Other keys are
// skipped. The value reader also takes the sequence [timestamp_ms, gyro, accl, magn] of
// exactly four elements, which projects may hold; any other sequence is not a sample.

#include "motion-meta/src/tags_impl/imu_data.h"
#include "support/expected.h"
#include "support/json.h"

namespace motion_meta {

// From a value tree. Errors carry no position.
support::Expected<IMUData, support::json::Error> imu_data_from_json(const support::json::Value& v);

// From the next value of a pull reader; errors carry the reader's position.
support::Expected<IMUData, support::json::Error> read_imu_data(support::json::Reader& reader);

}  // namespace motion_meta
