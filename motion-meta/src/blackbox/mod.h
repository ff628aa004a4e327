#pragma once
// Betaflight and INAV Blackbox logs: the binary log as the flight controller writes it
// (several logs a file, each one sample) and its CSV export (one sample). Each sample
// holds the main-frame fields as time-stamped series, the gyroscope and accelerometer
// scales, the accelerometer unit and the other header entries as one JSON value. Runs
// on the caller's thread; all state lives in one call. Logs under motion_meta::blackbox.

#include "motion-meta/src/blackbox/blackbox_record.h"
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

namespace motion_meta::blackbox {

// A binary log when the probe holds "H Product:Blackbox", else a CSV export when it
// holds the "loopIteration","time" names (quoted or not); the firmware revision is read
// from the probe. A probe shorter than 18 bytes is neither.
std::optional<BlackboxReader> detect(std::span<const std::uint8_t> probe);

// The samples of the stream from its start, by the reader's `is_csv`. The options' IMU
// flag (engine_read) keeps only gyroscope and accelerometer values; the first-sample
// flag keeps one frame of one log. The cancel flag is read by the CSV export only.
support::Expected<std::vector<SampleInfo>, IoError> parse(const BlackboxReader& reader, filesystem::ReadSeek& stream,
                                                          CancelFlag cancel, InputOptions options);

// The family's row of the detection chain.
std::optional<SourceFormat> detect_format(const DetectArgs& args);
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args);

}  // namespace motion_meta::blackbox
