#pragma once
// The error of reading a stream or a file: a kind and an optional text, like the I/O
// errors of the operating system. Format detection, the file-access hooks and every
// reader that touches a stream report it.

#include "motion-meta/src/tags_impl/value_type.h"
#include "support/byte_cursor.h"

#include <string>
#include <string_view>

namespace motion_meta {

enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    UnexpectedEof,
    InvalidData,
    InvalidInput,
    Unsupported,
    OutOfMemory,
    Interrupted,
    Other,
};

std::string_view message(IoErrorKind kind);

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;  // empty: the kind's own text is the error's text

    IoError() = default;
    IoError(IoErrorKind k, std::string m = {}) : kind(k), message(std::move(m)) {}

    // From the errno of a failed system call: its kind, and "<strerror> (os error N)".
    static IoError from_errno(int err);

    std::string text() const;
    bool operator==(const IoError&) const = default;
};

// A tag value's parse error as a reader's I/O error: same kind, same message. Readers
// that decode values with the parse functions' helpers report what they found this way.
IoError to_io_error(const ParseError& e);

// A read that found fewer bytes than it needs: UnexpectedEof with the text of a
// stream's short read, "failed to fill whole buffer".
IoError short_read();
// The same as a parse function's error; with a cursor, the cursor goes to the end of
// its bytes first, as a stream does when its read runs out.
ParseError short_parse();
ParseError short_parse(support::ByteCursor& cursor);

}  // namespace motion_meta
