#pragma once
// The quoted debug form of a text, used by the debug texts of identifiers and tags.

#include "motion-meta/src/tags_impl/value_records.h"
#include "support/debug_text.h"
#include "support/number_text.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace motion_meta::util {

// The quoted form of a text (support/debug_text.h).
using support::append_debug_str;
using support::debug_str;

// Debug texts of the values a tag can hold, one line each: integers in decimal, floats
// in their shortest round-trip form (support::debug_real), texts quoted, std::array as
// a tuple "(a, b)", lists "[a, b]", records "Name { field: value, .. }", Scalar
// "u16(7)", JSON values "Null", "Bool(true)", "Number(1.5)", "String(..)",
// "Array [..]", "Object {..}".
void append_debug_json(std::string& out, const Json& v);

inline void append_debug(std::string& out, bool v) { out.append(v ? "true" : "false"); }
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void append_debug(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>) {
        out.append(std::to_string(static_cast<long long>(v)));
    } else {
        out.append(std::to_string(static_cast<unsigned long long>(v)));
    }
}
inline void append_debug(std::string& out, float v) { out.append(support::debug_real(v)); }
inline void append_debug(std::string& out, double v) { out.append(support::debug_real(v)); }
inline void append_debug(std::string& out, const std::string& v) { append_debug_str(out, v); }
inline void append_debug(std::string& out, const Json& v) { append_debug_json(out, v); }
void append_debug(std::string& out, const Scalar& v);
void append_debug(std::string& out, const GpsData& v);
void append_debug(std::string& out, const TimeQuaternion& v);

template <class T>
void append_debug(std::string& out, const std::vector<T>& list);
template <class T, std::size_t N>
void append_debug(std::string& out, const std::array<T, N>& tuple);

template <class T>
void append_debug(std::string& out, const Vector3<T>& v) {
    out.append("Vector3 { x: ");
    append_debug(out, v.x);
    out.append(", y: ");
    append_debug(out, v.y);
    out.append(", z: ");
    append_debug(out, v.z);
    out.append(" }");
}
template <class T, class TimeT>
void append_debug(std::string& out, const TimeVector3<T, TimeT>& v) {
    out.append("TimeVector3 { t: ");
    append_debug(out, v.t);
    out.append(", x: ");
    append_debug(out, v.x);
    out.append(", y: ");
    append_debug(out, v.y);
    out.append(", z: ");
    append_debug(out, v.z);
    out.append(" }");
}
template <class T>
void append_debug(std::string& out, const Quaternion<T>& v) {
    out.append("Quaternion { w: ");
    append_debug(out, v.w);
    out.append(", x: ");
    append_debug(out, v.x);
    out.append(", y: ");
    append_debug(out, v.y);
    out.append(", z: ");
    append_debug(out, v.z);
    out.append(" }");
}
template <class T>
void append_debug(std::string& out, const TimeScalar<T>& v) {
    out.append("TimeScalar { t: ");
    append_debug(out, v.t);
    out.append(", v: ");
    append_debug(out, v.v);
    out.append(" }");
}
// `v` of a TimeArray is a list, unlike the tuple kinds.
template <std::size_t N>
void append_debug(std::string& out, const TimeArray<N>& v) {
    out.append("TimeArray");
    out.append(std::to_string(N));
    out.append(" { t: ");
    append_debug(out, v.t);
    out.append(", v: [");
    for (std::size_t i = 0; i < N; ++i) {
        if (i != 0) out.append(", ");
        append_debug(out, v.v[i]);
    }
    out.append("] }");
}
template <class T>
void append_debug(std::string& out, const std::vector<T>& list) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0) out.append(", ");
        append_debug(out, list[i]);
    }
    out.push_back(']');
}
template <class T, std::size_t N>
void append_debug(std::string& out, const std::array<T, N>& tuple) {
    out.push_back('(');
    for (std::size_t i = 0; i < N; ++i) {
        if (i != 0) out.append(", ");
        append_debug(out, tuple[i]);
    }
    out.push_back(')');
}

template <class T>
std::string debug_value(const T& v) {
    std::string out;
    append_debug(out, v);
    return out;
}

}  // namespace motion_meta::util
