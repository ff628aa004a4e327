/*
 * Spells out the debug forms of Scalar, GpsData and TimeQuaternion. Each function appends fixed
 * text and hands every field to the append_debug overload for its type, so nested values share one
 * spelling and one output string.
 */
#include "motion-meta/src/util/debug_text.h"

#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace motion_meta::util {

void append_debug(std::string& out, const Scalar& v) {
    // The name is looked up by the variant's index, so the names behind scalar_kind_name must
    // follow the order of the alternatives.
    out.append(scalar_kind_name(v.value.index()));
    out.push_back('(');
    std::visit([&](const auto& x) { append_debug(out, x); }, v.value);
    out.push_back(')');
}

void append_debug(std::string& out, const GpsData& v) {
    out.append("GpsData { is_acquired: ");
    append_debug(out, v.is_acquired);
    out.append(", unix_timestamp: ");
    append_debug(out, v.unix_timestamp);
    out.append(", lat: ");
    append_debug(out, v.lat);
    out.append(", lon: ");
    append_debug(out, v.lon);
    out.append(", speed: ");
    append_debug(out, v.speed);
    out.append(", track: ");
    append_debug(out, v.track);
    out.append(", altitude: ");
    append_debug(out, v.altitude);
    out.append(" }");
}

void append_debug(std::string& out, const TimeQuaternion& v) {
    out.append("TimeQuaternion { t: ");
    append_debug(out, v.t);
    out.append(", v: ");
    append_debug(out, v.v);
    out.append(" }");
}

}  // namespace motion_meta::util
