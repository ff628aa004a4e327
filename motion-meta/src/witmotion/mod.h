#pragma once
// WitMotion inertial-logger files: the layout told from the probe (a binary packet
// stream or one of four text tables), the one entry that runs the layout's reader, and
// the one sample that every reader returns. Runs on the caller's thread and keeps
// nothing between calls; the readers never look at the cancel flag.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tags_impl/tag_value.h"
#include "motion-meta/src/witmotion/witmotion_record.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motion_meta::witmotion {

// The first test that holds decides: a binary head (12+ bytes: 0x55, 0x50 or 0x51, and
// 0x55 again at byte 11), then "Time(s)" with "AngleX(deg)" (Txt), "Time" with "AngleX"
// and "AngleY" (Txt2), "time" with "AsX" and "AsY" (Txt3), "Time" with "Angular velocity
// X" and "Quaternions 0" (Txt4). Each word is a plain substring of the whole probe.
std::optional<WitmotionReader> detect(std::span<const std::uint8_t> probe);

// The layout's reader on the stream at its start; its result unchanged. `size` is the
// file's, for the layouts that read it whole. The share of the cancel flag is dropped
// on return.
support::Expected<std::vector<SampleInfo>, IoError> parse(const WitmotionReader& reader, filesystem::ReadSeek& stream,
                                                          std::uint64_t size, CancelFlag cancel, InputOptions options);

// The chain's row.
std::optional<SourceFormat> detect_format(const DetectArgs& args);
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args);

// The lists every reader fills, in input order; times in seconds.
struct Readings {
    std::vector<TimeVector3<double>> acceleration;  // g
    std::vector<TimeVector3<double>> angular_velocity;  // deg/s
    std::vector<TimeVector3<double>> angle;  // deg
    std::vector<TimeVector3I64F64> magnetic_field;  // uT, whole counts
};

// The quaternion tag's value: milliseconds in the binary stream's list, seconds in the
// text layouts' arrays.
TagValue quaternion_value(std::vector<TimeQuaternion> list);
TagValue quaternion_value(std::vector<TimeArray4> list);

// The one sample: the eleven tags in their fixed order through insert_tag (units "g",
// "deg/s", "μT", "deg", orientation "ZYx" for both sensors), with the start and the span
// in seconds as the fields' values.
std::vector<SampleInfo> witmotion_sample(Readings readings, TagValue quaternions, const InputOptions& options,
                                         double start_s, double span_s);

}  // namespace motion_meta::witmotion
