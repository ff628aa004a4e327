/*
 * Judges, decodes and encodes UTF-8, with decode as the single place that decides what is well
 * formed. is_valid jumps over ASCII runs and hands decode only the other bytes; lossy copies text
 * that passes and otherwise rebuilds it part by part. Both loops advance by the decoded length,
 * which is at least 1 and never runs past the end.
 */
#include "support/utf8.h"

#include "support/byte_words.h"

#include <cstdint>

namespace support::utf8 {

Decoded decode(std::string_view s, std::size_t i) noexcept {
    const auto at = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[i + k]); };
    const unsigned b0 = at(0);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t len = 0;
    unsigned lo = 0x80;  // allowed range of the second byte; later ones are 80..BF
    unsigned hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return {};  // continuation byte, C0, C1 or F5..FF
    }
    for (std::size_t k = 1; k < len; ++k) {
        // The k bytes before this point form the ill-formed part. The byte that failed is not
        // counted, so E9 followed by P gives length 1 and P is decoded next on its own.
        if (i + k >= s.size()) return {kReplacement, k, false};
        const unsigned b = at(k);
        const unsigned min = k == 1 ? lo : 0x80;
        const unsigned max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return {kReplacement, k, false};
        // Each later byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len, true};
}

namespace {

// The first byte at or after i that is not ASCII, or the end: a word at a time, since
// paths, keys and log records are mostly ASCII.
std::size_t ascii_end(std::string_view s, std::size_t i) noexcept {
    namespace words = byte_words;
    // Needs i <= s.size(), or the unsigned subtraction would wrap and the load would read past the
    // end.
    for (; s.size() - i >= words::kWidth; i += words::kWidth) {
        if (const std::uint64_t m = words::high_bytes(words::load(s.data() + i)); m != 0) {
            return i + words::first_flagged(m);
        }
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

bool is_valid(std::string_view s) noexcept {
    for (std::size_t i = ascii_end(s, 0); i < s.size(); i = ascii_end(s, i)) {
        const Decoded d = decode(s, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

void append(std::string& out, char32_t c) {
    // Replacing before the size is chosen sends a bad value through the three-byte branch as EF BF
    // BD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lossy(std::string_view s) {
    if (is_valid(s)) return std::string(s);
    std::string out;
    // A replacement takes three bytes and may stand for just one, so the result can outgrow the
    // input; the string still grows if the spare 8 run out.
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode(s, i);
        if (d.valid) {
            out.append(s.substr(i, d.length));
        } else {
            append(out, kReplacement);
        }
        i += d.length;
    }
    return out;
}

}  // namespace support::utf8
