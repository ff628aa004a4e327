#pragma once
// A strict CBOR (RFC 8949) decoder into a small item tree, and the conversion of such a
// tree into a JSON value. Only well-formed input is accepted: reserved or misplaced
// additional information, a stray break, mixed chunks of an indefinite string, invalid
// UTF-8 in a text string or a length beyond the input all fail. Nesting is bounded and
// decoding uses an explicit stack, so hostile input cannot exhaust the call stack.

#include "support/byte_cursor.h"
#include "support/expected.h"
#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support::cbor {

// Arrays, maps and tags a decoded item may nest, the outermost counting as 1.
inline constexpr int kDepthLimit = 128;
// No limit on the number of items (the input's size still bounds it).
inline constexpr std::size_t kNoItemLimit = static_cast<std::size_t>(-1);

enum class CborError {
    Truncated,        // the input ends inside an item
    ReservedInfo,     // additional information 28 to 30, or 31 where no indefinite form exists
    UnexpectedBreak,  // a break byte outside an indefinite-length item
    BadChunk,         // a chunk of an indefinite string that is not a definite string of its type
    InvalidUtf8,      // a text string that is not valid UTF-8
    BadSimple,        // a two-byte simple value below 32
    TooDeep,          // nesting beyond the limit
    TrailingBytes,    // bytes after the item where none may follow
    TooManyItems,     // more data items than the caller allows
    NonTextKey,       // JSON conversion: a map key that is not a text string
    NotJson,          // JSON conversion: bytes, simple values or integers JSON cannot hold
};

constexpr std::string_view message(CborError e) {
    switch (e) {
    case CborError::Truncated: return "unexpected end of CBOR data";
    case CborError::ReservedInfo: return "reserved additional information";
    case CborError::UnexpectedBreak: return "unexpected break";
    case CborError::BadChunk: return "invalid chunk in indefinite-length string";
    case CborError::InvalidUtf8: return "invalid UTF-8 in text string";
    case CborError::BadSimple: return "invalid simple value";
    case CborError::TooDeep: return "nesting limit exceeded";
    case CborError::TrailingBytes: return "trailing bytes after CBOR item";
    case CborError::TooManyItems: return "too many CBOR items";
    case CborError::NonTextKey: return "map key is not a text string";
    case CborError::NotJson: return "item has no JSON form";
    }
    return "unknown";  // unreachable
}

// A failure and the byte offset of the item head at which it was found (0 for the JSON
// conversion, which has no offsets).
struct Error {
    CborError kind;
    std::size_t offset = 0;

    std::string to_string() const;  // "<message> at offset N"
    bool operator==(const Error&) const = default;
};

// Width in which a float was stored.
enum class FloatWidth : std::uint8_t { Half, Single, Double };

// One decoded data item. A plain value; copies are deep.
struct Item {
    enum class Kind : std::uint8_t {
        Unsigned,   // number
        Negative,   // the value is -1 - number
        Bytes,      // text holds the bytes
        Text,       // text holds UTF-8
        Array,      // items
        Map,        // items: key, value, key, value ...
        Tag,        // number is the tag; items holds the one tagged item
        Simple,     // number is the simple value: 20 false, 21 true, 22 null, 23 undefined
        Float,      // real, stored in `width`
    };

    Kind kind = Kind::Simple;
    std::uint64_t number = 22;
    double real = 0.0;
    FloatWidth width = FloatWidth::Double;
    std::string text;
    std::vector<Item> items;

    // Number of entries of a map.
    std::size_t map_size() const { return items.size() / 2; }
    bool is_null() const { return kind == Kind::Simple && number == 22; }
    bool is_text() const { return kind == Kind::Text; }

    bool operator==(const Item&) const = default;
};

// One item from the cursor, which then stands after it. A decoded item takes many times
// the bytes it was read from, so callers reading outside input cap the number of data
// items (every item counts, nested ones, keys and tags included).
Expected<Item, Error> decode_one(ByteCursor& cursor, int depth_limit = kDepthLimit,
                                 std::size_t item_limit = kNoItemLimit);

// The whole input as exactly one item.
Expected<Item, Error> decode(std::span<const std::uint8_t> bytes, int depth_limit = kDepthLimit,
                             std::size_t item_limit = kNoItemLimit);

// The item as a JSON value, taking over its texts. Tags are looked through; undefined
// becomes null; a negative integer below the signed 64-bit range, byte strings and
// other simple values have no JSON form; map keys must be text strings.
Expected<json::Value, Error> to_json(Item&& item);

}  // namespace support::cbor
