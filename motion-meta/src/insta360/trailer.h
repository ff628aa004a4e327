#pragma once
// The walk over an Insta360 trailer: the footer checked again through the stream, the
// record index when the last record is one, else the records backwards from the end;
// every record's tags merged into one map, completed by camera_info and returned as the
// file's single sample. Only the footer, the index, the payloads and their headers are
// read; every position is checked to lie inside the file before it is used.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/insta360/insta360_record.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <vector>

namespace motion_meta::insta360 {

// One sample with every record's tags, or the first failing seek, read or record.
// `reader` keeps what the records put into it, also on failure. A set cancel flag
// ends the walk before the next record, as a success.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, const CancelFlag& cancel,
                                                          const InputOptions& options, Insta360Reader& reader);

// The family's reading in the detection chain.
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args);

}  // namespace motion_meta::insta360
