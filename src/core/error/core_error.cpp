/*
 * Renders the engine's two error types as text, finds the inner error they wrap, and lifts
 * lower-layer errors into CoreError. Each error has a message form and a debug form, both built by
 * visiting the variant with one lambda per alternative and appending to the caller's string. The
 * forms nest: CoreError's debug text calls the debug writer of the FsError, JSON or IO error
 * inside it, and FsError's does the same one level down. The functions that return a string are
 * thin wrappers over the appending ones. No state is shared between calls.
 */
#include "src/core/error/core_error.h"

#include "motion-meta/src/util/debug_text.h"

#include <type_traits>

namespace tarvelon_core {
namespace {

using motion_meta::util::append_debug_str;

// Merges several lambdas into one callable, so that std::visit picks the branch by the
// alternative's type. The visits below have no catch-all lambda, so an alternative added to either
// variant without a branch of its own stops the build.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Only the two 64-bit types have an overload. A 32-bit argument would convert equally well to both
// and be ambiguous, which is why callers widen it first with std::int64_t{...} or a cast to
// std::uint64_t.
void append_number(std::string& out, std::int64_t v) { out.append(std::to_string(v)); }
void append_number(std::string& out, std::uint64_t v) { out.append(std::to_string(v)); }

// Width comes first: a Size of 1920 by 1080 becomes "(1920, 1080)". Both forms of SizeMismatch use
// this.
void append_pair(std::string& out, const CoreError::Size& s) {
    out.push_back('(');
    append_number(out, s.first);
    out.append(", ");
    append_number(out, s.second);
    out.push_back(')');
}

// The names go into the debug text of IoError, so renaming one changes what is logged.
std::string_view io_kind_name(motion_meta::IoErrorKind kind) {
    using K = motion_meta::IoErrorKind;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new kind. Until it gets a case, a new kind would be written as "Other".
    switch (kind) {
    case K::NotFound: return "NotFound";
    case K::PermissionDenied: return "PermissionDenied";
    case K::UnexpectedEof: return "UnexpectedEof";
    case K::InvalidData: return "InvalidData";
    case K::InvalidInput: return "InvalidInput";
    case K::Unsupported: return "Unsupported";
    case K::OutOfMemory: return "OutOfMemory";
    case K::Interrupted: return "Interrupted";
    case K::Other: return "Other";
    }
    return "Other";  // unreachable
}

// "(" + url debug + ", " + kind + ")", the same in both forms of InvalidUrl.
void append_url_pair(std::string& out, const FsError::InvalidUrl& v) {
    out.push_back('(');
    append_debug_str(out, v.url);
    out.append(", ");
    // The kind is written bare, through the public name(), while the URL goes through
    // append_debug_str.
    out.append(name(v.kind));
    out.push_back(')');
}

}  // namespace

// The returned view points at a string literal, so it stays valid for the whole run and may be
// kept.
std::string_view name(UrlErrorKind kind) {
    // As in io_kind_name, a kind without a case falls through to the last return and would read as
    // "Overflow".
    switch (kind) {
    case UrlErrorKind::EmptyHost: return "EmptyHost";
    case UrlErrorKind::IdnaError: return "IdnaError";
    case UrlErrorKind::InvalidPort: return "InvalidPort";
    case UrlErrorKind::InvalidIpv4Address: return "InvalidIpv4Address";
    case UrlErrorKind::InvalidIpv6Address: return "InvalidIpv6Address";
    case UrlErrorKind::InvalidDomainCharacter: return "InvalidDomainCharacter";
    case UrlErrorKind::RelativeUrlWithoutBase: return "RelativeUrlWithoutBase";
    case UrlErrorKind::RelativeUrlWithCannotBeABaseBase: return "RelativeUrlWithCannotBeABaseBase";
    case UrlErrorKind::SetHostOnCannotBeABaseUrl: return "SetHostOnCannotBeABaseUrl";
    case UrlErrorKind::Overflow: return "Overflow";
    }
    return "Overflow";  // unreachable
}

// With 3 valid bytes and a bad sequence of 1 byte the text is "Utf8Error { valid_up_to: 3,
// error_len: Some(1) }". Input that stops inside a sequence gives "error_len: None" instead.
void append_debug(std::string& out, const Utf8DecodeError& e) {
    out.append("Utf8Error { valid_up_to: ");
    // size_t need not be the same type as std::uint64_t even where both are 64 bits wide, so the
    // cast keeps the overload choice unambiguous on each platform.
    append_number(out, static_cast<std::uint64_t>(e.valid_up_to));
    out.append(", error_len: ");
    if (e.error_len) {
        out.append("Some(");
        // error_len is a std::uint8_t. Widening it selects the unsigned overload and prints a
        // number, not a character.
        append_number(out, static_cast<std::uint64_t>(*e.error_len));
        out.push_back(')');
    } else {
        out.append("None");
    }
    out.append(" }");
}

// The message is followed by the position, as in ", line: 3, column: 7)". CoreError's debug form
// wraps this once more in "JSONError(...)".
void append_debug(std::string& out, const support::json::Error& e) {
    out.append("Error(");
    append_debug_str(out, e.message);
    out.append(", line: ");
    append_number(out, static_cast<std::uint64_t>(e.line));
    out.append(", column: ");
    append_number(out, static_cast<std::uint64_t>(e.column));
    out.push_back(')');
}

void append_debug(std::string& out, const motion_meta::IoError& e) {
    // An error without a message is written by its kind alone, for example "Kind(OutOfMemory)".
    // One with a message takes the longer "Custom { kind: ..., error: ... }" form below, so an
    // empty message never shows up as an empty error text.
    if (e.message.empty()) {
        out.append("Kind(");
        out.append(io_kind_name(e.kind));
        out.push_back(')');
        return;
    }
    out.append("Custom { kind: ");
    out.append(io_kind_name(e.kind));
    out.append(", error: ");
    append_debug_str(out, e.message);
    out.append(" }");
}

// Locations are appended as they are here, while the debug form passes them through
// append_debug_str. Only InvalidUrl uses the debug writing of its text in both forms.
void append_message(std::string& out, const FsError& e) {
    std::visit(Overloaded{
                   [&](const FsError::InvalidUrl& v) {
                       out.append("Invalid url ");
                       append_url_pair(out, v);
                   },
                   [&](const FsError::NotAFile& v) { out.append("Not a file url ").append(v.location); },
                   [&](const FsError::NotAFolder& v) { out.append("Not a folder url ").append(v.location); },
                   [&](const FsError::NoParent& v) {
                       out.append("Path doesn't have a parent ").append(v.location);
                   },
                   [&](const FsError::InvalidPath& v) { out.append("Invalid path ").append(v.location); },
                   [&](const FsError::InvalidFD& v) {
                       out.append("Invalid file descriptor ");
                       // The braces widen the 32-bit descriptor without narrowing and keep its
                       // sign, so the default of -1 prints as "-1".
                       append_number(out, std::int64_t{v.fd});
                   },
                   [&](const FsError::Unknown&) { out.append("Unknown error"); },
                   [&](const FsError::IOError& v) { out.append("IO error: ").append(v.error.text()); },
                   [&](const FsError::Utf8Error& v) {
                       out.append("String error: ");
                       // The prefix is for readers, but the detail is the decode error's debug
                       // form, since Utf8DecodeError has no message form in this code.
                       append_debug(out, v.error);
                   },
               },
               e.value);
}

// Each alternative is written as its name with its payload in parentheses, or the bare name when
// it has no payload. This text also appears inside CoreError's message form, so a change here
// alters status texts as well as log lines.
void append_debug(std::string& out, const FsError& e) {
    std::visit(Overloaded{
                   [&](const FsError::InvalidUrl& v) {
                       out.append("InvalidUrl(");
                       append_url_pair(out, v);
                       out.push_back(')');
                   },
                   [&](const FsError::NotAFile& v) {
                       out.append("NotAFile(");
                       append_debug_str(out, v.location);
                       out.push_back(')');
                   },
                   [&](const FsError::NotAFolder& v) {
                       out.append("NotAFolder(");
                       append_debug_str(out, v.location);
                       out.push_back(')');
                   },
                   [&](const FsError::NoParent& v) {
                       out.append("NoParent(");
                       append_debug_str(out, v.location);
                       out.push_back(')');
                   },
                   [&](const FsError::InvalidPath& v) {
                       out.append("InvalidPath(");
                       append_debug_str(out, v.location);
                       out.push_back(')');
                   },
                   [&](const FsError::InvalidFD& v) {
                       out.append("InvalidFD(");
                       append_number(out, std::int64_t{v.fd});
                       out.push_back(')');
                   },
                   [&](const FsError::Unknown&) { out.append("Unknown"); },
                   [&](const FsError::IOError& v) {
                       out.append("IOError(");
                       // The inner form follows the IoError rules above, so a missing file without
                       // a message reads "IOError(Kind(NotFound))".
                       append_debug(out, v.error);
                       out.push_back(')');
                   },
                   [&](const FsError::Utf8Error& v) {
                       out.append("Utf8Error(");
                       // The name appears twice in the result, once for the alternative and once
                       // for the payload: "Utf8Error(Utf8Error { valid_up_to: ... })".
                       append_debug(out, v.error);
                       out.push_back(')');
                   },
               },
               e.value);
}

// Mostly fixed phrases with the payload inserted. JSON and IO errors use the inner error's own
// text, while a filesystem error uses its debug form.
void append_message(std::string& out, const CoreError& e) {
    using E = CoreError;
    std::visit(Overloaded{
                   [&](const E::NoStabilizationData& v) {
                       out.append("No stabilization data at ");
                       // The timestamp is signed and in microseconds, so a time before zero prints
                       // with its minus sign.
                       append_number(out, v.timestamp_us);
                       out.append(". Make sure you called `ensure_ready_for_processing`");
                   },
                   [&](const E::BufferTooSmall&) { out.append("Buffer too small"); },
                   [&](const E::SizeTooSmall&) { out.append("Size too small"); },
                   [&](const E::SizeMismatch& v) {
                       // Two parentheses open before the second size and one closes it:
                       // the text logs and callers already match.
                       out.append("Size mismatch (");
                       // For 1920x1080 against 1280x720 the whole text is "Size mismatch ((1920,
                       // 1080) != ((1280, 720))".
                       append_pair(out, v.first);
                       out.append(" != (");
                       append_pair(out, v.second);
                       out.push_back(')');
                   },
                   [&](const E::InvalidStride& v) {
                       out.append("Invalid stride: ");
                       // A stride of 100 with a width of 200 gives "Invalid stride: 100 must be
                       // greater than width (200)". Both are signed, so a negative stride prints
                       // as such.
                       append_number(out, std::int64_t{v.stride});
                       out.append(" must be greater than width (");
                       append_number(out, std::int64_t{v.width});
                       out.push_back(')');
                   },
                   [&](const E::InputBufferEmpty&) { out.append("Input buffer is empty"); },
                   [&](const E::OutputBufferEmpty&) { out.append("Output buffer is empty"); },
                   [&](const E::NoCachedWgpuInstance& v) {
                       out.append("Failed to find cached wgpu in process_pixels. Key: ").append(v.key);
                   },
                   [&](const E::UnsupportedFormat& v) {
                       out.append("Unsupported file format ").append(v.format);
                   },
                   [&](const E::InvalidData&) { out.append("Invalid data"); },
                   [&](const E::JSONError& v) { out.append("JSON error ").append(v.error.to_string()); },
                   [&](const E::FilesystemError& v) {
                       // The inner error's debug form, in this form too.
                       out.append("Filesystem error ");
                       // A non-file location therefore reads "Filesystem error NotAFile(...)", not
                       // "Not a file url ...".
                       append_debug(out, v.error);
                   },
                   [&](const E::IOError& v) { out.append("IO error ").append(v.error.text()); },
                   [&](const E::Unknown&) { out.append("Unknown error"); },
               },
               e.value);
}

// The debug form keeps a wrapped error's structure visible by nesting the names, as in
// "FilesystemError(IOError(Kind(NotFound)))".
void append_debug(std::string& out, const CoreError& e) {
    using E = CoreError;
    std::visit(Overloaded{
                   [&](const E::NoStabilizationData& v) {
                       out.append("NoStabilizationData(");
                       append_number(out, v.timestamp_us);
                       out.push_back(')');
                   },
                   [&](const E::BufferTooSmall&) { out.append("BufferTooSmall"); },
                   [&](const E::SizeTooSmall&) { out.append("SizeTooSmall"); },
                   [&](const E::SizeMismatch& v) {
                       out.append("SizeMismatch(");
                       // Unlike the message form, the parentheses balance here:
                       // "SizeMismatch((1920, 1080), (1280, 720))".
                       append_pair(out, v.first);
                       out.append(", ");
                       append_pair(out, v.second);
                       out.push_back(')');
                   },
                   [&](const E::InvalidStride& v) {
                       out.append("InvalidStride(");
                       append_number(out, std::int64_t{v.stride});
                       out.append(", ");
                       append_number(out, std::int64_t{v.width});
                       out.push_back(')');
                   },
                   [&](const E::InputBufferEmpty&) { out.append("InputBufferEmpty"); },
                   [&](const E::OutputBufferEmpty&) { out.append("OutputBufferEmpty"); },
                   [&](const E::NoCachedWgpuInstance& v) {
                       out.append("NoCachedWgpuInstance(");
                       append_debug_str(out, v.key);
                       out.push_back(')');
                   },
                   [&](const E::UnsupportedFormat& v) {
                       out.append("UnsupportedFormat(");
                       append_debug_str(out, v.format);
                       out.push_back(')');
                   },
                   [&](const E::InvalidData&) { out.append("InvalidData"); },
                   [&](const E::JSONError& v) {
                       out.append("JSONError(");
                       append_debug(out, v.error);
                       out.push_back(')');
                   },
                   [&](const E::FilesystemError& v) {
                       out.append("FilesystemError(");
                       // The argument is an FsError, so overload resolution picks that type's
                       // debug writer and this call does not recurse into the current function.
                       append_debug(out, v.error);
                       out.push_back(')');
                   },
                   [&](const E::IOError& v) {
                       out.append("IOError(");
                       append_debug(out, v.error);
                       out.push_back(')');
                   },
                   [&](const E::Unknown&) { out.append("Unknown"); },
               },
               e.value);
}

std::string message(const FsError& e) {
    std::string out;
    append_message(out, e);
    return out;
}
std::string debug_text(const FsError& e) {
    std::string out;
    append_debug(out, e);
    return out;
}
std::string message(const CoreError& e) {
    std::string out;
    append_message(out, e);
    return out;
}
std::string debug_text(const CoreError& e) {
    std::string out;
    append_debug(out, e);
    return out;
}

// Goes one level down only. The address is taken inside e, so e must outlive the result, and
// passing a temporary leaves a dangling pointer once the full expression ends.
FsErrorCause cause(const FsError& e) {
    if (const auto* v = e.get_if<FsError::IOError>()) return &v->error;
    if (const auto* v = e.get_if<FsError::Utf8Error>()) return &v->error;
    return std::monostate{};
}

// To reach the bottom of a chain, call cause again on the result: a FilesystemError yields its
// FsError, and cause of that yields the IoError or Utf8DecodeError. Alternatives without an inner
// error give monostate.
CoreErrorCause cause(const CoreError& e) {
    if (const auto* v = e.get_if<CoreError::JSONError>()) return &v->error;
    if (const auto* v = e.get_if<CoreError::FilesystemError>()) return &v->error;
    if (const auto* v = e.get_if<CoreError::IOError>()) return &v->error;
    return std::monostate{};
}

// Takes the error by value and moves it in, so a caller can hand over an rvalue without copying
// its strings.
CoreError to_core_error(FsError e) { return CoreError::FilesystemError{std::move(e)}; }
CoreError to_core_error(support::json::Error e) { return CoreError::JSONError{std::move(e)}; }
// An IoError passed here becomes CoreError::IOError directly. One already wrapped in an FsError
// goes through the overload above and stays a FilesystemError, so the two routes give different
// texts and causes.
CoreError to_core_error(motion_meta::IoError e) { return CoreError::IOError{std::move(e)}; }

}  // namespace tarvelon_core
