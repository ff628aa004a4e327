#pragma once
// Cooke /i lens data exported as YAML: records separated by blank lines, each a mapping
// with a `RecordType`. Header records become JSON tags, calibration records set the
// matrices applied to the raw gyroscope, accelerometer and magnetometer readings that
// follow them, and records are grouped into samples by their `Timecode`. Runs on the
// caller's thread; all state lives in one call. Logs under motion_meta::cooke.

#include "motion-meta/src/cooke/cooke_record.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motion_meta::cooke {

// A reader when the probe holds "RecordType: rt.header.lens.info" or
// "RecordType: rt.header.recorder.info" anywhere, byte for byte.
std::optional<CookeReader> detect(std::span<const std::uint8_t> probe);

// The samples, in timecode groups. Errors: the stream's own, and InvalidData "stream
// did not contain valid UTF-8". A record the YAML reader rejects is logged ("Failed to
// parse YAML: ...") and ends the reading with what was read so far; so does the cancel
// flag, checked before each record.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, CancelFlag cancel,
                                                          InputOptions options);

// "hh:mm:ss:ff", each at least two digits, from the integers of the record's
// `Timecode`; nothing when one is missing or no integer.
std::optional<std::string> read_timecode(const Json& record);

// The X, Y, Z numbers of each `Datavals` entry (an array of mappings, or one mapping);
// nothing when an entry is malformed or `Datavals` is neither.
std::optional<std::vector<Vector3<double>>> read_datavals(const Json& record);

// `Row_1` to `Row_3` as three rows of exactly `columns` coefficients: missing ones are
// 0, those past `columns` are dropped. Nothing when a row is missing or holds a
// non-number.
using Rows = std::array<std::vector<double>, 3>;
std::optional<Rows> read_rows(const Json& record, std::size_t columns);

}  // namespace motion_meta::cooke
