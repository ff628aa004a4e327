#pragma once
// Blackbox main-frame fields as tags. A log declares its fields by name ("gyroADC[0]",
// "motor[3]", "time"); the names are grouped into series, the three gyroADC components
// into one gyroscope series, the motor outputs into one series of 8-wide elements,
// every other field into one of its own, and each frame's values are appended to them
// one field at a time. Logs under motion_meta::blackbox.

#include "motion-meta/src/tags_impl/tag_map.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace motion_meta::blackbox {

// A tag being filled while one log is read: shared by the slots that write into it and
// by the mapping's list, written by one caller at a time, never by two threads.
struct FieldTag {
    TagDescription description;
    // Component 0 opened the series' last element in the frame being read. The group's
    // later components of that frame write into it only then, so that a rejected
    // component 0 never lets them land in an earlier frame's element.
    bool element_open = false;
};
using SharedTag = std::shared_ptr<FieldTag>;

struct FieldSlot {
    SharedTag tag;
    std::uint8_t component = 0;  // place inside the tag's element; 0 for a field without index
};

struct FieldMapping {
    std::vector<FieldSlot> slots;  // one per field name, in the names' order
    std::vector<SharedTag> tags;   // every tag, in creation order
};

// The slots and tags of a log's field names. A name is split at its first '['; the one
// character after it is the index when it is a digit. Index 0, or no index, creates a
// tag; another index joins the tag created last. A '[' that is last or not followed by
// a digit, and an index with no tag to join, make a name without index.
FieldMapping map_field_to_tag(std::span<const std::string_view> names);

// Stores one field value of the frame at `t` seconds. Gyroscope values beyond 3600 and
// accelerometer values beyond 100000 in magnitude are dropped with a warning; with
// `imu_only` set only those two groups store anything. Never fails.
void push_field_value(FieldTag& tag, std::uint8_t component, bool imu_only, double t, double value);

// Whether the tag is of the gyroscope or the accelerometer group.
bool is_imu_tag(const FieldTag& tag) noexcept;

// A tag's series, looked up once for a frame loop; monostate for a value of no series
// kind, null when the value holds none.
using SeriesRef = std::variant<std::monostate, kind_type_t<TagKind::Vec_TimeVector3_f64>*,
                               kind_type_t<TagKind::Vec_TimeArray8_f64>*, kind_type_t<TagKind::Vec_TimeArray4_f64>*,
                               kind_type_t<TagKind::Vec_TimeArray2_f64>*, kind_type_t<TagKind::Vec_TimeScalar_i64>*>;

// A slot as a frame loop feeds it: the value's position in the frame, and its tag with
// its series, valid while the tag's value is not replaced.
struct FedSlot {
    std::size_t position = 0;
    FieldTag* tag = nullptr;  // owned by the mapping
    std::uint8_t component = 0;
    SeriesRef series;
};

// The slots worth feeding, in position order: all of them, or with `imu_only` set only
// those of the gyroscope and accelerometer tags, since the others could neither store
// nor warn. Feeding these gives the same tags and logs as feeding every slot.
std::vector<FedSlot> fed_slots(const FieldMapping& mapping, bool imu_only);

// push_field_value into the slot's tag, through the series the slot looked up: the same
// stores and warnings, without finding the series again for every value.
void push_field_value(const FedSlot& slot, bool imu_only, double t, double value);

// Sizing hints for a frame loop that knows a bound on the frames to come; the series'
// contents never change. reserve_series makes room for up to `elements` elements and
// at most `bytes` bytes; release_spare gives back room the series did not use when it
// is more than the series holds. A failed allocation only leaves the room as it was.
void reserve_series(FieldTag& tag, std::size_t elements, std::size_t bytes) noexcept;
void release_spare(FieldTag& tag) noexcept;

}  // namespace motion_meta::blackbox
