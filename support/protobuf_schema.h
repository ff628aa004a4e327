#pragma once
// Protobuf messages decoded into plain records by schema: a message's schema is its
// name and a table of field rules (number, name for the error stack, merge step). The
// walk reads a payload's fields, merges the known ones by their rule, skips the others
// with the depth budget, and adds (message, field) to the stack of a failure.
//
// A reader declares every message's schema in the message's own namespace, leaves
// first (a table names the steps of the messages inside it):
//
//     SUPPORT_PROTOBUF_SCHEMA(Iso, {1, "iso", support::protobuf::float_field<&Iso::iso>})
//
// and the walk finds it by argument-dependent lookup. Merge rules: a scalar that occurs
// again replaces the first, lists grow, a nested message that occurs again merges.
//
// The budget is the depth a message's skips may still use: 100 at the top, one less
// per nested message, and a nested message entered with none left fails with
// "recursion limit reached", so the input cannot nest deeper than the skips can.

#include "support/expected.h"
#include "support/protobuf_wire.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace support::protobuf {

using MergeResult = Expected<void, DecodeError>;

template <class M>
struct FieldRule {
    std::uint32_t number;
    std::string_view name;
    // `budget` is the budget of the message the field belongs to.
    MergeResult (*merge)(M& message, WireType wire_type, WireReader& reader, int budget);
};

template <class M>
struct MessageSchema {
    std::string_view name;
    std::span<const FieldRule<M>> fields;
};

// The schema of M: `protobuf_schema(std::type_identity<M>)`, found in M's namespace.
template <class M>
const MessageSchema<M>& schema_of() {
    return protobuf_schema(std::type_identity<M>{});
}

namespace detail {

template <class T>
struct MemberOf;
template <class M, class T>
struct MemberOf<T M::*> {
    using Message = M;
    using Type = T;
};

inline MergeResult fail(DecodeError error) { return unexpected(std::move(error)); }

}  // namespace detail

template <auto P>
using MessageOf = typename detail::MemberOf<decltype(P)>::Message;
template <auto P>
using TypeOf = typename detail::MemberOf<decltype(P)>::Type;

// The fields of one message up to `limit`; unknown ones are skipped with `budget`.
template <class M>
MergeResult merge_fields(M& message, WireReader& r, std::size_t limit, int budget) {
    const MessageSchema<M>& schema = schema_of<M>();
    while (r.position() < limit) {
        auto key = r.key();
        if (!key) return detail::fail(std::move(key.error()));
        const FieldRule<M>* rule = nullptr;
        for (const FieldRule<M>& f : schema.fields) {
            if (f.number == key->field) {
                rule = &f;
                break;
            }
        }
        if (rule == nullptr) {
            if (auto s = r.skip(*key, budget); !s) return s;
            continue;
        }
        if (auto m = rule->merge(message, key->wire_type, r, budget); !m) {
            m.error().push(schema.name, rule->name);
            return m;
        }
    }
    return {};
}

// A length varint and the payload after it, merged into `message`; its unknown fields
// skip with `budget`.
template <class M>
MergeResult merge_payload(M& message, WireReader& r, int budget) {
    auto limit = r.begin_delimited();
    if (!limit) return detail::fail(std::move(limit.error()));
    if (auto m = merge_fields(message, r, *limit, budget); !m) return m;
    return r.end_delimited(*limit);
}

// A nested message's value merged into `sub`, one level below a message of `budget`.
template <class Sub>
MergeResult merge_nested(Sub& sub, WireType wire_type, WireReader& r, int budget) {
    if (auto c = WireReader::check(wire_type, WireType::LengthDelimited); !c) return c;
    if (budget <= 0) return detail::fail(DecodeError("recursion limit reached"));
    return merge_payload(sub, r, budget - 1);
}

// A whole input as one message, merged into `message` (a record at its defaults). On
// failure the record may be partly filled: the caller discards it.
template <class M>
MergeResult merge_message(M& message, std::span<const std::uint8_t> bytes) {
    try {
        WireReader reader(bytes);
        return merge_fields(message, reader, bytes.size(), kRecursionLimit);
    } catch (const std::bad_alloc&) {
        // Lists grow with the input; an input that exhausts memory does not decode.
        return detail::fail(DecodeError("out of memory"));
    }
}

// ---- merge steps, one per kind of field; P is the record member -----------------

// Integers and enumerations keep the low bits of the 64-bit varint (the conversion is
// modular); a bool is whether it is non-zero.
template <auto P>
MergeResult varint_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    if (auto c = WireReader::check(wire_type, WireType::Varint); !c) return c;
    auto v = r.varint();
    if (!v) return detail::fail(std::move(v.error()));
    using T = TypeOf<P>;
    if constexpr (std::is_same_v<T, bool>) {
        m.*P = *v != 0;
    } else {
        m.*P = static_cast<T>(*v);
    }
    return {};
}

template <auto P>
MergeResult float_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    if (auto c = WireReader::check(wire_type, WireType::ThirtyTwoBit); !c) return c;
    auto v = r.float32();
    if (!v) return detail::fail(std::move(v.error()));
    m.*P = *v;
    return {};
}

template <auto P>
MergeResult double_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    if (auto c = WireReader::check(wire_type, WireType::SixtyFourBit); !c) return c;
    auto v = r.fixed64();
    if (!v) return detail::fail(std::move(v.error()));
    m.*P = std::bit_cast<double>(*v);
    return {};
}

template <auto P>
MergeResult string_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    if (auto c = WireReader::check(wire_type, WireType::LengthDelimited); !c) return c;
    auto v = r.string();
    if (!v) return detail::fail(std::move(v.error()));
    (m.*P).assign(v->data(), v->size());
    return {};
}

template <auto P>
MergeResult bytes_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    if (auto c = WireReader::check(wire_type, WireType::LengthDelimited); !c) return c;
    auto v = r.bytes();
    if (!v) return detail::fail(std::move(v.error()));
    (m.*P).assign(v->begin(), v->end());
    return {};
}

// A nested message (a std::optional member): created at its defaults on its first
// occurrence, merged on every one.
template <auto P>
MergeResult message_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int budget) {
    auto& slot = m.*P;
    if (!slot) slot.emplace();
    return merge_nested(*slot, wire_type, r, budget);
}

// A repeated message: every occurrence appends one, decoded from its defaults.
template <auto P>
MergeResult repeated_message_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int budget) {
    if (auto c = WireReader::check(wire_type, WireType::LengthDelimited); !c) return c;
    typename TypeOf<P>::value_type element{};
    if (auto n = merge_nested(element, wire_type, r, budget); !n) return n;
    (m.*P).push_back(std::move(element));
    return {};
}

// Repeated numbers, packed (one payload, appended as decoded, ending exactly at its
// length) or one per field.
template <auto P>
MergeResult repeated_float_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    auto& list = m.*P;
    if (wire_type == WireType::LengthDelimited) {
        auto limit = r.begin_delimited();
        if (!limit) return detail::fail(std::move(limit.error()));
        while (r.position() < *limit) {
            auto v = r.float32();
            if (!v) return detail::fail(std::move(v.error()));
            list.push_back(*v);
        }
        return r.end_delimited(*limit);
    }
    if (auto c = WireReader::check(wire_type, WireType::ThirtyTwoBit); !c) return c;
    auto v = r.float32();
    if (!v) return detail::fail(std::move(v.error()));
    list.push_back(*v);
    return {};
}

template <auto P>
MergeResult repeated_varint_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    auto& list = m.*P;
    using T = typename TypeOf<P>::value_type;
    if (wire_type == WireType::LengthDelimited) {
        auto limit = r.begin_delimited();
        if (!limit) return detail::fail(std::move(limit.error()));
        while (r.position() < *limit) {
            auto v = r.varint();
            if (!v) return detail::fail(std::move(v.error()));
            list.push_back(static_cast<T>(*v));
        }
        return r.end_delimited(*limit);
    }
    if (auto c = WireReader::check(wire_type, WireType::Varint); !c) return c;
    auto v = r.varint();
    if (!v) return detail::fail(std::move(v.error()));
    list.push_back(static_cast<T>(*v));
    return {};
}

}  // namespace support::protobuf

// The schema of message M, in M's namespace: its name is M's, its fields the rules.
#define SUPPORT_PROTOBUF_SCHEMA(M, ...)                                                             \
    [[maybe_unused]] inline const ::support::protobuf::MessageSchema<M>& protobuf_schema(          \
        std::type_identity<M>) {                                                                  \
        static constexpr auto kFields = std::to_array<::support::protobuf::FieldRule<M>>({__VA_ARGS__}); \
        static constexpr ::support::protobuf::MessageSchema<M> kSchema{#M, kFields};               \
        return kSchema;                                                                           \
    }
