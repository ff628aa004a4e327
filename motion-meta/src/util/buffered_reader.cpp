/*
 * Serves small reads, peeks and skips from one buffer and goes to the stream when the buffer
 * cannot answer. Unread bytes lie between pos_ and filled_, and the stream stands just past
 * filled_, so each move of the stream has to allow for them. Sequential fills double window_ up to
 * the capacity, while a jump empties the buffer and makes the next fill small again.
 */
#include "motion-meta/src/util/buffered_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace motion_meta::util {

using filesystem::SeekFrom;

namespace {

std::size_t capped_capacity(std::size_t capacity, std::optional<std::uint64_t> stream_size) {
    if (stream_size && *stream_size < capacity) capacity = static_cast<std::size_t>(*stream_size);
    // At least 1, so that a stream of size 0 still gets a fill that asks for a byte and can see
    // the end.
    return std::max<std::size_t>(capacity, 1);
}

}  // namespace

BufferedReader::BufferedReader(filesystem::ReadSeek& stream, std::size_t capacity,
                               std::optional<std::uint64_t> stream_size)
    : stream_(stream), capacity_(capped_capacity(capacity, stream_size)) {}

// May give fewer bytes than asked: leftovers are handed out alone, without a fill to complete
// them.
support::Expected<std::size_t, IoError> BufferedReader::read_through(std::span<std::uint8_t> buf) {
    if (buf.empty()) return std::size_t{0};
    if (buffered() == 0) {
        // Nothing would be gained by copying a read this large through the buffer.
        if (buf.size() >= capacity_) return stream_.read(buf);
        // After a jump the next fill is small, and grows while the reads stay
        // sequential: a reader that skips large items reads little of each.
        const std::size_t want = std::min(capacity_, window_);
        if (buf_.size() < want) buf_.resize(want);
        auto n = stream_.read(std::span(buf_.data(), want));
        if (!n) return n;
        pos_ = 0;
        filled_ = std::min(*n, want);
        // With the default capacity the fills run 4, 8, 16 KiB and so on, reaching 128 KiB at the
        // sixth.
        window_ = std::min(capacity_, window_ * 2);
        if (filled_ == 0) return std::size_t{0};
    }
    const std::size_t n = std::min(buf.size(), buffered());
    std::memcpy(buf.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
}

// After an error the bytes gathered so far stay counted in filled_, so a later call goes on from
// them.
support::Expected<std::span<const std::uint8_t>, IoError> BufferedReader::peek_through(std::size_t n) {
    n = std::min(n, capacity_);
    // The unread bytes move to the front, and the fill tops them up in place.
    const std::size_t kept = buffered();
    if (kept != 0 && pos_ != 0) std::memmove(buf_.data(), buf_.data() + pos_, kept);
    pos_ = 0;
    filled_ = kept;
    // At least n, so the loop below always has room to reach it.
    const std::size_t want = std::max(n, std::min(capacity_, window_));
    if (buf_.size() < want) buf_.resize(want);
    while (filled_ < n) {
        auto got = stream_.read(std::span(buf_.data() + filled_, want - filled_));
        if (!got) {
            if (got.error().kind == IoErrorKind::Interrupted) continue;
            return support::unexpected(std::move(got.error()));
        }
        window_ = std::min(capacity_, window_ * 2);
        if (*got == 0) break;
        filled_ += std::min(*got, want - filled_);
    }
    return std::span<const std::uint8_t>(buf_.data(), filled_);
}

support::Expected<std::uint64_t, IoError> BufferedReader::seek(SeekFrom whence, std::int64_t offset) {
    if (whence == SeekFrom::Current) {
        const auto back = static_cast<std::int64_t>(pos_);
        const auto ahead = static_cast<std::int64_t>(buffered());
        if (offset >= -back && offset <= ahead) {
            // A seek by 0 only asks for the position. With 4096 bytes filled from offset 0 and
            // pos_ 100, an offset of -40 sets pos_ to 60 and returns 4096 - 4036 = 60.
            auto at = stream_.seek(SeekFrom::Current, 0);
            if (!at) return at;
            pos_ = static_cast<std::size_t>(back + offset);
            return *at - buffered();
        }
        // The stream stands `ahead` bytes past the reader.
        std::int64_t rel = 0;
        if (__builtin_sub_overflow(offset, ahead, &rel)) {
            return support::unexpected(IoError(IoErrorKind::InvalidInput, "seek position overflows"));
        }
        auto r = stream_.seek(SeekFrom::Current, rel);
        // Only after success: a failed seek keeps the buffered bytes and the window.
        if (r) jump();
        return r;
    }
    auto r = stream_.seek(whence, offset);
    if (r) jump();
    return r;
}

support::Expected<void, IoError> BufferedReader::skip(std::uint64_t n) {
    if (n <= buffered()) {
        pos_ += static_cast<std::size_t>(n);
        return {};
    }
    // With 100 bytes buffered, a skip of 250 moves the stream by 150.
    const std::uint64_t rest = n - buffered();
    if (rest > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return support::unexpected(IoError(IoErrorKind::InvalidInput, "seek position overflows"));
    }
    auto r = stream_.seek(SeekFrom::Current, static_cast<std::int64_t>(rest));
    if (!r) return support::unexpected(std::move(r.error()));
    jump();
    return {};
}

}  // namespace motion_meta::util
