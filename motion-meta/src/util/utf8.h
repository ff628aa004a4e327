#pragma once
// UTF-8 decoding with the lossy rule used wherever outside bytes become text: each
// malformed or truncated sequence stands for one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace motion_meta::util {

inline constexpr char32_t kReplacementChar = 0xfffd;

// Decodes one sequence at `i` and advances `i` past it; a malformed sequence consumes
// one byte and gives U+FFFD. `i` must be below s.size().
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept;
void append_utf8(std::string& out, char32_t c);
// The text with every malformed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace motion_meta::util
