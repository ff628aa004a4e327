#pragma once
// The engine's only road to files and folders. A location is a URL (any text holding
// "://", in practice a file URL) or a plain path; the empty text is no location. Every
// operation that touches a file brackets it with security-scoped access (apple.h).
// Operations answering a text, a flag or a list never fail: they log the fault and answer
// the empty text, false or the empty list. All may be called from any thread.

#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/filesystem/stream.h"
#include "src/core/error/core_error.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelon_core::filesystem {

// A location is a URL when it holds "://"; anything else is a plain path.
inline bool is_url(std::string_view location) { return location.find("://") != std::string_view::npos; }

// The local path of a location, as bytes (not always UTF-8). A URL must have an empty or
// "localhost" host and an absolute path; its segments are percent-decoded. A plain path
// is itself, without a leading "//?/". A path holding a NUL byte is refused
// (InvalidPath): the system would open a shorter one.
support::Expected<std::string, FsError> parse_file_url(std::string_view location);

std::string url_to_path(std::string_view location);  // empty on failure
std::string path_to_url(std::string_view location);  // a URL is returned unchanged; empty on failure
bool exists(std::string_view location);
bool exists_in_folder(std::string_view folder, std::string_view filename);
bool can_open_file(std::string_view location);

// One opened file. Its location counts as one use of security-scoped access until it is
// dropped. Single owner; belongs to one thread at a time.
class FileWrapper final : public motion_meta::filesystem::ReadSeek {
public:
    FileWrapper(std::string location, std::uint64_t size, int fd);
    FileWrapper(FileWrapper&& other) noexcept;
    FileWrapper& operator=(FileWrapper&&) = delete;
    FileWrapper(const FileWrapper&) = delete;
    FileWrapper& operator=(const FileWrapper&) = delete;
    // Logs, ends the access and closes the descriptor.
    ~FileWrapper() override;

    // One system read of at most kMaxRead bytes.
    support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override;
    // Reads into the first non-empty buffer only.
    support::Expected<std::size_t, motion_meta::IoError> read_vectored(std::span<const std::span<std::uint8_t>> bufs);
    support::Expected<std::uint64_t, motion_meta::IoError> seek(motion_meta::filesystem::SeekFrom whence,
                                                               std::int64_t offset) override;

    const std::string& location() const noexcept { return location_; }
    // From the file status right after opening; never refreshed.
    std::uint64_t size() const noexcept { return size_; }
    std::optional<int> fd() const noexcept { return fd_ < 0 ? std::nullopt : std::optional<int>(fd_); }

    static constexpr std::size_t kMaxRead = 2147483646;  // 2^31 - 2

private:
    std::string location_;
    std::uint64_t size_ = 0;
    int fd_ = -1;  // -1: none
    bool owned_ = true;  // false once moved from: nothing left to drop
};

// Reading, or (writing) reading and writing an existing file, or writing a new or
// truncated one; see the open-mode table in the tests. Permissions 0666 before the
// process's creation mask.
support::Expected<FileWrapper, FsError> open_file(std::string_view location, bool writing, bool create);

// No more than this is reserved up front from the size a file claims; the buffer grows
// past it as bytes actually arrive.
inline constexpr std::uint64_t kMaxReadReserve = std::uint64_t{256} << 20;

support::Expected<std::vector<std::uint8_t>, FsError> read(std::string_view location);
support::Expected<std::string, FsError> read_to_string(std::string_view location);
// Creates or truncates the file.
support::Expected<void, FsError> write(std::string_view location, std::span<const std::uint8_t> bytes);

std::string get_filename(std::string_view location);  // empty for none
// The folder of a location, ending in "/"; empty for none. When the process runs
// sandboxed (APP_SANDBOX_CONTAINER_ID set, even empty), only a granted folder.
std::string get_folder(std::string_view location);
std::string get_file_url(std::string_view folder, std::string_view filename, bool can_create);
// (name, URL) of each file and folder in a folder; symbolic links and other entries are
// left out.
std::vector<motion_meta::filesystem::FolderEntry> list_folder(std::string_view folder);
// Keeps access to a folder for the life of the process and lets get_folder answer it.
void folder_access_granted(std::string_view folder);
// A moved video found again beside the project file; otherwise the video unchanged.
std::string get_new_videofile_url(std::string_view video, std::optional<std::string_view> project,
                                  std::uint32_t first_frame);
// For the motion readers: an opened stream over open_file and its size.
support::Expected<motion_meta::filesystem::OpenedFile, motion_meta::IoError> open_file_hook(std::string_view location);

// Installs get_filename, get_folder, list_folder and open_file_hook as the motion
// readers' file-access hooks. Once per process, at module set-up: a second call fails.
support::Expected<void, motion_meta::filesystem::SetFunctionsError> install_motion_meta_hooks();

// The folders whose access was granted, by key. Grows only. Shareable.
class GrantedFolderSet {
public:
    bool contains(std::string_view key) const;
    void insert(std::string key);

private:
    mutable std::shared_mutex lock_;  // guards keys_
    std::set<std::string, std::less<>> keys_;
};

GrantedFolderSet& granted_folders();

namespace detail {
// The longest file name the file systems we run on allow (NAME_MAX on macOS and Linux).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The name an image sequence's first frame has: the first "%<width>d" pattern (width of
// at most five characters, a leading "+" allowed, at most 65,535) replaced everywhere by
// the frame number padded with zeros; any other name unchanged. None when the name would
// be longer than any file name can be.
std::optional<std::string> image_sequence_probe(std::string_view name, std::uint32_t first_frame);
}  // namespace detail

}  // namespace tarvelon_core::filesystem
