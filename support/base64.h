#pragma once
// Base64 with the standard alphabet and padding. Decoding is strict: a length that is
// not a multiple of four, a byte outside the alphabet, padding anywhere but at the end
// or set bits under the padding make the text unreadable, so that one byte string has
// one text form.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The decoded bytes replace `out` and their count is returned; on a failure the answer
// is 0 and `out` is untouched. At most three bytes are made per four characters.
std::size_t base64_decode(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace support
