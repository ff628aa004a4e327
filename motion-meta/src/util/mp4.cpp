/*
 * Parses an MP4 stream into tracks without holding a large file in memory. A small file is parsed
 * directly; a larger one is stood in for by its head and tail joined in a buffer, with the first
 * mdat size reduced by the bytes left out, so that the boxes still line up. When that mdat is
 * smaller than the gap, the stream itself is parsed through PatchedReader, limited to the length
 * valid_mp4_length found. Both of these routes fill in zero mdhd timescales before the boxes are
 * decoded. The helpers share one stream position, so they seek explicitly and return it to the
 * start. The functions at the end work apart from this, on a parsed track or on raw bytes.
 */
#include "motion-meta/src/util/mp4.h"

#include "motion-meta/src/util/find.h"
#include "support/byte_cursor.h"
#include "support/cast.h"
#include "support/endian.h"
#include "support/log.h"
#include "support/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace motion_meta::util {

namespace {

using filesystem::ReadSeek;
using filesystem::SeekFrom;
using support::load_be;
using support::unexpected;

constexpr std::string_view kTarget = "motion_meta::util";
constexpr std::uint64_t kMiB = 1048576;

// Stores the high byte first: 0x00010203 at `at` becomes 00 01 02 03. The caller must leave four
// bytes from `at`; nothing is checked here.
void put_be32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put_be64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
    put_be32(b, at, static_cast<std::uint32_t>(v >> 32));
    put_be32(b, at + 4, static_cast<std::uint32_t>(v));
}

support::Expected<void, IoError> seek_start(ReadSeek& s, std::uint64_t pos) {
    // The stream takes a signed offset, so a larger position would turn negative in the cast
    // below.
    if (pos > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return unexpected(IoError(IoErrorKind::InvalidInput, "seek position overflows"));
    }
    auto r = s.seek(SeekFrom::Start, static_cast<std::int64_t>(pos));
    if (!r) return unexpected(std::move(r.error()));
    return {};
}

// Appends up to `want` bytes read from the stream, fewer only at its end.
support::Expected<void, IoError> append_upto(ReadSeek& s, std::vector<std::uint8_t>& out, std::uint64_t want) {
    const std::size_t old = out.size();
    try {
        // The vector grows to the full request first so that reads land directly in it; it is cut
        // back to what arrived on every way out of the loop. A request that cannot be allocated
        // comes back as OutOfMemory instead of an exception.
        out.resize(old + static_cast<std::size_t>(want));
    } catch (const std::bad_alloc&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    }
    std::size_t done = old;
    while (done < out.size()) {
        auto n = s.read(std::span(out).subspan(done));
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            // A failed read keeps the bytes that came before it and drops the zero filling behind
            // them.
            out.resize(done);
            return unexpected(std::move(n.error()));
        }
        if (*n == 0) break;
        done += *n;
    }
    out.resize(done);
    return {};
}

// Fills `out` with the first n and last n bytes of the file, or with one run from the start when
// the two would meet or overlap. On success the stream is back at its start.
support::Expected<void, IoError> read_head_and_tail(ReadSeek& stream, std::uint64_t size, std::uint64_t n,
                                                    std::vector<std::uint8_t>& out) {
    // What the stream holds bounds every allocation, whatever size the caller claims.
    auto end = stream.seek(SeekFrom::End, 0);
    if (!end) return unexpected(std::move(end.error()));
    if (auto r = seek_start(stream, 0); !r) return unexpected(std::move(r.error()));
    // Testing n < size first keeps size - n from wrapping, and comparing with the difference
    // avoids doubling n. With size 100 and n 15 the tail starts at 85; with n 50 the other branch
    // reads everything in one go.
    if (n < size && n < size - n) {  // 2n < size
        const std::uint64_t tail_start = size - n;
        const std::uint64_t head = std::min(n, *end);
        // A stream shorter than the claimed size has a shorter tail or none: size 100, n 15 and a
        // real end of 90 give 90 - 85 = 5 bytes, and a real end of 85 or less gives 0.
        const std::uint64_t tail = std::min(n, *end > tail_start ? *end - tail_start : 0);
        try {
            out.reserve(static_cast<std::size_t>(head + tail));  // no copy when the tail is appended
        } catch (const std::exception&) {
            return unexpected(IoError(IoErrorKind::OutOfMemory));
        }
        if (auto r = append_upto(stream, out, head); !r) return unexpected(std::move(r.error()));
        if (auto r = seek_start(stream, tail_start); !r) return unexpected(std::move(r.error()));
        if (auto r = append_upto(stream, out, tail); !r) return unexpected(std::move(r.error()));
    } else {
        // Doubling saturates at the largest value, as a wrapped product would ask for too little;
        // the stream's end then sets the real limit.
        const std::uint64_t twice = n > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : 2 * n;
        if (auto r = append_upto(stream, out, std::min(twice, *end)); !r) return unexpected(std::move(r.error()));
    }
    return seek_start(stream, 0);
}

// Compared as 32 literal characters with the last 32 bytes of the file.
constexpr std::string_view kInsta360Marker = "8db42d694ccc418790edff439fe026bf";

// The stream parsed as it is, from its start.
support::Expected<Mp4File, BoxError> parse_whole(ReadSeek& s) {
    if (auto r = seek_start(s, 0); !r) return unexpected(BoxError::from_io(std::move(r.error())));
    return read_mp4(s);
}

// Every byte of the type, taken as signed, at least 14.
bool usable_type(std::uint32_t type) {
    for (int shift = 0; shift < 32; shift += 8) {
        // The signed comparison leaves 14 to 127: a byte of 0x80 or more counts as negative, so a
        // type holding one is refused just like a type with zero bytes.
        if (static_cast<std::int8_t>(static_cast<std::uint8_t>(type >> shift)) < 14) return false;
    }
    return true;
}

// Chooses between the direct parse, the joined head and tail, and the limited read of the stream.
// It may leave the stream anywhere; parse_mp4 puts it back.
support::Expected<Mp4File, BoxError> parse_mp4_at_start(ReadSeek& stream, std::uint64_t size) {
    constexpr std::uint64_t kWholeLimit = 10 * kMiB;
    if (size <= kWholeLimit) return parse_whole(stream);

    std::uint64_t budget = head_and_tail_budget_mib(size);
    {
        // The size is above 10 MiB here, so the subtraction cannot wrap.
        if (auto r = seek_start(stream, size - 72); !r) return unexpected(BoxError::from_io(std::move(r.error())));
        std::vector<std::uint8_t> last;
        if (auto r = append_upto(stream, last, 72); !r) return unexpected(BoxError::from_io(std::move(r.error())));
        if (last.size() == 72 && find(std::span(last).subspan(40), kInsta360Marker) == 0) {
            // The marker fills bytes 40 to 71 of this block, and the little-endian trailer size
            // stands at byte 32. Rounded up to whole MiB it widens the budget, so the tail reaches
            // back past the trailer to the boxes before it: 2500000 bytes are about 2.38 MiB,
            // count as 3, and turn a budget of 15 into 18. The head grows by the same amount.
            const std::uint32_t trailer = support::load_le<std::uint32_t>(last, 32);
            // Single precision, as the trailer's size has always been rounded.
            budget += static_cast<std::uint64_t>(std::ceil(static_cast<float>(trailer) * (1.0f / 1048576.0f)));
        }
    }
    if (auto r = seek_start(stream, 0); !r) return unexpected(BoxError::from_io(std::move(r.error())));
    std::vector<std::uint8_t> buffer;
    if (auto r = read_head_and_tail(stream, size, budget * kMiB, buffer); !r) {
        return unexpected(BoxError::from_io(std::move(r.error())));
    }
    // The number of bytes missing between head and tail: a 100 MiB file with a budget of 15 MiB
    // gives a 30 MiB buffer and a cut of 70 MiB. It is 0 when the whole file fitted.
    const std::uint64_t cut = size > buffer.size() ? size - buffer.size() : 0;

    const std::size_t mdat = find(buffer, "mdat");
    // The 32-bit size stands in the four bytes before the type, so a match closer to the start
    // than that cannot be a box header.
    if (mdat == std::string_view::npos || mdat < 4) return parse_whole(stream);
    support::ByteCursor at_mdat(std::span<const std::uint8_t>(buffer).subspan(mdat - 4));
    const auto header = read_box_header(at_mdat);  // the type is there: only a 64-bit size can be cut
    if (!header) return unexpected(BoxError::truncated("mdat size is cut short"));
    const bool wide = header->length == 16;
    const std::uint64_t box_size = header->size;
    if (box_size < cut) {
        // The media box is smaller than what was cut out, so the buffer cannot stand in
        // for the file: parse the file itself, up to its last whole box.
        support::log_warn(kTarget, "Reading full mp4 {} {} {} {}", cut, box_size, size, buffer.size());
        // Assigning a new vector gives the memory back before the long parse, where clear() would
        // keep the capacity.
        buffer = std::vector<std::uint8_t>();
        // The check starts at the stream's current position, which read_head_and_tail left at 0.
        // If it fails, the file is parsed without a limit.
        auto length = valid_mp4_length(stream, size);
        if (!length) return parse_whole(stream);
        if (auto r = seek_start(stream, 0); !r) return unexpected(BoxError::from_io(std::move(r.error())));
        PatchedReader patched(stream, *length);
        return read_mp4(patched);
    }
    // The size is rewritten in the field it came from, the 64-bit one after the type or the 32-bit
    // one before it. With a cut of 70 MiB, an mdat of 90 MiB becomes 20 MiB, and the box after it
    // is found in the joined tail.
    if (wide) {
        put_be64(buffer, mdat + 4, box_size - cut);
    } else {
        put_be32(buffer, mdat - 4, static_cast<std::uint32_t>(box_size - cut));
    }
    // This must follow the size change: with the old mdat size the box would run past the buffer,
    // and the check would stop in front of it.
    if (auto length = valid_mp4_length(buffer, buffer.size()); length && *length < buffer.size()) {
        support::log_warn(kTarget, "Garbage found at the end of the file, removing {} bytes from the end.",
                          buffer.size() - *length);
        buffer.resize(static_cast<std::size_t>(*length));
    }
    patch_mdhd_timescale(buffer);
    // The real file size goes along because the buffer is shorter than the file, and sample counts
    // are bounded by the input's bytes.
    return read_mp4(buffer, size);
}

}  // namespace

// MiB to read at each end, growing with the file: above 100 GiB 500, above 60 GiB 220, above 30
// GiB 180, above 5 GiB 40. A file of exactly 5 GiB still gets 15.
std::uint64_t head_and_tail_budget_mib(std::uint64_t size) {
    if (size > 0x1900000000) return 500;
    if (size > 0xF00000000) return 220;
    if (size > 0x780000000) return 180;
    if (size > 0x140000000) return 40;
    return 15;
}

support::Expected<std::vector<std::uint8_t>, IoError> read_beginning_and_end(ReadSeek& stream, std::uint64_t size,
                                                                             std::uint64_t n) {
    std::vector<std::uint8_t> out;
    if (auto r = read_head_and_tail(stream, size, n, out); !r) return unexpected(std::move(r.error()));
    return out;
}

support::Expected<Mp4File, BoxError> parse_mp4(ReadSeek& stream, std::uint64_t size) {
    auto r = parse_mp4_at_start(stream, size);
    // The readers that fall back to a direct parse, and those that read from the start,
    // find the stream there.
    if (auto back = seek_start(stream, 0); !back && r) return unexpected(BoxError::from_io(std::move(back.error())));
    return r;
}

// Returns the position after the last box that lies wholly within `total`, or 0 when there is
// none. The walk begins at the stream's current position, yet the stream is left at 0 afterwards,
// even when the walk failed.
support::Expected<std::uint64_t, IoError> valid_mp4_length(ReadSeek& stream, std::uint64_t total) {
    auto here = stream.stream_position();
    if (!here) return unexpected(std::move(here.error()));
    std::uint64_t pos = *here;
    std::uint64_t valid = 0;
    auto walk = [&]() -> support::Expected<void, IoError> {
        while (pos < total) {
            // No size is a cut file; a size without a type, the end of the boxes.
            std::optional<IoError> failed;
            bool first = true;
            const auto h = read_box_header([&](std::span<std::uint8_t> b) {
                const bool compact = std::exchange(first, false);
                // The first call asks for 8 bytes and is split in two, so that a missing size is
                // reported as an error while a missing type merely ends the walk. A second call
                // comes only for a 64-bit size, and failing there is an error too.
                auto r = stream.read_exact(compact ? b.first(4) : b);
                if (!r) {
                    failed = std::move(r.error());
                    return false;
                }
                return !compact || stream.read_exact(b.subspan(4)).has_value();
            });
            if (failed) return unexpected(std::move(*failed));
            if (!h || !usable_type(h->type) || h->size == 0) return {};
            auto box_end = support::checked_add(pos, h->size);
            // A box that overruns `total` is not counted: with boxes ending at 100 and 250 and a
            // total of 200, the result is 100.
            if (!box_end || *box_end > total) return {};
            valid = pos = *box_end;
            if (auto r = seek_start(stream, pos); !r) return r;
        }
        return {};
    };
    auto r = walk();
    auto back = seek_start(stream, 0);
    if (!r) return unexpected(std::move(r.error()));
    if (!back) return unexpected(std::move(back.error()));
    return valid;
}

support::Expected<std::uint64_t, IoError> valid_mp4_length(std::span<const std::uint8_t> bytes, std::uint64_t total) {
    SpanStream s(bytes);
    return valid_mp4_length(s, total);
}

// Works in place on raw bytes without following the box structure, so it can run on any piece of a
// file.
void patch_mdhd_timescale(std::span<std::uint8_t> bytes) {
    const std::size_t len = bytes.size();
    for (std::size_t m = find(bytes, "mdhd"); m != std::string_view::npos; m = find(bytes, "mdhd", m + 4)) {
        // The handler name read below ends at m + 69, so this keeps every access inside the span.
        if (m + 70 >= len) continue;
        // A 32-byte mdhd starts at m - 4 and ends at m + 28, which puts the type of the box right
        // after it at m + 32.
        if (std::memcmp(bytes.data() + m + 32, "hdlr", 4) != 0) continue;
        // Version 1 stores the two times before the timescale in 8 bytes each instead of 4, which
        // moves it from m + 16 to m + 24.
        const std::size_t at = bytes[m + 4] == 1 ? m + 24 : m + 16;
        if (load_be<std::uint32_t>(bytes, at) != 0) continue;
        // The name field starts at m + 60; its first byte is skipped as a length byte.
        const std::string_view name(reinterpret_cast<const char*>(bytes.data() + m + 61), 9);
        const std::uint32_t patched = name == "GoPro AAC" ? 48000 : name == "GoPro MET" ? 1000 : 0;
        support::log_warn(kTarget, "Track {} timescale is 0, trying patching it to {}", support::utf8::lossy(name),
                          patched);
        if (patched != 0) put_be32(bytes, at, patched);
    }
}

// Hands out the inner stream's bytes up to limit_, patched before the caller sees them. pos_ is
// the caller's position; the inner stream runs ahead of it by the unread part of the buffer. May
// return fewer bytes than asked for; 0 means the limit, the inner end or an empty request.
support::Expected<std::size_t, IoError> PatchedReader::read(std::span<std::uint8_t> buf) {
    if (buf.empty() || pos_ >= limit_) return std::size_t{0};
    const std::uint64_t room = limit_ - pos_;
    if (buffer_pos_ == buffer_len_) {
        // Bypassing the buffer is possible only while it is empty; otherwise its unread bytes
        // would be skipped.
        if (buf.size() >= kBufferSize) {
            // Straight into the caller's memory, patched there.
            auto dst = buf.first(static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), room)));
            auto n = inner_.read(dst);
            if (!n) return n;
            patch_mdhd_timescale(dst.first(*n));
            pos_ += *n;
            return *n;
        }
        if (buffer_.empty()) buffer_.resize(kBufferSize);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, room));
        auto n = inner_.read(std::span(buffer_).first(want));
        buffer_pos_ = buffer_len_ = 0;
        if (!n) return n;
        patch_mdhd_timescale(std::span(buffer_).first(*n));
        buffer_len_ = *n;
        if (*n == 0) return std::size_t{0};
    }
    const std::size_t n = std::min(buf.size(), buffer_len_ - buffer_pos_);
    std::memcpy(buf.data(), buffer_.data() + buffer_pos_, n);
    buffer_pos_ += n;
    pos_ += n;
    return n;
}

support::Expected<std::uint64_t, IoError> PatchedReader::seek(SeekFrom whence, std::int64_t offset) {
    // The end is limit_, not the inner stream's end, so whatever lies behind the last whole box
    // stays hidden.
    const std::uint64_t base = whence == SeekFrom::Start ? 0 : whence == SeekFrom::Current ? pos_ : limit_;
    std::uint64_t target = 0;
    if (offset >= 0) {
        auto t = support::checked_add(base, static_cast<std::uint64_t>(offset));
        if (!t) return unexpected(IoError(IoErrorKind::InvalidInput, "seek position overflows"));
        target = *t;
    } else {
        // Adding 1 before negating keeps the lowest 64-bit value from overflowing: -5 gives 4 + 1
        // = 5.
        const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
        if (whence == SeekFrom::Start || back > base) {
            return unexpected(IoError(IoErrorKind::InvalidInput, "invalid seek to a negative position"));
        }
        target = base - back;
    }
    // The inner stream is ahead of pos_ by what was buffered, so the buffer is dropped and the
    // inner stream gets an absolute position.
    buffer_pos_ = buffer_len_ = 0;
    if (auto r = seek_start(inner_, target); !r) return unexpected(std::move(r.error()));
    pos_ = target;
    return pos_;
}

support::Expected<VideoTrackInfo, IoError> video_track_info(const Track& track) {
    if (!track.tkhd) return unexpected(IoError(IoErrorKind::Other, "track has no track header"));
    const TrackHeader& h = *track.tkhd;
    VideoTrackInfo info;
    info.width = h.width >> 16;
    info.height = h.height >> 16;
    if (track.duration && track.timescale) {
        const double duration = static_cast<double>(*track.duration);
        const double timescale = static_cast<double>(*track.timescale);
        info.duration_s = duration / timescale;
        if (track.stts && !track.stts->empty()) {
            std::uint32_t samples = 0;  // wraps, as the count always has
            for (const auto& e : *track.stts) samples += e.sample_count;
            // The average rate over the track: 900900 ticks at 90000 per second are 10.01 s, and
            // 300 samples in that time give about 29.97.
            info.fps = 1000000.0 / ((duration * 1000000.0 / timescale) / static_cast<double>(samples));
        }
    }
    const auto whole = [](std::int32_t v) { return static_cast<std::int32_t>(v >> 16); };
    // Index 2 is u, so c and d are at 3 and 4. Only whole parts are compared, and the shift rounds
    // down: 0xFFFF0000 is -1. Whole parts a, b, c, d of 0, 1, -1, 0 give 90; 0, -1, 1, 0 give 270;
    // -1, 0, 0, -1 give 180.
    const std::int32_t a = h.matrix[0], b = h.matrix[1], c = h.matrix[3], d = h.matrix[4];
    const auto ub = static_cast<std::uint32_t>(b), ud = static_cast<std::uint32_t>(d);
    if (whole(a) == -1) {
        info.rotation = ub < 0x10000 && whole(c) == whole(b) && ud >= 0xFFFF0000u ? 180 : 0;
    } else if (whole(a) == 0 && whole(b) == 1) {
        info.rotation = ud < 0x10000 && whole(c) == -1 ? 90 : 0;
    } else if (whole(a) == 0 && whole(b) == -1) {
        info.rotation = ud < 0x10000 && whole(c) == 1 ? 270 : 0;
    }
    return info;
}

// Returns the text from just after the first marker, moved by `offset`, up to the next `end` byte,
// which is left out. With a 3-byte marker at 10, `end` at 20 and an offset of 1, that is bytes 14
// to 19. A negative offset reaches back into the marker or before it.
std::optional<std::string> find_between(std::span<const std::uint8_t> bytes, std::string_view marker, std::uint8_t end,
                                        std::int32_t offset) {
    const std::size_t p = find(bytes, marker);
    if (p == std::string_view::npos) return std::nullopt;
    const std::size_t after = p + marker.size();
    const auto e = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(after), bytes.end(), end);
    if (e == bytes.end()) return std::nullopt;
    const auto e_pos = static_cast<std::int64_t>(e - bytes.begin());
    // The start is 32-bit arithmetic: a marker past 2 GiB cannot be used.
    if (after > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    const std::int64_t start = static_cast<std::int64_t>(after) + offset;
    // The end byte is searched from the marker, not from the moved start, so a large offset can
    // land beyond it and gives none. A start exactly on it gives an empty string.
    if (start < 0 || start > std::numeric_limits<std::int32_t>::max() || start > e_pos) return std::nullopt;
    const auto text = bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(e_pos - start));
    return support::utf8::lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace motion_meta::util
