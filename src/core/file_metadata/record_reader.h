#pragma once
// The reading rules that every value of the file-metadata record follows: record maps
// keyed by field names, the kinds of value (text, float, boolean, unsigned, timestamp
// map, list, fixed-size group, enumeration), the nesting allowance, and the four
// classes of failure with their texts. Values are read straight from the bytes into
// their in-memory form; keys and names are matched in place, without allocating.

#include "support/cbor.h"
#include "support/expected.h"
#include "support/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvelon_core::file_metadata {

using support::cbor::Head;

// Levels that maps, arrays and enumeration values may nest, the record's own map first.
inline constexpr int kNestingAllowance = 256;
// Longest key or variant name.
inline constexpr std::size_t kScratchBytes = 4096;
// A declared array length is trusted for this much storage; the list grows after that.
inline constexpr std::size_t kReserveBytes = std::size_t{1} << 20;

// Why a record could not be read. Nothing read before it survives.
struct ReadError {
    enum class Class : std::uint8_t {
        Semantic,        // a value of the wrong form: `message`
        Eof,             // the data ends inside an item
        Syntax,          // malformed bytes at `offset`: `message` says what
        RecursionLimit,  // the nesting allowance is used up
    };

    Class kind = Class::Semantic;
    std::string message;
    std::optional<std::size_t> offset;  // syntax failures, and "expected bool"

    static ReadError semantic(std::string message, std::optional<std::size_t> offset = std::nullopt) {
        return {Class::Semantic, std::move(message), offset};
    }
    static ReadError from_cbor(const support::cbor::Error& e);

    // Class, message and offset in one line.
    std::string to_string() const;
    bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = support::Expected<T, ReadError>;

// The item met, in the words of invalid-type messages: integer `5`, floating point
// `1.5`, boolean `true`, null, undefined, simple, break, bytes, string, sequence, map.
std::string describe(const Head& h);
// "invalid type: <item met>, expected <expected>"
ReadError invalid_type(const Head& h, std::string_view expected);
// The same for one byte of a byte string given where `expected` is, named as an integer.
ReadError invalid_byte(std::uint8_t b, std::string_view expected);
inline support::Unexpected<ReadError> fail(ReadError e) { return support::unexpected(std::move(e)); }

// The reader over the record's bytes with its nesting allowance. Not shared.
class RecordReader {
public:
    explicit RecordReader(std::span<const std::uint8_t> bytes, int allowance = kNestingAllowance) noexcept
        : cbor_(bytes), levels_left_(allowance) {}

    [[gnu::always_inline]] ReadResult<Head> head() {
        auto h = cbor_.head();
        if (!h) [[unlikely]] return fail(ReadError::from_cbor(h.error()));
        return *h;
    }
    // `h`, or the head of the item after the tags that start at `h`.
    [[gnu::always_inline]] ReadResult<Head> untagged(Head h) {
        if (h.type != Head::Type::Tag) [[likely]] return h;
        return skip_tags(h);
    }

    // One level of the allowance for a map, array or enumeration value being read.
    ReadResult<void> enter() {
        if (levels_left_ == 0) [[unlikely]] return fail(ReadError{ReadError::Class::RecursionLimit, "recursion limit exceeded", {}});
        --levels_left_;
        return {};
    }
    void leave() noexcept { ++levels_left_; }

    // The rest of the item at `h`, discarded; its arrays and maps take levels.
    ReadResult<void> skip(const Head& h) {
        auto r = cbor_.skip(h, levels_left_);
        if (!r) return fail(ReadError::from_cbor(r.error()));
        return {};
    }
    ReadResult<std::span<const std::uint8_t>> payload(const Head& h) {
        auto p = cbor_.payload(h);
        if (!p) [[unlikely]] return fail(ReadError::from_cbor(p.error()));
        return *p;
    }
    template <class F>
    ReadResult<void> chunks(const Head& h, F&& f) {
        auto r = cbor_.chunks(h, std::forward<F>(f));
        if (!r) return fail(ReadError::from_cbor(r.error()));
        return {};
    }

    std::size_t position() const noexcept { return cbor_.position(); }

    // The fast paths of support::cbor::Reader.
    bool take_float(double& out) noexcept { return cbor_.take_float(out); }
    bool take_short_ascii(std::string_view& out) noexcept { return cbor_.take_short_ascii(out); }
    void rewind(std::size_t position) noexcept { cbor_.rewind(position); }
    bool has_level() const noexcept { return levels_left_ > 0; }

private:
    ReadResult<Head> skip_tags(Head h);

    support::cbor::Reader cbor_;
    int levels_left_;
};

// ---- Kinds of value. Each takes the head of the value (tags not yet skipped) --------

// A text string, definite or in chunks.
ReadResult<std::string> read_text(RecordReader& r, Head h);
// A float of any width; an integer is refused like any other item.
ReadResult<double> read_tagged_float(RecordReader& r, Head h);
[[gnu::always_inline]] inline ReadResult<double> read_float(RecordReader& r, Head h) {
    if (h.type == Head::Type::Float) [[likely]] return h.real();
    return read_tagged_float(r, h);
}
// The same, rounded to the nearest 32-bit float; beyond its range, an infinity. A NaN
// keeps the top of its payload, so that a 32-bit value written and read is unchanged.
ReadResult<float> read_f32(RecordReader& r, Head h);
float narrow_to_f32(double v) noexcept;
// False or true; anything else, null included, fails with "expected bool" at its offset.
ReadResult<bool> read_bool(RecordReader& r, Head h);
// An unsigned integer up to `max` (a bignum of tag 2 by value); above it "invalid
// value: {}, expected <max_name>".
ReadResult<std::uint64_t> read_unsigned(RecordReader& r, Head h, std::uint64_t max, std::string_view max_name);
// An integer item: major type 0 or 1, or a bignum (tag 2 or 3 right before a byte
// string) by value, its leading zero bytes counting for nothing.
struct Integer {
    bool negative = false;   // the value is -1 - magnitude
    bool too_large = false;  // a bignum wider than 64 bits
    std::uint64_t magnitude = 0;
};
// The integer at `h` (tags skipped), or nothing, with `h` left at the item met.
ReadResult<std::optional<Integer>> read_integer(RecordReader& r, Head& h);
// A timestamp-map key: any CBOR integer or bignum within the signed 64-bit range.
ReadResult<std::int64_t> read_timestamp_key(RecordReader& r, Head h);
// A variant name: a definite text string of at most kScratchBytes, taking one level
// while it is read (the caller calls leave() after matching it).
ReadResult<std::string_view> read_variant_name(RecordReader& r, Head h);

// A bytes-to-element conversion for lists and groups given as byte strings.
inline ReadResult<double> float_from_byte(std::uint8_t b) { return static_cast<double>(b); }

// An optional value: none only for a null or undefined standing right here.
template <class F>
auto read_optional(RecordReader& r, Head h, F&& read) -> ReadResult<std::optional<typename std::invoke_result_t<F, RecordReader&, Head>::value_type>> {
    using T = typename std::invoke_result_t<F, RecordReader&, Head>::value_type;
    if (h.is_null_or_undefined()) return std::optional<T>();
    auto v = read(r, h);
    if (!v) return fail(std::move(v.error()));
    return std::optional<T>(std::move(*v));
}

// Elements reserved for a declared length: at most kReserveBytes of them.
template <class T>
std::size_t reserve_count(std::uint64_t declared) noexcept {
    constexpr std::uint64_t cap = kReserveBytes / sizeof(T);
    return static_cast<std::size_t>(declared < cap ? declared : cap);
}

// A list: an array, definite or not, each element read by `element(r, head)`; or a
// byte string, each byte made an element by `from_byte(byte)`.
template <class T, class Element, class FromByte>
ReadResult<void> read_list(RecordReader& r, Head h, std::vector<T>& out, Element&& element, FromByte&& from_byte) {
    auto u = r.untagged(h);
    if (!u) return fail(std::move(u.error()));
    h = *u;
    if (h.type == Head::Type::Bytes) {
        ReadResult<void> refused;
        auto c = r.chunks(h, [&](std::span<const std::uint8_t> bytes) {
            for (std::uint8_t b : bytes) {
                auto v = from_byte(b);
                if (!v) {
                    refused = fail(std::move(v.error()));
                    return false;
                }
                out.push_back(std::move(*v));
            }
            return true;
        });
        if (!c) return c;
        return refused;
    }
    if (h.type != Head::Type::Array) return fail(invalid_type(h, "array"));
    if (auto e = r.enter(); !e) return e;
    if (!h.indefinite) out.reserve(out.size() + reserve_count<T>(h.argument));
    for (std::uint64_t i = 0; h.indefinite || i < h.argument; ++i) {
        auto e = r.head();
        if (!e) return fail(std::move(e.error()));
        if (h.indefinite && e->type == Head::Type::Break) break;
        auto v = element(r, *e);
        if (!v) return fail(std::move(v.error()));
        out.push_back(std::move(*v));
    }
    r.leave();
    return {};
}

// How a fixed-size group treats a longer array: an exact group (vector, quaternion)
// fails when the surplus element arrives, with its own size as the count; a leading
// group (sample vector, pair, crop area) is refused at once with the array's count (an
// indefinite array: with the count reached as the surplus arrives). A byte string
// longer than a leading group loses its surplus bytes.
enum class GroupEnd : std::uint8_t { Exact, Leading };

// A group of `n` elements: `element(index, r, head)` and `from_byte(index, byte)` store
// element `index`. Fewer elements fail with "invalid length <count>, expected
// <expected>"; any item but an array or byte string fails as an invalid type against
// the same expectation.
template <class Element, class FromByte>
ReadResult<void> read_group(RecordReader& r, Head h, std::size_t n, GroupEnd end, std::string_view expected,
                            Element&& element, FromByte&& from_byte) {
    using support::json::msg::invalid_length;
    auto u = r.untagged(h);
    if (!u) return fail(std::move(u.error()));
    h = *u;
    if (h.type == Head::Type::Bytes) {
        std::size_t count = 0;
        ReadResult<void> refused;
        auto c = r.chunks(h, [&](std::span<const std::uint8_t> bytes) {
            for (std::uint8_t b : bytes) {
                if (count == n) {
                    if (end == GroupEnd::Leading) return true;  // the rest is dropped
                    refused = fail(ReadError::semantic(invalid_length(n, expected)));
                    return false;
                }
                auto v = from_byte(count, b);
                if (!v) {
                    refused = fail(std::move(v.error()));
                    return false;
                }
                ++count;
            }
            return true;
        });
        if (!c) return c;
        if (!refused) return refused;
        if (count < n) return fail(ReadError::semantic(invalid_length(count, expected)));
        return {};
    }
    if (h.type != Head::Type::Array) return fail(invalid_type(h, expected));
    if (!h.indefinite && end == GroupEnd::Leading && h.argument > n) {
        return fail(ReadError::semantic(invalid_length(static_cast<std::size_t>(h.argument), expected)));
    }
    if (auto e = r.enter(); !e) return e;
    std::size_t count = 0;
    for (;;) {
        if (!h.indefinite) {
            if (count == h.argument) break;
            // Only an exact group gets here with a longer definite array.
            if (count == n) return fail(ReadError::semantic(invalid_length(n, expected)));
        }
        auto e = r.head();
        if (!e) return fail(std::move(e.error()));
        if (h.indefinite && e->type == Head::Type::Break) break;
        if (count == n) {
            return fail(ReadError::semantic(invalid_length(end == GroupEnd::Exact ? n : n + 1, expected)));
        }
        auto v = element(count, r, *e);
        if (!v) return fail(std::move(v.error()));
        ++count;
    }
    if (count < n) return fail(ReadError::semantic(invalid_length(count, expected)));
    r.leave();
    return {};
}

// A definite array of exactly `N` floats, each right there, read at once; false with
// nothing taken when the item is anything else, for the general group rule to read.
template <std::size_t N>
bool take_float_group(RecordReader& r, const Head& h, std::array<double, N>& out) noexcept {
    if (h.type != Head::Type::Array || h.indefinite || h.argument != N || !r.has_level()) return false;
    const std::size_t start = r.position();
    for (double& v : out) {
        if (!r.take_float(v)) {
            r.rewind(start);
            return false;
        }
    }
    return true;
}

// The entries of a record map whose head was read: `entries` is its count, or nothing
// for an indefinite map. Keys are definite text (valid UTF-8) or byte strings of at most
// kScratchBytes; a key that names none of `names` is skipped with its value, a field
// given twice fails. `field(index, r, value_head)` reads a field's value. Gives the set
// of fields seen, bit `index` for names[index].
template <class Field>
ReadResult<std::uint32_t> read_record_entries(RecordReader& r, std::optional<std::uint64_t> entries,
                                              std::span<const std::string_view> names, Field&& field) {
    std::uint32_t seen = 0;
    std::size_t expected = 0;
    for (std::uint64_t i = 0; !entries || i < *entries; ++i) {
        std::string_view name;
        if (!r.take_short_ascii(name)) {
            auto k = r.head();
            if (!k) return fail(std::move(k.error()));
            if (!entries && k->type == Head::Type::Break) break;
            auto key_head = r.untagged(*k);
            if (!key_head) return fail(std::move(key_head.error()));
            const Head& kh = *key_head;
            if ((kh.type != Head::Type::Text && kh.type != Head::Type::Bytes) || kh.indefinite ||
                kh.argument > kScratchBytes) {
                return fail(invalid_type(kh, "str or bytes"));
            }
            auto key = r.payload(kh);
            if (!key) return fail(std::move(key.error()));
            name = std::string_view(reinterpret_cast<const char*>(key->data()), key->size());
        }
        // Written records list the fields in order: try the one after the last first.
        std::size_t index = names.size();
        if (expected < names.size() && names[expected] == name) {
            index = expected;
        } else {
            for (std::size_t n = 0; n < names.size(); ++n) {
                if (names[n].size() == name.size() && names[n] == name) {
                    index = n;
                    break;
                }
            }
        }
        expected = index + 1;
        auto v = r.head();
        if (!v) return fail(std::move(v.error()));
        if (index == names.size()) {
            if (auto s = r.skip(*v); !s) return fail(std::move(s.error()));
            continue;
        }
        const std::uint32_t bit = std::uint32_t{1} << index;
        if (seen & bit) return fail(ReadError::semantic(support::json::msg::duplicate_field(names[index])));
        if (auto f = field(index, r, *v); !f) return fail(std::move(f.error()));
        seen |= bit;
    }
    return seen;
}

// A record map, tags skipped, definite or indefinite, taking one level.
template <class Field>
ReadResult<std::uint32_t> read_record_map(RecordReader& r, Head h, std::span<const std::string_view> names,
                                          Field&& field) {
    auto u = r.untagged(h);
    if (!u) return fail(std::move(u.error()));
    if (u->type != Head::Type::Map) return fail(invalid_type(*u, "map"));
    if (auto e = r.enter(); !e) return fail(std::move(e.error()));
    auto seen = read_record_entries(r, u->indefinite ? std::nullopt : std::optional<std::uint64_t>(u->argument), names,
                                    std::forward<Field>(field));
    if (!seen) return seen;
    r.leave();
    return seen;
}

// "missing field `{}`" for the first required field not in `seen`.
ReadResult<void> require_fields(std::uint32_t seen, std::uint32_t required, std::span<const std::string_view> names);

// A timestamp map: tags skipped, definite or indefinite; `entry(key, r, value_head)`
// reads each value. No storage is reserved from the declared count.
template <class Entry>
ReadResult<void> read_timestamp_map(RecordReader& r, Head h, Entry&& entry) {
    auto u = r.untagged(h);
    if (!u) return fail(std::move(u.error()));
    h = *u;
    if (h.type != Head::Type::Map) return fail(invalid_type(h, "map"));
    if (auto e = r.enter(); !e) return e;
    for (std::uint64_t i = 0; h.indefinite || i < h.argument; ++i) {
        auto k = r.head();
        if (!k) return fail(std::move(k.error()));
        if (h.indefinite && k->type == Head::Type::Break) break;
        std::int64_t key = 0;
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (k->type == Head::Type::Unsigned && k->argument <= kMax) {
            key = static_cast<std::int64_t>(k->argument);
        } else if (k->type == Head::Type::Negative && k->argument <= kMax) {
            key = -1 - static_cast<std::int64_t>(k->argument);
        } else {
            auto general = read_timestamp_key(r, *k);
            if (!general) return fail(std::move(general.error()));
            key = *general;
        }
        auto v = r.head();
        if (!v) return fail(std::move(v.error()));
        if (auto e = entry(key, r, *v); !e) return fail(std::move(e.error()));
    }
    r.leave();
    return {};
}

// Stores a read value, passing a failure on.
template <class T, class U>
[[gnu::always_inline]] inline ReadResult<void> assign(T& target, ReadResult<U>&& v) {
    if (!v) return fail(std::move(v.error()));
    target = std::move(*v);
    return {};
}

}  // namespace tarvelon_core::file_metadata
