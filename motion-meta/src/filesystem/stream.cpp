/*
 * Implements one reading contract twice, over bytes in memory and over an open file descriptor.
 * Each stream keeps its own 64-bit position: read starts there and advances it by the bytes
 * delivered, while seek works out a new one from a base and a signed offset and stores it only
 * when the arithmetic succeeds. read_exact builds on whichever read it is given, calling it until
 * the buffer is full.
 */
#include "motion-meta/src/filesystem/stream.h"

#include "support/cast.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace motion_meta::filesystem {

support::Expected<void, IoError> ReadSeek::read_exact(std::span<std::uint8_t> buf) {
    std::size_t done = 0;
    // read may deliver fewer bytes than asked, so each round requests the unfilled rest: with 10
    // wanted and 4 delivered, the next call gets the last 6. An empty buf succeeds without a read.
    while (done < buf.size()) {
        auto n = read(buf.subspan(done));
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return support::unexpected(std::move(n.error()));
        }
        if (*n == 0) return support::unexpected(short_read());
        done += *n;
    }
    return {};
}

namespace {

// The position `offset` away from `base`, or InvalidInput when it falls before 0.
support::Expected<std::uint64_t, IoError> offset_from(std::uint64_t base, std::int64_t offset) {
    if (offset >= 0) {
        auto r = support::checked_add<std::uint64_t>(base, static_cast<std::uint64_t>(offset));
        if (!r) return support::unexpected(IoError(IoErrorKind::InvalidInput, "seek position overflows"));
        return *r;
    }
    // -(offset + 1) + 1 avoids negating the minimum.
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    // With base 10, offset -3 gives back = 3 and position 7; offset -11 gives back = 11, which
    // would wrap the unsigned subtraction below, so it is refused.
    if (back > base) {
        return support::unexpected(
            IoError(IoErrorKind::InvalidInput, "invalid seek to a negative or overflowing position"));
    }
    return base - back;
}

}  // namespace

support::Expected<std::size_t, IoError> MemoryStream::read(std::span<std::uint8_t> buf) {
    const std::uint64_t size = bytes_->size();
    if (pos_ >= size || buf.empty()) return std::size_t{0};
    // The check above guarantees pos_ < size, so the subtraction cannot wrap. Size 10, position 7
    // and a buffer of 8 copy 3 bytes.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - pos_));
    std::memcpy(buf.data(), bytes_->data() + pos_, n);
    pos_ += n;
    return n;
}

support::Expected<std::uint64_t, IoError> MemoryStream::seek(SeekFrom whence, std::int64_t offset) {
    const std::uint64_t base = whence == SeekFrom::Start ? 0 : whence == SeekFrom::Current ? pos_ : bytes_->size();
    if (whence == SeekFrom::Start && offset < 0) {
        return support::unexpected(IoError(IoErrorKind::InvalidInput, "invalid seek to a negative position"));
    }
    auto p = offset_from(base, offset);
    if (!p) return p;
    pos_ = *p;
    return pos_;
}

support::Expected<std::unique_ptr<FileStream>, IoError> FileStream::open(const char* path) {
    int fd = -1;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return support::unexpected(IoError::from_errno(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the fstat error is saved first.
        const int err = errno;
        ::close(fd);
        return support::unexpected(IoError::from_errno(err));
    }
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // The constructor is private, which rules out make_unique.
    return std::unique_ptr<FileStream>(new FileStream(fd, size));
}

FileStream::~FileStream() { ::close(fd_); }

support::Expected<std::size_t, IoError> FileStream::read(std::span<std::uint8_t> buf) {
    // pread takes a signed offset; a position past that cannot hold data.
    if (pos_ > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) || buf.empty()) return std::size_t{0};
    // One call moves at most what ssize_t can report.
    const std::size_t want = std::min<std::size_t>(buf.size(), std::numeric_limits<ssize_t>::max());
    for (;;) {
        // pread leaves the descriptor's own offset alone, so pos_ is the sole record of progress
        // and must be advanced here.
        const ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(pos_));
        if (n >= 0) {
            pos_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) return support::unexpected(IoError::from_errno(errno));
    }
}

support::Expected<std::uint64_t, IoError> FileStream::seek(SeekFrom whence, std::int64_t offset) {
    if (whence == SeekFrom::Start && offset < 0) {
        return support::unexpected(IoError(IoErrorKind::InvalidInput, "invalid seek to a negative position"));
    }
    const std::uint64_t base = whence == SeekFrom::Start ? 0 : whence == SeekFrom::Current ? pos_ : size_;
    auto p = offset_from(base, offset);
    if (!p) return p;
    pos_ = *p;
    return pos_;
}

}  // namespace motion_meta::filesystem
