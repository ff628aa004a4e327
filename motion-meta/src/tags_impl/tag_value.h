#pragma once
// The typed value of one tag: one of 76 kinds. Every kind but Unknown holds a
// ValueType of its value type; Unknown holds only raw bytes. Kinds are compared by
// position; nothing converts between kinds.

#include "motion-meta/src/tags_impl/value_records.h"
#include "motion-meta/src/tags_impl/value_type.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace motion_meta {

using TimeVector3I64F64 = TimeVector3<std::int64_t, double>;

// The four list kinds made for each element type.
#define MOTION_META_ELEMENT_KINDS(X, N, T)                                                 \
    X(Vec_##N, "Vec_" #N, std::vector<T>)                                                  \
    X(Vec_Vec_##N, "Vec_Vec_" #N, std::vector<std::vector<T>>)                             \
    X(Vec_Vector3_##N, "Vec_Vector3_" #N, std::vector<Vector3<T>>)                         \
    X(Vec_TimeVector3_##N, "Vec_TimeVector3_" #N, std::vector<TimeVector3<T>>)

// Every kind that holds a ValueType, in position order: X(enumerator, Type name, value
// type). Unknown (75) follows them. `bool` is a keyword, so its enumerator is Bool.
#define MOTION_META_TAG_KINDS(X)                                                           \
    X(u8, "u8", std::uint8_t)                                                              \
    X(i8, "i8", std::int8_t)                                                               \
    X(u16, "u16", std::uint16_t)                                                           \
    X(i16, "i16", std::int16_t)                                                            \
    X(u32, "u32", std::uint32_t)                                                           \
    X(i32, "i32", std::int32_t)                                                            \
    X(u64, "u64", std::uint64_t)                                                           \
    X(i64, "i64", std::int64_t)                                                            \
    X(f32, "f32", float)                                                                   \
    X(f64, "f64", double)                                                                  \
    X(String, "String", std::string)                                                       \
    X(Bool, "bool", bool)                                                                  \
    X(u32x2, "u32x2", U32x2)                                                               \
    X(f32x2, "f32x2", F32x2)                                                               \
    X(Uuid, "Uuid", Uuid)                                                                  \
    X(f64x3, "f64x3", F64x3)                                                               \
    X(GpsData, "GpsData", GpsData)                                                         \
    X(Vec_Quaternioni16, "Vec_Quaternioni16", std::vector<Quaternion<std::int16_t>>)       \
    X(Vec_TimeScalar_f64, "Vec_TimeScalar_f64", std::vector<TimeScalar<double>>)          \
    X(Vec_TimeScalar_i64, "Vec_TimeScalar_i64", std::vector<TimeScalar<std::int64_t>>)    \
    X(Vec_GpsData, "Vec_GpsData", std::vector<GpsData>)                                    \
    X(Json, "Json", Json)                                                                  \
    X(Vec_Json, "Vec_Json", std::vector<Json>)                                             \
    X(Vec_TimeScalar_Json, "Vec_TimeScalar_Json", std::vector<TimeScalar<Json>>)          \
    X(Vector3_i8, "Vector3_i8", Vector3<std::int8_t>)                                      \
    X(Vector3_i16, "Vector3_i16", Vector3<std::int16_t>)                                   \
    X(Vector3_i32, "Vector3_i32", Vector3<std::int32_t>)                                   \
    X(Vec_String, "Vec_String", std::vector<std::string>)                                  \
    X(Vec_Scalar, "Vec_Scalar", std::vector<Scalar>)                                       \
    X(Vec_Vec_Scalar, "Vec_Vec_Scalar", std::vector<std::vector<Scalar>>)                  \
    MOTION_META_ELEMENT_KINDS(X, i8, std::int8_t)                                          \
    MOTION_META_ELEMENT_KINDS(X, u8, std::uint8_t)                                         \
    MOTION_META_ELEMENT_KINDS(X, i16, std::int16_t)                                        \
    MOTION_META_ELEMENT_KINDS(X, u16, std::uint16_t)                                       \
    MOTION_META_ELEMENT_KINDS(X, i32, std::int32_t)                                        \
    MOTION_META_ELEMENT_KINDS(X, u32, std::uint32_t)                                       \
    MOTION_META_ELEMENT_KINDS(X, f32, float)                                               \
    MOTION_META_ELEMENT_KINDS(X, f64, double)                                              \
    MOTION_META_ELEMENT_KINDS(X, i64, std::int64_t)                                        \
    MOTION_META_ELEMENT_KINDS(X, u64, std::uint64_t)                                       \
    X(Vec_TimeVector3_i64f64, "Vec_TimeVector3_i64f64", std::vector<TimeVector3I64F64>)    \
    X(Vec_TimeQuaternion_f64, "Vec_TimeQuaternion_f64", std::vector<TimeQuaternion>)      \
    X(Vec_TimeArray8_f64, "Vec_TimeArray8_f64", std::vector<TimeArray8>)                  \
    X(Vec_TimeArray4_f64, "Vec_TimeArray4_f64", std::vector<TimeArray4>)                  \
    X(Vec_TimeArray2_f64, "Vec_TimeArray2_f64", std::vector<TimeArray2>)

#define MOTION_META_KIND_ENUM(id, text, type) id,
enum class TagKind : std::uint8_t { MOTION_META_TAG_KINDS(MOTION_META_KIND_ENUM) Unknown };
#undef MOTION_META_KIND_ENUM

inline constexpr std::size_t kTagKinds = static_cast<std::size_t>(TagKind::Unknown) + 1;
static_assert(kTagKinds == 76);
static_assert(static_cast<int>(TagKind::Vec_i8) == 30 && static_cast<int>(TagKind::Vec_TimeVector3_i8) == 33);
static_assert(static_cast<int>(TagKind::Vec_u8) == 34 && static_cast<int>(TagKind::Vec_Vector3_i16) == 40);
static_assert(static_cast<int>(TagKind::Vec_TimeVector3_i32) == 49 && static_cast<int>(TagKind::Vec_f32) == 54);
static_assert(static_cast<int>(TagKind::Vec_Vec_f32) == 55 && static_cast<int>(TagKind::Vec_TimeVector3_f64) == 61);
static_assert(static_cast<int>(TagKind::Vec_TimeVector3_u64) == 69 &&
              static_cast<int>(TagKind::Vec_TimeArray2_f64) == 74);

// The kind's Type name, as debug texts print it ("u8", "bool", "Vec_TimeVector3_f64").
std::string_view kind_name(TagKind kind) noexcept;

// The Unknown kind: bytes without a parsed form.
struct UnknownValue {
    RawBytes raw;
};

namespace detail {
#define MOTION_META_KIND_ALT(id, text, type) ValueType<type>,
using TagStorage = std::variant<MOTION_META_TAG_KINDS(MOTION_META_KIND_ALT) UnknownValue>;
#undef MOTION_META_KIND_ALT

template <class T, class... Ts>
constexpr std::size_t count_of(std::variant<Ts...>*) {
    return (std::size_t{0} + ... + (std::is_same_v<T, Ts> ? 1 : 0));
}
}  // namespace detail

// The value type held by kind K (not Unknown).
template <TagKind K>
    requires(K != TagKind::Unknown)
using kind_type_t =
    typename std::variant_alternative_t<static_cast<std::size_t>(K), detail::TagStorage>::value_type;

// The kind holding value type T; every value type belongs to exactly one kind.
template <class T>
inline constexpr TagKind kind_of_v = [] {
    static_assert(detail::count_of<ValueType<T>>(static_cast<detail::TagStorage*>(nullptr)) == 1,
                  "not the value type of exactly one kind");
    TagKind k = TagKind::Unknown;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::is_same_v<std::variant_alternative_t<I, detail::TagStorage>, ValueType<T>>
              ? (k = static_cast<TagKind>(I), 0)
              : 0),
         ...);
    }(std::make_index_sequence<kTagKinds - 1>{});
    return k;
}();

template <TagKind K>
using KindValue = ValueType<kind_type_t<K>>;

// Owns its ValueType. Copying a value copies a settled result, never the bytes of a
// shared buffer. Shareable between threads for reading (see ValueType).
//
// The special members and the construction of each kind are defined once, in
// tag_value.cpp: defined here, every includer would generate the copy, move and
// destruction of all 76 kinds.
class TagValue {
public:
    using Storage = detail::TagStorage;

    // Bytes cut out of a file, parsed on first access.
    template <TagKind K>
    static TagValue lazy(RawBytes raw, typename KindValue<K>::FormatFn format,
                         typename KindValue<K>::ParseFn parse) {
        return from<K>(KindValue<K>::lazy(std::move(raw), format, parse));
    }
    // A value the reader computed itself.
    template <TagKind K>
    static TagValue ready(kind_type_t<K> value, typename KindValue<K>::FormatFn format) {
        return from<K>(KindValue<K>::ready(std::move(value), format));
    }
    // Made for every kind but Unknown in tag_value.cpp.
    template <TagKind K>
    static TagValue from(KindValue<K> cell);
    static TagValue unknown(RawBytes raw);

    TagValue(const TagValue& o);
    TagValue(TagValue&& o) noexcept;
    TagValue& operator=(const TagValue& o);
    TagValue& operator=(TagValue&& o) noexcept;
    ~TagValue();

    TagKind kind() const noexcept { return static_cast<TagKind>(storage_.index()); }
    // The kept bytes of any kind; for Unknown its only content.
    std::span<const std::uint8_t> raw_bytes() const noexcept;

    // The cell when the value is of kind K, else null.
    template <TagKind K>
    const KindValue<K>* as() const noexcept {
        return std::get_if<static_cast<std::size_t>(K)>(&storage_);
    }
    template <TagKind K>
    KindValue<K>* as() noexcept {
        return std::get_if<static_cast<std::size_t>(K)>(&storage_);
    }

    // Text forms (tag_value_text.cpp). The formatted value: the format function applied
    // to the parsed value, or "{n} bytes: {hex}" for Unknown. The debug text: five
    // lines "TagValue(", "\tType: ..", "\tValue: ..", "\tFormatted value: ..", ")";
    // Unknown has no Formatted line and shows the formatted value as its Value.
    std::string to_string() const;
    std::string debug_text() const;

    // For matching on the kind (text forms, normalisation): visit the storage.
    const Storage& storage() const noexcept { return storage_; }
    Storage& storage() noexcept { return storage_; }

private:
    explicit TagValue(Storage&& s);
    Storage storage_;
};

}  // namespace motion_meta
