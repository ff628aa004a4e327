#include "support/debug_text.h"

#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace support {

namespace {

// Ranges, sorted, of what is written as \u{..}: control and format characters,
// separators other than the space, private use, noncharacters and the combining marks of
// the common scripts. Not the full Unicode tables: enough to keep log lines on one line
// and free of invisible or overlaid characters.
struct Range {
    char32_t lo, hi;
};
constexpr Range kEscaped[] = {
    {0x0000, 0x001f}, {0x007f, 0x00a0}, {0x00ad, 0x00ad}, {0x0300, 0x036f}, {0x0483, 0x0489},
    {0x0591, 0x05bd}, {0x05bf, 0x05bf}, {0x05c1, 0x05c2}, {0x05c4, 0x05c5}, {0x05c7, 0x05c7},
    {0x0600, 0x0605}, {0x0610, 0x061a}, {0x061c, 0x061c}, {0x064b, 0x065f}, {0x0670, 0x0670},
    {0x06d6, 0x06dd}, {0x06df, 0x06e4}, {0x06e7, 0x06e8}, {0x06ea, 0x06ed}, {0x070f, 0x070f},
    {0x0900, 0x0902}, {0x093a, 0x093a}, {0x093c, 0x093c}, {0x0941, 0x0948}, {0x094d, 0x094d},
    {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0e31, 0x0e31}, {0x0e34, 0x0e3a}, {0x0e47, 0x0e4e},
    {0x1680, 0x1680}, {0x180b, 0x180f}, {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff}, {0x2000, 0x200f},
    {0x2028, 0x202f}, {0x205f, 0x206f}, {0x20d0, 0x20ff}, {0x3000, 0x3000}, {0x302a, 0x302f},
    {0x3099, 0x309a}, {0xd800, 0xf8ff}, {0xfdd0, 0xfdef}, {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f},
    {0xfeff, 0xfeff}, {0xfff9, 0xfffb}, {0xfffe, 0xffff}, {0x1fffe, 0x1ffff}, {0xe0000, 0xe0fff},
    {0xefffe, 0x10ffff},
};

bool needs_escape(char32_t c) {
    // The last range that starts at or before c.
    const auto* it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), c,
                                      [](char32_t v, const Range& r) { return v < r.lo; });
    if (it == std::begin(kEscaped)) return false;
    --it;
    return c <= it->hi;
}

}  // namespace

void append_debug_str(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const utf8::Decoded d = utf8::decode(text, i);
        i += d.length;
        const char32_t c = d.code_point;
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
            utf8::append(out, c);
        }
    }
    out.push_back('"');
}

std::string debug_str(std::string_view text) {
    std::string out;
    append_debug_str(out, text);
    return out;
}

}  // namespace support
