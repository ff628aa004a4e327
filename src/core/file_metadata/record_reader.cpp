/*
 * Turns CBOR item heads into checked values, and failures into ReadError. Each read function takes
 * a head that is already consumed, looks through its tags, checks the item type, and then pulls
 * any remaining bytes from the same RecordReader, so calls must follow the order of the bytes. The
 * integer readers share read_integer, which accepts plain integers and bignums alike and leaves
 * range checks to its callers. Errors are returned, not thrown, and a failed read leaves the
 * reader wherever it stopped.
 */
#include "src/core/file_metadata/record_reader.h"

#include "support/cast.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>

namespace tarvelon_core::file_metadata {

using support::cbor::CborError;
namespace msg = support::json::msg;

// Only the syntax class keeps the byte offset; truncation and excess depth get fixed texts without
// one. The kinds that share the final return are listed by name instead of under a default, so a
// compiler that checks enum switches can point out a new kind.
ReadError ReadError::from_cbor(const support::cbor::Error& e) {
    switch (e.kind) {
    case CborError::Truncated: return {Class::Eof, "failed to fill whole buffer", {}};
    case CborError::TooDeep: return {Class::RecursionLimit, "recursion limit exceeded", {}};
    case CborError::ReservedInfo:
    case CborError::UnexpectedBreak:
    case CborError::BadChunk:
    case CborError::InvalidUtf8:
    case CborError::BadSimple:
    case CborError::TrailingBytes:
    case CborError::TooManyItems:
    case CborError::NonTextKey:
    case CborError::NotJson: break;
    }
    return {Class::Syntax, std::string(support::cbor::message(e.kind)), e.offset};
}

std::string ReadError::to_string() const {
    switch (kind) {
    case Class::Semantic:
        return offset ? fmt::format("semantic error: {} at offset {}", message, *offset)
                      : fmt::format("semantic error: {}", message);
    case Class::Eof: return fmt::format("input ended early: {}", message);
    case Class::Syntax: return fmt::format("syntax error at offset {}: {}", offset.value_or(0), message);
    case Class::RecursionLimit: return fmt::format("nesting limit: {}", message);
    }
    return message;  // unreachable
}

namespace {

// The integer a negative head stands for, -1 - n, as text: n may be 2^64 - 1.
std::string negative_text(std::uint64_t n) {
    // Here n + 1 would wrap to 0 and print "-0", so the one value that does not fit in 64 bits is
    // spelled out.
    if (n == std::numeric_limits<std::uint64_t>::max()) return "-18446744073709551616";
    return fmt::format("-{}", n + 1);
}

}  // namespace

std::string describe(const Head& h) {
    switch (h.type) {
    case Head::Type::Unsigned: return fmt::format("integer `{}`", h.argument);
    case Head::Type::Negative: return fmt::format("integer `{}`", negative_text(h.argument));
    case Head::Type::Float: return support::json::describe(support::json::Value(h.real()));
    case Head::Type::Simple:
        switch (h.argument) {
        case 20: return "boolean `false`";
        case 21: return "boolean `true`";
        case 22: return "null";
        case 23: return "undefined";
        default: return "simple";
        }
    case Head::Type::Break: return "break";
    case Head::Type::Bytes: return "bytes";
    case Head::Type::Text: return "string";
    case Head::Type::Array: return "sequence";
    case Head::Type::Map: return "map";
    case Head::Type::Tag: return "tag";  // rules skip tags before they name an item
    }
    return "simple";  // unreachable
}

ReadError invalid_type(const Head& h, std::string_view expected) {
    return ReadError::semantic(msg::invalid_type(describe(h), expected));
}

ReadError invalid_byte(std::uint8_t b, std::string_view expected) {
    return ReadError::semantic(msg::invalid_type(fmt::format("integer `{}`", b), expected));
}

ReadResult<void> require_fields(std::uint32_t seen, std::uint32_t required, std::span<const std::string_view> names) {
    // The lowest missing bit wins, so the field reported is the first in the order of `names`, not
    // of the record. With required 0b111 and seen 0b101, missing is 0b010, countr_zero gives 1,
    // and names[1] is reported.
    const std::uint32_t missing = required & ~seen;
    if (missing == 0) return {};
    return fail(ReadError::semantic(msg::missing_field(names[static_cast<std::size_t>(std::countr_zero(missing))])));
}

ReadResult<std::string> read_text(RecordReader& r, Head h) {
    auto u = r.untagged(h);
    if (!u) return fail(std::move(u.error()));
    if (u->type != Head::Type::Text) return fail(invalid_type(*u, "string"));
    std::string out;
    if (!u->indefinite) {
        auto p = r.payload(*u);
        if (!p) return fail(std::move(p.error()));
        out.assign(reinterpret_cast<const char*>(p->data()), p->size());
        return out;
    }
    // An indefinite string has no single payload to copy, so its pieces are joined here; returning
    // true asks for the next chunk.
    auto c = r.chunks(*u, [&out](std::span<const std::uint8_t> chunk) {
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    });
    if (!c) return fail(std::move(c.error()));
    return out;
}

// Loops, so a long run of tags uses no stack and takes no nesting level. Each turn consumes a
// head, and data that ends after a tag fails there.
ReadResult<Head> RecordReader::skip_tags(Head h) {
    while (h.type == Head::Type::Tag) {
        auto next = head();
        if (!next) return next;
        h = *next;
    }
    return h;
}

ReadResult<double> read_tagged_float(RecordReader& r, Head h) {
    auto u = r.untagged(h);
    if (!u) return fail(std::move(u.error()));
    if (u->type != Head::Type::Float) return fail(invalid_type(*u, "float"));
    return u->real();
}

float narrow_to_f32(double v) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    if (std::isnan(v)) {
        // The top of the payload, as a hardware conversion keeps it, but without making a
        // signalling NaN quiet; a payload that would vanish becomes the quiet bit.
        auto mant = static_cast<std::uint32_t>((bits >> 29) & 0x7fffffu);
        // A zero mantissa under an all-ones exponent would be an infinity, not a NaN.
        if (mant == 0) mant = 0x400000u;
        // The sign moves from bit 63 to bit 31. For example, 0xfff4000000000000 has mantissa
        // 0x200000 after the shift by 29 and becomes 0xffa00000.
        return std::bit_cast<float>(static_cast<std::uint32_t>((bits >> 32) & 0x80000000u) | 0x7f800000u | mant);
    }
    return support::to_f32(v);
}

ReadResult<float> read_f32(RecordReader& r, Head h) {
    auto v = read_float(r, h);
    if (!v) return fail(std::move(v.error()));
    return narrow_to_f32(*v);
}

ReadResult<bool> read_bool(RecordReader& r, Head h) {
    auto u = r.untagged(h);
    if (!u) return fail(std::move(u.error()));
    if (u->type == Head::Type::Simple && (u->argument == 20 || u->argument == 21)) return u->argument == 21;
    return fail(ReadError::semantic("expected bool", h.offset));  // where the value began, tags included
}

// `h` is taken by reference and advanced past the tags, so that a caller that gets nothing back
// can name the real item in its error. Only the innermost tag is remembered: tag 2 directly before
// the bytes makes a bignum, but tag 2 with another tag in between does not.
ReadResult<std::optional<Integer>> read_integer(RecordReader& r, Head& h) {
    std::optional<std::uint64_t> tag;
    while (h.type == Head::Type::Tag) {
        tag = h.argument;
        auto next = r.head();
        if (!next) return fail(std::move(next.error()));
        h = *next;
    }
    if (h.type == Head::Type::Unsigned || h.type == Head::Type::Negative) {
        return std::optional<Integer>(Integer{h.type == Head::Type::Negative, false, h.argument});
    }
    // An empty `tag` differs from both 2 and 3, so an untagged byte string also ends here as no
    // integer.
    if (h.type != Head::Type::Bytes || (tag != 2u && tag != 3u)) return std::optional<Integer>();
    Integer v;
    v.negative = tag == 3u;
    // Counts bytes from the first non-zero one, and lives outside the callback because a bignum
    // may span chunks. The bytes 00 01 00 give magnitude 256 with a count of 2: the first zero is
    // skipped, the last is kept.
    int significant = 0;
    auto c = r.chunks(h, [&](std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) {
            if (significant == 0 && b == 0) continue;
            if (significant == 8) {
                // The magnitude now holds just the leading eight bytes, so callers must test
                // too_large before using it.
                v.too_large = true;
                continue;  // read on to the end of the string
            }
            v.magnitude = (v.magnitude << 8) | b;
            ++significant;
        }
        return true;
    });
    if (!c) return fail(std::move(c.error()));
    return std::optional<Integer>(v);
}

ReadResult<std::uint64_t> read_unsigned(RecordReader& r, Head h, std::uint64_t max, std::string_view max_name) {
    auto i = read_integer(r, h);
    if (!i) return fail(std::move(i.error()));
    if (!*i) return fail(invalid_type(h, "integer"));
    const Integer& v = **i;
    // The sign is tested first, so a negative bignum that is also too wide is reported as
    // negative.
    if (v.negative) return fail(ReadError::semantic("unexpected negative integer"));
    if (v.too_large) return fail(ReadError::semantic("integer too large"));
    if (v.magnitude > max) {
        return fail(ReadError::semantic(msg::invalid_value(fmt::format("integer `{}`", v.magnitude), max_name)));
    }
    return v.magnitude;
}

// read_timestamp_map decodes plain in-range keys itself and comes here for the rest: tagged keys,
// bignums, and keys to be refused.
ReadResult<std::int64_t> read_timestamp_key(RecordReader& r, Head h) {
    auto i = read_integer(r, h);
    if (!i) return fail(std::move(i.error()));
    if (!*i) return fail(invalid_type(h, "integer"));
    const Integer& v = **i;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // One limit serves both signs, because a negative value is -1 - magnitude: magnitude 2^63 - 1
    // gives exactly the smallest int64, and the subtraction below cannot overflow.
    if (v.too_large || v.magnitude > kMax) return fail(ReadError::semantic("integer too large"));
    const auto m = static_cast<std::int64_t>(v.magnitude);
    return v.negative ? -1 - m : m;
}

ReadResult<std::string_view> read_variant_name(RecordReader& r, Head h) {
    auto u = r.untagged(h);
    if (!u) return fail(std::move(u.error()));
    // The level is taken before the type check, so with the allowance used up the nesting error
    // comes first, whatever the item is.
    if (auto e = r.enter(); !e) return fail(std::move(e.error()));
    if (u->type != Head::Type::Text) return fail(invalid_type(*u, "enum"));
    // The result is a view of one contiguous payload, which a chunked string cannot offer.
    if (u->indefinite || u->argument > kScratchBytes) return fail(invalid_type(*u, "str or bytes"));
    auto p = r.payload(*u);
    if (!p) return fail(std::move(p.error()));
    return std::string_view(reinterpret_cast<const char*>(p->data()), p->size());
}

}  // namespace tarvelon_core::file_metadata
