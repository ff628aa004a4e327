#pragma once
// A whole file read as text, straight from its path (not through the engine's file
// access, which works on locations and logs each call).

#include <optional>
#include <string>

namespace support {

// The file's whole content; nothing when it cannot be opened or read to its end, or
// when it is not valid UTF-8 (text that is not UTF-8 is no text to its callers).
std::optional<std::string> read_text_file(const std::string& path);

}  // namespace support
