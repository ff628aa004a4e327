/*
 * Reads JSON text piece by piece or as a whole tree, inspects and builds such trees, and writes
 * them back as text. A caller opens a container and then alternates next_key or next_element with
 * one read or skip of a value; parse instead takes one tree and checks that nothing follows. All
 * reading advances one shared position, pos_, while the first_ stack records whether each open
 * container still awaits its first item. The reader's failures carry a line and column, those of
 * the tree accessors only a message. Writing keeps its own stack of open containers.
 */
#include "support/json.h"

#include "support/byte_words.h"
#include "support/debug_text.h"
#include "support/number_text.h"
#include "support/utf8.h"

#include <fast_float/fast_float.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <unordered_map>
#include <utility>

namespace support::json {

std::string Error::to_string() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace msg {
std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}
// Used for a number of an acceptable kind that is out of range, such as -5 where a u64 is wanted;
// a value of another kind goes to invalid_type.
std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string duplicate_field(std::string_view name) {
    return fmt::format("duplicate field `{}`", name);
}
std::string missing_field(std::string_view name) {
    return fmt::format("missing field `{}`", name);
}
// The name is put in backticks but `expected` goes in as given, so the caller formats the list of
// variants.
std::string unknown_variant(std::string_view name, std::string_view expected) {
    return fmt::format("unknown variant `{}`, expected {}", name, expected);
}
}  // namespace msg

namespace {

// Plain comparisons do not depend on the locale and are defined for negative char values, which
// bytes from 0x80 up can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <class T>
std::string int_text(T v) {
    // The longest 64-bit results, -9223372036854775808 and 18446744073709551615, take 20
    // characters, so the conversion cannot run out of room. to_chars writes no terminating zero,
    // hence the end taken from r.ptr.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string describe_integer(std::uint64_t v) { return "integer `" + int_text(v) + "`"; }
std::string describe_integer(std::int64_t v) { return "integer `" + int_text(v) + "`"; }

std::string describe_real(double v) {
    // Non-finite reals only occur in trees built in code.
    return "floating point `" + (std::isfinite(v) ? json_real(v) : debug_real(v)) + "`";
}

// Whether a byte ends a plain run of a string: a quote, a backslash, a control
// character or the start of a multi-byte sequence.
bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// The bytes of a word that end a plain run: the lowest flag of the union is the first.
constexpr std::uint64_t plain_run_stops(std::uint64_t w) {
    namespace words = byte_words;
    // This set must stay the same as the one in ends_plain_run: plain_run_end uses this test for
    // whole words and the other for the bytes left over, and a difference would make the result
    // depend on where a byte falls.
    return words::high_bytes(w) | words::bytes_below(w, 0x20) | words::bytes_equal(w, '"') |
           words::bytes_equal(w, '\\');
}

// The end of the plain run starting at pos, a word at a time: long strings (embedded
// basE91 records) are mostly plain runs.
std::size_t plain_run_end(std::string_view text, std::size_t pos) {
    // pos must not exceed n, or the unsigned n - pos would wrap to a huge number and the loop
    // would load past the end. Each step is taken only when a full word remains, which keeps this
    // true.
    const std::size_t n = text.size();
    for (; n - pos >= byte_words::kWidth; pos += byte_words::kWidth) {
        if (const std::uint64_t m = plain_run_stops(byte_words::load(text.data() + pos)); m != 0) {
            return pos + byte_words::first_flagged(m);
        }
    }
    while (pos < n && !ends_plain_run(static_cast<unsigned char>(text[pos]))) ++pos;
    return pos;
}

// An upper bound on the length of a string's text from pos: up to its closing quote, or
// the end. Escapes only shrink, so the text is never longer.
std::size_t string_span_bound(std::string_view text, std::size_t pos) {
    const std::size_t start = pos;
    const std::size_t n = text.size();
    for (;;) {
        for (; n - pos >= byte_words::kWidth; pos += byte_words::kWidth) {
            const std::uint64_t w = byte_words::load(text.data() + pos);
            // Only quotes and backslashes matter for the length, so control characters and
            // multi-byte sequences are passed over here and left for string_body to judge.
            if (const std::uint64_t m = byte_words::bytes_equal(w, '"') | byte_words::bytes_equal(w, '\\'); m != 0) {
                pos += byte_words::first_flagged(m);
                break;
            }
        }
        while (pos < n && text[pos] != '"' && text[pos] != '\\') ++pos;
        if (pos >= n || text[pos] == '"') return pos - start;
        // Steps over the backslash and the byte it escapes, so that an escaped quote does not end
        // the scan. For a\"b" the backslash at 1 moves pos to 3, the quote at 4 ends the scan, and
        // the bound is 4 for a text of 3 bytes. The min keeps pos within n when the backslash is
        // the last byte.
        pos = std::min(n, pos + 2);
    }
}

// Gives 0 to 15, or -1 for any other character, which hex4 in string_body tells apart by its sign.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Names a value for the "found" part of a type error. Containers are named without their contents,
// so no recursion is needed. Numbers go through the same helpers as Reader::Number::description,
// so errors from a text and from a tree word them alike.
std::string describe(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean:
        return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
        return describe_integer(v.get<std::uint64_t>());
    case Value::value_t::number_integer: return describe_integer(v.get<std::int64_t>());
    case Value::value_t::number_float: return describe_real(v.get<double>());
    case Value::value_t::string: return "string " + debug_str(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    case Value::value_t::discarded: return "unit value";
    }
    return "unit value";
}

// ---------------------------------------------------------------------------- Reader

struct Reader::Number {
    // Tells which of u, i and f holds the value; the other two stay zero. number() uses I64 for
    // negative integers only, so 5 is U64, -5 is I64, and both -0 and 5.0 are F64.
    enum class Type { U64, I64, F64 };
    Type type = Type::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    std::string description() const {
        switch (type) {
        case Type::U64: return describe_integer(u);
        case Type::I64: return describe_integer(i);
        case Type::F64: return describe_real(f);
        }
        return {};
    }
};

Reader::Reader(std::string_view text, int depth_limit)
    : text_(text), depth_limit_(depth_limit) {}

Error Reader::error_at(std::size_t index, std::string message) const {
    // peek_error asks for one byte past pos_, which at the end of the text would lie outside it.
    index = std::min(index, text_.size());
    Error e;
    e.message = std::move(message);
    e.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++e.line;
            line_start = i + 1;
        }
    }
    e.column = index - line_start;
    return e;
}

// Points at the last byte consumed, so code that blames a byte must advance pos_ over it first.
// peek_error serves for a byte that was only looked at.
Error Reader::error(std::string message) const { return error_at(pos_, std::move(message)); }

// Includes the character looked at but not consumed.
Error Reader::peek_error(std::string message) const {
    return error_at(pos_ + 1, std::move(message));
}

// next_key records key_end_ just after a key's closing quote and then goes on past the colon, so
// the current position would be too late for an error about the key. Reading another key, also one
// in a nested object, overwrites it.
Error Reader::key_error(std::string message) const {
    return error_at(key_end_, std::move(message));
}

// Returns whether a byte is left to read. Callers test this before they index text_ at pos_;
// skipping the test would read past the end on a text that stops early.
bool Reader::skip_whitespace() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    return pos_ < text_.size();
}

// Matches the rest of a literal whose first letter the caller has consumed. "nul" at the end of
// the text is an end-of-input error, "nulx" a wrong literal with the x included in the position.
// What follows the literal is not looked at: in "nullx" the x is left for the next step to reject.
Expected<void, Error> Reader::ident(std::string_view rest) {
    for (char want : rest) {
        if (pos_ >= text_.size()) return unexpected(error(std::string(msg::kEofValue)));
        if (text_[pos_++] != want) return unexpected(error(std::string(msg::kExpectedIdent)));
    }
    return {};
}

// Checks the JSON grammar by hand, which is stricter than the conversion routines, and only then
// converts the accepted slice. pos_ must be at a '-' or a digit, which the callers have checked.
// The number ends at the first byte that cannot continue it; whether that byte is allowed there is
// for the caller's next step.
Expected<Reader::Number, Error> Reader::number() {
    const std::size_t start = pos_;
    const std::size_t n = text_.size();
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    // A lone "-" ends here, before the next byte is read.
    if (pos_ >= n) return unexpected(error(std::string(msg::kInvalidNumber)));
    const char lead = text_[pos_++];
    if (lead == '0') {
        // Only one leading zero.
        if (pos_ < n && is_digit(text_[pos_])) {
            return unexpected(peek_error(std::string(msg::kInvalidNumber)));
        }
    } else if (lead >= '1' && lead <= '9') {
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    } else {
        return unexpected(error(std::string(msg::kInvalidNumber)));
    }
    // Marks the end of the integer digits, since pos_ may move on over a fraction and an exponent.
    const std::size_t int_end = pos_;
    bool real = false;
    if (pos_ < n && text_[pos_] == '.') {
        ++pos_;
        // A text that stops after the point, as in "1.", is reported as ended early, while one
        // that stops after an exponent mark, as in "1e", is an invalid number.
        if (pos_ >= n) return unexpected(peek_error(std::string(msg::kEofValue)));
        if (!is_digit(text_[pos_])) return unexpected(peek_error(std::string(msg::kInvalidNumber)));
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        real = true;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= n) return unexpected(error(std::string(msg::kInvalidNumber)));
        if (!is_digit(text_[pos_++])) return unexpected(error(std::string(msg::kInvalidNumber)));
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        real = true;
    }

    Number out;
    if (!real) {
        // The sign is left out so that the digits are read as an unsigned magnitude. That gives
        // non-negative numbers the full 64 bits and lets 2^63, the magnitude of the smallest i64,
        // be read at all.
        const std::size_t digits_start = start + (negative ? 1 : 0);
        std::uint64_t magnitude = 0;
        auto r = std::from_chars(text_.data() + digits_start, text_.data() + int_end, magnitude);
        // This fails only when the digits overflow, as 18446744073709551616 does, because the loop
        // above accepted nothing but digits. Such a number goes on to the conversion to double.
        if (r.ec == std::errc()) {
            constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
            if (!negative) {
                out.type = Number::Type::U64;
                out.u = magnitude;
                return out;
            }
            // "-0" and integers below i64's range are reals, as elsewhere in JSON tools.
            if (magnitude != 0 && magnitude <= kMinMagnitude) {
                out.type = Number::Type::I64;
                // 2^63 does not fit in an i64, so it cannot be cast and then negated; the minimum
                // is given directly. Smaller magnitudes fit, and -9223372036854775809 has already
                // failed the test above and becomes a real.
                out.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(magnitude);
                return out;
            }
        }
        // Beyond 64 bits: read as a real.
    }
    double value = 0;
    // The slice starts at the sign, so "-0" becomes negative zero. The result code is not needed:
    // the grammar has been checked, and an overflow shows in the value.
    fast_float::from_chars(text_.data() + start, text_.data() + pos_, value);
    // A number such as 1e400 converts to infinity, which JSON cannot express, so it is refused.
    // One too small for a double, such as 1e-400, becomes zero and is accepted.
    if (!std::isfinite(value)) return unexpected(error(std::string(msg::kNumberOutOfRange)));
    out.type = Number::Type::F64;
    out.f = value;
    return out;
}

// Reads from just after the opening quote to just after the closing one, copying plain runs whole
// and decoding what lies between them. With a null `out` the same checks are made and nothing is
// stored, which is how skip_value uses it. On failure `out` keeps the part decoded so far.
Expected<void, Error> Reader::string_body(std::string* out) {
    const std::size_t n = text_.size();
    for (;;) {
        const std::size_t run = pos_;
        pos_ = plain_run_end(text_, pos_);
        // `out` is empty only on the first pass, as every escape or multi-byte sequence adds at
        // least one byte, so the scan for the bound runs once at most. A string that is a single
        // run up to its quote needs no such scan, as the append below already knows its size.
        if (out && out->empty() && pos_ < n && text_[pos_] != '"') {
            // More than one run: reserve once rather than grow a long text step by step.
            out->reserve(string_span_bound(text_, run));
        }
        if (out) out->append(text_.substr(run, pos_ - run));
        if (pos_ >= n) return unexpected(error(std::string(msg::kEofString)));
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return {};
        }
        // The byte is consumed before the error is made, so the position includes it. A raw
        // newline in a string is therefore reported at column 0 of the line after it.
        if (c < 0x20) {
            ++pos_;
            return unexpected(error(std::string(msg::kControlCharacter)));
        }
        if (c >= 0x80) {
            const std::size_t len = utf8::sequence_length(text_, pos_);
            if (len == 0) {
                ++pos_;
                return unexpected(error(std::string(msg::kInvalidUnicode)));
            }
            // A well-formed sequence is copied as it stands, and pos_ moves by its whole length so
            // that no continuation byte is taken for the start of a new one.
            if (out) out->append(text_.substr(pos_, len));
            pos_ += len;
            continue;
        }
        // Escape.
        ++pos_;
        if (pos_ >= n) return unexpected(error(std::string(msg::kEofString)));
        const char e = text_[pos_++];
        char plain = 0;
        switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        // Leaves `plain` at zero; the hex digits are read below the switch, because a surrogate
        // pair needs a second escape.
        case 'u': break;
        default: return unexpected(error(std::string(msg::kInvalidEscape)));
        }
        if (e != 'u') {
            if (out) *out += plain;
            continue;
        }
        auto hex4 = [&]() -> Expected<std::uint32_t, Error> {
            // With fewer than four bytes left, pos_ goes to the end so that the error is placed
            // where the text stops.
            if (n - pos_ < 4) {
                pos_ = n;
                return unexpected(error(std::string(msg::kEofString)));
            }
            std::uint32_t v = 0;
            bool ok = true;
            for (int k = 0; k < 4; ++k) {
                const int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
                // A bad digit does not stop the loop: all four bytes are consumed first, so the
                // error falls after the group wherever the bad digit is.
                if (h < 0) ok = false;
                v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
            }
            pos_ += 4;
            if (!ok) return unexpected(error(std::string(msg::kInvalidEscape)));
            return v;
        };
        auto first = hex4();
        if (!first) return unexpected(first.error());
        std::uint32_t cp = *first;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A trailing surrogate with nothing before it.
            return unexpected(error(std::string(msg::kLoneSurrogate)));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            for (char want : {'\\', 'u'}) {
                if (pos_ >= n) return unexpected(error(std::string(msg::kEofString)));
                if (text_[pos_++] != want) return unexpected(error(std::string(msg::kEofHexEscape)));
            }
            auto second = hex4();
            if (!second) return unexpected(second.error());
            if (*second < 0xDC00 || *second > 0xDFFF) {
                return unexpected(error(std::string(msg::kLoneSurrogate)));
            }
            cp = 0x10000 + (((cp - 0xD800) << 10) | (*second - 0xDC00));
        }
        if (out) utf8::append(*out, cp);
    }
}

Expected<void, Error> Reader::skip_number() {
    auto r = number();
    if (!r) return unexpected(r.error());
    return {};
}

// Makes the error for a value of the wrong type; pos_ must be at its first byte. Scalars are read
// in full, so that the message can quote them and the position falls after them. If the scalar is
// itself malformed, that syntax error is returned instead: "nul" where a number is wanted reports
// the end of the text, not a null.
Error Reader::invalid_type_here(std::string_view expected) {
    const char c = text_[pos_];
    switch (c) {
    case 'n': {
        ++pos_;
        if (auto r = ident("ull"); !r) return r.error();
        return error(msg::invalid_type("null", expected));
    }
    case 't': {
        ++pos_;
        if (auto r = ident("rue"); !r) return r.error();
        return error(msg::invalid_type("boolean `true`", expected));
    }
    case 'f': {
        ++pos_;
        if (auto r = ident("alse"); !r) return r.error();
        return error(msg::invalid_type("boolean `false`", expected));
    }
    case '"': {
        ++pos_;
        std::string s;
        if (auto r = string_body(&s); !r) return r.error();
        return error(msg::invalid_type("string " + debug_str(s), expected));
    }
    // Containers are not consumed.
    case '[': return error(msg::invalid_type("sequence", expected));
    case '{': return error(msg::invalid_type("map", expected));
    default: break;
    }
    if (c == '-' || is_digit(c)) {
        auto r = number();
        if (!r) return r.error();
        return error(msg::invalid_type(r->description(), expected));
    }
    return peek_error(std::string(msg::kExpectedValue));
}

// Judges the next value by its first byte and consumes only the whitespace before it. A malformed
// literal such as "txyz" still counts as Bool here and fails when it is read.
Expected<Reader::Kind, Error> Reader::peek() {
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
    const char c = text_[pos_];
    switch (c) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: break;
    }
    if (c == '-' || is_digit(c)) return Kind::Number;
    return unexpected(peek_error(std::string(msg::kExpectedValue)));
}

Expected<void, Error> Reader::null(std::string_view expected) {
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
    if (text_[pos_] != 'n') return unexpected(invalid_type_here(expected));
    ++pos_;
    return ident("ull");
}

Expected<bool, Error> Reader::boolean(std::string_view expected) {
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
    const char c = text_[pos_];
    if (c == 't' || c == 'f') {
        ++pos_;
        auto r = ident(c == 't' ? "rue" : "alse");
        if (!r) return unexpected(r.error());
        return c == 't';
    }
    return unexpected(invalid_type_here(expected));
}

Expected<std::string, Error> Reader::string(std::string_view expected) {
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
    if (text_[pos_] != '"') return unexpected(invalid_type_here(expected));
    ++pos_;
    std::string s;
    if (auto r = string_body(&s); !r) return unexpected(r.error());
    return s;
}

// Accepts integers as well as reals. Above 2^53 an integer is rounded to the nearest double, so
// 9007199254740993 is returned as 9007199254740992.
Expected<double, Error> Reader::f64(std::string_view expected) {
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
    const char c = text_[pos_];
    if (c != '-' && !is_digit(c)) return unexpected(invalid_type_here(expected));
    auto r = number();
    if (!r) return unexpected(r.error());
    switch (r->type) {
    case Number::Type::U64: return static_cast<double>(r->u);
    case Number::Type::I64: return static_cast<double>(r->i);
    case Number::Type::F64: return r->f;
    }
    return r->f;
}

// Takes only what number() classed as U64. -5 is an invalid value, whereas 1.0 is an invalid type
// even though it is whole. An integer beyond 64 bits was read as a real, so it is an invalid type
// too.
Expected<std::uint64_t, Error> Reader::u64(std::string_view expected) {
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
    const char c = text_[pos_];
    if (c != '-' && !is_digit(c)) return unexpected(invalid_type_here(expected));
    auto r = number();
    if (!r) return unexpected(r.error());
    switch (r->type) {
    case Number::Type::U64: return r->u;
    case Number::Type::I64: return unexpected(error(msg::invalid_value(r->description(), expected)));
    case Number::Type::F64: break;
    }
    return unexpected(error(msg::invalid_type(r->description(), expected)));
}

Expected<std::int64_t, Error> Reader::i64(std::string_view expected) {
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
    const char c = text_[pos_];
    if (c != '-' && !is_digit(c)) return unexpected(invalid_type_here(expected));
    auto r = number();
    if (!r) return unexpected(r.error());
    switch (r->type) {
    case Number::Type::U64:
        // number() gives every non-negative integer as U64, so the upper limit is tested here:
        // 9223372036854775807 passes and 9223372036854775808 does not. The lower limit was settled
        // when the number was classed as I64.
        if (r->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return unexpected(error(msg::invalid_value(r->description(), expected)));
        }
        return static_cast<std::int64_t>(r->u);
    case Number::Type::I64: return r->i;
    case Number::Type::F64: break;
    }
    return unexpected(error(msg::invalid_type(r->description(), expected)));
}

// Lets a caller try for null before another read. At the end of the text it returns false rather
// than an error, leaving the next read to report it. An 'n' commits it: "nope" is an error, not a
// false.
Expected<bool, Error> Reader::take_null() {
    if (!skip_whitespace() || text_[pos_] != 'n') return false;
    ++pos_;
    if (auto r = ident("ull"); !r) return unexpected(r.error());
    return true;
}

Expected<void, Error> Reader::open() {
    // With depth_limit_ 4 a third nested container opens, as 2 + 1 < 4, and a fourth fails, as 3 +
    // 1 >= 4. This also bounds the recursion of value_tree. The bracket is not yet consumed, hence
    // peek_error.
    if (depth_ + 1 >= depth_limit_) return unexpected(peek_error(std::string(msg::kRecursionLimit)));
    ++pos_;
    ++depth_;
    // One entry for each open container: true until its first item is asked for, which is how
    // next_key and next_element know whether to expect a comma.
    first_.push_back(true);
    return {};
}

// Undoes one open(). next_key, next_element and end_array call it as they consume the closing
// bracket, so a caller that reads a container to its end has nothing more to do.
void Reader::close() {
    if (depth_ > 0) --depth_;
    if (!first_.empty()) first_.pop_back();
}

// The kind of bracket is not remembered, so the caller must go on with next_key after this, and
// with next_element or end_array after begin_array.
Expected<void, Error> Reader::begin_object(std::string_view expected) {
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
    if (text_[pos_] != '{') return unexpected(invalid_type_here(expected));
    return open();
}

Expected<void, Error> Reader::begin_array(std::string_view expected) {
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
    if (text_[pos_] != '[') return unexpected(invalid_type_here(expected));
    return open();
}

// Returns the next key with pos_ just after its colon, or an empty optional once it has consumed
// the '}' and closed the object. The caller must read or skip the value before it asks again.
// Duplicate keys are not noticed here; FieldSet::mark reports them to callers that need it.
Expected<std::optional<std::string>, Error> Reader::next_key() {
    // Without an open container first_.back() would be undefined, so a call out of turn becomes an
    // ordinary error.
    if (first_.empty()) return unexpected(error(std::string(msg::kExpectedValue)));
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofObject)));
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        close();
        return std::optional<std::string>{};
    }
    if (first_.back()) {
        first_.back() = false;
    } else if (c == ',') {
        ++pos_;
        if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
        c = text_[pos_];
    } else {
        return unexpected(peek_error(std::string(msg::kExpectedObjectCommaOrEnd)));
    }
    // A '}' at the start of the call was handled above, so one seen here follows a comma, as in
    // {"a":1,}.
    if (c == '}') return unexpected(peek_error(std::string(msg::kTrailingComma)));
    if (c != '"') return unexpected(peek_error(std::string(msg::kKeyMustBeString)));
    ++pos_;
    std::string key;
    if (auto r = string_body(&key); !r) return unexpected(r.error());
    // Taken before the colon is passed, for key_error.
    key_end_ = pos_;
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofObject)));
    if (text_[pos_] != ':') return unexpected(peek_error(std::string(msg::kExpectedColon)));
    ++pos_;
    return std::optional<std::string>(std::move(key));
}

// Returns true with pos_ at the next element, or false once the ']' is consumed and the array
// closed. The element itself is not examined: for "[,]" the first call returns true, and the read
// that follows rejects the comma.
Expected<bool, Error> Reader::next_element() {
    if (first_.empty()) return unexpected(error(std::string(msg::kExpectedValue)));
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofList)));
    const char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        close();
        return false;
    }
    if (first_.back()) {
        first_.back() = false;
        return true;
    }
    if (c != ',') return unexpected(peek_error(std::string(msg::kExpectedListCommaOrEnd)));
    ++pos_;
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
    if (text_[pos_] == ']') return unexpected(peek_error(std::string(msg::kTrailingComma)));
    return true;
}

// For arrays of a known length: called after the last wanted element, it demands the ']' at once.
// With [1,2] and one element read, the 2 is reported as trailing characters, while [1,] is a
// trailing comma.
Expected<void, Error> Reader::end_array() {
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofList)));
    const char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        close();
        return {};
    }
    if (c == ',') {
        ++pos_;
        if (skip_whitespace() && text_[pos_] == ']') {
            return unexpected(peek_error(std::string(msg::kTrailingComma)));
        }
    }
    return unexpected(peek_error(std::string(msg::kTrailingCharacters)));
}

// Checks the syntax of one value and moves past it without building anything. It keeps its own
// list of open brackets and leaves depth_ and first_ alone, so the nesting limit does not apply to
// what is skipped. pos_ ends just after the value, ready for next_key or next_element.
Expected<void, Error> Reader::skip_value() {
    // Open containers of the skipped value, innermost last: '[' or '{'. Heap, not stack.
    std::vector<char> open;
    // Each turn takes one scalar or one opening bracket, then closes whatever ends there, then
    // reads a key if the next value belongs to an object. For {"a":[1]} the turns take '{' with
    // the key a, then '[', then the 1 with both closing brackets.
    for (;;) {
        if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
        const char c = text_[pos_];
        bool opened = false;
        switch (c) {
        case 'n':
            ++pos_;
            if (auto r = ident("ull"); !r) return r;
            break;
        case 't':
            ++pos_;
            if (auto r = ident("rue"); !r) return r;
            break;
        case 'f':
            ++pos_;
            if (auto r = ident("alse"); !r) return r;
            break;
        case '"':
            ++pos_;
            if (auto r = string_body(nullptr); !r) return r;
            break;
        case '[':
        case '{':
            ++pos_;
            open.push_back(c);
            opened = true;
            break;
        default:
            if (c == '-' || is_digit(c)) {
                if (auto r = skip_number(); !r) return r;
                break;
            }
            return unexpected(peek_error(std::string(msg::kExpectedValue)));
        }
        if (open.empty()) return {};
        // After a value (or an opening bracket): close what ends here, then expect the
        // next element or member.
        bool accept_comma = !opened;
        // Closes as many containers as end here and leaves when another value is due. After a
        // comma the outer loop wants a value or a key, so [1,] fails with kExpectedValue here, not
        // with the kTrailingComma of next_element.
        for (;;) {
            const char frame = open.back();
            if (!skip_whitespace()) {
                return unexpected(peek_error(
                    std::string(frame == '[' ? msg::kEofList : msg::kEofObject)));
            }
            const char d = text_[pos_];
            if (accept_comma && d == ',') {
                ++pos_;
                break;
            }
            if ((frame == '[' && d == ']') || (frame == '{' && d == '}')) {
                ++pos_;
                open.pop_back();
                if (open.empty()) return {};
                // A closed container is itself a finished value of the one around it, so a comma
                // may follow even if that one had just been opened.
                accept_comma = true;
                continue;
            }
            // Right after an opening bracket any other byte is taken as the start of the first
            // item, and the code below or the next turn judges it.
            if (accept_comma) {
                return unexpected(peek_error(std::string(
                    frame == '[' ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd)));
            }
            break;
        }
        // A member's key and colon are consumed here, so every turn of the outer loop starts at a
        // value, whichever container it is in.
        if (open.back() == '{') {
            if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofObject)));
            if (text_[pos_] != '"') return unexpected(peek_error(std::string(msg::kKeyMustBeString)));
            ++pos_;
            if (auto r = string_body(nullptr); !r) return r;
            if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofObject)));
            if (text_[pos_] != ':') return unexpected(peek_error(std::string(msg::kExpectedColon)));
            ++pos_;
        }
    }
}

// Keeps failures in one form by turning an exception into an Error. A failed read does not rewind:
// pos_, depth_ and first_ stay as they were at the failure.
Expected<Value, Error> Reader::value() {
    try {
        return value_tree();
    } catch (const std::exception& e) {
        // Only allocation can throw here.
        return unexpected(error(e.what()));
    }
}

// Recursion is bounded by the nesting limit.
Expected<Value, Error> Reader::value_tree() {
    if (!skip_whitespace()) return unexpected(peek_error(std::string(msg::kEofValue)));
    const char c = text_[pos_];
    switch (c) {
    case 'n':
        ++pos_;
        if (auto r = ident("ull"); !r) return unexpected(r.error());
        return Value(nullptr);
    case 't':
        ++pos_;
        if (auto r = ident("rue"); !r) return unexpected(r.error());
        return Value(true);
    case 'f':
        ++pos_;
        if (auto r = ident("alse"); !r) return unexpected(r.error());
        return Value(false);
    case '"': {
        ++pos_;
        std::string s;
        if (auto r = string_body(&s); !r) return unexpected(r.error());
        return Value(std::move(s));
    }
    case '[': {
        if (auto r = open(); !r) return unexpected(r.error());
        Value arr = Value::array();
        auto& items = arr.get_ref<Value::array_t&>();
        // next_element consumes the commas and the ']' and also closes what open() opened, so the
        // loop ends with the depth restored.
        for (;;) {
            auto more = next_element();
            if (!more) return unexpected(more.error());
            if (!*more) break;
            auto item = value_tree();
            if (!item) return unexpected(item.error());
            items.push_back(std::move(*item));
        }
        return arr;
    }
    case '{': {
        if (auto r = open(); !r) return unexpected(r.error());
        Value obj = Value::object();
        // Each object gets a builder of its own, because the builder's index holds positions in
        // one member list.
        ObjectBuilder members;
        for (;;) {
            auto key = next_key();
            if (!key) return unexpected(key.error());
            if (!*key) break;
            auto item = value_tree();
            if (!item) return unexpected(item.error());
            // A repeated key replaces the value but keeps its first place: {"a":1,"b":2,"a":3}
            // gives a = 3, then b = 2.
            members.put(obj, std::move(**key), std::move(*item));
        }
        return obj;
    }
    default: break;
    }
    if (c == '-' || is_digit(c)) {
        auto r = number();
        if (!r) return unexpected(r.error());
        // The kind found in the text is kept in the tree, so u64_of and i64_of can still tell 5
        // from 5.0.
        switch (r->type) {
        case Number::Type::U64: return Value(r->u);
        case Number::Type::I64: return Value(r->i);
        case Number::Type::F64: return Value(r->f);
        }
    }
    return unexpected(peek_error(std::string(msg::kExpectedValue)));
}

// To be called after the last value; only whitespace may remain.
Expected<void, Error> Reader::finish() {
    if (skip_whitespace()) return unexpected(peek_error(std::string(msg::kTrailingCharacters)));
    return {};
}

Expected<Value, Error> parse(std::string_view text) {
    Reader r(text);
    auto v = r.value();
    if (!v) return v;
    if (auto f = r.finish(); !f) return unexpected(f.error());
    return v;
}

// ---------------------------------------------------------------------------- ObjectBuilder

void reserve_members(Value::object_t::Container& members, std::size_t extra) {
    // Ensures room for `extra` more members, growing to at least twice the size so that repeated
    // single additions stay cheap: 8 full members and 1 extra reserve 16. The list is rebuilt by
    // hand so that values are moved, not copied with their subtrees; the keys are copied.
    if (members.capacity() - members.size() >= extra) return;
    Value::object_t::Container grown;
    grown.reserve(members.size() + std::max(extra, members.size()));
    for (auto& m : members) grown.emplace_back(m.first, std::move(m.second));
    members.swap(grown);
}

// Sets a member, replacing the value in place if the key exists and appending otherwise. Once the
// index is made it is trusted for all lookups, so a builder must serve one object, and no other
// code may add or remove members in between.
void ObjectBuilder::put(Value& object, std::string key, Value value) {
    // The member list itself: the map's operator[] looks up keys, not places.
    auto& members = static_cast<Value::object_t::Container&>(object.get_ref<Value::object_t&>());
    // Small objects are searched in place; the index is made once one is this large.
    constexpr std::size_t kIndexFrom = 16;
    std::size_t found = members.size();
    if (members.size() < kIndexFrom) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == key) {
                found = i;
                break;
            }
        }
    } else {
        // Built on the first call that finds 16 or more members. From then on it holds entries, so
        // emptiness is enough to tell that it has not been made.
        if (index_.empty()) {
            for (std::size_t i = 0; i < members.size(); ++i) index_.emplace(members[i].first, i);
        }
        if (auto it = index_.find(key); it != index_.end()) found = it->second;
    }
    if (found < members.size()) {
        members[found].second = std::move(value);
    } else {
        // Must come before the key is moved into the list, and before the append, while
        // members.size() is still the place the new member will take.
        if (!index_.empty()) index_.emplace(key, members.size());
        reserve_members(members, 1);
        members.emplace_back(std::move(key), std::move(value));
    }
}

// ---------------------------------------------------------------------------- FieldSet

FieldSet::FieldSet(std::vector<std::string_view> names)
    : names_(std::move(names)), seen_(names_.size(), false) {}

// Returns the key's place in the list given to the constructor, or nothing for an unknown key. The
// names are held as views, so their text must outlive the set.
std::optional<std::size_t> FieldSet::find(std::string_view key) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == key) return i;
    }
    return std::nullopt;
}

// Records that a field was met and fails if it was met before. Call it before the field's value is
// read, since the error's position comes from the last key read. An index outside the list is
// ignored and counts as success.
Expected<void, Error> FieldSet::mark(const Reader& reader, std::size_t index) {
    if (index >= seen_.size()) return {};
    if (seen_[index]) return unexpected(reader.key_error(msg::duplicate_field(names_[index])));
    seen_[index] = true;
    return {};
}

bool FieldSet::seen(std::size_t index) const { return index < seen_.size() && seen_[index]; }

// ---------------------------------------------------------------------------- value readers

Expected<double, Error> as_f64(const Value& v, std::string_view expected) {
    switch (v.type()) {
    case Value::value_t::number_unsigned: return static_cast<double>(v.get<std::uint64_t>());
    case Value::value_t::number_integer: return static_cast<double>(v.get<std::int64_t>());
    case Value::value_t::number_float: return v.get<double>();
    default: return unexpected(Error{msg::invalid_type(describe(v), expected)});
    }
}

// JSON has no NaN or infinity, so these become null, as they also do in write_scalar.
Value real(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }

// Returns null both when `object` is not an object and when the key is absent; a member whose
// value is JSON null gives a pointer to that value. The pointer leads into the tree, so changing
// the object can invalidate it.
const Value* member(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Takes integers and reals alike, and an integer beyond 2^53 may be rounded.
std::optional<double> number_of(const Value& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

std::optional<double> member_number(const Value& object, std::string_view key) {
    const Value* v = member(object, key);
    if (v == nullptr) return std::nullopt;
    return number_of(*v);
}

// Reals are refused rather than truncated, so 1.0 gives nothing. The Reader stores non-negative
// integers as unsigned; the signed case admits those that code has put in a tree as signed.
std::optional<std::uint64_t> u64_of(const Value& v) {
    switch (v.type()) {
    case Value::value_t::number_unsigned: return v.get<std::uint64_t>();
    case Value::value_t::number_integer: {
        const auto i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

std::optional<std::int64_t> i64_of(const Value& v) {
    switch (v.type()) {
    case Value::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // The limit is compared as unsigned, before the cast, so 2^63 gives nothing instead of
        // turning negative.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
        return std::nullopt;
    }
    case Value::value_t::number_integer: return v.get<std::int64_t>();
    default: return std::nullopt;
    }
}

// An integer out of range is an invalid value, anything else an invalid type.
Expected<std::uint64_t, Error> as_u64(const Value& v, std::string_view expected) {
    if (const auto u = u64_of(v)) return *u;
    // is_number_integer is true for unsigned values as well. Here it catches negative integers
    // such as -1, and in as_i64 those above the i64 range.
    if (v.is_number_integer()) return unexpected(Error{msg::invalid_value(describe(v), expected)});
    return unexpected(Error{msg::invalid_type(describe(v), expected)});
}

Expected<std::int64_t, Error> as_i64(const Value& v, std::string_view expected) {
    if (const auto i = i64_of(v)) return *i;
    if (v.is_number_integer()) return unexpected(Error{msg::invalid_value(describe(v), expected)});
    return unexpected(Error{msg::invalid_type(describe(v), expected)});
}

Expected<bool, Error> as_bool(const Value& v, std::string_view expected) {
    if (v.is_boolean()) return v.get<bool>();
    return unexpected(Error{msg::invalid_type(describe(v), expected)});
}

Expected<std::string, Error> as_string(const Value& v, std::string_view expected) {
    if (v.is_string()) return v.get_ref<const std::string&>();
    return unexpected(Error{msg::invalid_type(describe(v), expected)});
}

// ---------------------------------------------------------------------------- writer

namespace {

// Quotes and escapes a text that must already be valid UTF-8, since bytes from 0x80 up are copied
// unchanged. `run` marks the first byte not yet written: for a"b the quote at 1 writes the a and
// sets run to 2, and the b goes out after the loop.
void write_valid_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        default:
            // This continues the for loop, so an ordinary byte simply lengthens the run. Control
            // characters without a short escape fall through with a null `esc`.
            if (c >= 0x20) continue;
        }
        out.append(s.substr(run, i - run));
        run = i + 1;
        if (esc) {
            out += esc;
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(s.substr(run));
    out += '"';
}

}  // namespace

// Texts need not be UTF-8 (names from motion files), and the reader refuses a document
// that is not: each ill-formed sequence is written as U+FFFD.
void write_string(std::string& out, std::string_view s) {
    // Most of the work is shared; only an ill-formed text pays for a repaired copy.
    if (utf8::is_valid(s)) {
        write_valid_string(out, s);
    } else {
        write_valid_string(out, utf8::lossy(s));
    }
}

namespace {

// Two spaces for each level of nesting.
void newline(std::string& out, int indent) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

void write_scalar(std::string& out, const Value& v) {
    switch (v.type()) {
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_unsigned: out += int_text(v.get<std::uint64_t>()); return;
    case Value::value_t::number_integer: out += int_text(v.get<std::int64_t>()); return;
    case Value::value_t::number_float: {
        const double d = v.get<double>();
        // Written as null because the Reader would refuse any text for an infinity or a NaN.
        out += std::isfinite(d) ? json_real(d) : "null";
        return;
    }
    case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
    case Value::value_t::binary: {
        // JSON has no byte strings, so the bytes become an array of numbers: 1 and 255 give
        // [1,255]. It stays on one line in pretty output too, and reads back as an ordinary array.
        const auto& bytes = v.get_binary();
        out += '[';
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i) out += ',';
            out += int_text(static_cast<unsigned>(bytes[i]));
        }
        out += ']';
        return;
    }
    default: out += "null"; return;
    }
}

// Trees built in code may nest without limit, so containers are walked with an explicit
// stack instead of recursion.
void write_value(std::string& out, const Value& root, bool pretty) {
    // An open container and the index of its next child. The pointer leads into the tree being
    // written, which must not change meanwhile.
    struct Frame {
        const Value* container;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    const Value* v = &root;
    for (;;) {
        // Write `v`; a non-empty container is only opened here, its children follow.
        if (v->is_array() || v->is_object()) {
            const bool object = v->is_object();
            // Written at once and not pushed, so that pretty output has {} or [] without a line
            // break inside.
            if (v->empty()) {
                out += object ? "{}" : "[]";
            } else {
                out += object ? '{' : '[';
                stack.push_back({v, 0});
            }
        } else {
            write_scalar(out, *v);
        }
        // Find the next child to write, closing finished containers.
        v = nullptr;
        while (!stack.empty()) {
            Frame& top = stack.back();
            const bool object = top.container->is_object();
            const std::size_t size = object ? top.container->get_ref<const Value::object_t&>().size()
                                            : top.container->get_ref<const Value::array_t&>().size();
            if (top.next < size) {
                if (top.next > 0) out += ',';
                // The stack includes the container itself, so its size is the depth of the
                // children. After the pop below it is the depth of the container, which aligns the
                // closing bracket with the line that opened it.
                if (pretty) newline(out, static_cast<int>(stack.size()));
                if (object) {
                    const auto& member = *(top.container->get_ref<const Value::object_t&>().begin() +
                                           static_cast<std::ptrdiff_t>(top.next));
                    write_string(out, member.first);
                    out += pretty ? ": " : ":";
                    v = &member.second;
                } else {
                    v = &top.container->get_ref<const Value::array_t&>()[top.next];
                }
                // Advanced before the child is written, so the frame resumes at the following
                // child. `top` must not be used after this, as the next push_back can move the
                // frames.
                ++top.next;
                break;
            }
            stack.pop_back();
            if (pretty) newline(out, static_cast<int>(stack.size()));
            out += object ? '}' : ']';
        }
        // No child is left and the stack is empty, so the root is complete.
        if (!v) return;
    }
}

}  // namespace

// Compact form, without spaces or a final newline.
std::string write(const Value& v) {
    std::string out;
    write_value(out, v, false);
    return out;
}

// Same content as write, with one item per line; it too ends without a newline.
std::string write_pretty(const Value& v) {
    std::string out;
    write_value(out, v, true);
    return out;
}

}  // namespace support::json
