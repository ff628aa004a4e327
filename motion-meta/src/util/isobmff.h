#pragma once
// The ISO base media (MP4/QuickTime) box reader shared by every reader of MP4-based
// files: the tracks of a file in file order with their headers, and on request a
// track's sample table. It descends only the containers that lead to those boxes and
// seeks past every other payload, so the media data is never read; every table is
// checked against its box's bytes and the sample table is walked lazily, never
// materialised from a count.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "support/byte_cursor.h"
#include "support/endian.h"
#include "support/expected.h"
#include "support/fourcc.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace motion_meta::util {

enum class BoxErrorKind {
    Io,           // the stream failed
    Truncated,    // the data ends inside a box
    InvalidData,  // a box or a value that cannot be
};

struct BoxError {
    BoxErrorKind kind = BoxErrorKind::InvalidData;
    IoError io;        // for Io
    std::string text;  // for Truncated and InvalidData

    static BoxError from_io(IoError e) { return {BoxErrorKind::Io, std::move(e), {}}; }
    static BoxError truncated(std::string t) { return {BoxErrorKind::Truncated, {}, std::move(t)}; }
    static BoxError invalid(std::string t) { return {BoxErrorKind::InvalidData, {}, std::move(t)}; }
    bool operator==(const BoxError&) const = default;
};

// The one conversion upward: I/O as it is, truncated as UnexpectedEof, invalid data as
// Other with its text.
IoError to_io_error(const BoxError& e);

// Box types as big-endian numbers: fourcc("mdat").
using support::fourcc;

// A box header as stored: the 32-bit size, or the 64-bit one that follows the type
// when that is 1 (0 stays 0, "to the end of the parent"), the type and the header's
// length, 8 or 16.
struct BoxHeader {
    std::uint64_t size = 0;
    std::uint32_t type = 0;
    std::uint64_t length = 8;
};

// The one decoding of a box header, from bytes `fill` supplies: the 8 bytes of size and
// type, then the 8 of the 64-bit size only when the 32-bit size is 1. `fill(span)`
// fills the whole span or answers false, and then there is no header; what a failure
// means (the end of a walk, a cut file, an error) is the caller's, who can tell from
// what `fill` met.
template <class Fill>
    requires std::is_invocable_r_v<bool, Fill&, std::span<std::uint8_t>>
std::optional<BoxHeader> read_box_header(Fill&& fill) {
    std::array<std::uint8_t, 8> b{};
    if (!fill(std::span<std::uint8_t>(b))) return std::nullopt;
    BoxHeader h{support::load_be<std::uint32_t>(b.data()), support::load_be<std::uint32_t>(b.data() + 4), 8};
    if (h.size == 1) {
        if (!fill(std::span<std::uint8_t>(b))) return std::nullopt;
        h.size = support::load_be<std::uint64_t>(b.data());
        h.length = 16;
    }
    return h;
}

// The header at the stream's position, read whole; none when the stream ends or fails
// inside it.
inline std::optional<BoxHeader> read_box_header(filesystem::ReadSeek& stream) {
    return read_box_header([&](std::span<std::uint8_t> b) { return stream.read_exact(b).has_value(); });
}

// The header at the cursor, which moves past it; none when the cursor ends inside it.
inline std::optional<BoxHeader> read_box_header(support::ByteCursor& cursor) {
    return read_box_header([&](std::span<std::uint8_t> b) {
        auto got = cursor.bytes(b.size());
        if (got) std::memcpy(b.data(), got->data(), b.size());
        return got.has_value();
    });
}

enum class TrackKind : std::uint8_t { Video, Metadata, Audio, Other };

struct TrackHeader {
    std::uint32_t track_id = 0;
    std::uint64_t duration = 0;  // in the movie's time scale
    // a, b, u, c, d, v, x, y, w: 16.16 fixed point, u, v and w 2.30.
    std::array<std::int32_t, 9> matrix{};
    std::uint32_t width = 0;   // 16.16 fixed point
    std::uint32_t height = 0;  // 16.16 fixed point
};

struct SttsEntry {
    std::uint32_t sample_count = 0;
    std::uint32_t sample_delta = 0;
    bool operator==(const SttsEntry&) const = default;
};

// One sample: its bytes are [start_offset, end_offset) of the file; its composition
// runs from start_time to end_time, in ticks of the track's time scale (decode time
// plus the composition offset; edit lists are not applied).
struct SampleEntry {
    std::uint64_t start_offset = 0;
    std::uint64_t end_offset = 0;
    std::int64_t start_time = 0;
    std::int64_t end_time = 0;
    bool operator==(const SampleEntry&) const = default;
};

// The payloads of the sample-table boxes, as the file has them (after their version
// and flags); each was checked to hold the entries it counts.
struct SampleBoxes {
    std::optional<std::vector<std::uint8_t>> stsz, stco, co64, stsc, stts, ctts;
    std::uint8_t ctts_version = 0;
};

struct Track {
    TrackKind kind = TrackKind::Other;
    std::uint32_t handler_type = 0;    // the hdlr's type code ("vide", "meta" ...)
    std::string handler_name;          // as stored, without a length byte or NULs
    std::optional<std::uint64_t> timescale;  // ticks per second, from mdhd
    std::optional<std::uint64_t> duration;   // in ticks, from mdhd; absent when unknown
    std::optional<TrackHeader> tkhd;
    std::optional<std::vector<SttsEntry>> stts;
    std::optional<std::uint32_t> sample_entry_type;  // the first stsd entry's code
    SampleBoxes boxes;
};

struct Mp4File {
    std::vector<Track> tracks;  // in file order
    // The bytes the input was taken to hold: bounds the sample count of a table with
    // one size for all samples, at one sample per byte.
    std::uint64_t input_size = 0;
};

// A validated sample table, read lazily from the boxes of the track it was made from
// (which must outlive it). Iterating it cannot fail: make() walked it once.
class SampleTable {
public:
    // None when a sample box is missing or the tables disagree (counts, chunk runs,
    // offsets or times that overflow).
    static std::optional<SampleTable> make(const Track& track, std::uint64_t input_size);

    std::uint64_t size() const noexcept { return count_; }

    class Cursor {
    public:
        // The next entry, or none after the last.
        std::optional<SampleEntry> next();

    private:
        friend class SampleTable;
        explicit Cursor(const SampleTable& t) : t_(&t) {}
        bool step(SampleEntry& out);  // false on a table fault
        const SampleTable* t_;
        std::uint64_t index_ = 0;
        std::uint64_t chunk_ = 0;        // 0-based
        std::uint64_t in_chunk_ = 0;     // samples of the chunk already given
        std::uint64_t chunk_samples_ = 0;
        std::uint64_t stsc_run_ = 0;
        std::uint64_t offset_ = 0;
        std::uint64_t stts_run_ = 0, stts_left_ = 0;
        std::uint64_t ctts_run_ = 0, ctts_left_ = 0;
        std::int64_t decode_ = 0;
        bool started_ = false;
        bool fault_ = false;
    };
    Cursor cursor() const { return Cursor(*this); }

private:
    SampleTable() = default;
    std::uint64_t count_ = 0;
    std::uint32_t constant_size_ = 0;
    std::span<const std::uint8_t> sizes_;    // stsz entries, when not constant
    std::span<const std::uint8_t> chunks_;   // stco or co64 entries
    bool wide_chunks_ = false;               // co64
    std::uint64_t chunk_count_ = 0;
    std::span<const std::uint8_t> stsc_;     // entries
    std::uint64_t stsc_count_ = 0;
    std::span<const std::uint8_t> stts_;
    std::uint64_t stts_count_ = 0;
    std::span<const std::uint8_t> ctts_;
    std::uint64_t ctts_count_ = 0;
    bool ctts_signed_ = false;
};

// The box structure from the stream's current position to its end. Boxes after the
// movie box that cannot be read end the walk without an error.
support::Expected<Mp4File, BoxError> read_mp4(filesystem::ReadSeek& stream);
// The same over bytes in memory; `input_size` is the size of the file they stand for
// when that is larger (a head and tail joined).
support::Expected<Mp4File, BoxError> read_mp4(std::span<const std::uint8_t> bytes, std::uint64_t input_size = 0);

// A box as a flat walk over a stream meets it: where it starts, its whole size (the
// 64-bit one when the 32-bit field is 1), its header's length and its type.
struct BoxHead {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint64_t header = 0;
    std::uint32_t type = 0;
};

// After a box: on to the box after it, into its first child (a container), or the end.
enum class BoxStep { Next, Descend, Stop };
using BoxVisit = std::function<support::Expected<BoxStep, IoError>(const BoxHead&)>;

// Walks the boxes from the stream's position, handing each to `visit` with the stream
// at the box's payload; an error from `visit` ends the walk with that error. Reads
// nothing but headers itself, and never moves backwards: the walk ends without an error
// at a header it cannot read (or whose start the stream cannot tell), at a box of type
// or size 0, and at a next box that would not lie past this one's start (a 64-bit size
// that wraps) or past what a stream can address. A stream that cannot tell the payload's
// position or seek to the next box fails the walk.
support::Expected<void, IoError> walk_boxes(filesystem::ReadSeek& stream, const BoxVisit& visit);

// A span as a stream, without copying.
class SpanStream final : public filesystem::ReadSeek {
public:
    explicit SpanStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;
    support::Expected<std::uint64_t, IoError> seek(filesystem::SeekFrom whence, std::int64_t offset) override;

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

}  // namespace motion_meta::util
