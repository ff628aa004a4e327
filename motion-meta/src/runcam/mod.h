#pragma once
// The gyro CSV logs of RunCam, iFlight and Mobius action cameras: a header line, then
// one line per IMU sample of a time in milliseconds, three gyroscope and (in the longer
// layouts) three accelerometer values in raw counts. The log sits beside the camera's
// MP4 video under a name made from the video's, or is opened itself. Runs on the
// caller's thread and logs nothing.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/runcam/runcam_record.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::runcam {

// For an MP4 video (when other files may be opened) the companion log, read whole into
// `content`; otherwise the probe itself is tested and `content` stays empty, so that
// parse reads the whole stream rather than a head and tail spliced together. Nothing
// when the text does not begin with a known header or the companion fails to read.
std::optional<RuncamReader> detect(std::span<const std::uint8_t> probe, std::string_view path,
                                   bool no_other_files);

// The companion log's location beside the video, from the video's file name: an
// exact, case-sensitive match in the folder's listing, which is listed once.
std::optional<std::string> find_gyro_csv(std::string_view path, std::string_view file_name);

// One sample with the eight IMU tags. Reads `content`, or the stream when it is empty.
// Errors: the stream's, the CSV reader's (kind Other) and a field used that is no
// number (invalid data); nothing is returned with them. The cancel flag is not read.
support::Expected<std::vector<SampleInfo>, IoError> parse(const RuncamReader& reader, filesystem::ReadSeek& stream,
                                                          CancelFlag cancel, InputOptions options);

}  // namespace motion_meta::runcam
