#pragma once
// The protobuf wire format, read by hand: varints, keys, fixed-width values, length-
// delimited payloads and the skipping of unknown fields and groups. Message schemas
// sit with their readers, walked by protobuf_schema.h over this reader; every failure is
// a DecodeError with the protobuf texts and the (message, field) path it happened in.
//
// A nested payload does not bound the reads inside it: its fields read on into the
// bytes after it, and only when a field ends past the payload's end does the payload
// fail ("delimited length exceeded"). Readers of this format rely on that order of
// failures, so the reader keeps one cursor over the whole input and checks limits.

#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::protobuf {

enum class WireType : std::uint8_t { Varint, SixtyFourBit, LengthDelimited, StartGroup, EndGroup, ThirtyTwoBit };

// "Varint", "SixtyFourBit", "LengthDelimited", "StartGroup", "EndGroup", "ThirtyTwoBit".
std::string_view wire_type_name(WireType type) noexcept;

// Skips run at most this deep in messages and groups together.
inline constexpr int kRecursionLimit = 100;

struct DecodeError {
    std::string description;
    // (message, field) pairs, innermost first; the names are static texts.
    std::vector<std::pair<std::string_view, std::string_view>> stack;

    DecodeError() = default;
    explicit DecodeError(std::string d) : description(std::move(d)) {}

    void push(std::string_view message, std::string_view field) { stack.emplace_back(message, field); }
    // DecodeError { description: "...", stack: [("M", "f"), ...] }
    std::string debug_text() const;
    bool operator==(const DecodeError&) const = default;
};

struct Key {
    std::uint32_t field = 0;  // at least 1
    WireType wire_type = WireType::Varint;
};

// One cursor over a whole message's bytes. Not shareable; the bytes must outlive it.
class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> bytes) noexcept : data_(bytes) {}

    std::size_t position() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    bool empty() const noexcept { return pos_ == data_.size(); }

    // At most 10 bytes, the 10th 0 or 1; else, or at the end, "invalid varint".
    Expected<std::uint64_t, DecodeError> varint() {
        // Most varints here are one byte: keys and small numbers.
        if (pos_ < data_.size() && data_[pos_] < 0x80) return std::uint64_t{data_[pos_++]};
        return varint_slow();
    }
    // The key's three checks in order: above 2^32-1 "invalid key value: N", wire type
    // 6 or 7 "invalid wire type value: N", field 0 "invalid tag value: 0".
    Expected<Key, DecodeError> key();
    // "invalid wire type: Varint (expected ThirtyTwoBit)" on a mismatch.
    static Expected<void, DecodeError> check(WireType actual, WireType expected);

    // Fixed-width little-endian values: fewer bytes left is "buffer underflow".
    Expected<std::uint32_t, DecodeError> fixed32();
    Expected<std::uint64_t, DecodeError> fixed64();
    Expected<float, DecodeError> float32();

    // A length varint and that many bytes ("buffer underflow" past the end).
    Expected<std::span<const std::uint8_t>, DecodeError> bytes();
    // The same, as UTF-8 text: else "invalid string value: data is not UTF-8 encoded".
    Expected<std::string_view, DecodeError> string();

    // A length varint: the position at which the payload that follows ends ("buffer
    // underflow" past the end). Read the payload's fields while position() < limit,
    // then call end_delimited.
    Expected<std::size_t, DecodeError> begin_delimited();
    // "delimited length exceeded" when the last field ran past the payload's end.
    Expected<void, DecodeError> end_delimited(std::size_t limit) const;

    // Skips the value of an unknown field; a start group up to its matching end group.
    // `budget` is what the depth allows here: a skip entered at 0 fails with "recursion
    // limit reached", and each group level entered costs one. A lone end group, or one
    // of another field, is "unexpected end group tag".
    Expected<void, DecodeError> skip(Key key, int budget);

private:
    Expected<std::uint64_t, DecodeError> varint_slow();
    Expected<void, DecodeError> skip_value(WireType type);

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace support::protobuf
