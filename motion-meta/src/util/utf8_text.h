#pragma once
// Text inputs: a whole stream read as UTF-8, and the Unicode white space that text
// readers trim and skip. Validity is support::utf8's; this only adds the stream and the
// White_Space property.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "support/expected.h"

#include <string>
#include <string_view>

namespace motion_meta::util {

// From the stream's position to its end. A stream error is passed on unchanged; bytes
// that are not UTF-8 give InvalidData "stream did not contain valid UTF-8". At most
// 256 MiB are reserved ahead from the size the stream claims; the rest grows as read.
support::Expected<std::string, IoError> read_utf8_to_end(filesystem::ReadSeek& stream);

// The Unicode White_Space property (tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, the line and paragraph separators, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c) noexcept;

// True for the empty text and for one of white space only. An ill-formed sequence is
// not white space.
bool is_blank(std::string_view text) noexcept;

// The text without the white space at both ends. Ill-formed sequences stay.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace motion_meta::util
