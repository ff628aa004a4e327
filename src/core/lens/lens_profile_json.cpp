// The JSON codec of LensProfile: one list of record fields drives the text reader, the
// value-tree readers (borrowed and owned) and the writer.
#include "src/core/lens/lens_profile.h"

#include "src/core/lens/lens_profile_fields_pvt.h"
#include "support/number_text.h"

#include <bitset>
#include <cmath>
#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>

namespace tarvelon_core {

namespace json = support::json;
using json::Error;
using json::Value;
using support::Expected;
using support::unexpected;

namespace detail {

// The position found is the one visit_field counts to, so field_names and for_each_field have to
// list the fields in the same order. The search is linear and compares whole, case-sensitive keys;
// an unknown key gives nullopt, which the readers treat as "ignore this member".
template <Record R>
std::optional<std::size_t> field_index(std::string_view key) {
    static constexpr auto names = field_names<R>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) return i;
    }
    return std::nullopt;
}

// Calls f(member) on the field at `index`.
template <class R, class F>
void visit_field(R& r, std::size_t index, F&& f) {
    // The counter equals `index` at one member only, so f runs at most once, and an index past the
    // last field calls nothing. f must compile for each member type of R, since the choice is made
    // at run time. Its return value is dropped, which is why callers store their outcome in a
    // captured `result`.
    std::size_t i = 0;
    for_each_field(r, [&](std::string_view, auto& member) {
        if (i++ != index) return false;
        f(member);
        return true;
    });
}

constexpr std::string_view kDirectionsExpected =
    "one of `TopToBottom`, `BottomToTop`, `LeftToRight`, `RightToLeft`";
// Passed as the expected part of invalid_length when an array holds more elements than its target
// can take.
constexpr std::string_view kTooLong = "fewer elements in array";
constexpr std::string_view kRowExpected = "an array of length 3";
constexpr std::string_view kSequence = "a sequence";

// Errors from a value tree have no place in a text to point to, so both position numbers are 0.
// The text reader builds its errors through r.error instead.
Error value_error(std::string message) { return Error{std::move(message), 0, 0}; }

// A key of parsed_interpolations: one integer in JSON number syntax, nothing else.
Expected<std::int64_t, std::string> parse_focal_key(std::string_view key) {
    const std::string not_a_number = "invalid value: expected key to be a number in quotes";
    // The empty test has to come first, because key[0] is read next. A leading '+' or space is
    // refused here.
    if (key.empty() || !(key[0] == '-' || (key[0] >= '0' && key[0] <= '9'))) {
        return unexpected(not_a_number);
    }
    auto digit = [&](std::size_t i) { return i < key.size() && key[i] >= '0' && key[i] <= '9'; };
    std::size_t i = key[0] == '-' ? 1 : 0;
    if (!digit(i)) return unexpected(not_a_number);
    // A leading zero must stand alone: for "007" the scan stops at index 1, the end check below
    // sees 1 != 3, and the key is refused as not a number.
    if (key[i] == '0') {
        ++i;
    } else {
        while (digit(i)) ++i;
    }
    // A fraction or exponent is still scanned to its end, so that "1.5" or "1e3" is reported as a
    // number of the wrong type, while "1.x" is reported as no number. "1.0" is refused as well,
    // although its value is whole.
    bool whole = true;
    if (i < key.size() && key[i] == '.') {
        whole = false;
        ++i;
        if (!digit(i)) return unexpected(not_a_number);
        while (digit(i)) ++i;
    }
    if (i < key.size() && (key[i] == 'e' || key[i] == 'E')) {
        whole = false;
        ++i;
        if (i < key.size() && (key[i] == '+' || key[i] == '-')) ++i;
        if (!digit(i)) return unexpected(not_a_number);
        while (digit(i)) ++i;
    }
    if (i != key.size()) return unexpected(not_a_number);
    if (!whole) {
        const auto real = support::parse_decimal(key);
        return unexpected(json::msg::invalid_type(json::describe(Value(real.value_or(0.0))), "i64"));
    }
    // By now the text is a well-formed integer, so a failure here is reported as a value that does
    // not fit i64, with the key's own digits in the message.
    const auto n = support::parse_i64(key);
    if (!n) return unexpected(json::msg::invalid_value("integer `" + std::string(key) + "`", "i64"));
    return static_cast<std::int64_t>(*n);
}

// ---- Reading JSON text ----------------------------------------------------------

using Kind = json::Reader::Kind;

// Turns a reader's value-or-error result into the form the overloads below return. On an error
// `out` keeps its old value.
template <class T>
Expected<void, Error> assign(Expected<T, Error>&& got, T& out) {
    if (!got) return unexpected(std::move(got.error()));
    out = std::move(*got);
    return {};
}

// Declared ahead of its body because the map reader below is not a template: its call for a nested
// LensProfile must find this name already declared. Records contain maps of records, so the two
// call each other.
template <Record R>
Expected<void, Error> read_text(json::Reader& r, R& out);

Expected<void, Error> read_text(json::Reader& r, std::string& out) {
    return assign(r.string("a string"), out);
}
Expected<void, Error> read_text(json::Reader& r, double& out) { return assign(r.f64("f64"), out); }
Expected<void, Error> read_text(json::Reader& r, std::uint64_t& out) {
    return assign(r.u64("usize"), out);
}
Expected<void, Error> read_text(json::Reader& r, bool& out) {
    return assign(r.boolean("a boolean"), out);
}
Expected<void, Error> read_text(json::Reader& r, Value& out) { return assign(r.value(), out); }

// Reads exactly three numbers. [1, 2] fails at i = 2 and is reported with length 2. After the
// third number end_array has to be called, as the loop stopped by count and not because
// next_element reported the end. On an error the row may be partly overwritten.
Expected<void, Error> read_text(json::Reader& r, std::array<double, 3>& row) {
    if (auto b = r.begin_array(kRowExpected); !b) return b;
    for (std::size_t i = 0; i < row.size(); ++i) {
        auto more = r.next_element();
        if (!more) return unexpected(std::move(more.error()));
        if (!*more) return unexpected(r.error(json::msg::invalid_length(i, kRowExpected)));
        if (auto e = read_text(r, row[i]); !e) return e;
    }
    return r.end_array();
}

// Appends to `out` without clearing it, so callers pass an empty vector. When next_element gives
// false the array has been closed already, hence no end_array call. Elements read before an error
// stay in `out`.
template <class T>
Expected<void, Error> read_text(json::Reader& r, std::vector<T>& out) {
    if (auto b = r.begin_array(kSequence); !b) return b;
    for (;;) {
        auto more = r.next_element();
        if (!more) return unexpected(std::move(more.error()));
        if (!*more) return {};
        T element{};
        if (auto e = read_text(r, element); !e) return e;
        out.push_back(std::move(element));
    }
}

// Text gives a direction by name, or as a one-member object {"Name": null}; numbers,
// booleans, arrays and other objects are not a value of this type at all.
Expected<void, Error> read_text(json::Reader& r, std::optional<ReadoutDirection>& out) {
    auto kind = r.peek();
    if (!kind) return unexpected(std::move(kind.error()));
    switch (*kind) {
    case Kind::Null:
        out.reset();
        return r.null();
    case Kind::String: {
        auto text = r.string();
        if (!text) return unexpected(std::move(text.error()));
        // The name is looked up before `out` is touched, so an unknown direction leaves the
        // earlier value in place.
        const auto d = parse_readout_direction(*text);
        if (!d) return unexpected(r.error(json::msg::unknown_variant(*text, kDirectionsExpected)));
        out = *d;
        return {};
    }
    case Kind::Object: {
        if (auto b = r.begin_object("enum ReadoutDirection"); !b) return b;
        auto key = r.next_key();
        if (!key) return unexpected(std::move(key.error()));
        // An empty object names no direction and is an error, not a missing value; only null
        // clears `out`.
        if (!*key) return unexpected(r.error(std::string(json::msg::kExpectedValue)));
        const auto d = parse_readout_direction(**key);
        if (!d) return unexpected(r.error(json::msg::unknown_variant(**key, kDirectionsExpected)));
        if (auto n = r.null("unit"); !n) return n;
        // Asking for a second key does two jobs: it moves past the closing brace when there is
        // none, and it catches an object with more than one member. `out` is set only after that.
        auto second = r.next_key();
        if (!second) return unexpected(std::move(second.error()));
        if (*second) return unexpected(r.error(std::string(json::msg::kExpectedValue)));
        out = *d;
        return {};
    }
    case Kind::Bool:
    case Kind::Number:
    case Kind::Array:
        break;
    }
    return unexpected(r.error(std::string(json::msg::kExpectedValue)));
}

// Handles null for every optional but the readout direction, whose non-template overload above
// wins overload resolution. The value is read into a local, so a failure inside it leaves `out`
// unchanged.
template <class T>
Expected<void, Error> read_text(json::Reader& r, std::optional<T>& out) {
    auto null = r.take_null();
    if (!null) return unexpected(std::move(null.error()));
    if (*null) {
        out.reset();
        return {};
    }
    T v{};
    if (auto e = read_text(r, v); !e) return e;
    out = std::move(v);
    return {};
}

// The value is read aside and assigned in one step, so `out` never holds a half-read T.
template <class T>
Expected<void, Error> read_text(json::Reader& r, Shared<T>& out) {
    T v{};
    if (auto e = read_text(r, v); !e) return e;
    out = std::move(v);
    return {};
}

// Goes through std::optional<T> so that null is handled by that overload, including the special
// one for directions.
template <class T>
Expected<void, Error> read_text(json::Reader& r, SharedOptional<T>& out) {
    std::optional<T> v;
    if (auto e = read_text(r, v); !e) return e;
    out = std::move(v);
    return {};
}

// Each key is checked before its profile is read, so a bad key is reported ahead of any fault in
// its value. Each nested profile starts from a default LensProfile and takes nothing from the
// enclosing one.
Expected<void, Error> read_text(json::Reader& r, std::map<std::int64_t, LensProfile>& out) {
    if (auto b = r.begin_object("a map"); !b) return b;
    for (;;) {
        auto key = r.next_key();
        if (!key) return unexpected(std::move(key.error()));
        if (!*key) return {};
        auto focal = parse_focal_key(**key);
        if (!focal) return unexpected(r.error(std::move(focal.error())));
        LensProfile nested;
        if (auto e = read_text(r, nested); !e) return e;
        out.insert_or_assign(*focal, std::move(nested));  // a later equal key wins
    }
}

// A record as an object (keys matched whole, others skipped, each field once) or as an
// array of its fields in declaration order.
template <Record R>
Expected<void, Error> read_text(json::Reader& r, R& out) {
    using Traits = RecordTraits<R>;
    auto kind = r.peek();
    if (!kind) return unexpected(std::move(kind.error()));
    // Starts as success. The lambdas given to visit_field write into it, and it must be tested
    // after each field, before the next read replaces it.
    Expected<void, Error> result;
    if (*kind == Kind::Array) {
        if (auto b = r.begin_array(Traits::kExpected); !b) return b;
        for (std::size_t i = 0; i < kFieldCount<R>; ++i) {
            auto more = r.next_element();
            if (!more) return unexpected(std::move(more.error()));
            if (!*more) {
                // A short array is an error only for records whose fields are all required. For
                // others, reading two elements fills the first two fields and leaves the rest at
                // the values `out` came with.
                if constexpr (Traits::kAllRequired) {
                    return unexpected(r.error(json::msg::invalid_length(i, Traits::kShortExpected)));
                }
                return {};
            }
            visit_field(out, i, [&](auto& member) { result = read_text(r, member); });
            if (!result) return result;
        }
        // Reached when all fields were read by count, so the closing bracket is still to be
        // consumed here.
        return r.end_array();
    }
    // Every kind but an object fails here with "invalid type".
    if (auto b = r.begin_object(Traits::kExpected); !b) return b;
    // One bit per field, used twice: to refuse a repeated key during the loop, and to find absent
    // fields after it.
    std::bitset<kFieldCount<R>> seen;
    for (;;) {
        auto key = r.next_key();
        if (!key) return unexpected(std::move(key.error()));
        if (!*key) break;
        const auto index = field_index<R>(**key);
        if (!index) {
            // The value of an unknown key must still be consumed, or the next next_key call would
            // start in the middle of it.
            if (auto s = r.skip_value(); !s) return s;
            continue;
        }
        // Before the second value is looked at, so even a malformed one reports this.
        if (seen[*index]) return unexpected(r.error(json::msg::duplicate_field(**key)));
        seen.set(*index);
        visit_field(out, *index, [&](auto& member) { result = read_text(r, member); });
        if (!result) return result;
    }
    if constexpr (Traits::kAllRequired) {
        // Runs in declaration order, so with several fields absent the first declared one is
        // named.
        for (std::size_t i = 0; i < kFieldCount<R>; ++i) {
            if (!seen[i]) return unexpected(r.error(json::msg::missing_field(field_names<R>()[i])));
        }
    }
    return {};
}

// ---- Reading a value tree -------------------------------------------------------
// J is `const Value` (borrowed: copied out) or `Value` (owned: moved out). `depth` is
// the number of levels already open around v, counted as the text reader counts them.

template <class J, Record R>
Expected<void, Error> read_value(J& v, R& out, int depth);

// Call this before going into an array or object, passing the levels already open. The new level
// makes depth + 1, which must stay below kDepthLimit: depth kDepthLimit - 2 passes and kDepthLimit
// - 1 fails. Scalars open no level and need no call.
Expected<void, Error> enter(int depth) {
    if (depth + 1 >= json::kDepthLimit) {
        return unexpected(value_error(std::string(json::msg::kRecursionLimit)));
    }
    return {};
}

// Nesting depth of a value (a scalar 0, [] 1), walked without recursion; stops
// counting at `limit`.
int value_depth(const Value& root, int limit) {
    struct Frame {
        const Value* v;
        int level;
    };
    // The explicit stack keeps call depth constant however deep the value is. For [[1], 2] the
    // root gives level 1, the inner array level 2, and the scalars are passed over, so the result
    // is 2.
    std::vector<Frame> stack{{&root, 0}};
    int deepest = 0;
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        if (!f.v->is_structured()) continue;
        const int level = f.level + 1;
        if (level > deepest) deepest = level;
        // Levels grow by one, so this returns `limit` itself. That is enough for a caller that
        // only asks whether the limit is reached, and it spares walking the rest of a very deep
        // value.
        if (deepest >= limit) return deepest;
        for (const auto& child : *f.v) stack.push_back({&child, level});
    }
    return deepest;
}

// Takes a subtree whole. No further read_value call goes down into it, so its full depth is
// measured up front and added to the levels around it. An array [[1]] at depth 1 counts as 1 + 2 =
// 3. The check comes before the copy or move, so a refused value is left intact.
template <class J>
    requires std::same_as<std::remove_const_t<J>, Value>
Expected<void, Error> read_value(J& v, Value& out, int depth) {
    if (depth + value_depth(v, json::kDepthLimit) >= json::kDepthLimit) {
        return unexpected(value_error(std::string(json::msg::kRecursionLimit)));
    }
    if constexpr (std::is_const_v<J>) {
        out = v;
    } else {
        out = std::move(v);
    }
    return {};
}

// A string is copied from a borrowed tree and moved out of an owned one, which leaves the source
// string in a moved-from state. Anything that is not a string goes through as_string for its
// result.
template <class J>
Expected<void, Error> read_value(J& v, std::string& out, int) {
    if (!v.is_string()) return assign(json::as_string(v, "a string"), out);
    if constexpr (std::is_const_v<J>) {
        out = v.template get_ref<const std::string&>();
    } else {
        out = std::move(v.template get_ref<std::string&>());
    }
    return {};
}
template <class J>
Expected<void, Error> read_value(J& v, double& out, int) {
    return assign(json::as_f64(v, "f64"), out);
}
template <class J>
Expected<void, Error> read_value(J& v, std::uint64_t& out, int) {
    return assign(json::as_u64(v, "usize"), out);
}
template <class J>
Expected<void, Error> read_value(J& v, bool& out, int) {
    return assign(json::as_bool(v, "a boolean"), out);
}

// The first three elements are read before the length is judged, in the same order as the text
// reader meets them. So ["a"] is reported for its element and not for its length, while [1, 2, 3,
// 4] reads three numbers and then fails with length 4.
template <class J>
Expected<void, Error> read_value(J& v, std::array<double, 3>& row, int depth) {
    if (!v.is_array()) return unexpected(value_error(json::msg::invalid_type(json::describe(v), kRowExpected)));
    if (auto e = enter(depth); !e) return e;
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < row.size() && i < n; ++i) {
        if (auto e = read_value(v[i], row[i], depth + 1); !e) return e;
    }
    if (n < row.size()) return unexpected(value_error(json::msg::invalid_length(n, kRowExpected)));
    if (n > row.size()) return unexpected(value_error(json::msg::invalid_length(n, kTooLong)));
    return {};
}

template <class J, class T>
Expected<void, Error> read_value(J& v, std::vector<T>& out, int depth) {
    if (!v.is_array()) return unexpected(value_error(json::msg::invalid_type(json::describe(v), kSequence)));
    if (auto e = enter(depth); !e) return e;
    // The size is known here, unlike in the text reader, so one reservation avoids regrowing.
    // Elements are appended after anything `out` already holds.
    out.reserve(v.size());
    for (auto& element : v) {
        T item{};
        if (auto e = read_value(element, item, depth + 1); !e) return e;
        out.push_back(std::move(item));
    }
    return {};
}

// More specialised than the general optional overload below, so directions are resolved here. It
// accepts the same forms as the text reader: null, a name, or an object with one member whose
// value is null. The error wording differs, and the object is not counted as a level.
template <class J>
Expected<void, Error> read_value(J& v, std::optional<ReadoutDirection>& out, int) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (v.is_string()) {
        const auto& text = v.template get_ref<const std::string&>();
        const auto d = parse_readout_direction(text);
        if (!d) return unexpected(value_error(json::msg::unknown_variant(text, kDirectionsExpected)));
        out = *d;
        return {};
    }
    if (v.is_object()) {
        if (v.size() != 1) {
            return unexpected(value_error(json::msg::invalid_value("map", "map with a single key")));
        }
        const auto& [key, member] = *v.template get_ref<const Value::object_t&>().begin();
        const auto d = parse_readout_direction(key);
        if (!d) return unexpected(value_error(json::msg::unknown_variant(key, kDirectionsExpected)));
        if (!member.is_null()) {
            return unexpected(value_error(json::msg::invalid_type(json::describe(member), "unit")));
        }
        out = *d;
        return {};
    }
    return unexpected(value_error(json::msg::invalid_type(json::describe(v), "string or map")));
}

// An optional adds no JSON level of its own, so `depth` is passed on unchanged. The two Shared
// wrappers below do the same.
template <class J, class T>
Expected<void, Error> read_value(J& v, std::optional<T>& out, int depth) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T item{};
    if (auto e = read_value(v, item, depth); !e) return e;
    out = std::move(item);
    return {};
}

template <class J, class T>
Expected<void, Error> read_value(J& v, Shared<T>& out, int depth) {
    T item{};
    if (auto e = read_value(v, item, depth); !e) return e;
    out = std::move(item);
    return {};
}

template <class J, class T>
Expected<void, Error> read_value(J& v, SharedOptional<T>& out, int depth) {
    std::optional<T> item;
    if (auto e = read_value(v, item, depth); !e) return e;
    out = std::move(item);
    return {};
}

template <class J>
Expected<void, Error> read_value(J& v, std::map<std::int64_t, LensProfile>& out, int depth) {
    if (!v.is_object()) return unexpected(value_error(json::msg::invalid_type(json::describe(v), "a map")));
    if (auto e = enter(depth); !e) return e;
    using Object = std::conditional_t<std::is_const_v<J>, const Value::object_t, Value::object_t>;
    // Object carries the constness of J over to the members. Each nested read_value therefore gets
    // the same J and goes on copying or moving as the outer call does.
    for (auto& [key, member] : v.template get_ref<Object&>()) {
        auto focal = parse_focal_key(key);
        if (!focal) return unexpected(value_error(std::move(focal.error())));
        LensProfile nested;
        if (auto e = read_value(member, nested, depth + 1); !e) return e;
        out.insert_or_assign(*focal, std::move(nested));
    }
    return {};
}

template <class J, Record R>
Expected<void, Error> read_value(J& v, R& out, int depth) {
    using Traits = RecordTraits<R>;
    Expected<void, Error> result;
    if (v.is_array()) {
        if (auto e = enter(depth); !e) return e;
        const std::size_t n = v.size();
        // Indexes run to the shorter of the two lengths, so v[i] always exists. Both length checks
        // follow, and an error inside an element is reported before a wrong length.
        for (std::size_t i = 0; i < kFieldCount<R> && i < n; ++i) {
            visit_field(out, i, [&](auto& member) { result = read_value(v[i], member, depth + 1); });
            if (!result) return result;
        }
        if (n > kFieldCount<R>) return unexpected(value_error(json::msg::invalid_length(n, kTooLong)));
        if constexpr (Traits::kAllRequired) {
            if (n < kFieldCount<R>) {
                return unexpected(value_error(json::msg::invalid_length(n, Traits::kShortExpected)));
            }
        }
        return {};
    }
    if (!v.is_object()) {
        return unexpected(value_error(json::msg::invalid_type(json::describe(v), Traits::kExpected)));
    }
    if (auto e = enter(depth); !e) return e;
    std::bitset<kFieldCount<R>> seen;
    using Object = std::conditional_t<std::is_const_v<J>, const Value::object_t, Value::object_t>;
    for (auto& [key, member] : v.template get_ref<Object&>()) {
        const auto index = field_index<R>(key);
        if (!index) continue;  // not a field: dropped unread
        // No test for a repeated field is needed, since a Value object holds a key once. The bits
        // serve only the missing-field check below.
        seen.set(*index);
        auto& value = member;  // clang before 16 captures no structured binding
        visit_field(out, *index, [&](auto& field) { result = read_value(value, field, depth + 1); });
        if (!result) return result;
    }
    if constexpr (Traits::kAllRequired) {
        for (std::size_t i = 0; i < kFieldCount<R>; ++i) {
            if (!seen[i]) return unexpected(value_error(json::msg::missing_field(field_names<R>()[i])));
        }
    }
    return {};
}

// The argument's constness alone decides between copying and moving: a const Value is left as it
// was, a plain one is emptied piece by piece. After an error an owned tree may be partly moved
// from, so it should not be used again. Reading starts at depth 0 because v is the root.
template <class J>
Expected<LensProfile, Error> read_profile_value(J& v) {
    try {
        LensProfile p;
        if (auto e = read_value(v, p, 0); !e) return unexpected(std::move(e.error()));
        return p;
    } catch (const std::exception& e) {  // allocation failure
        return unexpected(value_error(e.what()));
    }
}

// A null array pointer, a value that is no array, and a cursor past the last element all give
// `end` and not an error.
template <class T>
Expected<NextElement<T>, Error> next_optional(ArrayCursor& c) {
    NextElement<T> out;
    if (c.array == nullptr || !c.array->is_array() || c.index >= c.array->size()) {
        out.end = true;
        return out;
    }
    // The index moves on before the element is read, so after a failed element the next call
    // continues with the one behind it. The read starts at depth 1 because the array itself is
    // already one open level.
    const Value& element = (*c.array)[c.index++];
    if (auto e = read_value(element, out.value, 1); !e) return unexpected(std::move(e.error()));
    return out;
}

// ---- Writing --------------------------------------------------------------------

// A deep copy in which every non-finite real becomes null; walked without recursion.
Value sanitized_copy(const Value& v) {
    Value out = v;
    // The pointers refer into `out` and stay valid, because no array or object is resized during
    // the walk; only numbers are replaced in place.
    std::vector<Value*> stack{&out};
    while (!stack.empty()) {
        Value* cur = stack.back();
        stack.pop_back();
        if (cur->is_number_float()) {
            if (!std::isfinite(cur->get<double>())) *cur = nullptr;
        } else if (cur->is_structured()) {
            for (auto& child : *cur) stack.push_back(&child);
        }
    }
    return out;
}

// Declared ahead for the map writer below, which is not a template and calls it for each nested
// LensProfile.
template <Record R>
Expected<Value, Error> write(const R& r);

Expected<Value, Error> write(const std::string& s) { return Value(s); }
Expected<Value, Error> write(double d) { return support::json::real(d); }
Expected<Value, Error> write(std::uint64_t n) { return Value(n); }
Expected<Value, Error> write(bool b) { return Value(b); }
Expected<Value, Error> write(const Value& v) { return sanitized_copy(v); }
Expected<Value, Error> write(ReadoutDirection d) { return Value(std::string(name(d))); }

template <class T, std::size_t N>
Expected<Value, Error> write(const std::array<T, N>& items) {
    Value out = Value::array();
    for (const auto& item : items) out.push_back(*write(item));
    return out;
}

// The first element that fails ends the writing, and its error is returned in place of a partial
// array.
template <class T>
Expected<Value, Error> write(const std::vector<T>& items) {
    Value out = Value::array();
    for (const auto& item : items) {
        auto v = write(item);
        if (!v) return v;
        out.push_back(std::move(*v));
    }
    return out;
}

// An absent value is written as null, so its key still appears in the object. The optional readers
// turn null back into an absent value.
template <class T>
Expected<Value, Error> write(const std::optional<T>& v) {
    if (!v) return Value(nullptr);
    return write(*v);
}

template <class T>
Expected<Value, Error> write(const Shared<T>& v) {
    return write(v.get());
}

template <class T>
Expected<Value, Error> write(const SharedOptional<T>& v) {
    if (!v) return Value(nullptr);
    return write(*v);
}

Expected<Value, Error> write(const std::map<std::int64_t, LensProfile>& map) {
    Value out = Value::object();
    for (const auto& [key, nested] : map) {  // ascending keys
        auto v = write(nested);
        if (!v) return v;
        // JSON keys are text, so key 35000000 becomes "35000000", a plain integer form that
        // parse_focal_key accepts when the profile is read back.
        out[std::to_string(key)] = std::move(*v);
    }
    return out;
}

template <Record R>
Expected<Value, Error> write(const R& r) {
    Value out = Value::object();
    // The lambda can return only a flag to for_each_field, so the error is carried out through
    // this variable. Returning true ends the walk at the first failure.
    Expected<void, Error> failed;
    for_each_field(r, [&](std::string_view key, const auto& member) {
        auto v = write(member);
        if (!v) {
            failed = unexpected(std::move(v.error()));
            return true;
        }
        out[std::string(key)] = std::move(*v);
        return false;
    });
    if (!failed) return unexpected(std::move(failed.error()));
    return out;
}

}  // namespace detail

support::Expected<LensProfile, Error> LensProfile::from_json(std::string_view text) {
    try {
        json::Reader reader(text);
        LensProfile p;
        if (auto e = detail::read_text(reader, p); !e) return unexpected(std::move(e.error()));
        // read_text stops at the end of the profile's own value, so finish must run afterwards to
        // deal with what follows it in the text.
        if (auto e = reader.finish(); !e) return unexpected(std::move(e.error()));
        // The limit is worked out from the fields, so this has to wait until the whole profile has
        // been read.
        p.update_radial_distortion_limit();
        return p;
    } catch (const std::exception& e) {  // allocation failure
        return unexpected(Error{e.what(), 0, 0});
    }
}

// Copies out of `value`, which stays unchanged. Unlike from_json, this does not call
// update_radial_distortion_limit; from_value does not either.
support::Expected<LensProfile, Error> LensProfile::from_json_value(const Value& value) {
    return detail::read_profile_value(value);
}

// `value` is this function's own object and not const, so its strings and subtrees are moved into
// the profile. Callers who pass an rvalue avoid the copy.
support::Expected<LensProfile, Error> LensProfile::from_value(Value value) {
    return detail::read_profile_value(value);
}

// A failed read is not reported: the caller sees only that the profile did not change. On success
// the whole profile is replaced, so fields absent from `value` return to their defaults and do not
// keep their old contents.
void LensProfile::load_from_json_value(const Value& value) {
    auto read = detail::read_profile_value(value);
    if (!read) return;  // all or nothing: the old profile stays
    *this = std::move(*read);
    update_radial_distortion_limit();
}

// Non-finite reals inside free-form JSON members come out as null. An exception, such as a failed
// allocation, is returned as an Error without a position.
support::Expected<Value, Error> LensProfile::serialize() const {
    try {
        return detail::write(*this);
    } catch (const std::exception& e) {  // allocation failure
        return unexpected(Error{e.what(), 0, 0});
    }
}

// Null gives an empty optional and counts as success; an unknown name is an error.
support::Expected<std::optional<ReadoutDirection>, Error> read_readout_direction(const Value& value) {
    std::optional<ReadoutDirection> out;
    if (auto e = detail::read_value(value, out, 0); !e) return unexpected(std::move(e.error()));
    return out;
}

// This and the two readers below have no try block, so an allocation exception passes through to
// the caller, whereas read_profile_value turns it into an Error.
support::Expected<CameraParams, Error> read_camera_params(const Value& value) {
    CameraParams out;
    if (auto e = detail::read_value(value, out, 0); !e) return unexpected(std::move(e.error()));
    return out;
}

support::Expected<std::vector<std::array<double, 3>>, Error> read_camera_matrix(const Value& value) {
    std::vector<std::array<double, 3>> out;
    if (auto e = detail::read_value(value, out, 0); !e) return unexpected(std::move(e.error()));
    return out;
}

support::Expected<std::map<std::int64_t, LensProfile>, Error> read_parsed_interpolations(
    const Value& value) {
    std::map<std::int64_t, LensProfile> out;
    if (auto e = detail::read_value(value, out, 0); !e) return unexpected(std::move(e.error()));
    return out;
}

// This and the two functions below advance the same cursor, so they can be mixed on one array,
// each call reading the next element as its own type.
support::Expected<NextElement<double>, Error> next_optional_number(ArrayCursor& c) {
    return detail::next_optional<double>(c);
}
support::Expected<NextElement<Value>, Error> next_optional_json(ArrayCursor& c) {
    return detail::next_optional<Value>(c);
}
support::Expected<NextElement<std::vector<double>>, Error> next_optional_number_list(ArrayCursor& c) {
    return detail::next_optional<std::vector<double>>(c);
}

}  // namespace tarvelon_core
