#pragma once
// A compact serialiser of fixed-width little-endian fields: integers and binary64 floats
// at their own width, a text as its u64 byte length then the bytes, a bool as one byte
// 0 or 1. No variable-length integers and no padding, so a layout is its field list.
//
// The writer appends to a caller's buffer (reserve it once when the size is known); the
// readers take a `ByteCursor` and fail without consuming past its end.

#include "support/byte_cursor.h"
#include "support/expected.h"

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

class FixedWidthWriter {
public:
    explicit FixedWidthWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void f64(double v) { put(std::bit_cast<std::uint64_t>(v), 8); }
    void boolean(bool v) { out_.push_back(v ? 1 : 0); }
    void text(std::string_view s) {
        u64(s.size());
        out_.insert(out_.end(), s.begin(), s.end());
    }

private:
    void put(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t>& out_;
};

enum class FixedWidthError { Truncated, BadBool, BadUtf8 };

constexpr std::string_view message(FixedWidthError e) {
    switch (e) {
    case FixedWidthError::Truncated: return "unexpected end of data";
    case FixedWidthError::BadBool: return "a bool byte other than 0 or 1";
    case FixedWidthError::BadUtf8: return "text is not valid UTF-8";
    }
    return "unknown";
}

// One byte that must be 0 or 1.
Expected<bool, FixedWidthError> read_bool(ByteCursor& c);
// A u64 length then that many bytes, which must be UTF-8. The length is checked against
// what remains before anything is copied.
Expected<std::string, FixedWidthError> read_text(ByteCursor& c);
// A u64 element count whose elements take at least `min_element_bytes` each: a count
// that cannot fit in what remains fails before the caller reserves anything.
Expected<std::uint64_t, FixedWidthError> read_count(ByteCursor& c, std::size_t min_element_bytes);

}  // namespace support
