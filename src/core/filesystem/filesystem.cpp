/*
 * Turns locations, which may be plain paths or file URLs, into paths for POSIX calls, and opens,
 * reads, writes and lists what they name. parse_file_url is the common step from location to path.
 * Opening, reading, writing and existence checks are bracketed by a start and a stop of access;
 * these nest because uses are counted, and a FileWrapper keeps its own use until it is destroyed.
 * The text helpers answer a failure with an empty string and a log line, while open, read and
 * write return an error value. In a sandbox, get_folder finds only folders that
 * folder_access_granted has recorded before.
 */
#include "src/core/filesystem/filesystem.h"

#include "motion-meta/src/util/debug_text.h"
#include "src/core/filesystem/apple.h"
#include "src/core/filesystem/url_pvt.h"
#include "support/ascii.h"
#include "support/large_pages.h"
#include "support/log.h"
#include "support/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

namespace tarvelon_core::filesystem {

using motion_meta::IoError;
using motion_meta::IoErrorKind;
using support::unexpected;

namespace {

constexpr std::string_view kTarget = "tarvelon_core::filesystem";

// A Windows verbatim prefix that may reach us in paths written elsewhere.
std::string_view strip_verbatim(std::string_view p) { return p.starts_with("//?/") ? p.substr(4) : p; }

using support::ascii::is_alpha;
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// These helpers render outcomes for the debug log as Ok(...) or Err(...).
std::string text_debug(std::string_view s) { return motion_meta::util::debug_str(s); }
std::string ok_text(std::string_view s) { return "Ok(" + text_debug(s) + ")"; }
std::string ok_flag(bool b) { return b ? "Ok(true)" : "Ok(false)"; }
std::string err_text(const FsError& e) { return "Err(" + debug_text(e) + ")"; }

FsError io_error(int err) { return FsError::IOError{IoError::from_errno(err)}; }

// The components of a path: split at "/", empty and "." parts dropped except a "." that
// starts a relative path. A backslash is an ordinary character.
struct PathParts {
    bool absolute = false;
    // Views into the path given to split_path, which must outlive them.
    std::vector<std::string_view> parts;
};

PathParts split_path(std::string_view path) {
    PathParts out;
    out.absolute = path.starts_with('/');
    std::size_t begin = 0;
    // The bound includes the size itself, so the text after a last "/" is visited too; being
    // empty, it is dropped. "./a//b/./c" gives ".", "a", "b", "c", and ".." is kept as a part
    // without being resolved.
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(begin, end - begin);
        if (!part.empty() && (part != "." || begin == 0)) out.parts.push_back(part);
        begin = end + 1;
    }
    return out;
}

// stat follows symbolic links, so a link to a folder counts as one. Any failure, such as a missing
// path, gives false.
bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The byte is unsigned, so both halves index the table within 0 to 15: 0x2F becomes "%2F".
void append_hex(std::string& out, unsigned char b) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
}

// Bytes a path component cannot hold as they are in a file URL.
bool path_byte_needs_encoding(unsigned char b) {
    // Control bytes and everything from 0x7F up are encoded, so a UTF-8 character is written byte
    // by byte: C3 A9 becomes "%C3%A9".
    if (b < 0x20 || b >= 0x7F) return true;
    switch (b) {
    case ' ': case '"': case '#': case '%': case '/': case '<': case '>':
    case '?': case '\\': case '`': case '{': case '}': return true;
    default: return false;
    }
}

// The file URL of an absolute path.
support::Expected<std::string, FsError> file_url_of(std::string_view location) {
    const std::string_view path = strip_verbatim(location);
    // A relative path is refused, since a file URL has no place for a current folder.
    if (!path.starts_with('/')) return unexpected(FsError(FsError::NotAFile{std::string(location)}));
    std::string url = "file://";
    const PathParts p = split_path(path);
    for (std::string_view part : p.parts) {
        url.push_back('/');
        for (char c : part) {
            const auto b = static_cast<unsigned char>(c);
            if (path_byte_needs_encoding(b)) {
                append_hex(url, b);
            } else {
                url.push_back(c);
            }
        }
    }
    if (p.parts.empty()) url.push_back('/');
    // Splitting loses a final separator, so it is put back here; the last test avoids a second one
    // for the root.
    if ((location.ends_with('/') || location.ends_with('\\')) && !url.ends_with('/')) url.push_back('/');
    return url;
}

// The path without its last component; none when it has none.
std::optional<std::string> parent_of(std::string_view path) {
    const PathParts p = split_path(path);
    if (p.parts.empty()) return std::nullopt;
    std::string out = p.absolute ? "/" : "";
    // The separator is written only between components, since an absolute path already begins with
    // "/": "/a/b/c" gives "/a/b" and "/a" gives "/". A relative path of one component gives an
    // empty text, which differs from having no parent.
    for (std::size_t i = 0; i + 1 < p.parts.size(); ++i) {
        if (i != 0) out.push_back('/');
        out.append(p.parts[i]);
    }
    return out;
}

// macOS sets this variable for sandboxed processes. It is read again on each call, not cached.
bool sandboxed() {
    const char* v = std::getenv("APP_SANDBOX_CONTAINER_ID");
    return v != nullptr && support::utf8::is_valid(v);
}

// Where bytes stop being UTF-8, as the text conversion reports it.
Utf8DecodeError utf8_error(std::string_view s) {
    // Walks the valid characters and stops at the first bad sequence, whose offset is the length
    // of the valid text before it.
    for (std::size_t i = 0; i < s.size();) {
        const support::utf8::Decoded d = support::utf8::decode(s, i);
        if (d.valid) {
            i += d.length;
            continue;
        }
        const auto lead = static_cast<unsigned char>(s[i]);
        // A valid start cut by the end could still be completed: no length.
        if (i + d.length == s.size() && lead >= 0xC2 && lead <= 0xF4) return {i, std::nullopt};
        return {i, static_cast<std::uint8_t>(d.length)};
    }
    return {s.size(), std::nullopt};
}

template <class Out>
support::Expected<Out, FsError> read_whole(std::string_view location) {
    // This use surrounds the one open_file takes: from no use the count goes 1, 2 on opening, 1
    // when the wrapper dies inside the lambda, then 0 at the stop below. The lambda lets its early
    // returns all reach that stop.
    apple::start_accessing_url(location, false);
    auto result = [&]() -> support::Expected<Out, FsError> {
        auto opened = open_file(location, false, false);
        if (!opened) return unexpected(std::move(opened.error()));
        FileWrapper file = std::move(*opened);
        Out out;
        try {
            // The size at opening is only a hint for the reservation, and it is capped. The loop
            // reads until the end of the file, so a file that grew or reported size 0 is still
            // read whole.
            const std::uint64_t reserve = std::min(file.size(), kMaxReadReserve);
            if (reserve > 0) {
                out.reserve(static_cast<std::size_t>(reserve));
                support::advise_large_pages(out.data(), out.capacity());
            }
            std::array<std::uint8_t, 64 * 1024> chunk;
            for (;;) {
                auto n = file.read(chunk);
                if (!n) {
                    // FileWrapper::read hands an interrupted call back as an error, so the retry
                    // is made here.
                    if (n.error().kind == IoErrorKind::Interrupted) continue;
                    return unexpected(FsError(FsError::IOError{std::move(n.error())}));
                }
                // Zero bytes into a buffer that is not empty means the end of the file.
                if (*n == 0) break;
                out.insert(out.end(), chunk.data(), chunk.data() + *n);
            }
        } catch (const std::bad_alloc&) {
            // Running out of memory while the buffer grows becomes an ordinary error, so the
            // access is still stopped and the caller sees no exception.
            return unexpected(FsError(FsError::IOError{IoError(IoErrorKind::OutOfMemory)}));
        } catch (const std::length_error&) {
            return unexpected(FsError(FsError::IOError{IoError(IoErrorKind::OutOfMemory)}));
        }
        return out;
    }();
    apple::stop_accessing_url(location, false);
    return result;
}

}  // namespace

support::Expected<std::string, FsError> parse_file_url(std::string_view location) {
    std::string path;
    if (is_url(location)) {
        auto parsed = detail::parse_url(location);
        if (!parsed) return unexpected(FsError(FsError::InvalidUrl{std::string(location), parsed.error()}));
        // Only an empty host or "localhost" names this machine; a URL with another host, or
        // without an absolute path, has no local path.
        if ((!parsed->host.empty() && parsed->host != "localhost") || !parsed->path_absolute) {
            return unexpected(FsError(FsError::NotAFile{std::string(location)}));
        }
        for (const std::string& segment : parsed->segments) {
            path.push_back('/');
            path.append(detail::percent_decode(segment));
        }
        if (path.empty()) path = "/";
        // "/C:" names a drive's root.
        const std::size_t n = path.size();
        if (n >= 3 && is_alpha(path[n - 2]) && (path[n - 1] == ':' || path[n - 1] == '|')) path.push_back('/');
    } else {
        path = strip_verbatim(location);
    }
    // Checked after decoding, since "%00" turns into a zero byte only then. The system calls take
    // C strings and would silently cut the path there.
    if (path.find('\0') != std::string::npos) return unexpected(FsError(FsError::InvalidPath{std::string(location)}));
    return path;
}

// An empty result stands for an empty location as well as a refused one; only the error log tells
// them apart.
std::string url_to_path(std::string_view location) {
    if (location.empty()) {
        support::log_debug(kTarget, "url_to_path | url:  -> {}", ok_text(""));
        return {};
    }
    auto path = parse_file_url(location);
    if (!path) {
        support::log_debug(kTarget, "url_to_path | url: {} -> {}", location, err_text(path.error()));
        support::log_error(kTarget, "{}", debug_text(path.error()));
        return {};
    }
    std::string out = support::utf8::lossy(*path);
    support::log_debug(kTarget, "url_to_path | url: {} -> {}", location, ok_text(out));
    return out;
}

std::string path_to_url(std::string_view location) {
    std::string out;
    // A URL is returned as it is, without being parsed, so converting twice does no harm.
    if (is_url(location)) {
        out = location;
    } else if (!location.empty()) {
        auto url = file_url_of(location);
        if (!url) {
            support::log_debug(kTarget, "path_to_url | path: {} -> {}", location, err_text(url.error()));
            support::log_error(kTarget, "{}", debug_text(url.error()));
            return {};
        }
        out = std::move(*url);
    }
    support::log_debug(kTarget, "path_to_url | path: {} -> {}", location, ok_text(out));
    return out;
}

// True for folders as well as files. stat follows links, so a dangling link does not exist here,
// and a failure for another reason, such as a denied folder, also gives false.
bool exists(std::string_view location) {
    if (location.empty()) {
        support::log_debug(kTarget, "exists | url:  -> {}", ok_flag(false));
        return false;
    }
    apple::start_accessing_url(location, false);
    auto path = parse_file_url(location);
    bool found = false;
    if (path) {
        struct stat st {};
        found = ::stat(path->c_str(), &st) == 0;
    }
    // Stopped before the result is examined, so both outcomes below leave the count balanced.
    apple::stop_accessing_url(location, false);
    if (!path) {
        support::log_debug(kTarget, "exists | url: {} -> {}", location, err_text(path.error()));
        support::log_error(kTarget, "{}", debug_text(path.error()));
        return false;
    }
    support::log_debug(kTarget, "exists | url: {} -> {}", location, ok_flag(found));
    return found;
}

bool exists_in_folder(std::string_view folder, std::string_view filename) {
    const bool found = !folder.empty() && !filename.empty() && exists(get_file_url(folder, filename, false));
    support::log_debug(kTarget, "exists_in_folder | folder_url: {} | filename: {} -> {}", folder, filename,
                       ok_flag(found));
    return found;
}

bool can_open_file(std::string_view location) {
    support::log_debug(kTarget, "can_open_file | url: {}", location);
    if (!exists(location)) return false;
    // The wrapper is a temporary: its destructor closes the descriptor and ends the access before
    // the caller gets the answer.
    return open_file(location, false, false).has_value();
}

FileWrapper::FileWrapper(std::string location, std::uint64_t size, int fd)
    : location_(std::move(location)), size_(size), fd_(fd) {}

// The source loses its descriptor and its ownership, so that only one destructor closes the file
// and ends the access.
FileWrapper::FileWrapper(FileWrapper&& other) noexcept
    : location_(std::move(other.location_)), size_(other.size_), fd_(other.fd_), owned_(other.owned_) {
    other.fd_ = -1;
    other.owned_ = false;
}

// Ends the use that open_file began and left to the wrapper.
FileWrapper::~FileWrapper() {
    if (!owned_) return;
    support::log_debug(kTarget, "FileWrapper::drop {}", location_);
    apple::stop_accessing_url(location_, false);
    if (fd_ >= 0) ::close(fd_);
}

// One system call, capped at kMaxRead, so a short count is normal and callers must loop. An
// interrupted call comes back as an error instead of being retried.
support::Expected<std::size_t, IoError> FileWrapper::read(std::span<std::uint8_t> buf) {
    if (fd_ < 0) return unexpected(IoError(IoErrorKind::Other, "no file descriptor"));
    const ssize_t n = ::read(fd_, buf.data(), std::min(buf.size(), kMaxRead));
    if (n < 0) return unexpected(IoError::from_errno(errno));
    return static_cast<std::size_t>(n);
}

// Fills only the first buffer that has room, which a short read allows: with sizes 0, 16 and 32 at
// most 16 bytes are read.
support::Expected<std::size_t, IoError> FileWrapper::read_vectored(std::span<const std::span<std::uint8_t>> bufs) {
    for (std::span<std::uint8_t> b : bufs) {
        if (!b.empty()) return read(b);
    }
    // With no room anywhere, the empty read still reports a missing descriptor.
    return read({});
}

support::Expected<std::uint64_t, IoError> FileWrapper::seek(motion_meta::filesystem::SeekFrom whence,
                                                           std::int64_t offset) {
    using motion_meta::filesystem::SeekFrom;
    if (fd_ < 0) return unexpected(IoError(IoErrorKind::Other, "no file descriptor"));
    // Only a start offset must not be negative; from the current position or the end, negative
    // offsets move backwards.
    if (whence == SeekFrom::Start && offset < 0) {
        return unexpected(IoError(IoErrorKind::InvalidInput, "invalid seek to a negative position"));
    }
    const int w = whence == SeekFrom::Start ? SEEK_SET : whence == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(fd_, static_cast<off_t>(offset), w);
    if (r < 0) return unexpected(IoError::from_errno(errno));
    return static_cast<std::uint64_t>(r);
}

// On success the access begun here passes to the FileWrapper; each failing return has to stop it
// itself.
support::Expected<FileWrapper, FsError> open_file(std::string_view location, bool writing, bool create) {
    support::log_debug(kTarget, "open_file | url: {} | writing: {}", location, writing);
    apple::start_accessing_url(location, false);
    // A refused location yields an empty path, which open rejects, so the caller gets an I/O error
    // and the parse error appears only in the log.
    const std::string path = url_to_path(location);
    int flags = O_RDONLY;
    // An existing file opened for writing without create keeps its content and can be read too. In
    // the other writing cases the file is created if missing and emptied if present, even when
    // create is false.
    if (writing) flags = !create && exists(location) ? O_RDWR : O_WRONLY | O_CREAT | O_TRUNC;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved first, because the calls that follow may overwrite errno.
        const int err = errno;
        apple::stop_accessing_url(location, false);
        return unexpected(io_error(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        apple::stop_accessing_url(location, false);
        return unexpected(io_error(err));
    }
    // A snapshot taken at opening; later growth of the file does not change it.
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return FileWrapper(std::string(location), size, fd);
}

support::Expected<std::vector<std::uint8_t>, FsError> read(std::string_view location) {
    support::log_debug(kTarget, "read | url: {}", location);
    return read_whole<std::vector<std::uint8_t>>(location);
}

support::Expected<std::string, FsError> read_to_string(std::string_view location) {
    support::log_debug(kTarget, "read_to_string | url: {}", location);
    auto text = read_whole<std::string>(location);
    // Validated once the file is complete, so a character split between two chunks is not mistaken
    // for an error.
    if (text && !support::utf8::is_valid(*text)) return unexpected(FsError(FsError::Utf8Error{utf8_error(*text)}));
    return text;
}

support::Expected<void, FsError> write(std::string_view location, std::span<const std::uint8_t> bytes) {
    support::log_debug(kTarget, "write | url: {}", location);
    apple::start_accessing_url(location, false);
    auto result = [&]() -> support::Expected<void, FsError> {
        // Opening with create empties the file before the first byte is written, so a later
        // failure leaves it shorter than the input. Empty input leaves an empty file and succeeds.
        auto opened = open_file(location, true, true);
        if (!opened) return unexpected(std::move(opened.error()));
        const FileWrapper file = std::move(*opened);
        const int fd = *file.fd();
        std::size_t done = 0;
        // write may take only part of the data, so the loop continues at the first byte not yet
        // written; an interrupted call is repeated from the same place.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, std::min(bytes.size() - done, FileWrapper::kMaxRead));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return unexpected(io_error(errno));
            // Zero bytes written is made an error, since the loop would otherwise never end.
            if (n == 0) return unexpected(FsError(FsError::IOError{IoError(IoErrorKind::Other, "failed to write whole buffer")}));
            done += static_cast<std::size_t>(n);
        }
        return {};
    }();
    apple::stop_accessing_url(location, false);
    return result;
}

std::string get_filename(std::string_view location) {
    auto answer = [&](std::string name) {
        support::log_debug(kTarget, "get_filename | url: {} -> {}", location, ok_text(name));
        return name;
    };
    auto fail = [&](const FsError& e) {
        support::log_debug(kTarget, "get_filename | url: {} -> {}", location, err_text(e));
        support::log_error(kTarget, "{}", debug_text(e));
        return std::string();
    };
    if (location.empty()) return answer({});
    // A bare name is returned as it is, without touching the disk.
    if (!is_url(location) && location.find_first_of("/\\") == std::string_view::npos) {
        return answer(std::string(location));
    }
    auto path = parse_file_url(location);
    if (!path) return fail(path.error());
    // A folder has no file name, but a RED clip folder is named like a file.
    if (is_folder(*path) && !path->ends_with(".RDC")) return answer({});
    const PathParts p = split_path(*path);
    if (p.parts.empty() || p.parts.back() == ".." || p.parts.back() == ".") {
        return fail(FsError::NotAFile{std::string(location)});
    }
    return answer(support::utf8::lossy(p.parts.back()));
}

std::string get_folder(std::string_view location) {
    auto answer = [&](std::string folder) {
        if (!folder.empty() && folder.back() != '/') folder.push_back('/');
        support::log_debug(kTarget, "get_folder | url: {} -> {}", location, ok_text(folder));
        return folder;
    };
    auto fail = [&](const FsError& e) {
        support::log_debug(kTarget, "get_folder | url: {} -> {}", location, err_text(e));
        support::log_error(kTarget, "{}", debug_text(e));
        return std::string();
    };
    if (location.empty()) return answer({});
    // A final slash already marks a folder, so the text is returned without a look at the disk or
    // at the grants.
    if (location.ends_with('/')) return answer(std::string(location));
    if (sandboxed()) {
        // Only a granted folder can be reached: the longest granted prefix, as written.
        for (std::size_t slash = location.rfind('/'); slash != std::string_view::npos;
             slash = slash == 0 ? std::string_view::npos : location.rfind('/', slash - 1)) {
            const std::string_view prefix = location.substr(0, slash + 1);
            const std::string key = apple::scoped_url_key(prefix, true);
            // Plain paths have an empty key and are passed over, so in a sandbox they end with an
            // empty answer.
            if (!key.empty() && granted_folders().contains(key)) return answer(std::string(prefix));
        }
        return answer({});
    }
    auto path = parse_file_url(location);
    if (!path) return fail(path.error());
    if (is_folder(*path)) return answer(path_to_url(*path));
    const std::optional<std::string> parent = parent_of(*path);
    if (!parent) return fail(FsError::NoParent{std::string(location)});
    return answer(path_to_url(*parent));
}

std::string get_file_url(std::string_view folder, std::string_view filename, bool can_create) {
    std::string out;
    if (!folder.empty()) {
        out = folder;
        if (!folder.ends_with('/') && !folder.ends_with('\\')) out.push_back('/');
        // Everything outside this list is encoded, so the name stays one component: "b c/d" is
        // appended as "b%20c%2Fd". The folder is taken as it was written.
        for (char c : filename) {
            if (is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out.push_back(c);
            } else {
                append_hex(out, static_cast<unsigned char>(c));
            }
        }
    }
    // can_create appears only in this log line; it does not change the result.
    support::log_debug(kTarget, "get_file_url | folder_url: {} | filename: {} | can_create: {} -> {}", folder,
                       filename, can_create, ok_text(out));
    return out;
}

// An empty list stands for an empty folder as well as for one that could not be opened. Entries
// come in the order the system returns them, unsorted.
std::vector<motion_meta::filesystem::FolderEntry> list_folder(std::string_view folder) {
    std::vector<motion_meta::filesystem::FolderEntry> entries;
    const std::string path = url_to_path(folder);
    if (!path.empty()) {
        if (DIR* dir = ::opendir(path.c_str())) {
            const std::string base = path.ends_with('/') ? path : path + "/";
            while (const dirent* e = ::readdir(dir)) {
                const std::string_view name = e->d_name;
                if (name == "." || name == "..") continue;
                // The name points into the entry, which the next readdir may overwrite, so it is
                // copied here.
                const std::string full = base + std::string(name);
                struct stat st {};
                // Not followed: a symbolic link is neither a file nor a folder here.
                if (::lstat(full.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) continue;
                // The shown name is made valid UTF-8, while the URL is built from the entry's raw
                // name bytes.
                entries.emplace_back(support::utf8::lossy(name), path_to_url(full));
            }
            ::closedir(dir);
        }
    }
    std::string list = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) list.append(", ");
        list.append("(" + text_debug(entries[i].first) + ", " + text_debug(entries[i].second) + ")");
    }
    list.push_back(']');
    support::log_debug(kTarget, "list_folder | folder_url: {} -> Ok({})", folder, list);
    return entries;
}

// Each call adds a use that is not matched by a stop, so the count does not fall back to zero and
// release passes leave this access alone. The key carries the folder slash, as the lookup in
// get_folder expects.
void folder_access_granted(std::string_view folder) {
    if (!is_url(folder)) return;
    std::string key = apple::scoped_url_key(folder, true);
    support::log_debug(kTarget, "folder_access_granted | folder_url: {}", key);
    // Never ended: the grant lasts for the life of the process.
    apple::start_accessing_url(folder, true);
    // A refused URL has the empty key, which would grant every plain path.
    if (key.empty()) return;
    // The lookup comes first so that a repeated grant needs only the shared lock.
    if (!granted_folders().contains(key)) granted_folders().insert(std::move(key));
}

namespace detail {

// Fills the first frame number into a numbered name: "img_%04d.png" with frame 7 gives
// "img_0007.png". A name without such a pattern comes back unchanged.
std::optional<std::string> image_sequence_probe(std::string_view name, std::uint32_t first_frame) {
    const std::size_t percent = name.find('%');
    if (percent == std::string_view::npos) return std::string(name);
    const std::size_t d = name.find('d', percent + 1);
    // At most five characters may stand between "%" and "d", which also keeps the width below
    // 100000, so the sum below cannot overflow.
    if (d == std::string_view::npos || d - percent - 1 > 5) return std::string(name);
    std::string_view digits = name.substr(percent + 1, d - percent - 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // At least one digit is required, so a plain "%d" is left as it is.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::string(name);
    std::size_t width = 0;
    for (char c : digits) width = width * 10 + static_cast<std::size_t>(c - '0');
    // The width is a 16-bit formatting width; a larger one leaves the name as it is.
    if (width > 65535) return std::string(name);
    // Only repeats of this exact pattern are replaced: with frame 3, "%02d_%02d" gives "03_03" but
    // "%02d_%03d" gives "03_%03d".
    const std::string_view pattern = name.substr(percent, d - percent + 1);
    std::string number = std::to_string(first_frame);
    // Padding is with zeros whether or not the width starts with 0; a number longer than the width
    // is kept whole.
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    // Sized before it is built: many wide patterns in a long name would otherwise ask
    // for thousands of times the name's size, for a name no file can have.
    std::size_t count = 0;
    // Skips past each match, as the building loop below does, so the two agree on the count and
    // the computed size is exact.
    for (std::size_t at = name.find(pattern); at != std::string_view::npos; at = name.find(pattern, at + pattern.size())) {
        ++count;
    }
    const std::size_t size = name.size() - count * pattern.size() + count * number.size();
    if (size > kMaxFileNameBytes) return std::nullopt;
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < name.size();) {
        if (name.substr(i).starts_with(pattern)) {
            out.append(number);
            i += pattern.size();
        } else {
            out.push_back(name[i++]);
        }
    }
    return out;
}

}  // namespace detail

// Looks for a missing video next to the project file. The original location is returned if there
// is no project, the video still exists, or nothing is found in the project's folder.
std::string get_new_videofile_url(std::string_view video, std::optional<std::string_view> project,
                                  std::uint32_t first_frame) {
    if (!project || exists(video)) return std::string(video);
    support::log_debug("tarvelon_core", "get_new_videofile_url: {}", video);
    const std::string folder = get_folder(*project);
    const std::string name = get_filename(video);
    const std::optional<std::string> probe = detail::image_sequence_probe(name, first_frame);
    if (probe && exists_in_folder(folder, *probe)) {
        // The probe only proves that the first frame is there. The URL keeps the name with its
        // pattern, whose "%" is encoded as "%25" and so decodes back to the same name.
        return get_file_url(folder, name, false);
    }
    return std::string(video);
}

// Adapts open_file to the hook's read-only signature. The detailed error becomes a text of kind
// Other, so callers cannot tell a missing file from a refused one by its kind.
support::Expected<motion_meta::filesystem::OpenedFile, IoError> open_file_hook(std::string_view location) {
    auto opened = open_file(location, false, false);
    if (!opened) {
        const std::string why = debug_text(opened.error());
        support::log_error("tarvelon_core::util", "Failed to open file: {}", why);
        return unexpected(IoError(IoErrorKind::Other, why));
    }
    const std::uint64_t size = opened->size();
    // The wrapper moves to the heap, and its new owner ends both descriptor and access by
    // destroying it.
    return motion_meta::filesystem::OpenedFile{std::make_unique<FileWrapper>(std::move(*opened)), size};
}

support::Expected<void, motion_meta::filesystem::SetFunctionsError> install_motion_meta_hooks() {
    motion_meta::filesystem::FilesystemFunctions hooks;
    hooks.get_filename = &get_filename;
    hooks.get_folder = &get_folder;
    hooks.list_folder = &list_folder;
    // Goes through the adapter because open_file takes more arguments and returns another error
    // type.
    hooks.open_file = &open_file_hook;
    return motion_meta::filesystem::set_filesystem_functions(hooks);
}

// The shared lock lets several lookups run at once; only an insertion shuts them out.
bool GrantedFolderSet::contains(std::string_view key) const {
    std::shared_lock lock(lock_);
    return keys_.find(key) != keys_.end();
}

void GrantedFolderSet::insert(std::string key) {
    std::unique_lock lock(lock_);
    keys_.insert(std::move(key));  // a key inserted meanwhile stays as it is
}

GrantedFolderSet& granted_folders() {
    static auto* set = new GrantedFolderSet();  // never destroyed: used until the process ends
    return *set;
}

}  // namespace tarvelon_core::filesystem
