#pragma once
// basE91: bytes as text in the published 91-character alphabet (every printable ASCII
// character except space, apostrophe, hyphen and backslash), without padding or line
// breaks. Project files carry their binary data in this form.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support::base91 {

std::string encode(std::span<const std::uint8_t> bytes);

// Characters outside the alphabet are skipped, so texts wrapped or indented by an editor
// decode the same. A lone last character gives its bits as one last byte, as the
// published decoder does. Never fails.
std::vector<std::uint8_t> decode(std::string_view text);

}  // namespace support::base91
