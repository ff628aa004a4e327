#pragma once
// ASCII letter case, for names matched without regard to it (file names, brands). Only
// A to Z change: other bytes, those of UTF-8 sequences included, are kept as they are.

#include <string>
#include <string_view>

namespace support::ascii {

constexpr char to_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower(c);
    return out;
}

}  // namespace support::ascii
