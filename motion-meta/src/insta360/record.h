#pragma once
// One record of an Insta360 trailer into tags: the record index, the extra metadata
// (which fills the reader state), the IMU samples decoded at once, the thumbnails, and
// the timed records kept as bytes with the parse functions below, decoded on first use.

#include "motion-meta/src/insta360/insta360_record.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tags_impl/value_records.h"
#include "motion-meta/src/tags_impl/value_type.h"
#include "support/byte_cursor.h"
#include "support/expected.h"

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace motion_meta::insta360 {

inline constexpr std::string_view kRecordTarget = "motion_meta::insta360::record";

// Record id -> (payload offset from the trailer's start, payload size).
using RecordIndex = std::map<std::uint8_t, std::pair<std::uint32_t, std::uint32_t>>;

// The tags of one record. `index` is given only with the record index (id 0), which
// fills it; elsewhere the index's entries are checked and dropped. Record 1 changes
// `reader` only when its message decodes; record 3 reads its layout from it. Unknown
// ids log a warning and give no tags. Errors: a cut index or IMU entry (UnexpectedEof
// "failed to fill whole buffer"), an extra-metadata message that does not decode
// (InvalidData with the decoder's debug text).
support::Expected<GroupedTagMap, IoError> parse_record(Insta360Reader& reader, std::uint8_t id, std::uint8_t format,
                                                       std::span<const std::uint8_t> payload, RecordIndex* index,
                                                       const InputOptions& options);

// The parse functions of the timed records. A cut entry fails the whole value with
// UnexpectedEof "failed to fill whole buffer".
support::Expected<std::vector<TimeScalar<double>>, ParseError> parse_exposure(support::ByteCursor& c);
support::Expected<std::vector<double>, ParseError> parse_timelapse_timestamps(support::ByteCursor& c);
support::Expected<std::vector<GpsData>, ParseError> parse_gps(support::ByteCursor& c);
support::Expected<std::vector<TimeScalar<Json>>, ParseError> parse_aaa(support::ByteCursor& c);
support::Expected<std::vector<Json>, ParseError> parse_anchors(support::ByteCursor& c);
support::Expected<std::vector<TimeScalar<double>>, ParseError> parse_time_map(support::ByteCursor& c);

}  // namespace motion_meta::insta360
