/*
 * Reads a bool, a text or an element count from a cursor, checking lengths and counts against the
 * bytes that remain and returning an error for input that fails a check.
 */
#include "support/fixed_width.h"

#include "support/utf8.h"

namespace support {

Expected<bool, FixedWidthError> read_bool(ByteCursor& c) {
    auto b = c.u8();
    if (!b) return unexpected(FixedWidthError::Truncated);
    if (*b > 1) return unexpected(FixedWidthError::BadBool);
    return *b == 1;
}

Expected<std::string, FixedWidthError> read_text(ByteCursor& c) {
    auto n = c.u64_le();
    if (!n || *n > c.remaining()) return unexpected(FixedWidthError::Truncated);
    auto t = c.text(static_cast<std::size_t>(*n));
    if (!t) return unexpected(FixedWidthError::Truncated);
    if (!utf8::is_valid(*t)) return unexpected(FixedWidthError::BadUtf8);
    return std::string(*t);
}

Expected<std::uint64_t, FixedWidthError> read_count(ByteCursor& c, std::size_t min_element_bytes) {
    auto n = c.u64_le();
    if (!n) return unexpected(FixedWidthError::Truncated);
    // Dividing avoids the overflow that count times size could have: with 20 bytes left and 8 per
    // element, 2 passes and 3 fails.
    if (min_element_bytes > 0 && *n > c.remaining() / min_element_bytes) return unexpected(FixedWidthError::Truncated);
    return *n;
}

}  // namespace support
