#pragma once
// The quoted debug form of a text, for log lines and error texts that show a text as
// it was found.

#include <string>
#include <string_view>

namespace support {

// Appends the text between double quotes. '"', '\\', tab, CR, LF and NUL are written
// as \" \\ \t \r \n \0; other characters that are not printable, and combining marks,
// as \u{hex}; everything else (the single quote included) as it is. Bytes that are not
// UTF-8 become U+FFFD as utf8::lossy makes them: one per maximal ill-formed part.
void append_debug_str(std::string& out, std::string_view text);
std::string debug_str(std::string_view text);

}  // namespace support
