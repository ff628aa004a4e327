/*
 * Routes path and file operations through a set of hooks that can be installed once per process,
 * and falls back to the local file system for each hook left null. Installation writes the table
 * under a mutex and publishes it with an atomic flag, so lookups need no lock. Reading a whole
 * file and finding a companion file are built on the routed functions, though the companion search
 * tries the local disk first.
 */
#include "motion-meta/src/filesystem/filesystem.h"

#include "support/ascii.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

namespace motion_meta::filesystem {

namespace {

// The slot: written once under the mutex, then only read. `installed` publishes it.
std::mutex install_mutex;
FilesystemFunctions installed_functions;
std::atomic<bool> installed{false};

// The acquire load pairs with the release store in set_filesystem_functions: whoever sees true
// also sees the complete table. The pointer stays valid, as the table never changes afterwards.
const FilesystemFunctions* hooks() noexcept {
    return installed.load(std::memory_order_acquire) ? &installed_functions : nullptr;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Position of the separator that ends the folder part: the last '/', else the last '\'.
std::size_t last_separator(std::string_view path) {
    // A '/' wins even when a '\' follows it: "a/b\c" splits into "a" and "b\c". The backslash
    // counts only in a path without any '/'.
    const std::size_t slash = path.rfind('/');
    return slash != std::string_view::npos ? slash : path.rfind('\\');
}

template <class F>
std::uintptr_t address(F* f) noexcept {
    return reinterpret_cast<std::uintptr_t>(f);
}

// The largest block reserved up front from a size the file (or a hook) claims; the
// vector grows past it as bytes actually arrive.
constexpr std::uint64_t kMaxReserve = std::uint64_t{256} << 20;

}  // namespace

std::string debug_text(const FilesystemFunctions& f) {
    return fmt::format(
        "FilesystemFunctions {{ get_filename: 0x{:x}, get_folder: 0x{:x}, list_folder: 0x{:x}, open_file: 0x{:x} }}",
        address(f.get_filename), address(f.get_folder), address(f.list_folder),
        address(f.open_file));
}

// Only the first call succeeds. Later ones get their own table back in the error, even if it
// equals the installed one.
support::Expected<void, SetFunctionsError> set_filesystem_functions(const FilesystemFunctions& functions) {
    std::lock_guard lock(install_mutex);
    // Relaxed is enough here because the mutex already orders the installers.
    if (installed.load(std::memory_order_relaxed)) return support::unexpected(SetFunctionsError{functions});
    installed_functions = functions;
    // Must follow the copy: a reader that saw the flag earlier could use a half-written table.
    installed.store(true, std::memory_order_release);
    return {};
}

std::string get_filename(std::string_view path) {
    const auto* h = hooks();
    // Each hook is tested on its own, so a caller may replace some operations and keep the
    // defaults for the rest.
    return h && h->get_filename ? h->get_filename(path) : defaults::get_filename(path);
}

std::string get_folder(std::string_view path) {
    const auto* h = hooks();
    return h && h->get_folder ? h->get_folder(path) : defaults::get_folder(path);
}

std::vector<FolderEntry> list_folder(std::string_view folder) {
    const auto* h = hooks();
    return h && h->list_folder ? h->list_folder(folder) : defaults::list_folder(folder);
}

support::Expected<OpenedFile, IoError> open_file(std::string_view path) {
    const auto* h = hooks();
    return h && h->open_file ? h->open_file(path) : defaults::open_file(path);
}

// Reads to the end of the stream, whatever size was claimed. On an error the bytes read so far are
// discarded.
support::Expected<std::vector<std::uint8_t>, IoError> read(std::string_view path) {
    auto opened = open_file(path);
    if (!opened) return support::unexpected(std::move(opened.error()));
    // A hook can report success and still hand over no stream.
    if (!opened->stream) return support::unexpected(IoError(IoErrorKind::Other, "no stream"));
    std::vector<std::uint8_t> out;
    try {
        // A claimed size of 10 GiB reserves only 256 MiB.
        out.reserve(static_cast<std::size_t>(std::min(opened->size, kMaxReserve)));
        std::uint8_t chunk[64 * 1024];
        for (;;) {
            auto n = opened->stream->read(chunk);
            if (!n) {
                if (n.error().kind == IoErrorKind::Interrupted) continue;
                return support::unexpected(std::move(n.error()));
            }
            if (*n == 0) break;
            out.insert(out.end(), chunk, chunk + *n);
        }
    } catch (const std::bad_alloc&) {
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        // The vector throws this when asked to exceed its maximum size; callers see it as lack of
        // memory too.
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    }
    return out;
}

// Looks for a file beside path that differs only in its extension: "/m/clip.mp4" with "gcsv" gives
// "/m/clip.gcsv". The local disk is asked first, then the folder listing, which also serves paths
// that only the hooks understand.
std::optional<std::string> find_with_extension(std::string_view path, std::string_view extension) {
    auto with_extension = [&](std::string_view stem) {
        std::string s(stem);
        // An empty extension asks for the bare stem, without a trailing dot.
        if (!extension.empty()) {
            s.push_back('.');
            s.append(extension);
        }
        return s;
    };
    if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos) {
        std::string candidate = with_extension(path.substr(0, dot));
        // Checked on the local file system directly, not through the hooks.
        if (candidate.find('\0') == std::string::npos) {
            std::error_code ec;
            // The overload with an error code does not throw for a file system error; any failure
            // just leads on to the listing.
            const auto st = std::filesystem::status(candidate, ec);
            if (!ec && std::filesystem::exists(st)) return candidate;
        }
    }
    const std::string name = get_filename(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string target = with_extension(std::string_view(name).substr(0, dot));
    for (auto& [entry_name, entry_path] : list_folder(get_folder(path))) {
        // The comparison is exact, case included, and the first match wins. The path is returned
        // as the listing gave it, not rebuilt. Moving it is fine because the list is a temporary
        // of this loop.
        if (entry_name == target) return std::move(entry_path);
    }
    return std::nullopt;
}

// "CLIP.MP4" gives "mp4". The name is cut out first, so a dot in a folder name does not count. No
// dot and a trailing dot both give an empty string.
std::string get_extension(std::string_view path) {
    const std::string name = get_filename(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    return support::ascii::lower(std::string_view(name).substr(dot + 1));
}

namespace defaults {

std::string get_filename(std::string_view path) {
    const std::size_t sep = last_separator(path);
    // A path that ends in a separator gives an empty name.
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string get_folder(std::string_view path) {
    // "/m/clips/" is returned with its slash, while "/m/clips/a.mp4" gives "/m/clips" without one;
    // list_folder accepts both forms.
    if (!path.empty() && is_separator(path.back())) return std::string(path);
    const std::size_t sep = last_separator(path);
    return std::string(sep == std::string_view::npos ? path : path.substr(0, sep));
}

// Entries come in the order of the directory iterator, unsorted. A folder that cannot be opened
// gives an empty list, and an error on the way keeps the entries found so far.
std::vector<FolderEntry> list_folder(std::string_view folder) {
    std::vector<FolderEntry> out;
    if (folder.find('\0') != std::string_view::npos) return out;
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(std::string(folder)), ec);
    if (ec) return out;
    const bool ends_with_slash = !folder.empty() && folder.back() == '/';
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // Separate from ec, so one entry whose type cannot be read is skipped without ending the
        // listing.
        std::error_code type_ec;
        // Not followed: a symbolic link is neither a file nor a folder here.
        const auto st = it->symlink_status(type_ec);
        if (type_ec) continue;
        if (!std::filesystem::is_regular_file(st) && !std::filesystem::is_directory(st)) continue;
        std::string name = support::utf8::lossy(it->path().filename().native());
        std::string entry_path = support::utf8::lossy(folder);
        // Avoids a doubled slash: "/m/" and "/m" both give "/m/a.mp4".
        if (!ends_with_slash) entry_path.push_back('/');
        entry_path.append(name);
        out.emplace_back(std::move(name), std::move(entry_path));
    }
    return out;
}

support::Expected<OpenedFile, IoError> open_file(std::string_view path) {
    // A NUL would silently cut the path short in the system call.
    if (path.find('\0') != std::string_view::npos) {
        return support::unexpected(IoError(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
    }
    // The view need not end in a NUL, so it is copied; the temporary string lives until open
    // returns.
    auto f = FileStream::open(std::string(path).c_str());
    if (!f) return support::unexpected(std::move(f.error()));
    // Read before the move below, which leaves the pointer without its stream.
    const std::uint64_t size = (*f)->size();
    return OpenedFile{std::move(*f), size};
}

}  // namespace defaults

}  // namespace motion_meta::filesystem
