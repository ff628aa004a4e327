#include "motion-meta/src/util/buffered_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
using motion_meta::IoError;
using motion_meta::IoErrorKind;
using motion_meta::util::BufferedReader;

// Bytes 0, 1, 2, ... with a record of what the reader asked of the stream.
class CountingStream final : public fs::ReadSeek {
public:
    explicit CountingStream(std::size_t size) : inner_(pattern(size)) {}

    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        ++reads;
        largest_read = std::max(largest_read, buf.size());
        auto n = inner_.read(buf);
        if (n) bytes_read += *n;
        return n;
    }
    support::Expected<std::uint64_t, IoError> seek(fs::SeekFrom whence, std::int64_t offset) override {
        ++seeks;
        return inner_.seek(whence, offset);
    }

    static std::vector<std::uint8_t> pattern(std::size_t size) {
        std::vector<std::uint8_t> v(size);
        for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(i);
        return v;
    }

    int reads = 0;
    int seeks = 0;
    std::uint64_t bytes_read = 0;
    std::size_t largest_read = 0;  // the largest span asked for

private:
    fs::MemoryStream inner_;
};

std::vector<std::uint8_t> take(BufferedReader& r, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    EXPECT_TRUE(r.read_exact(out).has_value());
    return out;
}

std::vector<std::uint8_t> range(std::size_t from, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(from + i);
    return v;
}

TEST(BufferedReader, SmallReadsComeFromOneFill) {
    CountingStream s(100);
    BufferedReader r(s, 16);
    EXPECT_EQ(take(r, 3), range(0, 3));
    EXPECT_EQ(take(r, 5), range(3, 5));
    EXPECT_EQ(s.reads, 1);
    EXPECT_EQ(r.buffered(), 8u);
    // Across the end of the buffer: the rest of it, then a second fill.
    EXPECT_EQ(take(r, 12), range(8, 12));
    EXPECT_EQ(s.reads, 2);
    EXPECT_EQ(s.bytes_read, 32u);
}

TEST(BufferedReader, LargeReadsBypassTheBuffer) {
    CountingStream s(100);
    BufferedReader r(s, 16);
    EXPECT_EQ(take(r, 4), range(0, 4));
    // 12 buffered bytes first, then one direct read of the remaining 28.
    EXPECT_EQ(take(r, 40), range(4, 40));
    EXPECT_EQ(s.reads, 2);
    EXPECT_EQ(s.bytes_read, 44u);
    EXPECT_EQ(r.buffered(), 0u);
}

TEST(BufferedReader, SkipInsideTheBufferTouchesNothing) {
    CountingStream s(100);
    BufferedReader r(s, 16);
    EXPECT_EQ(take(r, 2), range(0, 2));
    ASSERT_TRUE(r.skip(10).has_value());
    EXPECT_EQ(s.seeks, 0);
    EXPECT_EQ(take(r, 4), range(12, 4));
    EXPECT_EQ(s.reads, 1);
}

TEST(BufferedReader, SkipPastTheBufferSeeksOnce) {
    CountingStream s(1000);
    BufferedReader r(s, 16);
    EXPECT_EQ(take(r, 2), range(0, 2));
    ASSERT_TRUE(r.skip(500).has_value());
    EXPECT_EQ(s.seeks, 1);
    EXPECT_EQ(take(r, 3), range(502, 3));
    EXPECT_EQ(s.bytes_read, 32u);
    auto pos = r.stream_position();
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(*pos, 505u);
}

TEST(BufferedReader, SeekKeepsTheBufferWhenItCan) {
    CountingStream s(100);
    BufferedReader r(s, 16);
    EXPECT_EQ(take(r, 8), range(0, 8));
    auto back = r.seek(fs::SeekFrom::Current, -6);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, 2u);
    EXPECT_EQ(take(r, 2), range(2, 2));
    EXPECT_EQ(s.reads, 1);

    auto far = r.seek(fs::SeekFrom::Current, 50);
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(*far, 54u);
    EXPECT_EQ(take(r, 2), range(54, 2));

    auto start = r.seek(fs::SeekFrom::Start, 1);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(take(r, 2), range(1, 2));
    auto end = r.seek(fs::SeekFrom::End, -1);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, 99u);
    EXPECT_EQ(take(r, 1), range(99, 1));
}

TEST(BufferedReader, EndOfStream) {
    CountingStream s(10);
    BufferedReader r(s, 4);
    std::vector<std::uint8_t> buf(11);
    auto e = r.read_exact(buf);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().kind, IoErrorKind::UnexpectedEof);

    // Skipping past the end is allowed; reads there give nothing.
    CountingStream t(10);
    BufferedReader past(t, 4);
    ASSERT_TRUE(past.skip(20).has_value());
    std::uint8_t b = 0;
    auto n = past.read(std::span(&b, 1));
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0u);
}

TEST(BufferedReader, RefusesSeeksThatOverflow) {
    CountingStream s(10);
    BufferedReader r(s, 4);
    EXPECT_EQ(take(r, 1), range(0, 1));
    auto skip = r.skip(std::numeric_limits<std::uint64_t>::max());
    ASSERT_FALSE(skip.has_value());
    EXPECT_EQ(skip.error().kind, IoErrorKind::InvalidInput);
    auto seek = r.seek(fs::SeekFrom::Current, std::numeric_limits<std::int64_t>::min());
    ASSERT_FALSE(seek.has_value());
    EXPECT_EQ(seek.error().kind, IoErrorKind::InvalidInput);
    // Still where it was.
    EXPECT_EQ(take(r, 2), range(1, 2));
}

// Fills start small, double while reading stays sequential, and start small again after
// a seek out of the buffer: a walk that skips large items reads little of each.
TEST(BufferedReader, FillsGrowWhileSequential) {
    constexpr std::size_t kSmall = BufferedReader::kSmallFill;
    CountingStream s(64 * kSmall);
    BufferedReader r(s, 8 * kSmall);
    EXPECT_EQ(take(r, 1), range(0, 1));
    EXPECT_EQ(s.bytes_read, kSmall);
    (void)take(r, kSmall);  // the rest of the first fill, then a fill of twice its size
    EXPECT_EQ(s.bytes_read, 3 * kSmall);
    (void)take(r, 2 * kSmall);
    EXPECT_EQ(s.bytes_read, 7 * kSmall);
    ASSERT_TRUE(r.skip(20 * kSmall).has_value());
    EXPECT_EQ(take(r, 3), range(kSmall + 1 + 2 * kSmall + 20 * kSmall, 3));
    EXPECT_EQ(s.bytes_read, 8 * kSmall);
    // The growth stops at the capacity.
    for (int i = 0; i < 5; ++i) (void)take(r, kSmall);
    EXPECT_LE(s.bytes_read, 8 * kSmall + 1 * kSmall + 2 * kSmall + 4 * kSmall + 8 * kSmall);
}

// No buffer larger than the stream: a stream of known size caps the capacity, and so
// every fill; an unknown size leaves it alone.
TEST(BufferedReader, CapacityCappedAtTheStreamSize) {
    CountingStream s(100);
    BufferedReader r(s, BufferedReader::kDefaultCapacity, 100);
    EXPECT_EQ(r.capacity(), 100u);
    EXPECT_EQ(take(r, 1), range(0, 1));
    EXPECT_EQ(s.largest_read, 100u);
    EXPECT_EQ(take(r, 99), range(1, 99));

    CountingStream empty(0);
    EXPECT_EQ(BufferedReader(empty, 16, 0).capacity(), 1u);
    CountingStream large(100);
    EXPECT_EQ(BufferedReader(large, 16, 1000).capacity(), 16u);
    BufferedReader unknown(large, 16);
    EXPECT_EQ(unknown.capacity(), 16u);
    EXPECT_EQ(take(unknown, 1), range(0, 1));
    EXPECT_EQ(large.largest_read, 16u);
}

// A peek shows bytes without consuming them, keeps the unread ones across a fill, never
// shows more than the capacity, and stops short only at the end; consumed bytes move
// the position like a read.
TEST(BufferedReader, PeekAndConsume) {
    CountingStream s(40);
    BufferedReader r(s, 16);
    EXPECT_EQ(take(r, 10), range(0, 10));
    auto v = r.peek(4);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(v->begin(), v->end()), range(10, 6));
    EXPECT_EQ(s.reads, 1);
    // Past what is buffered: the six unread bytes and a fill behind them.
    v = r.peek(12);
    ASSERT_TRUE(v.has_value());
    ASSERT_GE(v->size(), 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(v->begin(), v->begin() + 12), range(10, 12));
    r.consume(5);
    auto pos = r.stream_position();
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(*pos, 15u);
    EXPECT_EQ(take(r, 3), range(15, 3));
    v = r.peek(100);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->size(), 16u);
    EXPECT_EQ((*v)[0], 18);
    r.consume(16);
    v = r.peek(16);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(v->begin(), v->end()), range(34, 6));
    r.consume(6);
    v = r.peek(1);
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(v->empty());
    EXPECT_EQ(s.bytes_read, 40u);
}

// A failed fill is reported, and the bytes already buffered stay readable.
TEST(BufferedReader, PeekReportsAFailedRead) {
    class Failing final : public fs::ReadSeek {
    public:
        support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
            if (served_) return support::unexpected(IoError(IoErrorKind::Other, "gone"));
            served_ = true;
            for (std::size_t i = 0; i < 4 && i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i);
            return std::min<std::size_t>(4, buf.size());
        }
        support::Expected<std::uint64_t, IoError> seek(fs::SeekFrom, std::int64_t) override { return 0; }

    private:
        bool served_ = false;
    } s;
    BufferedReader r(s, 16);
    auto v = r.peek(8);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message, "gone");
    EXPECT_EQ(take(r, 4), range(0, 4));
}

}  // namespace
