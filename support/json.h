#pragma once
// JSON: the value tree is nlohmann::ordered_json (members in insertion order, unique
// keys, numbers kept as unsigned 64-bit, negative 64-bit or 64-bit real). On top of it
// our own text reader, with the error texts and positions callers rely on, building
// blocks for reading records straight from text or from a value, and the writer with
// the project's exact number forms.

#include "support/expected.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace support::json {

using Value = nlohmann::ordered_json;

// Nesting levels a text may open: the 128th fails with "recursion limit exceeded".
inline constexpr int kDepthLimit = 128;

// A reading failure. Text readers give the 1-based line and column at which reading
// stopped; value readers give none (line 0).
struct Error {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // "<message> at line L column C", or the message alone without a position.
    std::string to_string() const;
    bool operator==(const Error&) const = default;
};

// The one table of message texts. Descriptions of a value found ("null",
// "boolean `true`", "integer `5`", "integer `-1`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map", "unit value") come from describe().
namespace msg {
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kEofHexEscape = "unexpected end of hex escape";
// A map key that must hold an integer (keys of integer-keyed maps).
inline constexpr std::string_view kKeyNotANumber = "invalid value: expected key to be a number in quotes";

std::string invalid_type(std::string_view found, std::string_view expected);   // "invalid type: {}, expected {}"
std::string invalid_value(std::string_view found, std::string_view expected);  // "invalid value: {}, expected {}"
std::string invalid_length(std::size_t length, std::string_view expected);     // "invalid length {}, expected {}"
std::string duplicate_field(std::string_view name);                            // "duplicate field `{}`"
std::string missing_field(std::string_view name);                              // "missing field `{}`"
std::string unknown_variant(std::string_view name, std::string_view expected); // "unknown variant `{}`, expected {}"
}  // namespace msg

// Description of a value for "invalid type"/"invalid value" messages.
std::string describe(const Value& v);

// Pull reader over one JSON text. Containers that are read count toward the nesting
// limit; skip_value() does not, and skips iteratively (no recursion on input depth).
// Whitespace is space, tab, line feed and carriage return only.
class Reader {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    explicit Reader(std::string_view text, int depth_limit = kDepthLimit);

    // Kind of the next value after whitespace, without consuming it. At the end of the
    // text: kEofValue; at a character that starts no value: kExpectedValue.
    Expected<Kind, Error> peek();

    // Scalars. On a value of another kind the error is invalid_type(<description>,
    // expected), placed after that value when it is a scalar, before it when it is a
    // container.
    Expected<void, Error> null(std::string_view expected = "unit");
    Expected<bool, Error> boolean(std::string_view expected = "a boolean");
    Expected<std::string, Error> string(std::string_view expected = "a string");
    // Any number as the nearest 64-bit real.
    Expected<double, Error> f64(std::string_view expected = "f64");
    // An integer written without fraction or exponent, 0 to 2^64-1: a negative integer
    // fails with invalid_value, a number with fraction or exponent with invalid_type.
    Expected<std::uint64_t, Error> u64(std::string_view expected = "u64");
    Expected<std::int64_t, Error> i64(std::string_view expected = "i64");
    // True (and consumes it) when the next value is null; for optional fields.
    Expected<bool, Error> take_null();

    // Containers. begin_* consumes the opening bracket (checking the nesting limit);
    // a value of another kind fails with invalid_type(<description>, expected).
    Expected<void, Error> begin_object(std::string_view expected);
    // The next member's key (its ':' consumed), or nothing at '}' (consumed).
    Expected<std::optional<std::string>, Error> next_key();
    Expected<void, Error> begin_array(std::string_view expected);
    // True when another element follows (a ',' before it is consumed); false at ']'
    // (consumed).
    Expected<bool, Error> next_element();
    // After a record read from an array of fixed length: ']' must follow; another
    // element fails with "trailing characters" at that element. Call it only when every
    // field was read (next_element() returning false has already closed the array).
    Expected<void, Error> end_array();

    Expected<void, Error> skip_value();
    // Any value into a tree (counts toward the nesting limit).
    Expected<Value, Error> value();
    // Only whitespace may follow: else "trailing characters".
    Expected<void, Error> finish();

    // An error with the reader's current position.
    Error error(std::string message) const;
    // An error placed at the end of the key last returned by next_key(), for a member
    // rejected by its name (duplicate_field) before its value is read.
    Error key_error(std::string message) const;
    std::size_t offset() const noexcept { return pos_; }

private:
    struct Number;

    Error error_at(std::size_t index, std::string message) const;
    Error peek_error(std::string message) const;
    bool skip_whitespace();  // false at the end of the text
    Error invalid_type_here(std::string_view expected);
    Expected<void, Error> ident(std::string_view rest);
    Expected<Number, Error> number();
    Expected<void, Error> skip_number();
    Expected<void, Error> string_body(std::string* out);  // after the opening quote
    Expected<void, Error> open();  // at '[' or '{': nesting limit, then consume it
    void close();
    Expected<Value, Error> value_tree();

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    int depth_limit_;
    std::size_t key_end_ = 0;
    // Per open container: no element read yet (a ',' may not come first).
    std::vector<bool> first_;
};

// The fields of one record read from an object: finds a key's field (matched whole and
// case-sensitively) and rejects a field given twice before its value is read.
class FieldSet {
public:
    explicit FieldSet(std::vector<std::string_view> names);

    // Index of the field named exactly `key`, or nothing for a member to skip.
    std::optional<std::size_t> find(std::string_view key) const;
    // Marks the field as read; duplicate_field(<name>) at the key when it already was.
    Expected<void, Error> mark(const Reader& reader, std::size_t index);
    bool seen(std::size_t index) const;

private:
    std::vector<std::string_view> names_;
    std::vector<bool> seen_;
};

// Builds one object member by member, for readers that make a tree (JSON text, CBOR):
// a repeated key keeps its first place and takes the last value, as the value's
// operator[] would, but a large object is searched through an index, so that building
// it stays linear. One builder per object, and the only writer of its members.
// Room for `extra` more members without copying the ones there: the member vector
// itself copies each member's whole value when it grows, its keys being const. Grows
// geometrically, like the vector.
void reserve_members(Value::object_t::Container& members, std::size_t extra);

class ObjectBuilder {
public:
    // `object` holds an object.
    void put(Value& object, std::string key, Value value);

private:
    std::unordered_map<std::string, std::size_t> index_;  // key -> place; empty while small
};

// Parses a whole text into a value: nesting limit, nothing but whitespace after it.
Expected<Value, Error> parse(std::string_view text);

// Typed reads of a value, for record readers over a value tree. Errors carry no
// position. The kind held decides: an unsigned or negative integer counts as an
// integer, a real as a number with fraction even when whole.
Expected<double, Error> as_f64(const Value& v, std::string_view expected = "f64");
Expected<std::uint64_t, Error> as_u64(const Value& v, std::string_view expected = "u64");
Expected<std::int64_t, Error> as_i64(const Value& v, std::string_view expected = "i64");
Expected<bool, Error> as_bool(const Value& v, std::string_view expected = "a boolean");
Expected<std::string, Error> as_string(const Value& v, std::string_view expected = "a string");

// The member `key` of an object, or null when there is none (also when `object` is no
// object).
const Value* member(const Value& object, std::string_view key);

// Lenient reads for values that may be missing or of another type: a number of any
// kind as the nearest 64-bit real, else nothing; and the same of an object's member,
// nothing when there is no such member (or the value is no object).
std::optional<double> number_of(const Value& v);
std::optional<double> member_number(const Value& object, std::string_view key);
// An integer in range, else nothing: the values as_u64 and as_i64 accept.
std::optional<std::uint64_t> u64_of(const Value& v);
std::optional<std::int64_t> i64_of(const Value& v);

// A real as a value: the number, or null when it is not finite (a tree that holds the
// value is then equal to the one its text reads back as).
Value real(double v);

// Writer. Compact: no blanks. Pretty: two-space indent, "key": value, empty containers
// as [] and {}. Integers as integers, reals by support::json_real, non-finite reals as
// null; strings escaped as JSON requires (", \, control characters; other UTF-8 as is).
std::string write(const Value& v);
std::string write_pretty(const Value& v);
void write_string(std::string& out, std::string_view s);  // a JSON string literal

}  // namespace support::json
