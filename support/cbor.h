#pragma once
// Strict CBOR (RFC 8949): a pull reader of item heads, a decoder into a small item tree
// built on it, the conversion of such a tree into a JSON value, and a writer of the
// shortest definite forms. Only well-formed input is accepted: reserved or misplaced
// additional information, a stray break, mixed chunks of an indefinite string, invalid
// UTF-8 in a text string or a length beyond the input all fail. Nesting is bounded and
// every walk over nested items uses an explicit stack, so hostile input cannot exhaust
// the call stack.

#include "support/byte_cursor.h"
#include "support/endian.h"
#include "support/expected.h"
#include "support/half_float.h"
#include "support/json.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// One item head: the initial byte and its argument. A break is a head of its own, so
// that readers decide where one may stand.
struct Head {
    enum class Type : std::uint8_t { Unsigned, Negative, Bytes, Text, Array, Map, Tag, Simple, Float, Break };

    Type type = Type::Simple;
    bool indefinite = false;                // strings, arrays and maps without a length
    FloatWidth width = FloatWidth::Double;  // of a float
    // The integer's argument (a negative integer is -1 - argument), the length of a
    // string, the element or entry count, the tag number, the simple value, or the
    // float's bits in its own width.
    std::uint64_t argument = 0;
    std::size_t offset = 0;  // of the initial byte

    bool is_null_or_undefined() const noexcept { return type == Type::Simple && (argument == 22 || argument == 23); }
    // A float's value, widened bit for bit (sign and NaN payload kept).
    double real() const noexcept;
};

// Reads item heads and string payloads in order from bytes held in memory. A plain
// cursor: copyable, not shared. Errors carry the offset of the head they concern.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes, std::size_t position = 0) noexcept
        : data_(bytes), pos_(position <= bytes.size() ? position : bytes.size()) {}

    std::size_t position() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return data_.size() - pos_; }

    // The next head. Fails on the end of the data, on additional information 28 to 30,
    // 31 on an integer or a tag, and a two-byte simple value below 32.
    [[gnu::always_inline]] Expected<Head, Error> head() noexcept {
        // Inline for the common heads; simple values, breaks and failures go the long way.
        if (pos_ < data_.size()) [[likely]] {
            const std::uint8_t ib = data_[pos_];
            const auto major = static_cast<std::uint8_t>(ib >> 5);
            const auto info = static_cast<std::uint8_t>(ib & 0x1F);
            Head h;
            h.offset = pos_;
            if (info < 24 && major < 7) {
                h.type = static_cast<Head::Type>(major);
                h.argument = info;
                ++pos_;
                return h;
            }
            if (info >= 24 && info <= 27 && (major < 7 || info != 24)) {
                const std::size_t n = std::size_t{1} << (info - 24);  // 1, 2, 4 or 8 following bytes
                if (data_.size() - pos_ > n) {
                    h.argument = load_be_uint(data_.subspan(pos_ + 1, n));
                    if (major < 7) {
                        h.type = static_cast<Head::Type>(major);
                    } else {
                        h.type = Head::Type::Float;
                        h.width = info == 25 ? FloatWidth::Half : info == 26 ? FloatWidth::Single : FloatWidth::Double;
                    }
                    pos_ += 1 + n;
                    return h;
                }
            }
        }
        return long_head();
    }

    // Fast paths for the commonest items. Each takes the next item and gives true only
    // when it is exactly that, well formed and wholly present, with no tag before it;
    // otherwise it takes nothing and the item is read the general way, with the same
    // result.
    bool take_float(double& out) noexcept {
        if (pos_ >= data_.size()) return false;
        const std::uint8_t ib = data_[pos_];
        if (ib < 0xF9 || ib > 0xFB) return false;
        const std::size_t n = std::size_t{2} << (ib - 0xF9);
        if (data_.size() - pos_ <= n) return false;
        const std::uint64_t bits = load_be_uint(data_.subspan(pos_ + 1, n));
        out = ib == 0xF9 ? half_to_double(static_cast<std::uint16_t>(bits))
              : ib == 0xFA ? float_bits_to_double(static_cast<std::uint32_t>(bits))
                           : std::bit_cast<double>(bits);
        pos_ += 1 + n;
        return true;
    }
    // A definite text string of at most 23 bytes, all ASCII.
    bool take_short_ascii(std::string_view& out) noexcept {
        if (pos_ >= data_.size()) return false;
        const std::uint8_t ib = data_[pos_];
        if (ib < 0x60 || ib > 0x77) return false;
        const std::size_t n = ib - 0x60u;
        if (data_.size() - pos_ - 1 < n) return false;
        const std::uint8_t* p = data_.data() + pos_ + 1;
        std::uint8_t any = 0;
        for (std::size_t i = 0; i < n; ++i) any |= p[i];
        if (any & 0x80) return false;
        out = std::string_view(reinterpret_cast<const char*>(p), n);
        pos_ += 1 + n;
        return true;
    }
    // Back to a position this reader stood at, to read again what a fast path began.
    void rewind(std::size_t position) noexcept { pos_ = position <= data_.size() ? position : data_.size(); }

    // The payload of a definite string whose head was just read; a text payload must be
    // valid UTF-8.
    Expected<std::span<const std::uint8_t>, Error> payload(const Head& h) noexcept;

    // Calls f(chunk) for the payload of a string whose head was just read: once for a
    // definite one, once per chunk for an indefinite one (chunks of text are each valid
    // UTF-8). f returns false to stop; the reader then stands inside the string.
    template <class F>
    Expected<void, Error> chunks(const Head& h, F&& f) {
        if (!h.indefinite) {
            auto p = payload(h);
            if (!p) return unexpected(p.error());
            (void)f(*p);
            return {};
        }
        for (;;) {
            auto c = chunk_head(h);
            if (!c) return unexpected(c.error());
            if (!c->has_value()) return {};
            if (!f(**c)) return {};
        }
    }

    // The whole string appended to `out`.
    Expected<void, Error> string(const Head& h, std::string& out);

    // Skips the rest of the item whose head was just read (a tag: the tagged item too).
    // Arrays and maps met take one of `levels` each, tags none; one too many fails with
    // TooDeep.
    Expected<void, Error> skip(const Head& h, int levels);

private:
    Expected<Head, Error> long_head() noexcept;
    // The next chunk of an indefinite string, or nothing at its break.
    Expected<std::optional<std::span<const std::uint8_t>>, Error> chunk_head(const Head& string) noexcept;

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Appends items to a byte buffer in the shortest definite forms: integer arguments in
// 0, 1, 2, 4 or 8 bytes, floats in the narrowest width that gives back the same 64-bit
// pattern. Nothing indefinite, no tag, no break. Text that is not valid UTF-8 is written
// with each ill-formed part replaced by U+FFFD, so that a strict reader takes it back.
// Appending throws only std::bad_alloc.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) noexcept : out_(out) {}

    void unsigned_integer(std::uint64_t v) { head(0, v); }
    void signed_integer(std::int64_t v) {
        if (v >= 0) {
            head(0, static_cast<std::uint64_t>(v));
        } else {
            head(1, static_cast<std::uint64_t>(-(v + 1)));
        }
    }
    void real(double v);
    void text(std::string_view s);
    void array(std::uint64_t n) { head(4, n); }
    void map(std::uint64_t n) { head(5, n); }
    void boolean(bool v) { out_.push_back(v ? 0xF5 : 0xF4); }
    void null() { out_.push_back(0xF6); }

private:
    void head(std::uint8_t major, std::uint64_t argument);

    std::vector<std::uint8_t>& out_;
};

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
