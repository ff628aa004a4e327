#pragma once
// The readable and seekable byte stream that format detection and the readers work on:
// an open file, or bytes in memory so that tests and fuzzers need no files. Not
// shareable: one reader moves its position at a time.

#include "motion-meta/src/io_error.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace motion_meta::filesystem {

enum class SeekFrom { Start, Current, End };

class ReadSeek {
public:
    virtual ~ReadSeek() = default;

    // Reads up to buf.size() bytes at the position; 0 only at the end (or for an empty
    // buf).
    virtual support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) = 0;
    // Moves to `offset` from `whence` and returns the new position from the start. A
    // position before the start is an InvalidInput error; past the end is allowed
    // (reads there give 0 bytes).
    virtual support::Expected<std::uint64_t, IoError> seek(SeekFrom whence, std::int64_t offset) = 0;

    support::Expected<std::uint64_t, IoError> stream_position() { return seek(SeekFrom::Current, 0); }
    // Fills all of buf, or fails with UnexpectedEof "failed to fill whole buffer" (the
    // bytes read so far are consumed).
    support::Expected<void, IoError> read_exact(std::span<std::uint8_t> buf);
};

// Over bytes it shares; copying the stream does not copy them.
class MemoryStream final : public ReadSeek {
public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes)
        : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
    explicit MemoryStream(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
        : bytes_(bytes ? std::move(bytes) : std::make_shared<const std::vector<std::uint8_t>>()) {}

    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;
    support::Expected<std::uint64_t, IoError> seek(SeekFrom whence, std::int64_t offset) override;
    std::uint64_t size() const noexcept { return bytes_->size(); }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    std::uint64_t pos_ = 0;
};

// A file opened read-only; closes it when destroyed. Move-only. It keeps its position
// itself and reads with pread, so that a seek costs no system call; the end is the
// size the file had when it was opened.
class FileStream final : public ReadSeek {
public:
    // Opens the file and reads its size from the open file's metadata.
    static support::Expected<std::unique_ptr<FileStream>, IoError> open(const char* path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;
    support::Expected<std::uint64_t, IoError> seek(SeekFrom whence, std::int64_t offset) override;
    std::uint64_t size() const noexcept { return size_; }

private:
    FileStream(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

}  // namespace motion_meta::filesystem
