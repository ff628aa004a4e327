#pragma once
// The SenseFlow binary log: a 512-byte little-endian header (brand, version, axis
// order, date and time, initial orientation, logging frequency, the three sensors'
// settings), then records opened by the sync bytes AA 55 and closed by a checksum of
// their payload, each any mix of accelerometer, gyroscope, magnetometer, quaternion and
// angle blocks. One forward pass; bad checksums are logged to
// motion_meta::senseflow::binary.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tags_impl/value_records.h"
#include "support/expected.h"
#include "support/json.h"

#include <string_view>
#include <vector>

namespace motion_meta::senseflow::binary {

inline constexpr std::string_view kTarget = "motion_meta::senseflow::binary";

// Exactly one sample holding twelve tags: the five sample lists, units, axis order and
// the header as a JSON object; `duration_ms` is the record clock after the last record,
// in seconds. Fails when the 512-byte header cannot be read, and with the stream's error
// when a read after it fails.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options);

// {"t": t, "v": {"w": .., "x": .., "y": .., "z": ..}}, a value that is not finite null.
support::json::Value time_quaternion_to_json(const TimeQuaternion& q);

}  // namespace motion_meta::senseflow::binary
