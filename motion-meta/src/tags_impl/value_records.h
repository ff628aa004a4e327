#pragma once
// The records held by typed tag values. Plain values with public fields in their
// declared order (the debug texts list fields in this order); a value-initialised
// record is the parse-failure default: every number 0, every flag false.

#include "support/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace motion_meta {

using Json = support::json::Value;

template <class T>
struct Vector3 {
    T x{};
    T y{};
    T z{};
    bool operator==(const Vector3&) const = default;
};

// A timestamped sample. The time has the components' type except in the
// Vec_TimeVector3_i64f64 kind (TimeVector3<std::int64_t, double>). In the Data tag of
// the IMU groups the 64-bit float form carries `t` in seconds.
template <class T, class TimeT = T>
struct TimeVector3 {
    TimeT t{};
    T x{};
    T y{};
    T z{};
    bool operator==(const TimeVector3&) const = default;
};

// `v` is a 64-bit float, a signed 64-bit integer or a JSON value.
template <class T>
struct TimeScalar {
    double t = 0.0;
    T v{};
    bool operator==(const TimeScalar&) const = default;
};

template <std::size_t N>
struct TimeArray {
    double t = 0.0;
    std::array<double, N> v{};
    bool operator==(const TimeArray&) const = default;
};
using TimeArray8 = TimeArray<8>;
using TimeArray4 = TimeArray<4>;
using TimeArray2 = TimeArray<2>;

template <class T>
struct Quaternion {
    T w{};
    T x{};
    T y{};
    T z{};
    bool operator==(const Quaternion&) const = default;
};

// `t` in milliseconds: the engine keys its orientation map by t * 1000 microseconds.
struct TimeQuaternion {
    double t = 0.0;
    Quaternion<double> v{};
    bool operator==(const TimeQuaternion&) const = default;
};

// One position fix, in the units of the reader that produced it.
struct GpsData {
    bool is_acquired = false;
    double unix_timestamp = 0.0;
    double lat = 0.0;
    double lon = 0.0;
    double speed = 0.0;
    double track = 0.0;  // course over ground
    double altitude = 0.0;
    bool operator==(const GpsData&) const = default;
};

// One value of a row whose columns mix types. Alternatives in the order u8, i8, u16,
// i16, u32, i32, u64, i64, f32, f64, String, bool; scalar_kind_name gives those names.
struct Scalar {
    using Variant = std::variant<std::uint8_t, std::int8_t, std::uint16_t, std::int16_t, std::uint32_t,
                                 std::int32_t, std::uint64_t, std::int64_t, float, double, std::string, bool>;
    Variant value;
    bool operator==(const Scalar&) const = default;
};

constexpr std::string_view scalar_kind_name(std::size_t index) noexcept {
    constexpr std::array<std::string_view, 12> kNames = {"u8",  "i8",  "u16", "i16", "u32",    "i32",
                                                         "u64", "i64", "f32", "f64", "String", "bool"};
    return index < kNames.size() ? kNames[index] : std::string_view{};
}

// Tuple kinds of tag values.
using U32x2 = std::array<std::uint32_t, 2>;
using F32x2 = std::array<float, 2>;
using F64x3 = std::array<double, 3>;
using Uuid = std::array<std::uint32_t, 4>;  // four words, in order

}  // namespace motion_meta
