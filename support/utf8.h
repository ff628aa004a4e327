#pragma once
// UTF-8: the one decoder and encoder of the project. Outside bytes become text with the
// lossy rule: each maximal ill-formed part (a truncated sequence, a stray continuation
// byte, an overlong form, a surrogate, a value past U+10FFFF) stands for one U+FFFD,
// the way Unicode recommends and most decoders do.

#include <cstddef>
#include <string>
#include <string_view>

namespace support::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t code_point = kReplacement;  // U+FFFD when !valid
    std::size_t length = 1;              // bytes taken, at least 1
    bool valid = false;
};

// The sequence at s[i] (i < s.size()): a well-formed one, or the maximal ill-formed
// prefix there as one U+FFFD.
Decoded decode(std::string_view s, std::size_t i) noexcept;

// Length of the well-formed sequence at s[i], 0 when the bytes there are not one.
inline std::size_t sequence_length(std::string_view s, std::size_t i) noexcept {
    const Decoded d = decode(s, i);
    return d.valid ? d.length : 0;
}

bool is_valid(std::string_view s) noexcept;

// Appends a code point; values that are not Unicode scalar values give U+FFFD.
void append(std::string& out, char32_t c);

// The text with each ill-formed part replaced by U+FFFD; well-formed text is returned
// unchanged.
std::string lossy(std::string_view s);

}  // namespace support::utf8
