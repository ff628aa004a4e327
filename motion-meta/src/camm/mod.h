#pragma once
// Camera Motion Metadata (CAMM) tracks in MP4 and QuickTime files: each sample of a
// timed-metadata track whose sample entry is "camm" starts with one little-endian packet
// of orientation, exposure, gyroscope, acceleration, position, GPS or magnetic-field
// data. One sample holds the six lists; the rolling-shutter skew goes into the reader's
// record. Runs on the caller's thread; its one warning goes to motion_meta::camm.

#include "motion-meta/src/camm/camm_record.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motion_meta::camm {

// A reader (both fields empty) when the probe starts with a file-type box ("ftyp" at
// bytes 4 to 7) and holds a "camm" 16 bytes after an "stsd", at least 16 bytes into
// the probe and more than 16 bytes before its end.
std::optional<CammReader> detect(std::span<const std::uint8_t> probe);

// Exactly one sample. Reads every timed-metadata track whose sample entry is "camm"
// and that has a time scale and a sample table, in file order, into the same lists;
// sets the reader's frame readout time from exposure packets (kept when a later sample
// fails). Errors: the box structure unreadable (as the box reader's error), a time that
// does not convert (time scale 0, overflow), a sample past the end of the file, and the
// stream's own. The cancel flag, read before each sample, ends the walk with a result.
support::Expected<std::vector<SampleInfo>, IoError> parse(CammReader& reader, filesystem::ReadSeek& stream,
                                                          std::uint64_t size, const ProgressCallback& progress,
                                                          CancelFlag cancel, InputOptions options);

}  // namespace motion_meta::camm
