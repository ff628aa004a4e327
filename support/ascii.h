#pragma once
// ASCII letter case, for names matched without regard to it (file names, brands, URL
// schemes). Only A to Z and a to z are letters here, whatever the locale: other bytes,
// those of UTF-8 sequences included, are kept as they are and match only themselves.

#include <string>
#include <string_view>

namespace support::ascii {

constexpr bool is_alpha(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr char to_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The same for code points, for texts decoded from UTF-8.
constexpr bool is_alpha(char32_t c) noexcept { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
constexpr char32_t to_lower(char32_t c) noexcept { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower(c);
    return out;
}

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    }
    return true;
}

constexpr bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && equals_ignoring_case(s.substr(0, prefix.size()), prefix);
}

// Whether `text` holds `part` (an empty part is held by any text).
constexpr bool contains_ignoring_case(std::string_view text, std::string_view part) noexcept {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (equals_ignoring_case(text.substr(i, part.size()), part)) return true;
    }
    return false;
}

}  // namespace support::ascii
