/*
 * Converts between UTF-8 bytes and code points; utf8_lossy runs the decoder and the encoder in
 * turn over one index that the decoder moves on, until no bytes are left.
 */
#include "motion-meta/src/util/utf8.h"

#include <cstdint>

namespace motion_meta::util {

char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xe0) == 0xc0) {
        len = 2, cp = b0 & 0x1f, min = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
        len = 3, cp = b0 & 0x0f, min = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacementChar;
    }
    // i is below the size by precondition, so the subtraction cannot wrap, and s[i + k] in the
    // loop below stays inside the text.
    if (s.size() - i < len) {
        ++i;
        return kReplacementChar;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        if ((b & 0xc0) != 0x80) {
            ++i;
            return kReplacementChar;
        }
        cp = (cp << 6) | (b & 0x3f);
    }
    // The range test refuses overlong forms, surrogates and values past U+10FFFF. The bytes C0 80
    // decode to 0, which is below the two-byte minimum 0x80, so they give U+FFFD.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        ++i;
        return kReplacementChar;
    }
    i += len;
    return cp;
}

// Picks the shortest form by the value's size; the caller must pass a valid code point, as
// next_code_point returns. U+00E9 takes the two-byte branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    // A first size, not a bound: one malformed byte grows into the three bytes of U+FFFD.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) append_utf8(out, next_code_point(s, i));
    return out;
}

}  // namespace motion_meta::util
