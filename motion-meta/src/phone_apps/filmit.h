#pragma once
// Film it's MP4 recordings: the phone's gyroscope and accelerometer as timed-metadata
// tracks, one per sensor, each announced by a "mett" sample entry whose MIME text is
// "application/gyro" or "application/accel"; every sample holds X, Y, Z as big-endian
// 32-bit floats in its first 12 bytes (rad/s and m/s²).

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <vector>

namespace motion_meta::phone_apps::filmit {

// Walks the box headers from the stream's position to find which track (counted over
// all tracks from 0) carries which sensor, 2 and 3 when no entry names one; then reads
// every sample of those metadata tracks, each t its start in seconds. A cancel flag set
// ends the reading with what it has. One sample with the Gyroscope tags (and the
// Accelerometer tags when there are accelerometer samples). Fails on a failed seek, a
// movie the box reader cannot read, a time scale of 0, a time that does not convert to
// microseconds, a sample that ends before it starts (InvalidData) and one that ends
// past `size` (the short read it would be, UnexpectedEof).
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          const InputOptions& options);

}  // namespace motion_meta::phone_apps::filmit
