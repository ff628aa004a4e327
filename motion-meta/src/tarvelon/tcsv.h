#pragma once
// The companion application's gyro CSV log: a first line naming the format, key-value
// header rows, a column row starting with "t" or "time", and data rows of time,
// gyroscope and optionally accelerometer and magnetometer columns, identified by
// position. Rows of any length; what a row is depends on its field count, its first
// field and whether the column row was seen.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tarvelon/tcsv_record.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motion_meta::tarvelon {

// A reader when the probe starts with "TARVELON IMU LOG" or "CAMERA IMU LOG"; the header
// pairs within its first 500 bytes give the camera and the folded frame readout. Text
// that is not UTF-8 in the window gives none; a sequence cut by the window's end is left
// out, as an ASCII value is cut there.
std::optional<TcsvReader> detect(std::span<const std::uint8_t> probe);

// The whole log as one sample (the first line is not checked). A data row whose time is
// no number is logged under motion_meta::tarvelon and passed over; rows that are not
// UTF-8 are skipped and a stream error ends the rows. A tscale, gscale, ascale or mscale
// value that is no number fails with kind Other naming the key.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, CancelFlag cancel,
                                                          InputOptions options);

// The family's row of the detection chain.
std::optional<SourceFormat> detect_format(const DetectArgs& args);
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args);

}  // namespace motion_meta::tarvelon
