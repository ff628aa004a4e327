#pragma once
// Writes small MP4/QuickTime files for tests, fuzz seeds and benchmarks: tracks with
// their headers and sample tables, a media box whose samples may sit between holes,
// 64-bit sizes, a user-data box and bytes after the last box. A file is laid out as
// pieces at offsets, so a multi-GiB file costs only its pieces: as bytes, as a stream
// that reads holes as zeros, or as a sparse file.

#include "motion-meta/src/filesystem/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::test {

using Bytes = std::vector<std::uint8_t>;

inline void put8(Bytes& b, std::uint8_t v) { b.push_back(v); }
inline void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put64(Bytes& b, std::uint64_t v) {
    put32(b, static_cast<std::uint32_t>(v >> 32));
    put32(b, static_cast<std::uint32_t>(v));
}
inline void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void put(Bytes& b, std::span<const std::uint8_t> s) { b.insert(b.end(), s.begin(), s.end()); }
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A box with a 32-bit size, or with size 1 and a 64-bit size.
// Room is reserved first: g++ 12 at -O3 otherwise warns of an overflow on the append.
inline Bytes box(std::string_view type, std::span<const std::uint8_t> payload, bool wide = false) {
    Bytes b;
    b.reserve(payload.size() + 16);
    if (wide) {
        put32(b, 1);
        put(b, type);
        put64(b, payload.size() + 16);
    } else {
        put32(b, static_cast<std::uint32_t>(payload.size() + 8));
        put(b, type);
    }
    put(b, payload);
    return b;
}
inline Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags, std::span<const std::uint8_t> payload) {
    Bytes p;
    p.reserve(payload.size() + 4);
    put32(p, (std::uint32_t{version} << 24) | (flags & 0xFFFFFF));
    put(p, payload);
    return box(type, p);
}

// 16.16 fixed point.
constexpr std::int32_t fixed16(int v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 16); }
constexpr std::array<std::int32_t, 9> kIdentity = {fixed16(1), 0, 0, 0, fixed16(1), 0, 0, 0, 0x40000000};
constexpr std::array<std::int32_t, 9> rotation_matrix(int a, int b, int c, int d) {
    return {fixed16(a), fixed16(b), 0, fixed16(c), fixed16(d), 0, 0, 0, 0x40000000};
}

struct Mp4Sample {
    Bytes bytes;
    std::uint32_t duration = 1;  // ticks
    std::int32_t composition_offset = 0;
    std::uint64_t gap = 0;  // media bytes (a hole) before the sample; starts a new chunk
    // The stsz size when it should lie; with no bytes, a sample of that size left as a
    // hole (media that is never read).
    std::optional<std::uint32_t> claimed_size;
    std::uint64_t stored_size() const { return bytes.empty() && claimed_size ? *claimed_size : bytes.size(); }
};

inline Mp4Sample sample(Bytes bytes, std::uint32_t duration = 1001) {
    Mp4Sample s;
    s.bytes = std::move(bytes);
    s.duration = duration;
    return s;
}

struct Mp4Track {
    std::string handler = "meta";
    std::string name = "GoPro MET";
    bool counted_name = true;  // QuickTime's length byte, else a NUL-terminated text
    std::optional<std::uint32_t> timescale = 1000;  // no mdhd when absent
    std::uint8_t mdhd_version = 0;
    std::optional<std::uint64_t> duration;  // default: the samples' durations added
    bool tkhd = true;
    std::uint32_t width = 0, height = 0;  // pixels
    std::array<std::int32_t, 9> matrix = kIdentity;
    std::string sample_entry = "gpmd";
    // When not empty, what follows the entry's type in place of its reserved bytes and
    // data-reference index (Film it writes the MIME text of its "mett" entries there).
    Bytes sample_entry_body;
    std::vector<Mp4Sample> samples;
    std::uint32_t samples_per_chunk = 1;
    bool co64 = false;
    bool ctts = false;
    bool constant_size = false;  // one stsz size for all (the first sample's)
    std::optional<std::uint32_t> claimed_count;  // stsz count when it should lie
    bool omit_stsz = false;
    bool omit_stco = false;
    std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> stts;  // (count, delta) written as is
};

struct Piece {
    std::uint64_t offset = 0;
    Bytes bytes;
};

// A file of `size` bytes: the pieces, zeros elsewhere.
struct Mp4Layout {
    std::vector<Piece> pieces;
    std::uint64_t size = 0;

    Bytes flat() const {
        Bytes out(static_cast<std::size_t>(size), 0);
        for (const auto& p : pieces) std::copy(p.bytes.begin(), p.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(p.offset));
        return out;
    }
    // Writes a sparse file: only the pieces take space.
    bool write(const std::string& path) const {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        for (const auto& p : pieces) {
            ok = ok && ::pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.offset)) ==
                           static_cast<ssize_t>(p.bytes.size());
        }
        return ::close(fd) == 0 && ok;
    }
};

// Reads a layout as a stream, holes as zeros; the pieces must be in offset order.
class LayoutStream final : public filesystem::ReadSeek {
public:
    explicit LayoutStream(Mp4Layout layout) : layout_(std::move(layout)) {}
    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        if (pos_ >= layout_.size || buf.empty()) return std::size_t{0};
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), layout_.size - pos_));
        std::memset(buf.data(), 0, n);
        for (const auto& p : layout_.pieces) {
            const std::uint64_t lo = std::max(pos_, p.offset), hi = std::min(pos_ + n, p.offset + p.bytes.size());
            if (lo < hi) std::memcpy(buf.data() + (lo - pos_), p.bytes.data() + (lo - p.offset), hi - lo);
        }
        pos_ += n;
        bytes_read += n;
        return n;
    }
    support::Expected<std::uint64_t, IoError> seek(filesystem::SeekFrom whence, std::int64_t offset) override {
        const std::int64_t base = whence == filesystem::SeekFrom::Start     ? 0
                                  : whence == filesystem::SeekFrom::Current ? static_cast<std::int64_t>(pos_)
                                                                            : static_cast<std::int64_t>(layout_.size);
        if (base + offset < 0) return support::unexpected(IoError(IoErrorKind::InvalidInput, "negative seek"));
        pos_ = static_cast<std::uint64_t>(base + offset);
        return pos_;
    }
    std::uint64_t size() const { return layout_.size; }
    std::uint64_t bytes_read = 0;

private:
    Mp4Layout layout_;
    std::uint64_t pos_ = 0;
};

// Passes reads and seeks to another stream and keeps the byte range of every read, so
// that a test can show which bytes a reader never touched.
class RecordingStream final : public filesystem::ReadSeek {
public:
    explicit RecordingStream(filesystem::ReadSeek& inner) : inner_(inner) {}
    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        auto n = inner_.read(buf);
        if (n && *n > 0) {
            reads.push_back({pos_, pos_ + *n});
            pos_ += *n;
        }
        return n;
    }
    support::Expected<std::uint64_t, IoError> seek(filesystem::SeekFrom whence, std::int64_t offset) override {
        auto p = inner_.seek(whence, offset);
        if (p) pos_ = *p;
        return p;
    }
    // Whether any read took a byte of [from, to).
    bool touched(std::uint64_t from, std::uint64_t to) const {
        return std::any_of(reads.begin(), reads.end(), [&](const auto& r) { return r.first < to && from < r.second; });
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;  // [start, end)

private:
    filesystem::ReadSeek& inner_;
    std::uint64_t pos_ = 0;
};

class Mp4Writer {
public:
    std::vector<Mp4Track> tracks;
    bool moov_first = true;  // else the movie box follows the media box
    bool mdat_wide = false;  // 64-bit media box size
    Bytes udta;              // a user-data box in the movie box when not empty
    std::uint64_t mdat_tail = 0;  // a hole at the end of the media box
    std::uint64_t free_hole = 0;  // a "free" box (64-bit size) of this many bytes after the media box
    Bytes tail;                   // bytes after the last box
    Bytes moov_extra;             // whole boxes written at the end of the movie box

    Mp4Layout layout() const {
        const Bytes ftyp = [] {
            Bytes p;
            put(p, "isom");
            put32(p, 0x200);
            put(p, "isommp41");
            return box("ftyp", p);
        }();
        // Sample offsets relative to the media payload.
        std::vector<std::vector<std::uint64_t>> rel(tracks.size());
        std::uint64_t payload = 0;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            for (const auto& s : tracks[t].samples) {
                payload += s.gap;
                rel[t].push_back(payload);
                payload += s.stored_size();
            }
        }
        payload += mdat_tail;
        const std::uint64_t mdat_header = mdat_wide ? 16 : 8;
        const std::uint64_t moov_size = moov(rel, 0).size();
        const std::uint64_t base = ftyp.size() + (moov_first ? moov_size : 0) + mdat_header;

        Mp4Layout l;
        l.pieces.push_back({0, ftyp});
        std::uint64_t at = ftyp.size();
        if (moov_first) {
            l.pieces.push_back({at, moov(rel, base)});
            at += moov_size;
        }
        Bytes header;
        if (mdat_wide) {
            put32(header, 1);
            put(header, "mdat");
            put64(header, payload + 16);
        } else {
            put32(header, static_cast<std::uint32_t>(payload + 8));
            put(header, "mdat");
        }
        l.pieces.push_back({at, header});
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            for (std::size_t i = 0; i < tracks[t].samples.size(); ++i) {
                if (!tracks[t].samples[i].bytes.empty()) l.pieces.push_back({base + rel[t][i], tracks[t].samples[i].bytes});
            }
        }
        at = base + payload;
        if (free_hole > 0) {
            Bytes f;
            put32(f, 1);
            put(f, "free");
            put64(f, free_hole);
            l.pieces.push_back({at, f});
            at += free_hole;
        }
        if (!moov_first) {
            l.pieces.push_back({at, moov(rel, base)});
            at += moov_size;
        }
        if (!tail.empty()) {
            l.pieces.push_back({at, tail});
            at += tail.size();
        }
        std::sort(l.pieces.begin(), l.pieces.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
        l.size = at;
        return l;
    }

    Bytes bytes() const { return layout().flat(); }

    // Grows the free box so that the file has exactly `size` bytes.
    Mp4Writer& sized_to(std::uint64_t size) {
        free_hole = 0;
        const std::uint64_t without = layout().size;
        free_hole = size - without;
        return *this;
    }

private:
    Bytes moov(const std::vector<std::vector<std::uint64_t>>& rel, std::uint64_t base) const {
        Bytes p;
        {
            Bytes m;  // movie header: times, scale 1000, duration, rate, volume, matrix, next id
            put32(m, 0), put32(m, 0), put32(m, 1000), put32(m, 0), put32(m, 0x10000), put16(m, 0x100);
            m.resize(m.size() + 10, 0);
            for (auto v : kIdentity) put32(m, static_cast<std::uint32_t>(v));
            m.resize(m.size() + 24, 0);
            put32(m, static_cast<std::uint32_t>(tracks.size() + 1));
            put(p, full_box("mvhd", 0, 0, m));
        }
        if (!udta.empty()) put(p, box("udta", udta));
        for (std::size_t t = 0; t < tracks.size(); ++t) put(p, trak(tracks[t], static_cast<std::uint32_t>(t + 1), rel[t], base));
        put(p, moov_extra);
        return box("moov", p);
    }

    static Bytes trak(const Mp4Track& tr, std::uint32_t id, const std::vector<std::uint64_t>& rel, std::uint64_t base) {
        std::uint64_t total = 0;
        for (const auto& s : tr.samples) total += s.duration;
        const std::uint64_t duration = tr.duration.value_or(total);
        Bytes trak;
        if (tr.tkhd) {
            Bytes h;
            put32(h, 0), put32(h, 0), put32(h, id), put32(h, 0), put32(h, static_cast<std::uint32_t>(duration));
            h.resize(h.size() + 16, 0);
            for (auto v : tr.matrix) put32(h, static_cast<std::uint32_t>(v));
            put32(h, tr.width << 16), put32(h, tr.height << 16);
            put(trak, full_box("tkhd", 0, 7, h));
        }
        Bytes mdia;
        if (tr.timescale) {
            Bytes h;
            if (tr.mdhd_version == 1) {
                put64(h, 0), put64(h, 0), put32(h, *tr.timescale), put64(h, duration);
            } else {
                put32(h, 0), put32(h, 0), put32(h, *tr.timescale), put32(h, static_cast<std::uint32_t>(duration));
            }
            put16(h, 0x55C4), put16(h, 0);
            put(mdia, full_box("mdhd", tr.mdhd_version, 0, h));
        }
        {
            Bytes h;
            put(h, "mhlr");
            put(h, tr.handler);
            h.resize(h.size() + 12, 0);
            if (tr.counted_name) {
                put8(h, static_cast<std::uint8_t>(tr.name.size()));
                put(h, tr.name);
            } else {
                put(h, tr.name);
                put8(h, 0);
            }
            put(mdia, full_box("hdlr", 0, 0, h));
        }
        put(mdia, box("minf", stbl(tr, rel, base)));
        put(trak, box("mdia", mdia));
        return box("trak", trak);
    }

    static Bytes stbl(const Mp4Track& tr, const std::vector<std::uint64_t>& rel, std::uint64_t base) {
        Bytes st;
        {
            Bytes d;
            put32(d, 1);
            if (tr.sample_entry_body.empty()) {
                put32(d, 16);
                put(d, tr.sample_entry);
                d.resize(d.size() + 6, 0);
                put16(d, 1);
            } else {
                put32(d, static_cast<std::uint32_t>(8 + tr.sample_entry_body.size()));
                put(d, tr.sample_entry);
                put(d, tr.sample_entry_body);
            }
            put(st, full_box("stsd", 0, 0, d));
        }
        {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
            if (tr.stts) {
                runs = *tr.stts;
            } else {
                for (const auto& s : tr.samples) {
                    if (!runs.empty() && runs.back().second == s.duration) {
                        ++runs.back().first;
                    } else {
                        runs.push_back({1, s.duration});
                    }
                }
            }
            Bytes d;
            put32(d, static_cast<std::uint32_t>(runs.size()));
            for (auto [n, delta] : runs) put32(d, n), put32(d, delta);
            put(st, full_box("stts", 0, 0, d));
        }
        if (tr.ctts) {
            Bytes d;
            put32(d, static_cast<std::uint32_t>(tr.samples.size()));
            bool negative = false;
            for (const auto& s : tr.samples) {
                put32(d, 1), put32(d, static_cast<std::uint32_t>(s.composition_offset));
                negative = negative || s.composition_offset < 0;
            }
            put(st, full_box("ctts", negative ? 1 : 0, 0, d));
        }
        // Chunks: a new one every samples_per_chunk samples and at every gap.
        std::vector<std::uint64_t> chunk_offsets;
        std::vector<std::uint32_t> chunk_sizes;
        for (std::size_t i = 0; i < tr.samples.size(); ++i) {
            if (chunk_sizes.empty() || tr.samples[i].gap > 0 || chunk_sizes.back() >= tr.samples_per_chunk) {
                chunk_offsets.push_back(base + rel[i]);
                chunk_sizes.push_back(0);
            }
            ++chunk_sizes.back();
        }
        {
            Bytes d;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // (first chunk, samples)
            for (std::size_t c = 0; c < chunk_sizes.size(); ++c) {
                if (runs.empty() || runs.back().second != chunk_sizes[c]) runs.push_back({static_cast<std::uint32_t>(c + 1), chunk_sizes[c]});
            }
            put32(d, static_cast<std::uint32_t>(runs.size()));
            for (auto [first, n] : runs) put32(d, first), put32(d, n), put32(d, 1);
            put(st, full_box("stsc", 0, 0, d));
        }
        if (!tr.omit_stsz) {
            Bytes d;
            const std::uint32_t count = tr.claimed_count.value_or(static_cast<std::uint32_t>(tr.samples.size()));
            if (tr.constant_size) {
                put32(d, tr.samples.empty() ? 1 : static_cast<std::uint32_t>(tr.samples[0].bytes.size()));
                put32(d, count);
            } else {
                put32(d, 0);
                put32(d, count);
                for (const auto& s : tr.samples) put32(d, s.claimed_size.value_or(static_cast<std::uint32_t>(s.bytes.size())));
            }
            put(st, full_box("stsz", 0, 0, d));
        }
        if (!tr.omit_stco) {
            Bytes d;
            put32(d, static_cast<std::uint32_t>(chunk_offsets.size()));
            for (auto o : chunk_offsets) tr.co64 ? put64(d, o) : put32(d, static_cast<std::uint32_t>(o));
            put(st, full_box(tr.co64 ? "co64" : "stco", 0, 0, d));
        }
        return box("stbl", st);
    }
};

// A DJI-like clip: a video track of width x height with its track header, then a
// "djmd" metadata track in milliseconds whose samples are the given bytes, 33 ms each.
inline Mp4Writer dji_clip(const std::vector<Bytes>& samples, std::uint32_t width = 640, std::uint32_t height = 480) {
    Mp4Track video;
    video.handler = "vide";
    video.name = "DJI.AVC";
    video.timescale = 30000;
    video.width = width;
    video.height = height;
    video.sample_entry = "avc1";
    video.samples.push_back(sample(Bytes(16, 0xAB)));
    Mp4Track meta;
    meta.name = "CAM meta";
    meta.sample_entry = "djmd";
    for (const Bytes& b : samples) meta.samples.push_back(sample(b, 33));
    Mp4Writer w;
    w.tracks = {std::move(video), std::move(meta)};
    return w;
}

// The Insta360 trailer's last 72 bytes: its size at 32..35 (little-endian), the marker
// at 40..71.
inline Bytes insta360_trailer_end(std::uint32_t trailer_size) {
    Bytes b(72, 0);
    for (int i = 0; i < 4; ++i) b[32 + i] = static_cast<std::uint8_t>(trailer_size >> (8 * i));
    const std::string_view marker = "8db42d694ccc418790edff439fe026bf";
    std::copy(marker.begin(), marker.end(), b.begin() + 40);
    return b;
}

// Film it: a metadata track whose "mett" entry names the sensor by its MIME text
// ("application/gyro", "application/accel") right after the entry's type; samples of
// big-endian 32-bit floats.
inline Mp4Track mett_track(std::string_view mime, std::vector<Bytes> samples, std::uint32_t timescale = 1000,
                           std::uint32_t duration = 1) {
    Mp4Track t;
    t.name = "Film it";
    t.sample_entry = "mett";
    t.sample_entry_body = bytes_of(mime);
    t.sample_entry_body.push_back(0);
    t.timescale = timescale;
    for (auto& b : samples) t.samples.push_back(sample(std::move(b), duration));
    return t;
}
inline void putf32(Bytes& b, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    put32(b, u);
}
inline Bytes be_vector3(float x, float y, float z) {
    Bytes b;
    putf32(b, x), putf32(b, y), putf32(b, z);
    return b;
}

// Little-endian pieces and the records of the 360-camera formats: Kandao blocks, QooCam
// section entries, Vuze motion records and CAMM packets.
inline void put16le(Bytes& b, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put32le(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put64le(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void putf32le(Bytes& b, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    put32le(b, u);
}
inline void putf64le(Bytes& b, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    put64le(b, u);
}

// Kandao: a "GYROACC=" block of (timestamp us, gyro xyz, accel xyz) records.
struct KandaoImu {
    std::uint64_t us = 0;
    std::array<std::int16_t, 6> v{};
};
inline Bytes kandao_gyroacc(std::uint32_t gyro_range, std::uint32_t accl_range, const std::vector<KandaoImu>& rs,
                            std::optional<std::uint32_t> count = std::nullopt) {
    Bytes b;
    put(b, "GYROACC=");
    b.resize(b.size() + 5, 0);
    put32le(b, gyro_range);
    b.resize(b.size() + 5, 0);
    put32le(b, accl_range);
    put32le(b, count.value_or(static_cast<std::uint32_t>(rs.size())));
    for (const auto& r : rs) {
        put64le(b, r.us);
        for (auto v : r.v) put16le(b, static_cast<std::uint16_t>(v));
    }
    return b;
}
inline Bytes kandao_device(std::string_view two) {
    Bytes b = bytes_of("NARWAL_DEVICE_ID=");
    put(b, two);
    return b;
}

// QooCam: one section entry; the 32-byte name and 8-byte type are NUL-padded.
inline Bytes qoocam_entry(std::string_view name, std::string_view type, std::uint32_t count,
                          std::span<const std::uint8_t> values) {
    Bytes b;
    put(b, name);
    b.resize(32, 0);
    put(b, type);
    b.resize(40, 0);
    put32le(b, count);
    put(b, values);
    return b;
}
inline Bytes qoocam_section(const std::vector<Bytes>& entries, std::optional<std::uint32_t> count = std::nullopt) {
    Bytes b;
    put32le(b, count.value_or(static_cast<std::uint32_t>(entries.size())));
    for (const auto& e : entries) put(b, e);
    return b;
}
inline Bytes qoocam_imu(std::uint64_t us, std::array<std::int16_t, 6> v) {
    Bytes b;
    put64le(b, us);
    for (auto x : v) put16le(b, static_cast<std::uint16_t>(x));
    return b;
}

// Vuze: a 34-byte motion record (tag 34): timestamp us, accel xyz (g), gyro xyz (deg/s).
inline Bytes vuze_motion(std::uint64_t us, std::array<float, 3> accl, std::array<float, 3> gyro) {
    Bytes b;
    put16le(b, 34);
    put16le(b, 0);
    put64le(b, us);
    for (float v : accl) putf32le(b, v);
    for (float v : gyro) putf32le(b, v);
    return b;
}

// CAMM: a packet of the type with the payload after the 4-byte head.
inline Bytes camm_packet(std::uint16_t type, std::span<const std::uint8_t> payload) {
    Bytes b;
    put16le(b, 0);
    put16le(b, type);
    put(b, payload);
    return b;
}
inline Bytes camm_vec3(std::uint16_t type, float x, float y, float z) {
    Bytes p;
    putf32le(p, x), putf32le(p, y), putf32le(p, z);
    return camm_packet(type, p);
}
// A clip whose one metadata track has the "camm" sample entry.
inline Mp4Track camm_track(std::vector<Bytes> packets, std::uint32_t timescale = 1000, std::uint32_t duration = 1) {
    Mp4Track t;
    t.name = "CameraMetadataMotionHandler";
    t.sample_entry = "camm";
    t.timescale = timescale;
    for (auto& p : packets) t.samples.push_back(sample(std::move(p), duration));
    return t;
}

}  // namespace motion_meta::test
