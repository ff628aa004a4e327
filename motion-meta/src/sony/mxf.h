#pragma once
// The MXF side of Sony files: the walk over the KLV items that takes the frame rate
// from the picture descriptors and one RTMD packet from each ANC data element, and the
// decoders of a descriptor's local set and of an ANC element's packets.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/value_records.h"
#include "support/expected.h"

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace motion_meta::sony::mxf {

inline constexpr std::string_view kTarget = "motion_meta::sony::mxf";

// Values larger than this are skipped like unknown items (header sets are a few KB).
inline constexpr std::uint64_t kMaxHandledValue = std::uint64_t{16} << 20;

// The local tags read from a descriptor set; each enumerator is its local tag.
enum class MxfField : std::uint16_t {
    Duration = 0x0202,
    StartTimecode = 0x1501,
    RoundedTimecodeBase = 0x1502,
    DropFrame = 0x1503,
    SampleRate = 0x3001,
    ContainerDuration = 0x3002,
    StoredHeight = 0x3202,
    StoredWidth = 0x3203,
    SampledHeight = 0x3204,
    SampledWidth = 0x3205,
    SampledXOffset = 0x3206,
    SampledYOffset = 0x3207,
    DisplayHeight = 0x3208,
    DisplayWidth = 0x3209,
    DisplayXOffset = 0x320A,
    DisplayYOffset = 0x320B,
    AspectRatio = 0x320E,
    ColorRange = 0x3306,
};

using LocalSet = std::map<MxfField, Json>;

// The samples of an MXF file: one per ANC element whose RTMD packet decodes, timed by
// the frame rate in force (25 fps until a descriptor or a packet sets one).
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const InputOptions& options, CancelFlag cancel,
                                                          const ProgressCallback& progress);

// The known fields of one local set: integers as unsigned numbers, rationals as their
// quotient (null when not finite).
support::Expected<LocalSet, IoError> read_local_set(std::span<const std::uint8_t> set);

// The RTMD data of an ANC element: the payloads of its 43 05 packets after their first
// 4 bytes, concatenated in packet order.
support::Expected<std::vector<std::uint8_t>, IoError> read_anc_packets(std::span<const std::uint8_t> element);

}  // namespace motion_meta::sony::mxf
