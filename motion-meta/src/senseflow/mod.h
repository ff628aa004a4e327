#pragma once
// SenseFlow inertial loggers' binary logs: recognised by the brand text near the start,
// read by senseflow::binary. Runs on the caller's thread.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/senseflow/senseflow_record.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motion_meta::senseflow {

// A reader (no model) when the probe holds 13 bytes or more and "SenseFlow" begins at
// one of its bytes 0 to 3.
std::optional<SenseFlowReader> detect(std::span<const std::uint8_t> probe);

// binary::parse; the cancel flag is not read: the reading is one pass to the end.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, InputOptions options,
                                                          CancelFlag cancel);

}  // namespace motion_meta::senseflow
