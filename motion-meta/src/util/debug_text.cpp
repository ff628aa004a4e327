#include "motion-meta/src/util/debug_text.h"

#include "motion-meta/src/util/utf8.h"

#include <fmt/format.h>

#include <cstdint>

namespace motion_meta::util {

namespace {

// Control and format characters, separators other than the space, and the common
// combining-mark blocks. Not the full Unicode tables: enough to keep log lines on one
// line and free of invisible characters.
bool needs_escape(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    if (c == 0xad) return true;                     // soft hyphen
    if (c >= 0x300 && c <= 0x36f) return true;      // combining diacritical marks
    if (c >= 0x1ab0 && c <= 0x1aff) return true;
    if (c >= 0x1dc0 && c <= 0x1dff) return true;
    if (c >= 0x200b && c <= 0x200f) return true;    // zero-width and direction marks
    if (c >= 0x2028 && c <= 0x202e) return true;    // line/paragraph separators, embeddings
    if (c >= 0x2060 && c <= 0x206f) return true;
    if (c >= 0x20d0 && c <= 0x20ff) return true;    // combining marks for symbols
    if (c >= 0xfe00 && c <= 0xfe0f) return true;    // variation selectors
    if (c >= 0xfe20 && c <= 0xfe2f) return true;
    if (c == 0xfeff) return true;
    if (c >= 0xfff9 && c <= 0xfffb) return true;
    if (c >= 0xe0000 && c <= 0xe0fff) return true;  // tags and variation selectors
    return false;
}

}  // namespace

void append_debug_str(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = next_code_point(text, i);
        switch (c) {
        case '"': out.append("\\\""); continue;
        case '\\': out.append("\\\\"); continue;
        case '\t': out.append("\\t"); continue;
        case '\r': out.append("\\r"); continue;
        case '\n': out.append("\\n"); continue;
        case 0: out.append("\\0"); continue;
        default: break;
        }
        if (needs_escape(c)) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            append_utf8(out, c);
        }
    }
    out.push_back('"');
}

void append_debug(std::string& out, const Scalar& v) {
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

std::string debug_str(std::string_view text) {
    std::string out;
    append_debug_str(out, text);
    return out;
}

}  // namespace motion_meta::util
