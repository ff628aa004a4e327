/*
 * Reads numbers, byte runs and text from a buffer it does not own, moving a position forward as it
 * goes. Failures come back as a CursorError inside Expected, and the position then stays where it
 * was. Spans, text views and child cursors point into the original buffer, which must outlive
 * them.
 */
#pragma once
// A bounded cursor over bytes: every read checks what remains, and sub(n) gives a child
// limited to n bytes so that a record cannot read into its parent's next sibling.

#include "support/endian.h"
#include "support/expected.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace support {

// OutOfRange comes from seek alone; a read or skip longer than what remains gives Truncated.
enum class CursorError { Truncated, OutOfRange };

constexpr std::string_view message(CursorError e) {
    switch (e) {
    case CursorError::Truncated: return "unexpected end of data";
    case CursorError::OutOfRange: return "position out of range";
    }
    // Reached only by a value that is not one of the enumerators.
    return "unknown";
}

class ByteCursor {
public:
    constexpr ByteCursor() = default;
    constexpr explicit ByteCursor(std::span<const std::uint8_t> bytes) : data_(bytes) {}
    ByteCursor(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data), size) {}

    constexpr std::size_t size() const noexcept { return data_.size(); }
    constexpr std::size_t position() const noexcept { return pos_; }
    // Cannot wrap below zero, because pos_ never passes the size.
    constexpr std::size_t remaining() const noexcept { return data_.size() - pos_; }
    constexpr bool empty() const noexcept { return remaining() == 0; }
    constexpr std::span<const std::uint8_t> data() const noexcept { return data_; }
    constexpr std::span<const std::uint8_t> rest() const noexcept { return data_.subspan(pos_); }

    // Takes an absolute position within this cursor's own span. The size itself is accepted and
    // leaves the cursor empty.
    Expected<void, CursorError> seek(std::size_t pos) {
        if (pos > data_.size()) return unexpected(CursorError::OutOfRange);
        pos_ = pos;
        return {};
    }
    Expected<void, CursorError> skip(std::size_t n) {
        // Comparing n with the remainder avoids the sum pos_ + n, which could wrap for a huge
        // length taken from the data.
        if (n > remaining()) return unexpected(CursorError::Truncated);
        pos_ += n;
        return {};
    }
    // Gives a view and copies nothing. A length of zero succeeds even at the end, with an empty
    // span.
    Expected<std::span<const std::uint8_t>, CursorError> bytes(std::size_t n) {
        if (n > remaining()) return unexpected(CursorError::Truncated);
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    // The bytes are taken as they are: no terminator is looked for and the encoding is not
    // checked.
    Expected<std::string_view, CursorError> text(std::size_t n) {
        auto b = bytes(n);
        if (!b) return unexpected(b.error());
        return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
    }
    // A child cursor over the next n bytes; this cursor moves past them.
    Expected<ByteCursor, CursorError> sub(std::size_t n) {
        // The child counts its positions from 0. With this cursor at 10, sub(6) leaves it at 16
        // however little of the child is read, so unread fields at a record's end are passed over.
        auto b = bytes(n);
        if (!b) return unexpected(b.error());
        return ByteCursor(*b);
    }
    // Looks at the next n bytes without moving.
    Expected<std::span<const std::uint8_t>, CursorError> peek(std::size_t n) const {
        if (n > remaining()) return unexpected(CursorError::Truncated);
        return data_.subspan(pos_, n);
    }

    // Byte order makes no difference to a single byte; read() just needs one named.
    Expected<std::uint8_t, CursorError> u8() { return read<std::uint8_t, std::endian::little>(); }
    Expected<std::int8_t, CursorError> i8() { return read<std::int8_t, std::endian::little>(); }
    Expected<std::uint16_t, CursorError> u16_le() { return read<std::uint16_t, std::endian::little>(); }
    Expected<std::uint16_t, CursorError> u16_be() { return read<std::uint16_t, std::endian::big>(); }
    Expected<std::int16_t, CursorError> i16_le() { return read<std::int16_t, std::endian::little>(); }
    Expected<std::int16_t, CursorError> i16_be() { return read<std::int16_t, std::endian::big>(); }
    // No built-in type has three bytes, so these two go through bytes(). The bytes 01 02 03 give
    // 0x010203 here and 0x030201 in u24_le.
    Expected<std::uint32_t, CursorError> u24_be() {
        auto b = bytes(3);
        if (!b) return unexpected(b.error());
        return static_cast<std::uint32_t>(load_be_uint(*b));
    }
    Expected<std::uint32_t, CursorError> u24_le() {
        auto b = bytes(3);
        if (!b) return unexpected(b.error());
        return static_cast<std::uint32_t>(load_le_uint(*b));
    }
    Expected<std::uint32_t, CursorError> u32_le() { return read<std::uint32_t, std::endian::little>(); }
    Expected<std::uint32_t, CursorError> u32_be() { return read<std::uint32_t, std::endian::big>(); }
    Expected<std::int32_t, CursorError> i32_le() { return read<std::int32_t, std::endian::little>(); }
    Expected<std::int32_t, CursorError> i32_be() { return read<std::int32_t, std::endian::big>(); }
    Expected<std::uint64_t, CursorError> u64_le() { return read<std::uint64_t, std::endian::little>(); }
    Expected<std::uint64_t, CursorError> u64_be() { return read<std::uint64_t, std::endian::big>(); }
    Expected<std::int64_t, CursorError> i64_le() { return read<std::int64_t, std::endian::little>(); }
    Expected<std::int64_t, CursorError> i64_be() { return read<std::int64_t, std::endian::big>(); }
    Expected<float, CursorError> f32_le() { return read<float, std::endian::little>(); }
    Expected<float, CursorError> f32_be() { return read<float, std::endian::big>(); }
    Expected<double, CursorError> f64_le() { return read<double, std::endian::little>(); }
    Expected<double, CursorError> f64_be() { return read<double, std::endian::big>(); }

private:
    // The length is checked before the load and the position moves after it. With 3 bytes left,
    // u32_le fails and moves nothing, so a u16_le can still follow.
    template <class T, std::endian E>
    Expected<T, CursorError> read() {
        if (sizeof(T) > remaining()) return unexpected(CursorError::Truncated);
        const T v = load<T, E>(data_.data() + pos_);
        pos_ += sizeof(T);
        return v;
    }

    std::span<const std::uint8_t> data_;
    // Stays between 0 and data_.size(); the bounds checks above rely on this, so a new method that
    // moves it must check first.
    std::size_t pos_ = 0;
};

}  // namespace support
