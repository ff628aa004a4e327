#pragma once
// A read buffer in front of a stream, for readers that walk a file in small pieces (keys,
// lengths, single bytes): the pieces come out of one buffer that a single large read
// refills, a skip that lands inside the buffer costs nothing and one past it becomes one
// seek of the stream, so that data a reader does not want is never read (the fill after
// such a seek is small and grows while reading stays sequential). Reads at least
// as large as the buffer go straight to the stream.
//
// Borrows the stream, which must outlive it; the stream's own position runs ahead of the
// reader's by the bytes still buffered, so it is not to be used directly meanwhile. Not
// shareable, like the stream.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace motion_meta::util {

class BufferedReader final : public filesystem::ReadSeek {
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t{128} << 10;
    // The first fill, and the first after a seek that left the buffer; each further
    // sequential fill doubles, up to the capacity.
    static constexpr std::size_t kSmallFill = std::size_t{4} << 10;

    // A capacity of 0 counts as 1. When the stream's size is known the capacity is at
    // most that size, so that a small stream never gets a large buffer.
    explicit BufferedReader(filesystem::ReadSeek& stream, std::size_t capacity = kDefaultCapacity,
                            std::optional<std::uint64_t> stream_size = std::nullopt);

    // A read the buffer holds is a copy here; anything else, and every fill, out of line.
    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        if (!buf.empty() && buf.size() <= buffered()) {
            take(buf);
            return buf.size();
        }
        return read_through(buf);
    }
    // As the stream's read_exact, with the same fast path.
    support::Expected<void, IoError> read_exact(std::span<std::uint8_t> buf) {
        if (buf.size() <= buffered()) {
            take(buf);
            return {};
        }
        return ReadSeek::read_exact(buf);
    }

    // The next bytes without consuming them: at least min(n, capacity()) of them, fewer
    // only where the stream ends (an empty view at its end). The view points into the
    // buffer and stays valid only until the next call on the reader.
    support::Expected<std::span<const std::uint8_t>, IoError> peek(std::size_t n) {
        if (n <= buffered()) return std::span<const std::uint8_t>(buf_.data() + pos_, buffered());
        return peek_through(n);
    }
    // Consumes n bytes of those a peek showed (n at most buffered()).
    void consume(std::size_t n) noexcept { pos_ += n; }
    // Drops the buffered bytes unless the target lies inside them (SeekFrom::Current
    // only); the answer is always the stream's own position less what is still buffered.
    support::Expected<std::uint64_t, IoError> seek(filesystem::SeekFrom whence, std::int64_t offset) override;

    // Moves n bytes forward: inside the buffer without touching the stream, otherwise by
    // one relative seek of the stream. Past the end is allowed (reads there give 0 bytes).
    support::Expected<void, IoError> skip(std::uint64_t n);

    // Bytes read from the stream but not yet handed out.
    std::size_t buffered() const noexcept { return filled_ - pos_; }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    void take(std::span<std::uint8_t> buf) noexcept {
        if (!buf.empty()) std::memcpy(buf.data(), buf_.data() + pos_, buf.size());
        pos_ += buf.size();
    }
    support::Expected<std::size_t, IoError> read_through(std::span<std::uint8_t> buf);
    support::Expected<std::span<const std::uint8_t>, IoError> peek_through(std::size_t n);

    void drop() noexcept { pos_ = filled_ = 0; }
    void jump() noexcept {
        drop();
        window_ = kSmallFill;
    }

    filesystem::ReadSeek& stream_;
    std::size_t capacity_;
    std::vector<std::uint8_t> buf_;  // allocated on the first fill
    std::size_t pos_ = 0;            // next byte to hand out
    std::size_t filled_ = 0;         // end of the valid bytes
    std::size_t window_ = kSmallFill;  // bytes the next fill asks for, before the capacity cap
};

}  // namespace motion_meta::util
