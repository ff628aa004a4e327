/*
 * Reads the box structure of MP4 files and works out where each sample's bytes lie and when it
 * plays. read_mp4 walks the top-level boxes, loads the first moov into memory, and the parse
 * functions descend from there through cursors limited to their parent box, filling one Track per
 * trak. SampleTable::make then checks a track's kept tables against each other, and its Cursor
 * steps through them relying on those checks. The table holds spans into the Track's boxes, so the
 * Track must outlive it. walk_boxes is a separate walk whose visitor decides what to enter.
 */
#include "motion-meta/src/util/isobmff.h"

#include "support/byte_cursor.h"
#include "support/cast.h"
#include "support/endian.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace motion_meta::util {

// Truncation maps to UnexpectedEof, so a caller can tell input that ended early from malformed
// content, which maps to Other. A wrapped stream error passes through unchanged.
IoError to_io_error(const BoxError& e) {
    switch (e.kind) {
    case BoxErrorKind::Io: return e.io;
    case BoxErrorKind::Truncated: return IoError(IoErrorKind::UnexpectedEof, e.text);
    case BoxErrorKind::InvalidData: return IoError(IoErrorKind::Other, e.text);
    }
    return IoError(IoErrorKind::Other, e.text);  // unreachable
}

support::Expected<std::size_t, IoError> SpanStream::read(std::span<std::uint8_t> buf) {
    // A seek may have left the position past the end. That reads as the end of the stream, and
    // testing it here keeps the subtraction below from wrapping.
    if (pos_ >= bytes_.size() || buf.empty()) return std::size_t{0};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), bytes_.size() - pos_));
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

// A failed seek leaves the position as it was. Positions past the end are accepted, and reads
// there return 0 bytes.
support::Expected<std::uint64_t, IoError> SpanStream::seek(filesystem::SeekFrom whence, std::int64_t offset) {
    using filesystem::SeekFrom;
    const std::uint64_t base = whence == SeekFrom::Start ? 0 : whence == SeekFrom::Current ? pos_ : bytes_.size();
    if (offset >= 0) {
        auto p = support::checked_add<std::uint64_t>(base, static_cast<std::uint64_t>(offset));
        if (!p) return support::unexpected(IoError(IoErrorKind::InvalidInput, "seek position overflows"));
        pos_ = *p;
        return pos_;
    }
    if (whence == SeekFrom::Start) {
        return support::unexpected(IoError(IoErrorKind::InvalidInput, "invalid seek to a negative position"));
    }
    // Negating the smallest 64-bit value directly would overflow, so 1 is added before the
    // negation and again after it: -5 gives -(-4) + 1 = 5.
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    if (back > base) {
        return support::unexpected(IoError(IoErrorKind::InvalidInput, "invalid seek to a negative or overflowing position"));
    }
    pos_ = base - back;
    return pos_;
}

// Calls `visit` with the stream just past each box header. After Descend the next header is read
// from wherever the visitor left the stream, so children come up in the same flat loop as their
// parent and its siblings. After a step that neither stops nor descends, the walk seeks to the
// box's end, however much the visitor has read.
support::Expected<void, IoError> walk_boxes(filesystem::ReadSeek& stream, const BoxVisit& visit) {
    for (;;) {
        auto start = stream.stream_position();
        if (!start) break;
        const auto h = read_box_header(stream);
        // A header that cannot be read ends the walk without an error. Errors from the visitor and
        // from the seek do reach the caller.
        if (!h) break;
        const BoxHead box{*start, h->size, h->length, h->type};
        if (box.type == 0 || box.size == 0) break;
        if (auto payload = stream.stream_position(); !payload) return support::unexpected(std::move(payload.error()));
        auto step = visit(box);
        if (!step) return support::unexpected(std::move(step.error()));
        if (*step == BoxStep::Stop) break;
        if (*step == BoxStep::Descend) continue;
        const std::uint64_t next = box.start + box.size;
        // The sum above can wrap for a huge size. Going on from a position that is not further
        // ahead could repeat the same boxes forever.
        if (next <= box.start) break;
        // seek takes a signed offset, so a larger position could not be passed on.
        if (next > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
        if (auto s = stream.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(next)); !s) {
            return support::unexpected(std::move(s.error()));
        }
    }
    return {};
}

namespace {

using filesystem::ReadSeek;
using filesystem::SeekFrom;
using support::ByteCursor;
using support::load_be;
using support::unexpected;

// Payloads grow by what actually arrives, so a size the file claims allocates nothing
// it does not hold.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

BoxError too_short(const char* box) { return BoxError::invalid(std::string(box) + " box is too short"); }

// Reads up to buf.size() bytes; fewer only at the end of the stream.
support::Expected<std::size_t, BoxError> read_upto(ReadSeek& s, std::span<std::uint8_t> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        auto n = s.read(buf.subspan(done));
        if (!n) {
            // An interrupted read is tried again. Any other error gives up the count read so far.
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return unexpected(BoxError::from_io(std::move(n.error())));
        }
        if (*n == 0) break;
        done += *n;
    }
    return done;
}

// `n` bytes of the stream, or Truncated when it ends first.
support::Expected<std::vector<std::uint8_t>, BoxError> read_payload(ReadSeek& s, std::uint64_t n, const char* box) {
    std::vector<std::uint8_t> out;
    try {
        while (out.size() < n) {
            const std::size_t old = out.size();
            // Each step asks for 1 MiB or as much as has already arrived, whichever is more, but
            // not beyond `n`. A payload of 5 MiB is read in steps of 1, 1, 2 and 1 MiB, so large
            // boxes need few steps.
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - old, std::max(kReadChunk, old)));
            out.resize(old + chunk);
            auto got = read_upto(s, std::span(out).subspan(old, chunk));
            if (!got) return unexpected(std::move(got.error()));
            if (*got < chunk) return unexpected(BoxError::truncated(std::string(box) + " box is cut short"));
        }
    } catch (const std::bad_alloc&) {
        // resize throws bad_alloc when memory runs out and length_error when the size exceeds what
        // a vector can hold. Both become an error value here, as callers of these functions expect
        // results and not exceptions.
        return unexpected(BoxError::from_io(IoError(IoErrorKind::OutOfMemory)));
    } catch (const std::length_error&) {
        return unexpected(BoxError::from_io(IoError(IoErrorKind::OutOfMemory)));
    }
    return out;
}

struct ChildBox {
    std::uint32_t type = 0;
    ByteCursor body;
};

// The next box inside a parent held in memory; none at the parent's end.
support::Expected<std::optional<ChildBox>, BoxError> next_child(ByteCursor& parent) {
    // Using up the parent exactly is the normal end. A few stray bytes are an error instead, since
    // no header can be read from them. Callers therefore test first for an error and then for a
    // box.
    if (parent.empty()) return std::optional<ChildBox>{};
    const auto h = read_box_header(parent);
    if (!h) return unexpected(BoxError::invalid("box header runs past its parent"));
    const std::uint64_t header = h->length;
    // A size of 0 runs to the end of the parent.
    const std::uint64_t size = h->size == 0 ? header + parent.remaining() : h->size;
    // Must come before the subtraction below: a size of 4 with a header of 8 would wrap to an
    // enormous payload length.
    if (size < header) return unexpected(BoxError::invalid("box size is smaller than its header"));
    if (size - header > parent.remaining()) return unexpected(BoxError::invalid("box runs past its parent"));
    // Taking the child's bytes also moves the parent cursor past them, so the next call starts at
    // the following sibling whether or not the caller looks at this body.
    auto body = parent.sub(static_cast<std::size_t>(size - header));
    if (!body) return unexpected(BoxError::invalid("box runs past its parent"));
    return std::optional<ChildBox>(ChildBox{h->type, *body});
}

// Version and flags of a full box; the cursor moves past them.
std::optional<std::uint8_t> full_box_version(ByteCursor& c) {
    auto vf = c.u32_be();
    if (!vf) return std::nullopt;
    // One 32-bit word holds both, with the version in the top byte: 0x01000007 is version 1 with
    // flags 7. The flags are dropped.
    return static_cast<std::uint8_t>(*vf >> 24);
}

// Reads the fields in file order. Version 1 has 64-bit times and duration; every other version is
// read with the 32-bit layout. The cursor is a copy, so the caller's stays where it was.
support::Expected<TrackHeader, BoxError> parse_tkhd(ByteCursor c) {
    auto version = full_box_version(c);
    if (!version) return unexpected(too_short("tkhd"));
    TrackHeader h;
    const bool wide = *version == 1;
    // Creation and modification time, 8 bytes each in version 1 and 4 each otherwise.
    if (!c.skip(wide ? 16 : 8)) return unexpected(too_short("tkhd"));
    auto id = c.u32_be();
    if (!id || !c.skip(4)) return unexpected(too_short("tkhd"));
    h.track_id = *id;
    if (wide) {
        auto d = c.u64_be();
        if (!d) return unexpected(too_short("tkhd"));
        h.duration = *d;
    } else {
        auto d = c.u32_be();
        if (!d) return unexpected(too_short("tkhd"));
        h.duration = *d;
    }
    // reserved, layer, alternate group, volume, reserved
    if (!c.skip(16)) return unexpected(too_short("tkhd"));
    // The matrix entries are kept as the signed words the file stores, without any fixed-point
    // conversion.
    for (auto& m : h.matrix) {
        auto v = c.i32_be();
        if (!v) return unexpected(too_short("tkhd"));
        m = *v;
    }
    auto w = c.u32_be();
    auto hgt = c.u32_be();
    if (!w || !hgt) return unexpected(too_short("tkhd"));
    // Width and height also stay as stored. The format defines them as 16.16 fixed point, so 1920
    // pixels arrive as 1920 * 65536 = 125829120.
    h.width = *w;
    h.height = *hgt;
    return h;
}

// Sets the track's timescale and, when it is known, its duration. An unknown duration leaves
// t.duration untouched, so callers must not take the marker value for a length.
support::Expected<void, BoxError> parse_mdhd(ByteCursor c, Track& t) {
    auto version = full_box_version(c);
    if (!version) return unexpected(too_short("mdhd"));
    // Errors here pass up through parse_trak and parse_moov, so one mdhd of an unsupported version
    // makes read_mp4 fail for the whole file.
    if (*version > 1) return unexpected(BoxError::invalid("unsupported mdhd version"));
    const bool wide = *version == 1;
    if (!c.skip(wide ? 16 : 8)) return unexpected(too_short("mdhd"));
    auto ts = c.u32_be();
    if (!ts) return unexpected(too_short("mdhd"));
    t.timescale = *ts;
    // All ones means an unknown duration.
    if (wide) {
        auto d = c.u64_be();
        if (!d) return unexpected(too_short("mdhd"));
        if (*d != std::numeric_limits<std::uint64_t>::max()) t.duration = *d;
    } else {
        auto d = c.u32_be();
        if (!d) return unexpected(too_short("mdhd"));
        if (*d != std::numeric_limits<std::uint32_t>::max()) t.duration = *d;
    }
    return {};
}

support::Expected<void, BoxError> parse_hdlr(ByteCursor c, Track& t) {
    if (!full_box_version(c) || !c.skip(4)) return unexpected(too_short("hdlr"));
    auto type = c.u32_be();
    if (!type) return unexpected(too_short("hdlr"));
    t.handler_type = *type;
    switch (*type) {
    case fourcc("vide"): t.kind = TrackKind::Video; break;
    case fourcc("meta"): t.kind = TrackKind::Metadata; break;
    case fourcc("soun"): t.kind = TrackKind::Audio; break;
    default: t.kind = TrackKind::Other; break;
    }
    // The type is already stored by now, so a box that ends within these reserved bytes still
    // gives a usable track, only without a name.
    if (!c.skip(12)) return {};  // no name
    // Trailing zeros go first, so that padding after a counted text does not upset the comparison
    // of its length byte with the bytes that are left.
    std::span<const std::uint8_t> name = c.rest();
    while (!name.empty() && name.back() == 0) name = name.first(name.size() - 1);
    // QuickTime stores a counted text, ISO a NUL-terminated one.
    if (!name.empty() && name[0] == name.size() - 1) {
        // The first byte equals the number of bytes after it: 3, 'a', 'b', 'c' becomes "abc".
        name = name.subspan(1);
    } else if (auto nul = std::find(name.begin(), name.end(), std::uint8_t{0}); nul != name.end()) {
        // Trailing zeros are gone, so this NUL lies inside the text. What follows it is dropped.
        name = name.first(static_cast<std::size_t>(nul - name.begin()));
    }
    t.handler_name.assign(reinterpret_cast<const char*>(name.data()), name.size());
    return {};
}

// Keeps a table's bytes after its version and flags once its entries are known to fit:
// `fixed` bytes, a 32-bit count, then count entries of `entry` bytes.
support::Expected<std::vector<std::uint8_t>, BoxError> table_bytes(ByteCursor c, const char* box, std::size_t fixed,
                                                                   std::size_t entry, std::uint8_t* version = nullptr) {
    auto v = full_box_version(c);
    if (!v) return unexpected(too_short(box));
    if (version != nullptr) *version = *v;
    auto rest = c.rest();
    // Guarantees that the count can be read, here and later by code that loads it from the kept
    // bytes without a check.
    if (rest.size() < fixed + 4) return unexpected(too_short(box));
    const std::uint64_t count = load_be<std::uint32_t>(rest, fixed);
    // Dividing the room avoids a product that might overflow: 20 bytes after the `fixed` part
    // leave 16 for entries, so with entries of 8 bytes a count of 2 passes and 3 fails. An `entry`
    // of 0 means that no entries follow, and skipping the test then also avoids a division by
    // zero.
    if (entry > 0 && count > (rest.size() - fixed - 4) / entry) {
        return unexpected(BoxError::invalid(std::string(box) + " entry count exceeds its box"));
    }
    // The copy begins after the version word, so the count sits at offset `fixed` and the first
    // entry at `fixed` + 4. Later readers of these bytes depend on that layout. Bytes beyond the
    // last entry are kept as well.
    return std::vector<std::uint8_t>(rest.begin(), rest.end());
}

// Copies the sample tables into the Track, because the moov payload they come from is freed once
// read_mp4 has parsed it. A repeated table is ignored without being checked, while a bad first one
// fails the parse.
support::Expected<void, BoxError> parse_stbl(ByteCursor c, Track& t) {
    for (;;) {
        auto child = next_child(c);
        if (!child) return unexpected(std::move(child.error()));
        if (!*child) return {};
        const std::uint32_t type = (*child)->type;
        const ByteCursor body = (*child)->body;
        auto& boxes = t.boxes;
        auto keep = [&](std::optional<std::vector<std::uint8_t>>& slot, const char* name, std::size_t fixed,
                        std::size_t entry, std::uint8_t* version = nullptr) -> support::Expected<void, BoxError> {
            if (slot) return {};  // the first one counts
            auto b = table_bytes(body, name, fixed, entry, version);
            if (!b) return unexpected(std::move(b.error()));
            slot = std::move(*b);
            return {};
        };
        support::Expected<void, BoxError> r;
        switch (type) {
        case fourcc("stsd"): {
            ByteCursor s = body;
            // Takes the four-character code of the first entry, which follows that entry's 4-byte
            // size. A short or empty stsd is not an error: the type stays unset, and a later stsd
            // may still supply it.
            if (!t.sample_entry_type && full_box_version(s)) {
                auto count = s.u32_be();
                if (count && *count > 0 && s.skip(4)) {
                    if (auto code = s.u32_be()) t.sample_entry_type = *code;
                }
            }
            break;
        }
        case fourcc("stts"):
            r = keep(boxes.stts, "stts", 0, 8);
            // A successful keep means the slot is filled, now or by an earlier box, so the
            // dereference below is valid. Testing t.stts avoids decoding the same table again.
            if (r && !t.stts) {
                std::vector<SttsEntry> entries;
                const auto& b = *boxes.stts;
                const std::size_t n = load_be<std::uint32_t>(b, 0);
                entries.reserve(n);  // checked against the box above
                for (std::size_t i = 0; i < n; ++i) {
                    // Entry i starts at 4 + 8 * i, behind the count. For i = 1 the sample count is
                    // at 12 and the duration at 16.
                    entries.push_back({load_be<std::uint32_t>(b, 4 + 8 * i), load_be<std::uint32_t>(b, 8 + 8 * i)});
                }
                t.stts = std::move(entries);
            }
            break;
        // The version is kept beside the table because it decides later whether the offsets are
        // signed.
        case fourcc("ctts"): r = keep(boxes.ctts, "ctts", 0, 8, &boxes.ctts_version); break;
        case fourcc("stsc"): r = keep(boxes.stsc, "stsc", 0, 12); break;
        case fourcc("stsz"): {
            // This test cannot be left to keep: the reads below would fail the parse for a damaged
            // second stsz that ought to be ignored.
            if (boxes.stsz) break;
            // A copy to look ahead with, since the sample size decides how many bytes each entry
            // takes. keep reads `body` from its start again.
            ByteCursor s = body;
            if (!full_box_version(s)) return unexpected(too_short("stsz"));
            auto size = s.u32_be();
            if (!size) return unexpected(too_short("stsz"));
            // One size for all samples: no entries follow.
            r = keep(boxes.stsz, "stsz", 4, *size == 0 ? 4 : 0);
            break;
        }
        case fourcc("stco"): r = keep(boxes.stco, "stco", 0, 4); break;
        case fourcc("co64"): r = keep(boxes.co64, "co64", 0, 8); break;
        default: break;
        }
        if (!r) return r;
    }
}

// The containers between the track and its sample table, one level each: their depth
// is the code's, not the file's.
support::Expected<void, BoxError> parse_minf(ByteCursor c, Track& t) {
    for (;;) {
        auto child = next_child(c);
        if (!child) return unexpected(std::move(child.error()));
        if (!*child) return {};
        if ((*child)->type == fourcc("stbl")) {
            if (auto r = parse_stbl((*child)->body, t); !r) return r;
        }
    }
}

support::Expected<void, BoxError> parse_mdia(ByteCursor c, Track& t) {
    // Only the first mdhd and the first hdlr count. minf needs no such flag, as parse_stbl itself
    // keeps the first of each table.
    bool mdhd = false, hdlr = false;
    for (;;) {
        auto child = next_child(c);
        if (!child) return unexpected(std::move(child.error()));
        if (!*child) return {};
        auto& [type, body] = **child;
        support::Expected<void, BoxError> r;
        if (type == fourcc("mdhd") && !mdhd) {
            mdhd = true;
            r = parse_mdhd(body, t);
        } else if (type == fourcc("hdlr") && !hdlr) {
            hdlr = true;
            r = parse_hdlr(body, t);
        } else if (type == fourcc("minf")) {
            r = parse_minf(body, t);
        }
        if (!r) return r;
    }
}

// Only the first tkhd counts, while every mdia is parsed into the same Track. A trak that lacks
// either box is still returned, so users of a Track must test its optional parts.
support::Expected<Track, BoxError> parse_trak(ByteCursor c) {
    Track t;
    for (;;) {
        auto child = next_child(c);
        if (!child) return unexpected(std::move(child.error()));
        if (!*child) return t;
        auto& [type, body] = **child;
        if (type == fourcc("tkhd") && !t.tkhd) {
            auto h = parse_tkhd(body);
            if (!h) return unexpected(std::move(h.error()));
            t.tkhd = *h;
        } else if (type == fourcc("mdia")) {
            if (auto r = parse_mdia(body, t); !r) return unexpected(std::move(r.error()));
        }
    }
}

// Returns the tracks in file order. An error in one trak, or a malformed header among the
// children, also gives up the tracks collected before it.
support::Expected<std::vector<Track>, BoxError> parse_moov(std::span<const std::uint8_t> payload) {
    std::vector<Track> tracks;
    ByteCursor c(payload);
    for (;;) {
        auto child = next_child(c);
        if (!child) return unexpected(std::move(child.error()));
        if (!*child) return tracks;
        if ((*child)->type == fourcc("trak")) {
            auto t = parse_trak((*child)->body);
            if (!t) return unexpected(std::move(t.error()));
            tracks.push_back(std::move(*t));
        }
    }
}

support::Expected<std::uint64_t, BoxError> seek_to(ReadSeek& s, SeekFrom whence, std::int64_t offset) {
    auto p = s.seek(whence, offset);
    if (!p) return unexpected(BoxError::from_io(std::move(p.error())));
    return *p;
}

}  // namespace

// Starts at the stream's current position and leaves the stream wherever the walk ends. The length
// is found by seeking to the end and back, so input_size covers the whole stream even when the
// walk starts partway through.
support::Expected<Mp4File, BoxError> read_mp4(ReadSeek& stream) {
    auto here = seek_to(stream, SeekFrom::Current, 0);
    if (!here) return unexpected(std::move(here.error()));
    auto end = seek_to(stream, SeekFrom::End, 0);
    if (!end) return unexpected(std::move(end.error()));
    if (auto back = seek_to(stream, SeekFrom::Start, static_cast<std::int64_t>(*here)); !back) {
        return unexpected(std::move(back.error()));
    }
    Mp4File file;
    file.input_size = *end;
    std::uint64_t pos = *here;
    bool have_moov = false;
    // Top-level boxes: the stream is read only for box headers and the movie box.
    auto walk = [&]() -> support::Expected<void, BoxError> {
        for (;;) {
            // The stream's end before a header ends the walk; inside one it is a cut file.
            std::optional<BoxError> failed;
            bool at_end = false;
            bool first = true;
            // The callback can only answer yes or no, so the reason for a refusal is kept outside
            // it in `failed` and `at_end`.
            const auto h = read_box_header([&](std::span<std::uint8_t> b) {
                auto got = read_upto(stream, b);
                if (!got) {
                    failed = std::move(got.error());
                } else if (*got < b.size()) {
                    // Getting nothing on the first read means the stream ended between two boxes.
                    // Some bytes but too few, or nothing on a later read of the same header, means
                    // it was cut.
                    at_end = first && *got == 0;
                    if (!at_end) failed = BoxError::truncated("box header is cut short");
                }
                first = false;
                return !failed && !at_end;
            });
            if (failed) return unexpected(std::move(*failed));
            // With no error recorded, a missing header ends the walk as a success. Whether a moov
            // turned up is judged after the walk.
            if (!h) return {};
            std::uint64_t size = h->size;
            const std::uint32_t type = h->type;
            const std::uint64_t header = h->length;
            if (size == 0) {
                // Keeps the subtraction below from wrapping when the box does not start before the
                // measured end.
                if (pos >= *end) return {};
                size = *end - pos;  // to the end of the file
            }
            // The payload length is computed as size - header further down and would wrap without
            // this test.
            if (size < header) return unexpected(BoxError::invalid("box size is smaller than its header"));
            auto box_end = support::checked_add(pos, size);
            // Positions are passed to seek as signed 64-bit values, so the box's end has to fit
            // that range as well as the unsigned sum.
            if (!box_end || *box_end > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return unexpected(BoxError::invalid("box size overflows"));
            }
            // Reading the payload already leaves the stream at the box's end, so only the other
            // branch seeks. A second moov is skipped like any other box.
            if (type == fourcc("moov") && !have_moov) {
                auto payload = read_payload(stream, size - header, "moov");
                if (!payload) return unexpected(std::move(payload.error()));
                auto tracks = parse_moov(*payload);
                if (!tracks) return unexpected(std::move(tracks.error()));
                file.tracks = std::move(*tracks);
                have_moov = true;
            } else if (auto s = seek_to(stream, SeekFrom::Start, static_cast<std::int64_t>(*box_end)); !s) {
                return unexpected(std::move(s.error()));
            }
            // The box may claim to end past the real end. SpanStream allows a seek there, and the
            // next header read then gets no bytes and ends the walk.
            pos = *box_end;
        }
    };
    auto r = walk();
    // What follows the movie box (a trailer, a cut media box) does not matter.
    if (!r && !have_moov) return unexpected(std::move(r.error()));
    if (!have_moov) return unexpected(BoxError::invalid("no moov box found"));
    return file;
}

// Serves a buffer that may hold only the beginning of a larger input. The larger of the two
// lengths is stored: 1000 bytes of a 5000-byte file give 5000.
support::Expected<Mp4File, BoxError> read_mp4(std::span<const std::uint8_t> bytes, std::uint64_t input_size) {
    SpanStream s(bytes);
    auto f = read_mp4(s);
    if (f) f->input_size = std::max<std::uint64_t>(f->input_size, input_size);
    return f;
}

// ---- sample table

std::optional<SampleTable> SampleTable::make(const Track& track, std::uint64_t input_size) {
    const SampleBoxes& b = track.boxes;
    // Sizes, chunk runs, durations and one form of chunk offsets are required; composition offsets
    // are optional. The empty result stands both for a missing table and for tables that
    // contradict each other.
    if (!b.stsz || !b.stsc || !b.stts || (!b.stco && !b.co64)) return std::nullopt;
    SampleTable t;
    // The boxes were checked to hold the entries they count.
    const auto& stsz = *b.stsz;
    t.constant_size_ = load_be<std::uint32_t>(stsz, 0);
    t.count_ = load_be<std::uint32_t>(stsz, 4);
    // A sample size of 0 means that each sample has its own entry, and the box then bounds the
    // count. Otherwise there are no entries to bound it, but each sample takes at least one byte,
    // so the input's length does.
    if (t.constant_size_ == 0) {
        t.sizes_ = std::span(stsz).subspan(8, static_cast<std::size_t>(t.count_ * 4));
    } else if (t.count_ > input_size) {
        return std::nullopt;  // more samples than bytes
    }
    // stco is used when both forms are present. Its offsets have 32 bits, those of co64 have 64.
    const auto& chunks = b.stco ? *b.stco : *b.co64;
    t.wide_chunks_ = !b.stco;
    t.chunk_count_ = load_be<std::uint32_t>(chunks, 0);
    t.chunks_ = std::span(chunks).subspan(4, static_cast<std::size_t>(t.chunk_count_ * (t.wide_chunks_ ? 8 : 4)));
    t.stsc_count_ = load_be<std::uint32_t>(*b.stsc, 0);
    t.stsc_ = std::span(*b.stsc).subspan(4, static_cast<std::size_t>(t.stsc_count_ * 12));
    t.stts_count_ = load_be<std::uint32_t>(*b.stts, 0);
    t.stts_ = std::span(*b.stts).subspan(4, static_cast<std::size_t>(t.stts_count_ * 8));
    if (b.ctts) {
        t.ctts_count_ = load_be<std::uint32_t>(*b.ctts, 0);
        t.ctts_ = std::span(*b.ctts).subspan(4, static_cast<std::size_t>(t.ctts_count_ * 8));
        t.ctts_signed_ = b.ctts_version == 1;
    }

    // Chunk runs: first chunks from 1, rising, within the chunk list; they must place
    // exactly the samples stsz counts.
    std::uint64_t placed = 0;
    // An entry holds until the next entry's first chunk, the last one until the end of the chunk
    // list. With 5 chunks and the entries (1, 3 samples) and (4, 2 samples), chunks 1 to 3 hold 3
    // each and chunks 4 and 5 hold 2 each, which places 13 samples.
    for (std::uint64_t i = 0; i < t.stsc_count_; ++i) {
        const std::uint64_t first = load_be<std::uint32_t>(t.stsc_, 12 * i);
        const std::uint64_t per_chunk = load_be<std::uint32_t>(t.stsc_, 12 * i + 4);
        const std::uint64_t next =
            i + 1 < t.stsc_count_ ? load_be<std::uint32_t>(t.stsc_, 12 * (i + 1)) : t.chunk_count_ + 1;
        if ((i == 0 && first != 1) || next <= first || next > t.chunk_count_ + 1) return std::nullopt;
        auto n = support::checked_mul(next - first, per_chunk);
        auto sum = n ? support::checked_add(placed, *n) : std::nullopt;
        if (!sum) return std::nullopt;
        placed = *sum;
        if (t.constant_size_ != 0) {
            // Every chunk's last byte offset must be representable.
            auto span_bytes = support::checked_mul<std::uint64_t>(per_chunk, t.constant_size_);
            if (!span_bytes) return std::nullopt;
            // First chunks are numbered from 1 but `c` from 0. The runs rise without overlapping,
            // so across all entries this loop visits no chunk twice.
            for (std::uint64_t c = first - 1; c < next - 1; ++c) {
                const std::uint64_t off = t.wide_chunks_ ? load_be<std::uint64_t>(t.chunks_, 8 * c)
                                                         : load_be<std::uint32_t>(t.chunks_, 4 * c);
                if (!support::checked_add(off, *span_bytes)) return std::nullopt;
            }
        }
    }
    // Without any runs `placed` stays 0, which passes only for a track that has no samples.
    if (placed != t.count_) return std::nullopt;

    // Times: the counts must match, and the whole duration plus any composition offset
    // must stay within 64 signed bits.
    std::uint64_t timed = 0;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < t.stts_count_; ++i) {
        // Each entry gives a number of samples and the duration of each: (3, 100) and (1, 50) make
        // 4 samples lasting 350 units in total.
        const std::uint64_t n = load_be<std::uint32_t>(t.stts_, 8 * i);
        timed += n;  // at most 2^32 entries of 32 bits: no overflow
        auto d = support::checked_mul(n, std::uint64_t{load_be<std::uint32_t>(t.stts_, 8 * i + 4)});
        auto sum = d ? support::checked_add(total, *d) : std::nullopt;
        if (!sum) return std::nullopt;
        total = *sum;
    }
    // The largest signed value less 2^32, which leaves room to add a 32-bit composition offset to
    // any decode time.
    constexpr std::uint64_t kTimeRoom = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - (std::uint64_t{1} << 32);
    if (timed != t.count_ || total > kTimeRoom) return std::nullopt;
    if (b.ctts) {
        // The offsets must cover every sample too, or step would run out of entries partway. A
        // ctts without entries is therefore refused unless the track has no samples.
        std::uint64_t offsets = 0;
        for (std::uint64_t i = 0; i < t.ctts_count_; ++i) offsets += load_be<std::uint32_t>(t.ctts_, 8 * i);
        if (offsets != t.count_) return std::nullopt;
    }

    // With a size per sample, walk the offsets once (the count is bounded by the box).
    if (t.constant_size_ == 0) {
        // A trial run over all samples finds an offset that overflows now, instead of in the
        // middle of a later reading. Tables with one constant size had their chunks checked above.
        Cursor c = t.cursor();
        SampleEntry e;
        for (std::uint64_t i = 0; i < t.count_; ++i) {
            if (!c.step(e)) return std::nullopt;
        }
    }
    return t;
}

std::optional<SampleEntry> SampleTable::Cursor::next() {
    SampleEntry e;
    // Each failure in step sets fault_, so after one the cursor stays ended and does not go on
    // with half-advanced state.
    if (index_ >= t_->count_ || fault_ || !step(e)) return std::nullopt;
    return e;
}

// Fills `e` for sample index_ and moves the chunk, duration and composition runs on together. It
// does not compare index_ with the sample count, so the caller must do that first.
bool SampleTable::Cursor::step(SampleEntry& e) {
    // The cursor reads through a pointer to its table, so the table must stay alive and in place
    // while the cursor is used.
    const SampleTable& t = *t_;
    // A loop and not a single test, because a chunk run may state 0 samples and such chunks are
    // passed over. started_ keeps the first round on chunk 0.
    while (in_chunk_ == chunk_samples_) {
        if (started_) ++chunk_;
        started_ = true;
        if (chunk_ >= t.chunk_count_) return fault_ = true, false;
        // chunk_ counts from 0 and the table from 1, hence the + 1. With runs that start at chunks
        // 1 and 4, chunk_ = 3 is the fourth chunk and moves on to the second run.
        while (stsc_run_ + 1 < t.stsc_count_ && chunk_ + 1 >= load_be<std::uint32_t>(t.stsc_, 12 * (stsc_run_ + 1))) {
            ++stsc_run_;
        }
        chunk_samples_ = load_be<std::uint32_t>(t.stsc_, 12 * stsc_run_ + 4);
        in_chunk_ = 0;
        offset_ = t.wide_chunks_ ? load_be<std::uint64_t>(t.chunks_, 8 * chunk_)
                                 : load_be<std::uint32_t>(t.chunks_, 4 * chunk_);
    }
    const std::uint64_t size = t.constant_size_ != 0 ? t.constant_size_ : load_be<std::uint32_t>(t.sizes_, 4 * index_);
    auto end = support::checked_add(offset_, size);
    if (!end) return fault_ = true, false;
    e.start_offset = offset_;
    e.end_offset = *end;
    // Samples in a chunk lie back to back: a chunk at 1000 with sizes 10 and 20 gives 1000 to 1010
    // and 1010 to 1030. The next chunk sets the offset anew.
    offset_ = *end;
    ++in_chunk_;

    // Passes over entries that count 0 samples. stts_run_ already points one past the entry in
    // use, so the duration below is read at stts_run_ - 1.
    while (stts_left_ == 0) {
        if (stts_run_ >= t.stts_count_) return fault_ = true, false;
        stts_left_ = load_be<std::uint32_t>(t.stts_, 8 * stts_run_);
        ++stts_run_;
    }
    const std::int64_t delta = load_be<std::uint32_t>(t.stts_, 8 * (stts_run_ - 1) + 4);
    --stts_left_;
    std::int64_t offset = 0;
    // Without composition offsets a sample is shown at its decode time. The runs are stepped like
    // those of the durations.
    if (t.ctts_count_ > 0) {
        while (ctts_left_ == 0) {
            if (ctts_run_ >= t.ctts_count_) return fault_ = true, false;
            ctts_left_ = load_be<std::uint32_t>(t.ctts_, 8 * ctts_run_);
            ++ctts_run_;
        }
        const std::uint32_t raw = load_be<std::uint32_t>(t.ctts_, 8 * (ctts_run_ - 1) + 4);
        // The same word means different offsets by version: 0xffffffff is -1 when signed and
        // 4294967295 otherwise.
        offset = t.ctts_signed_ ? static_cast<std::int64_t>(static_cast<std::int32_t>(raw)) : std::int64_t{raw};
        --ctts_left_;
    }
    // make() bounded the total duration so that none of these overflow.
    e.start_time = decode_ + offset;
    e.end_time = e.start_time + delta;
    // The decode time advances by the duration alone, without the offset. With durations of 10 and
    // offsets of 20 and 0, the first two samples start at 20 and 10, so start times need not rise.
    decode_ += delta;
    ++index_;
    return true;
}

}  // namespace motion_meta::util
