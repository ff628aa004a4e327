#pragma once
// How the readers reach files: the input itself, sidecar logs and part files beside it,
// folder listings. Four of the functions can be replaced once per process by hooks (the
// engine installs its URL-based, security-scoped file access there); until then they
// work on plain local paths, with both '/' and '\' as separators.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "support/expected.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace motion_meta::filesystem {

// An opened input: the stream, owned by the caller, and its size in bytes.
struct OpenedFile {
    std::unique_ptr<ReadSeek> stream;
    std::uint64_t size = 0;
};

// (entry name, entry path)
using FolderEntry = std::pair<std::string, std::string>;

// Plain function pointers: the hooks keep no state of their own and must be callable
// from any thread at once.
struct FilesystemFunctions {
    std::string (*get_filename)(std::string_view path) = nullptr;
    std::string (*get_folder)(std::string_view path) = nullptr;
    std::vector<FolderEntry> (*list_folder)(std::string_view folder) = nullptr;
    support::Expected<OpenedFile, IoError> (*open_file)(std::string_view path) = nullptr;
};

// "FilesystemFunctions { get_filename: 0x.., get_folder: 0x.., list_folder: 0x..,
// open_file: 0x.. }" with the hooks' code addresses.
std::string debug_text(const FilesystemFunctions& functions);

// A refused second installation; keeps the refused hooks for the report.
struct SetFunctionsError {
    FilesystemFunctions refused;
    static constexpr std::string_view kMessage = "Functions can be set only once";
    std::string_view message() const noexcept { return kMessage; }
};

// Fills the process-wide slot once; a later call changes nothing and fails. A hook left
// null keeps that function's default. Thread-safe.
support::Expected<void, SetFunctionsError> set_filesystem_functions(const FilesystemFunctions& functions);

// Through the installed hook, else the default.
std::string get_filename(std::string_view path);
std::string get_folder(std::string_view path);
std::vector<FolderEntry> list_folder(std::string_view folder);
support::Expected<OpenedFile, IoError> open_file(std::string_view path);

// The whole file, through open_file.
support::Expected<std::vector<std::uint8_t>, IoError> read(std::string_view path);

// The path of a file beside `path` with the same stem and another extension (none when
// `extension` is empty): first the local file system directly, then a byte-exact name
// match in the listing of the path's folder through the hooks.
std::optional<std::string> find_with_extension(std::string_view path, std::string_view extension);

// The lower-case ASCII text after the last '.' of the file name; empty when there is none.
std::string get_extension(std::string_view path);

// The built-in versions, over the local file system.
namespace defaults {
std::string get_filename(std::string_view path);
std::string get_folder(std::string_view path);
std::vector<FolderEntry> list_folder(std::string_view folder);
support::Expected<OpenedFile, IoError> open_file(std::string_view path);
}  // namespace defaults

}  // namespace motion_meta::filesystem
