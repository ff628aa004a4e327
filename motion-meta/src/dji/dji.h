#pragma once
// DJI input: detection from the probe, and the reading of clips whose metadata track
// holds one protobuf message per sample (clip metadata as JSON, the fused attitude as
// timed quaternions, the readout time, the model and a lens profile). Flight-log CSVs
// go to dji::csv. Everything runs on the caller's thread and keeps nothing between
// calls.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/dji/dji_record.h"
#include "motion-meta/src/dji/protobuf.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"
#include "support/json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace motion_meta::dji {

inline constexpr std::string_view kTarget = "motion_meta::dji";
// The record's model for a flight log, which selects the CSV reader.
inline constexpr std::string_view kFlightLogModel = "CSV flight log";

// A clip when the probe holds "djmd" and "DJI meta" or "CAM meta" (both fields
// absent); else a flight log when it holds "Clock:Tick" and "IMU_ATTI(0):gyroX"
// (model "CSV flight log"); else none.
std::optional<DjiRecord> detect(std::span<const std::uint8_t> probe);

// The samples of a detected input, the stream at its start: a flight log through
// dji::csv::parse, else the clip's metadata track. `record` keeps what the reading set,
// also when it fails (the walk's errors, or the CSV reader's).
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          const InputOptions& options, DjiRecord& record);

enum class MetaJsonError { OutOfMemory };

constexpr std::string_view message(MetaJsonError e) {
    switch (e) {
    case MetaJsonError::OutOfMemory: return "out of memory";
    }
    return "unknown";
}

// The clip metadata as a JSON object of nine keys in field-number order, absent
// messages as null, floats widened to double and non-finite ones as null.
support::Expected<support::json::Value, MetaJsonError> meta_to_json(const ClipMeta& clip);

// A lens profile for the clip: the focal length in pixels as fx and fy, the principal
// point at the frame's centre, the coefficients as the fisheye model's, a 16:9 output
// for a 4:3 frame. Cannot fail.
support::json::Value lens_profile_json(const DjiRecord& record, std::uint16_t width, std::uint16_t height,
                                       std::span<const float> coefficients, double focal_length);

// The family's row of the detection chain.
std::optional<SourceFormat> detect_format(const DetectArgs& args);
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args);

}  // namespace motion_meta::dji
