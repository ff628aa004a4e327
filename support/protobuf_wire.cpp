/*
 * Decodes protobuf input through one cursor, pos_, which moves forward over data_ and is not
 * rewound when a read fails. Keys, lengths and varint values all come through varint(), and the
 * value a key announces is then read by a typed reader or dropped by skip. A nested payload is
 * bracketed by begin_delimited, which turns a length into an absolute end position, and
 * end_delimited, which compares the cursor with that position once the fields are read.
 */
#include "support/protobuf_wire.h"

#include "support/utf8.h"

#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace support::protobuf {

namespace {

DecodeError underflow() { return DecodeError("buffer underflow"); }

// The quoted debug form of a text: the descriptions are ASCII, so only quotes,
// backslashes and control characters need escapes.
void append_quoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (const char c : s) {
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\t': out.append("\\t"); break;
        case '\r': out.append("\\r"); break;
        case '\n': out.append("\\n"); break;
        case '\0': out.append("\\0"); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                out.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c))));
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

}  // namespace

std::string_view wire_type_name(WireType type) noexcept {
    switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
    }
    return "unknown";
}

std::string DecodeError::debug_text() const {
    std::string out = "DecodeError { description: ";
    append_quoted(out, description);
    out.append(", stack: [");
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i != 0) out.append(", ");
        out.push_back('(');
        append_quoted(out, stack[i].first);
        out.append(", ");
        append_quoted(out, stack[i].second);
        out.push_back(')');
    }
    out.append("] }");
    return out;
}

// Gathers seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. The empty
// input ends up here too, because the inline varint() takes only a one-byte value that is present.
Expected<std::uint64_t, DecodeError> WireReader::varint_slow() {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos_ >= data_.size()) return unexpected(DecodeError("invalid varint"));
        const std::uint8_t b = data_[pos_++];
        // The 10th byte holds bit 63 alone.
        if (i == 9 && b > 1) return unexpected(DecodeError("invalid varint"));
        // The operand is widened before the shift: from the sixth byte on the shift is 35 or more,
        // too far for a 32-bit value.
        v |= std::uint64_t{b & 0x7Fu} << (7 * i);
        if (b < 0x80) return v;
    }
    return unexpected(DecodeError("invalid varint"));
}

// Splits the varint into a field number and, in the low three bits, a wire type: 0x1A is 26, so
// field 3 and type 2, LengthDelimited.
Expected<Key, DecodeError> WireReader::key() {
    auto k = varint();
    if (!k) return unexpected(std::move(k.error()));
    // With the key held to 32 bits, the cast of the field number below loses nothing, and the
    // field is at most 2^29 - 1.
    if (*k > 0xFFFFFFFFu) return unexpected(DecodeError(fmt::format("invalid key value: {}", *k)));
    const std::uint64_t wire = *k & 7;
    if (wire > 5) return unexpected(DecodeError(fmt::format("invalid wire type value: {}", wire)));
    const auto field = static_cast<std::uint32_t>(*k >> 3);
    if (field == 0) return unexpected(DecodeError("invalid tag value: 0"));
    return Key{field, static_cast<WireType>(wire)};
}

Expected<void, DecodeError> WireReader::check(WireType actual, WireType expected) {
    if (actual == expected) return {};
    return unexpected(DecodeError(
        fmt::format("invalid wire type: {} (expected {})", wire_type_name(actual), wire_type_name(expected))));
}

// Builds the value by shifts, so neither the host's byte order nor alignment matters: 78 56 34 12
// gives 0x12345678. An underflow leaves the cursor where it was.
Expected<std::uint32_t, DecodeError> WireReader::fixed32() {
    if (remaining() < 4) return unexpected(underflow());
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{data_[pos_ + static_cast<std::size_t>(i)]} << (8 * i);
    pos_ += 4;
    return v;
}

Expected<std::uint64_t, DecodeError> WireReader::fixed64() {
    if (remaining() < 8) return unexpected(underflow());
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{data_[pos_ + static_cast<std::size_t>(i)]} << (8 * i);
    pos_ += 8;
    return v;
}

Expected<float, DecodeError> WireReader::float32() {
    auto v = fixed32();
    if (!v) return unexpected(std::move(v.error()));
    return std::bit_cast<float>(*v);
}

Expected<std::size_t, DecodeError> WireReader::begin_delimited() {
    auto n = varint();
    if (!n) return unexpected(std::move(n.error()));
    // Comparing with what is left, instead of adding to pos_ first, keeps a huge length from
    // wrapping the sum. With the cursor at 2 after the length varint, a length of 5 gives the
    // limit 7.
    if (*n > remaining()) return unexpected(underflow());
    return pos_ + static_cast<std::size_t>(*n);
}

Expected<void, DecodeError> WireReader::end_delimited(std::size_t limit) const {
    // With a limit of 7, a last field that ends at 9 fails here and nowhere earlier.
    if (pos_ != limit) return unexpected(DecodeError("delimited length exceeded"));
    return {};
}

Expected<std::span<const std::uint8_t>, DecodeError> WireReader::bytes() {
    auto end = begin_delimited();
    if (!end) return unexpected(std::move(end.error()));
    // A view into the input, not a copy, so it lasts only as long as the input bytes do.
    const auto b = data_.subspan(pos_, *end - pos_);
    pos_ = *end;
    return b;
}

Expected<std::string_view, DecodeError> WireReader::string() {
    auto b = bytes();
    if (!b) return unexpected(std::move(b.error()));
    const std::string_view s(reinterpret_cast<const char*>(b->data()), b->size());
    // By now bytes() has moved the cursor past the payload, so a text that fails here is already
    // consumed.
    if (!utf8::is_valid(s)) return unexpected(DecodeError("invalid string value: data is not UTF-8 encoded"));
    return s;
}

Expected<void, DecodeError> WireReader::skip_value(WireType type) {
    switch (type) {
    case WireType::Varint: {
        auto v = varint();
        if (!v) return unexpected(std::move(v.error()));
        return {};
    }
    case WireType::SixtyFourBit:
        if (remaining() < 8) return unexpected(underflow());
        pos_ += 8;
        return {};
    case WireType::LengthDelimited: {
        auto end = begin_delimited();
        if (!end) return unexpected(std::move(end.error()));
        // The payload is jumped over unread, so malformed content inside an unknown field goes
        // unnoticed.
        pos_ = *end;
        return {};
    }
    case WireType::ThirtyTwoBit:
        if (remaining() < 4) return unexpected(underflow());
        pos_ += 4;
        return {};
    case WireType::StartGroup:  // handled by skip
    case WireType::EndGroup: break;
    }
    // Of the two group types only EndGroup gets here, as the first key given to skip; skip handles
    // the others itself.
    return unexpected(DecodeError("unexpected end group tag"));
}

Expected<void, DecodeError> WireReader::skip(Key key, int budget) {
    // The clamp ties the budget to the size of the open array, which bounds the indexes used
    // below.
    if (budget > kRecursionLimit) budget = kRecursionLimit;
    if (budget <= 0) return unexpected(DecodeError("recursion limit reached"));
    if (key.wire_type != WireType::StartGroup) return skip_value(key.wire_type);

    // The open groups' field numbers: a field inside d open groups is skipped with
    // budget - d, so fewer than `budget` groups can be open.
    std::array<std::uint32_t, kRecursionLimit> open{};
    std::size_t depth = 0;
    open[depth++] = key.field;
    for (;;) {
        auto k = this->key();
        if (!k) return unexpected(std::move(k.error()));
        if (k->wire_type == WireType::EndGroup) {
            // Groups close innermost first: with 1 and then 2 open, an end key for 1 fails.
            if (k->field != open[depth - 1]) return unexpected(DecodeError("unexpected end group tag"));
            if (--depth == 0) return {};
            continue;
        }
        // End keys are handled before this test, so with a budget of 1 an empty group passes while
        // a field inside it fails. The test also stands before the push, so depth never outgrows
        // the budget.
        if (budget - static_cast<int>(depth) <= 0) return unexpected(DecodeError("recursion limit reached"));
        if (k->wire_type == WireType::StartGroup) {
            open[depth++] = k->field;
        } else if (auto s = skip_value(k->wire_type); !s) {
            return s;
        }
    }
}

}  // namespace support::protobuf
