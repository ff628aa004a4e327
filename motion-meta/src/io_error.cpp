/*
 * Builds the error values used by the readers and turns them into text. System error numbers and
 * parse errors are both mapped to IoErrorKind, and the short-read helpers share one message, so a
 * cut payload reads the same whether it is found at once or on late decoding.
 */
#include "motion-meta/src/io_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace motion_meta {

std::string_view message(IoErrorKind kind) {
    switch (kind) {
    case IoErrorKind::NotFound: return "entity not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::UnexpectedEof: return "unexpected end of file";
    case IoErrorKind::InvalidData: return "invalid data";
    case IoErrorKind::InvalidInput: return "invalid input parameter";
    case IoErrorKind::Unsupported: return "unsupported";
    case IoErrorKind::OutOfMemory: return "out of memory";
    case IoErrorKind::Interrupted: return "operation interrupted";
    case IoErrorKind::Other: return "other error";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // about an enumerator that has no text.
    return "unknown";
}

IoError IoError::from_errno(int err) {
    IoErrorKind kind = IoErrorKind::Other;
    switch (err) {
    case ENOENT: kind = IoErrorKind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoErrorKind::PermissionDenied; break;
    case EINVAL: kind = IoErrorKind::InvalidInput; break;
    case ENOMEM: kind = IoErrorKind::OutOfMemory; break;
    case EINTR: kind = IoErrorKind::Interrupted; break;
    default: break;
    }
    // The number stays in the text because several errno values share a kind; on Linux, ENOENT
    // ends in "(os error 2)".
    return IoError(kind, fmt::format("{} (os error {})", std::strerror(err), err));
}

IoError to_io_error(const ParseError& e) {
    IoErrorKind kind = IoErrorKind::Other;
    switch (e.kind) {
    case ParseErrorKind::UnexpectedEof: kind = IoErrorKind::UnexpectedEof; break;
    case ParseErrorKind::InvalidData: kind = IoErrorKind::InvalidData; break;
    case ParseErrorKind::InvalidInput: kind = IoErrorKind::InvalidInput; break;
    case ParseErrorKind::Unsupported: kind = IoErrorKind::Unsupported; break;
    case ParseErrorKind::Other: kind = IoErrorKind::Other; break;
    }
    return IoError(kind, e.message);
}

namespace {
constexpr std::string_view kShortRead = "failed to fill whole buffer";
}  // namespace

IoError short_read() { return IoError(IoErrorKind::UnexpectedEof, std::string(kShortRead)); }

ParseError short_parse() { return ParseError(ParseErrorKind::UnexpectedEof, std::string(kShortRead)); }

// Moves the cursor to its end first, so the caller finds nothing left to read after the error.
ParseError short_parse(support::ByteCursor& cursor) {
    (void)cursor.seek(cursor.size());
    return short_parse();
}

std::string IoError::text() const {
    // The function needs its namespace here because the member `message` hides it.
    return message.empty() ? std::string(motion_meta::message(kind)) : message;
}

}  // namespace motion_meta
