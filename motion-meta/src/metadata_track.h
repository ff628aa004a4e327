#pragma once
// The sample walk over the timed-metadata track of an MP4/QuickTime file, shared by the
// readers whose telemetry lives there: it parses the structure, picks the track, times
// and reads each sample and hands it to the reader's handler, which keeps the results.
// Also the frame rate of a track.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/mp4.h"
#include "support/expected.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace motion_meta {

// Called once per sample read, in table order: the skeleton sample (no tags; the video
// rotation, the sample and track indices and the times), the sample's bytes (valid
// during the call), its offset in the file and the video track's information when the
// walk found one. It may raise the cancel flag to end the walk.
using SampleHandler = std::function<void(const SampleInfo& skeleton, std::span<const std::uint8_t> bytes,
                                         std::uint64_t offset, const std::optional<util::VideoTrackInfo>& video)>;

// Parses the stream (parse_mp4, else the box reader directly from where the stream
// is), takes the first metadata track with a time scale and a sample table, and walks
// its samples until the table ends or the cancel flag is set. Samples under 5 bytes are
// skipped. Fails when both parses fail, when a sample cannot be read, or when a time
// does not convert (time scale 0, overflow). Returns the parsed file.
support::Expected<util::Mp4File, IoError> walk_metadata_track(filesystem::ReadSeek& stream, std::uint64_t size,
                                                              const ProgressCallback& progress, CancelFlag cancel,
                                                              const SampleHandler& handler);

// The bytes [start, end) of the stream through one seek from the start and one exact
// read, into `buffer`, which only grows and so serves every sample of a walk; the span
// is valid until the buffer's next use. A sample that ends past `stream_end` fails as
// the short read it would be, before a buffer of its size is made; one that ends before
// it starts is invalid data; a buffer that cannot be had is OutOfMemory.
support::Expected<std::span<const std::uint8_t>, IoError> read_sample(filesystem::ReadSeek& stream,
                                                                      std::uint64_t start, std::uint64_t end,
                                                                      std::uint64_t stream_end,
                                                                      std::vector<std::uint8_t>& buffer);

// Ticks of a time scale to microseconds without the intermediate product overflowing
// for large tick counts: whole seconds and the remainder apart, each step checked. A
// time scale of 0 or above the signed range, or an overflow, is an invalid-data error.
support::Expected<std::int64_t, IoError> ticks_to_us(std::int64_t t, std::uint64_t timescale);

// Frames per second of a track from its sample count, time scale and duration, in the
// order mean duration = duration × 10^6 / timescale / samples, fps = 10^6 / mean (zeros
// follow IEEE arithmetic). Absent without a time-to-sample entry, a time scale or a
// duration.
std::optional<double> track_frame_rate(const util::Track& track);

}  // namespace motion_meta
