#pragma once
// Sony files: detection from the probe's XML, the reading of RTMD packets out of an
// MP4 metadata track or the ANC elements of an MXF file, the packet decoding into tag
// maps, and the post-pass over all samples. Runs on the caller's thread and keeps
// nothing between calls.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/sony/sony_record.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/byte_cursor.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace motion_meta::sony {

inline constexpr std::string_view kTarget = "motion_meta::sony";

// Nesting levels of 0x8300 items a packet may open; one more fails the packet.
inline constexpr int kMaxRtmdDepth = 32;

// The record when the probe holds manufacturer="Sony", with the camera and lens model
// names found within 1024 bytes of it.
std::optional<SonyRecord> detect(std::span<const std::uint8_t> probe);

// The samples of a detected file (MXF when it starts with 06 0E 2B 34, else MP4),
// completed by finalize_samples. The stream must stand at its start.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const InputOptions& options, CancelFlag cancel,
                                                          const ProgressCallback& progress, SonyRecord& record);

// One RTMD packet as a tag map. A packet cut inside an item header fails as a whole; a
// value that runs past the end ends the packet with what came before (logged).
support::Expected<GroupedTagMap, IoError> parse_rtmd(std::span<const std::uint8_t> packet, const InputOptions& options);

// Runs once over a reading's samples: the record's readout time, the crop geometry in
// sensor pixels, the two Cooke halves as one tag, the accelerometer unit and the lens
// name. Never fails.
void finalize_samples(SonyRecord& record, std::vector<SampleInfo>& samples, const InputOptions& options);

// The merged Cooke data as a JSON array of records; InvalidData when none decode.
support::Expected<Json, ParseError> parse_cooke_data(support::ByteCursor& cursor);

// The family's row of the detection chain.
std::optional<SourceFormat> detect_format(const DetectArgs& args);
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args);

}  // namespace motion_meta::sony
