/*
 * Converts a text parameter between a plain string, a flat byte block kept in host handles, and
 * JSON for printing and scanning. The flatten and unflatten functions define the block, and the
 * handle functions build on them, so its layout is decided in one place. arb_param_callback serves
 * the host's requests for such a parameter: where a value is read, it decodes the handle into a
 * string and works on that, and where a value is produced, it puts the text into a new handle.
 * Input that cannot be decoded becomes an error code before any output is written.
 */
#include "src/parameters/arb_string.h"

#include "src/parameters/parameters.h"
#include "support/byte_cursor.h"
#include "support/fixed_width.h"
#include "support/json.h"
#include "support/utf8.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarvelon_adobe::parameters {

namespace {

// The callback reports sizes to the host as 32-bit numbers, so no larger block or printed text may
// be announced.
constexpr std::uint64_t kMaxFlatSize = std::numeric_limits<std::uint32_t>::max();

// Accepts the object form, such as {"val":"abc"}. Other keys are skipped with their values, in any
// order, but `val` must occur exactly once and be a string.
support::Expected<ArbString, ArbError> scan_object(support::json::Reader& r) {
    if (!r.begin_object("struct ArbString")) return support::unexpected(ArbError::BadText);
    support::json::FieldSet fields({"val"});
    std::optional<std::string> val;
    for (;;) {
        auto key = r.next_key();
        if (!key) return support::unexpected(ArbError::BadText);
        if (!*key) break;
        if (auto f = fields.find(**key)) {
            if (!fields.mark(r, *f)) return support::unexpected(ArbError::BadText);  // duplicate field `val`
            auto s = r.string();
            if (!s) return support::unexpected(ArbError::BadText);
            val = std::move(*s);
        } else if (!r.skip_value()) {
            return support::unexpected(ArbError::BadText);
        }
    }
    if (!val) return support::unexpected(ArbError::BadText);  // missing field `val`
    return ArbString{std::move(*val)};
}

// Accepts the short form ["abc"], with exactly one string element.
support::Expected<ArbString, ArbError> scan_array(support::json::Reader& r) {
    if (!r.begin_array("struct ArbString")) return support::unexpected(ArbError::BadText);
    auto more = r.next_element();
    if (!more || !*more) return support::unexpected(ArbError::BadText);  // invalid length 0
    auto s = r.string();
    if (!s) return support::unexpected(ArbError::BadText);
    if (!r.end_array()) return support::unexpected(ArbError::BadText);  // more than one element
    return ArbString{std::move(*s)};
}

}  // namespace

// The block is 8 bytes longer than the text: "abc" takes 11 bytes and an empty text 8. The
// FlatSize request relies on this sum without building the block.
std::vector<std::uint8_t> flatten_arb_string(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(8 + text.size());
    support::FixedWidthWriter(out).text(text);
    return out;
}

support::Expected<ArbString, ArbError> unflatten_arb_string(std::span<const std::uint8_t> bytes) {
    support::ByteCursor c(bytes);
    auto t = support::read_text(c);
    if (!t) {
        return support::unexpected(t.error() == support::FixedWidthError::BadUtf8 ? ArbError::BadUtf8
                                                                                  : ArbError::Truncated);
    }
    return ArbString{std::move(*t)};
}

// Quotes, braces, key and colon add 10 characters, so "abc" becomes the 13 characters of
// {"val":"abc"}. The reserve is only an estimate, since escaped characters make the text longer.
std::string serialize_arb_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 12);
    out += '{';
    support::json::write_string(out, "val");
    out += ':';
    support::json::write_string(out, text);
    out += '}';
    return out;
}

// The encoding is checked before parsing so that it gets its own error. Whatever is not an array
// goes to scan_object, which rejects numbers, strings and the like, and finish() refuses anything
// after the value.
support::Expected<ArbString, ArbError> scan_arb_string(std::string_view text) {
    if (!support::utf8::is_valid(text)) return support::unexpected(ArbError::BadUtf8);
    support::json::Reader r(text);
    auto kind = r.peek();
    if (!kind) return support::unexpected(ArbError::BadText);
    auto value = *kind == support::json::Reader::Kind::Array ? scan_array(r) : scan_object(r);
    if (!value) return value;
    if (!r.finish()) return support::unexpected(ArbError::BadText);
    return value;
}

HostResult<adobe::Handle> new_arb_string_handle(std::string_view text) {
    // Subtracting 8 from the limit, rather than adding it to the size, keeps the comparison free
    // of overflow.
    if (text.size() > kMaxFlatSize - 8) return support::unexpected(adobe::kErrOutOfMemory);
    return new_handle_with(flatten_arb_string(text));
}

HostResult<std::string> read_arb_string(adobe::Handle h) {
    HandleSuite hs = handle_suite();
    if (!hs) return support::unexpected(adobe::kErrInvalidCallback);
    HandleLock lock(hs.get(), h);
    if (!lock.data()) return support::unexpected(adobe::kErrInvalidIndex);
    auto v = unflatten_arb_string({static_cast<const std::uint8_t*>(lock.data()), static_cast<std::size_t>(lock.size())});
    // A handle that locks but does not decode is reported as damaged, which sets it apart from one
    // that cannot be locked.
    if (!v) return support::unexpected(adobe::kErrInternalStructDamaged);
    return std::move(v->val);
}

// Replaces the text inside an existing handle. `h` is a reference because a resize may change the
// handle, and the caller's record must then hold the new one.
HostResult<void> write_arb_string(adobe::Handle& h, std::string_view text) {
    if (!h) return support::unexpected(adobe::kErrBadCallbackParameter);
    HandleSuite hs = handle_suite();
    if (!hs) return support::unexpected(adobe::kErrInvalidCallback);
    const auto flat = flatten_arb_string(text);
    if (flat.size() > kMaxFlatSize) return support::unexpected(adobe::kErrOutOfMemory);
    // Going from an empty text to "abc" resizes from 8 to 11 bytes. This comes before the lock so
    // that the locked pointer belongs to the resized block.
    if (hs->host_get_handle_size(h) != flat.size()) {
        if (Err e = hs->host_resize_handle(flat.size(), &h)) return support::unexpected(e);
    }
    HandleLock lock(hs.get(), h);
    if (!lock.data() || lock.size() < flat.size()) return support::unexpected(adobe::kErrInvalidIndex);
    std::memcpy(lock.data(), flat.data(), flat.size());
    return {};
}

Err arb_param_callback(adobe::ArbParamsExtra* ex, tarvelon_plugin_base::ParamId id) {
    if (!ex) return adobe::kErrBadCallbackParameter;
    // Only the low 16 bits are compared, so a storage id of 0x12345 matches 0x2345. A request for
    // another parameter is no error; it is left untouched.
    if (static_cast<std::uint16_t>(ex->id) != static_cast<std::uint16_t>(storage_id(id) & 0xFFFF)) return adobe::kErrNone;
    // Reads a held value; a missing handle fails without effect.
    auto held = [](adobe::Handle h) -> HostResult<std::string> {
        if (!h) return support::unexpected(adobe::kErrBadCallbackParameter);
        return read_arb_string(h);
    };
    // Writes `*dst` only once the new handle exists, so a failure leaves the host's variable as it
    // was.
    auto store = [](adobe::Handle* dst, std::string_view text) -> Err {
        if (!dst) return adobe::kErrBadCallbackParameter;
        auto h = new_arb_string_handle(text);
        if (!h) return h.error();
        *dst = *h;
        return adobe::kErrNone;
    };
    switch (ex->which_function) {
    case adobe::ArbFunction::New:
        return store(ex->u.new_func.arb_ph, "");
    case adobe::ArbFunction::Dispose:
        dispose_handle(ex->u.dispose_func.arb_h);
        return adobe::kErrNone;
    case adobe::ArbFunction::Copy: {
        // A null source is copied as an empty text, whereas the other requests that read a value
        // fail on a null handle.
        if (!ex->u.copy_func.src_arb_h) return store(ex->u.copy_func.dst_arb_ph, "");
        auto v = held(ex->u.copy_func.src_arb_h);
        if (!v) return v.error();
        auto copy = unflatten_arb_string(flatten_arb_string(*v));
        if (!copy) return adobe::kErrInternalStructDamaged;
        return store(ex->u.copy_func.dst_arb_ph, copy->val);
    }
    case adobe::ArbFunction::FlatSize: {
        auto v = held(ex->u.flat_size_func.arb_h);
        if (!v) return v.error();
        if (!ex->u.flat_size_func.flat_data_size) return adobe::kErrBadCallbackParameter;
        // Added in 64 bits so that the limit is tested on the true sum before it is narrowed.
        const std::uint64_t size = 8 + std::uint64_t(v->size());
        if (size > kMaxFlatSize) return adobe::kErrInternalStructDamaged;  // never a wrapped size
        *ex->u.flat_size_func.flat_data_size = static_cast<std::uint32_t>(size);
        return adobe::kErrNone;
    }
    case adobe::ArbFunction::Flatten: {
        auto v = held(ex->u.flatten_func.arb_h);
        if (!v) return v.error();
        const auto flat = flatten_arb_string(*v);
        // A buffer that is too small is refused whole; no partial block is written.
        if (!ex->u.flatten_func.flat_data || ex->u.flatten_func.buf_size < flat.size()) {
            return adobe::kErrBadCallbackParameter;
        }
        std::memcpy(ex->u.flatten_func.flat_data, flat.data(), flat.size());
        return adobe::kErrNone;
    }
    case adobe::ArbFunction::Unflatten: {
        if (!ex->u.unflatten_func.flat_data || !ex->u.unflatten_func.arb_ph) return adobe::kErrBadCallbackParameter;
        auto v = unflatten_arb_string(
            {static_cast<const std::uint8_t*>(ex->u.unflatten_func.flat_data), ex->u.unflatten_func.buf_size});
        if (!v) return adobe::kErrInternalStructDamaged;
        return store(ex->u.unflatten_func.arb_ph, v->val);
    }
    case adobe::ArbFunction::Interpolate: {
        // Text cannot be blended, so the left value holds over the whole interval: between "abc"
        // and "xyz" the result is "abc". The right handle must be present but is never decoded.
        if (!ex->u.interp_func.right_arb_h) return adobe::kErrBadCallbackParameter;
        auto v = held(ex->u.interp_func.left_arb_h);
        if (!v) return v.error();
        return store(ex->u.interp_func.interp_ph, *v);
    }
    case adobe::ArbFunction::Compare: {
        auto a = held(ex->u.compare_func.a_arb_h);
        if (!a) return a.error();
        auto b = held(ex->u.compare_func.b_arb_h);
        if (!b) return b.error();
        if (!ex->u.compare_func.compare) return adobe::kErrBadCallbackParameter;
        const int c = a->compare(*b);  // byte order; a proper prefix first
        *ex->u.compare_func.compare = c < 0 ? adobe::kArbCompareLess : c > 0 ? adobe::kArbCompareMore : adobe::kArbCompareEqual;
        return adobe::kErrNone;
    }
    case adobe::ArbFunction::PrintSize: {
        auto v = held(ex->u.print_size_func.arb_h);
        if (!v) return v.error();
        if (!ex->u.print_size_func.print_size) return adobe::kErrBadCallbackParameter;
        // The extra byte is the terminator: "abc" needs 13 characters and reports 14. Print tests
        // its buffer against the same sum.
        const std::uint64_t size = serialize_arb_string(*v).size() + 1;
        if (size > kMaxFlatSize) return adobe::kErrInternalStructDamaged;
        *ex->u.print_size_func.print_size = static_cast<std::uint32_t>(size);
        return adobe::kErrNone;
    }
    case adobe::ArbFunction::Print: {
        auto v = held(ex->u.print_func.arb_h);
        if (!v) return v.error();
        const std::string text = serialize_arb_string(*v);
        // With other flags, no buffer or too little room, nothing is written and the request still
        // succeeds.
        if (ex->u.print_func.print_flags == 0 && ex->u.print_func.print_buffer &&
            ex->u.print_func.print_size >= text.size() + 1) {
            std::memcpy(ex->u.print_func.print_buffer, text.data(), text.size());
            ex->u.print_func.print_buffer[text.size()] = '\0';
        }
        return adobe::kErrNone;
    }
    case adobe::ArbFunction::Scan: {
        const char* buf = ex->u.scan_func.buf;
        if (!buf || !ex->u.scan_func.arb_ph) return adobe::kErrBadCallbackParameter;
        // Up to the first NUL, never past the size the host gives.
        const std::size_t limit = ex->u.scan_func.bytes_to_scan;
        const void* nul = std::memchr(buf, 0, limit);
        // The NUL is not part of the text: with a limit of 20 and a NUL at offset 13, 13
        // characters are parsed. Without one, the whole limit is.
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buf) : limit;
        auto v = scan_arb_string(std::string_view(buf, n));
        if (!v) return adobe::kErrInternalStructDamaged;
        return store(ex->u.scan_func.arb_ph, v->val);
    }
    }
    // Reached only for a request that none of the cases handles.
    return adobe::kErrGeneric;
}

}  // namespace tarvelon_adobe::parameters
