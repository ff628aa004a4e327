#pragma once
// QooCam EGO and QooCam 3 Ultra videos: top-level "kfix" and "kvar" boxes, each holding
// a section of typed, named records. "kvar" carries the IMU and exposure samples and the
// sensor ranges, "kfix" the lens index; every other record goes into one JSON object.
// Runs on the caller's thread and keeps nothing between calls. Logs under
// motion_meta::kandao::qoocam_ego.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/kandao/kandao_record.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace motion_meta::kandao::qoocam_ego {

// A "U8" record's bytes, or the JSON value of any other record (null for a type the
// reader does not know and for a DOUBLE that is not finite).
using RecordValue = std::variant<std::vector<std::uint8_t>, Json>;

// One section's records by name, in the order their names first appear; a later record
// of a name replaces the earlier one's value in its place.
class Records {
public:
    void put(std::string name, RecordValue value);
    const RecordValue* find(const std::string& name) const;
    const std::vector<std::pair<std::string, RecordValue>>& items() const noexcept { return items_; }
    bool empty() const noexcept { return items_.empty(); }

private:
    std::vector<std::pair<std::string, RecordValue>> items_;
    std::unordered_map<std::string, std::size_t> index_;
};

// The model "QooCam EGO" when the probe holds that text, else "QooCam 3 Ultra" when it
// holds that one; otherwise none.
std::optional<QooCamEgoReader> detect(std::span<const std::uint8_t> probe);

// One section from the stream's position: the entry count, then the entries. Memory
// grows with the bytes actually read, never from a count. Errors: the stream's own
// ("failed to fill whole buffer" when it ends inside the section).
support::Expected<Records, IoError> read_records(filesystem::ReadSeek& stream);

// Exactly one sample. The walk over the top-level boxes ends normally at the end of the
// file, a box of size 0 or type 0, a box that would not move it forward, or the cancel
// flag (read once per box); a failed position query after a header, a failed seek, a
// section cut short and an "IMU"/"EXP" string not a whole number of records fail it.
support::Expected<std::vector<SampleInfo>, IoError> parse(const QooCamEgoReader& reader, filesystem::ReadSeek& stream,
                                                          CancelFlag cancel, InputOptions options);

}  // namespace motion_meta::kandao::qoocam_ego
