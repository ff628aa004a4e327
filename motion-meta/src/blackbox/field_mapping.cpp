/*
 * Turns field names into tags with empty series and appends frame values to them. A name without
 * index or with index 0 opens a tag, and the names with other indices share it through their
 * slots. A value first passes admit, which applies the group limits and the IMU-only flag, and
 * then goes to the store overload for its series' element type. Component 0 must come first in a
 * frame, because it appends the element that the later components fill; element_open carries that
 * fact between the calls.
 */
#include "motion-meta/src/blackbox/field_mapping.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "support/cast.h"
#include "support/log.h"
#include "support/number_text.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace motion_meta::blackbox {

namespace {

constexpr std::string_view kTarget = "motion_meta::blackbox";
constexpr double kMaxGyro = 3600.0;
constexpr double kMaxAccl = 100000.0;

// The prefix is a view into the name passed to split, so it lives no longer than that text.
struct SplitName {
    std::string_view prefix;         // the whole name when there is no index
    std::optional<std::uint8_t> index;
};

// "gyroADC[2]" gives "gyroADC" and 2, while "a[" and "a[x]" stay whole. Only one digit is read, so
// the index lies in 0 to 9.
SplitName split(std::string_view name) {
    const std::size_t bracket = name.find('[');
    if (bracket == std::string_view::npos || bracket + 1 >= name.size()) return {name, std::nullopt};
    const char digit = name[bracket + 1];
    if (digit < '0' || digit > '9') return {name, std::nullopt};
    return {name.substr(0, bracket), static_cast<std::uint8_t>(digit - '0')};
}

template <TagKind K>
TagValue empty_series() {
    return TagValue::ready<K>({}, &format_debug_value<kind_type_t<K>>);
}

// The group chosen here later decides which limits apply and whether the IMU-only flag keeps the
// tag. The series starts closed, with no element for later components to write to.
SharedTag make_tag(GroupId group, TagId id, std::string_view description, TagValue value) {
    return std::make_shared<FieldTag>(FieldTag{
        TagDescription{std::move(group), std::move(id), std::nullopt, std::string(description), std::move(value)},
        false});
}

SharedTag custom_tag(std::string_view text, TagValue value) {
    return make_tag(GroupId::custom(std::string(text)), TagId::custom(std::string(text)), text, std::move(value));
}

// The tag of a group's component 0.
SharedTag indexed_tag(std::string_view prefix) {
    if (prefix == "gyroADC") {
        return make_tag(GroupId::Gyroscope, TagId::Data, prefix, empty_series<TagKind::Vec_TimeVector3_f64>());
    }
    if (prefix == "accSmooth") {
        return make_tag(GroupId::Accelerometer, TagId::Data, prefix, empty_series<TagKind::Vec_TimeVector3_f64>());
    }
    if (prefix == "motor" || prefix == "debug") return custom_tag(prefix, empty_series<TagKind::Vec_TimeArray8_f64>());
    if (prefix == "setpoint" || prefix == "rcCommand" || prefix == "rcCommands") {
        return custom_tag(prefix, empty_series<TagKind::Vec_TimeArray4_f64>());
    }
    if (prefix == "GPS_coord" || prefix == "GPS_home") {
        return custom_tag(prefix, empty_series<TagKind::Vec_TimeArray2_f64>());
    }
    // The element type fixes how many components fit: under a prefix not named above, index 3 or
    // higher finds no place and is dropped by store.
    return custom_tag(prefix, empty_series<TagKind::Vec_TimeVector3_f64>());
}

SharedTag scalar_tag(std::string_view name) {
    // Without an index the field is still of the gyroscope group, so its limit applies, but it
    // fills an integer series.
    if (name == "gyroADC") return make_tag(GroupId::Gyroscope, TagId::Data, name, empty_series<TagKind::Vec_TimeScalar_i64>());
    if (name == "accSmooth") {
        return make_tag(GroupId::Accelerometer, TagId::Data, name, empty_series<TagKind::Vec_TimeScalar_i64>());
    }
    return custom_tag(name, empty_series<TagKind::Vec_TimeScalar_i64>());
}

void reject(FieldTag& tag, bool gyro, std::uint8_t component, double value) {
    if (gyro) {
        support::log_warn(kTarget, "Rejecting gyro {}", support::plain_decimal(value));
    } else {
        support::log_warn(kTarget, "Rejecting accl {}", support::plain_decimal(value));
    }
    // Closing the element makes the frame's later components skip it. With x = 4000 and y = 10 on
    // the gyroscope nothing is stored; with x = 10 and y = 4000 the element stays, with y at 0.0.
    if (component == 0) tag.element_open = false;
}

template <TagKind K>
kind_type_t<K>* series(FieldTag& tag) {
    // Null when the value is of another kind or get_mut gives no access; callers check for it
    // before use.
    auto* cell = tag.description.value.as<K>();
    if (cell == nullptr) return nullptr;
    auto v = cell->get_mut();
    return v ? *v : nullptr;
}

template <class List>
void store_array(FieldTag& tag, List* list, std::uint8_t component, double t, double value) {
    if (list == nullptr) return;
    using Element = typename List::value_type;
    if (component == 0) {
        // Value initialization zeroes the components that this frame never delivers or that are
        // rejected.
        Element e{};
        e.t = t;
        e.v[0] = value;
        list->push_back(e);
        tag.element_open = true;
    } else if (tag.element_open && component < std::tuple_size_v<decltype(Element::v)>) {
        list->back().v[component] = value;
    }
}

void store(FieldTag& tag, kind_type_t<TagKind::Vec_TimeVector3_f64>* list, std::uint8_t component, double t,
           double value) {
    if (list == nullptr) return;
    if (component == 0) {
        list->push_back(TimeVector3<double>{t, value, 0.0, 0.0});
        tag.element_open = true;
    } else if (tag.element_open && component == 1) {
        list->back().y = value;
    } else if (tag.element_open && component == 2) {
        list->back().z = value;
    }
}
void store(FieldTag& tag, kind_type_t<TagKind::Vec_TimeArray8_f64>* list, std::uint8_t component, double t,
           double value) {
    store_array(tag, list, component, t, value);
}
void store(FieldTag& tag, kind_type_t<TagKind::Vec_TimeArray4_f64>* list, std::uint8_t component, double t,
           double value) {
    store_array(tag, list, component, t, value);
}
void store(FieldTag& tag, kind_type_t<TagKind::Vec_TimeArray2_f64>* list, std::uint8_t component, double t,
           double value) {
    store_array(tag, list, component, t, value);
}
void store(FieldTag&, kind_type_t<TagKind::Vec_TimeScalar_i64>* list, std::uint8_t, double t, double value) {
    // The component plays no part: each call appends one element, and the fraction of the value is
    // lost in the integer.
    if (list != nullptr) list->push_back(TimeScalar<std::int64_t>{t, support::saturating_cast<std::int64_t>(value)});
}
// std::visit needs an overload for every alternative of SeriesRef, this one included.
void store(FieldTag&, std::monostate, std::uint8_t, double, double) {
    // Every tag comes from map_field_to_tag, so this cannot happen.
    support::log_error(kTarget, "Unknown field type");
}

SeriesRef series_of(FieldTag& tag) {
    // The kinds here, in with_series and in SeriesRef must stay in step; a new one also needs a
    // store overload.
    switch (tag.description.value.kind()) {
    case TagKind::Vec_TimeVector3_f64: return series<TagKind::Vec_TimeVector3_f64>(tag);
    case TagKind::Vec_TimeArray8_f64: return series<TagKind::Vec_TimeArray8_f64>(tag);
    case TagKind::Vec_TimeArray4_f64: return series<TagKind::Vec_TimeArray4_f64>(tag);
    case TagKind::Vec_TimeArray2_f64: return series<TagKind::Vec_TimeArray2_f64>(tag);
    case TagKind::Vec_TimeScalar_i64: return series<TagKind::Vec_TimeScalar_i64>(tag);
    default: return std::monostate{};
    }
}

// The limits and the IMU-only flag: whether the value goes on to its series.
bool admit(FieldTag& tag, std::uint8_t component, bool imu_only, double value) {
    const GroupId::Kind group = tag.description.group.kind();
    const bool gyro = group == GroupId::Kind::Gyroscope;
    const bool accl = group == GroupId::Kind::Accelerometer;
    // The limits come before the IMU-only flag and compare strictly, so exactly 3600 passes. NaN
    // passes too, as every comparison with it is false, which lets an unreadable CSV cell reach
    // the series.
    if ((gyro && std::abs(value) > kMaxGyro) || (accl && std::abs(value) > kMaxAccl)) {
        reject(tag, gyro, component, value);
        return false;
    }
    return !imu_only || gyro || accl;
}

// Calls f with the tag's series, whichever of the five kinds it is.
template <class F>
void with_series(FieldTag& tag, F&& f) {
    switch (tag.description.value.kind()) {
    case TagKind::Vec_TimeVector3_f64:
        if (auto* l = series<TagKind::Vec_TimeVector3_f64>(tag)) f(*l);
        return;
    case TagKind::Vec_TimeArray8_f64:
        if (auto* l = series<TagKind::Vec_TimeArray8_f64>(tag)) f(*l);
        return;
    case TagKind::Vec_TimeArray4_f64:
        if (auto* l = series<TagKind::Vec_TimeArray4_f64>(tag)) f(*l);
        return;
    case TagKind::Vec_TimeArray2_f64:
        if (auto* l = series<TagKind::Vec_TimeArray2_f64>(tag)) f(*l);
        return;
    case TagKind::Vec_TimeScalar_i64:
        if (auto* l = series<TagKind::Vec_TimeScalar_i64>(tag)) f(*l);
        return;
    default: return;
    }
}

}  // namespace

FieldMapping map_field_to_tag(std::span<const std::string_view> names) {
    FieldMapping m;
    m.slots.reserve(names.size());
    for (const std::string_view name : names) {
        SplitName s = split(name);
        // With no tag yet there is none to join, so the whole name becomes a scalar. This also
        // guarantees that tags.back() below exists from the first name on.
        if (s.index && *s.index != 0 && m.tags.empty()) s = {name, std::nullopt};
        if (!s.index) {
            m.tags.push_back(scalar_tag(s.prefix));
        } else if (*s.index == 0) {
            m.tags.push_back(indexed_tag(s.prefix));
        }
        // For "time", "gyroADC[0]", "gyroADC[1]", "motor[0]" this makes four slots but three tags,
        // the two gyroADC slots sharing one. The prefix of a joining name is not compared, so a
        // group's names must follow its index 0 directly.
        m.slots.push_back(FieldSlot{m.tags.back(), s.index.value_or(0)});
    }
    return m;
}

bool is_imu_tag(const FieldTag& tag) noexcept {
    const GroupId::Kind g = tag.description.group.kind();
    return g == GroupId::Kind::Gyroscope || g == GroupId::Kind::Accelerometer;
}

std::vector<FedSlot> fed_slots(const FieldMapping& mapping, bool imu_only) {
    std::vector<FedSlot> out;
    out.reserve(mapping.slots.size());
    for (std::size_t i = 0; i < mapping.slots.size(); ++i) {
        const FieldSlot& s = mapping.slots[i];
        // The position is the one in the full list of names, so it still fits the frame's values
        // when slots are left out. The raw tag pointer requires the mapping to outlive the result.
        if (!imu_only || is_imu_tag(*s.tag)) out.push_back(FedSlot{i, s.tag.get(), s.component, series_of(*s.tag)});
    }
    return out;
}

void reserve_series(FieldTag& tag, std::size_t elements, std::size_t bytes) noexcept {
    with_series(tag, [&](auto& list) {
        using T = typename std::decay_t<decltype(list)>::value_type;
        try {
            // The byte limit is turned into elements: 1000 bytes at 32 bytes each allow 31, even
            // if 50 were asked for.
            list.reserve(std::min(elements, bytes / sizeof(T)));
        } catch (const std::exception&) {
            // Only a hint: the series grows as it fills.
        }
    });
}

void release_spare(FieldTag& tag) noexcept {
    with_series(tag, [&](auto& list) {
        using List = std::decay_t<decltype(list)>;
        // With 100 elements a capacity of 200 stays and 201 is trimmed.
        if (list.capacity() <= 2 * list.size()) return;
        try {
            // The copy needs a second buffer for a moment. Swapping leaves the list object in
            // place, so a SeriesRef to it stays valid, though iterators into it do not.
            List(list.begin(), list.end()).swap(list);
        } catch (const std::exception&) {
            // The series keeps its room.
        }
    });
}

void push_field_value(FieldTag& tag, std::uint8_t component, bool imu_only, double t, double value) {
    if (!admit(tag, component, imu_only, value)) return;
    // The series is looked up after admit and on each call, so this overload also works once the
    // tag's value has been replaced.
    std::visit([&](auto list) { store(tag, list, component, t, value); }, series_of(tag));
}

void push_field_value(const FedSlot& slot, bool imu_only, double t, double value) {
    FieldTag& tag = *slot.tag;
    if (!admit(tag, slot.component, imu_only, value)) return;
    // The series pointer refers to the list object, not its elements, so growth by push_back does
    // not invalidate it.
    std::visit([&](auto list) { store(tag, list, slot.component, t, value); }, slot.series);
}

}  // namespace motion_meta::blackbox
