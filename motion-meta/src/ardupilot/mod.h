#pragma once
// ArduPilot logs: binary DataFlash logs (bin.h) and text logs (csv.h), told apart by
// their content. Either gives one sample with the gyroscope and accelerometer series
// (rad/s, m/s², axes "zyx"), and a binary log also the attitude quaternions. Runs on the
// caller's thread and keeps nothing between calls.

#include "motion-meta/src/ardupilot/ardupilot_record.h"
#include "motion-meta/src/detect.h"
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

namespace motion_meta::ardupilot {

inline constexpr std::string_view kBinaryKind = ".bin";
inline constexpr std::string_view kTextKind = ".log";

// ".bin" when the probe starts with an FMT message describing FMT itself (its format
// "BBnNZ" and labels within the first 256 bytes), else ".log" when it holds "FMT,",
// "PARM," and "VSTB," anywhere; none otherwise.
std::optional<ArduPilotReader> detect(std::span<const std::uint8_t> probe);

// The log's one sample. Errors: InvalidData without a message for a kind that is neither
// ".bin" nor ".log"; the decoder's error for a binary log; the text reader's for a text
// log (which takes neither the size, the progress nor the cancel flag).
support::Expected<std::vector<SampleInfo>, IoError> parse(const ArduPilotReader& reader, filesystem::ReadSeek& stream,
                                                          std::uint64_t size, const ProgressCallback& progress,
                                                          CancelFlag cancel, const InputOptions& options);

// The family's row of the detection chain.
std::optional<SourceFormat> detect_format(const DetectArgs& args);
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args);

}  // namespace motion_meta::ardupilot
