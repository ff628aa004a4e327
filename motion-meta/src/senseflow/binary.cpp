#include "motion-meta/src/senseflow/binary.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/hex.h"
#include "motion-meta/src/util/text_log.h"
#include "support/byte_cursor.h"
#include "support/civil_date.h"
#include "support/large_pages.h"
#include "support/log.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace motion_meta::senseflow::binary {

namespace {

using support::unexpected;
using util::Series;
using Magnetometer = std::vector<TimeVector3<std::int64_t, double>>;
using Quaternions = std::vector<TimeQuaternion>;

constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kReadBuffer = 65536;
constexpr double kUnit = 1.0 / 32768.0;  // 2^-15: raw values to fractions of the range
constexpr double kHalfRoot = 0.7071067811865476;

struct Header {
    std::string axes;
    double step = 0.0;
    double accl_offset = 0.0, gyro_offset = 0.0, magn_offset = 0.0;  // seconds
    double accl_range = 0.0, gyro_range = 0.0;
    Json metadata;
};

std::string text_of(std::span<const std::uint8_t> b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string created_at(std::span<const std::uint8_t> f) {
    const std::int64_t year = 2000 + std::int64_t{f[0]};
    const unsigned month = f[1], day = f[2], hour = f[3], minute = f[4], second = f[5];
    if (!support::is_valid_date(year, month, day) || hour > 23 || minute > 59 || second > 59) {
        return "1970-01-01 00:00:00";
    }
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute, second);
}

Json real_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Header read_header(std::span<const std::uint8_t, kHeaderSize> h) {
    support::ByteCursor c(h);
    const auto at = [&](std::size_t pos) -> support::ByteCursor& {
        (void)c.seek(pos);
        return c;
    };
    Header out;
    const std::string axes = text_of(h.subspan(60, 4));
    out.axes = support::utf8::is_valid(axes) ? axes : std::string("XYZ");
    const float qw = *at(76).f32_le(), qx = *c.f32_le(), qy = *c.f32_le(), qz = *c.f32_le();
    const std::uint32_t log_freq = *at(92).u32_le();
    const auto sensor = [&](std::size_t pos) {
        struct S {
            std::uint16_t odr, bandwidth;
            std::int32_t offset;
            std::uint32_t range;
        } s{*at(pos).u16_le(), *c.u16_le(), *c.i32_le(), *c.u32_le()};
        return s;
    };
    const auto accl = sensor(144), gyro = sensor(156), magn = sensor(168);

    out.step = 1.0 / static_cast<double>(log_freq);
    out.accl_offset = static_cast<double>(accl.offset) / 1000.0;
    out.gyro_offset = static_cast<double>(gyro.offset) / 1000.0;
    out.magn_offset = static_cast<double>(magn.offset) / 1000.0;
    out.accl_range = static_cast<double>(accl.range);
    out.gyro_range = static_cast<double>(gyro.range);

    Json& m = out.metadata = Json::object();
    // The texts are kept byte for byte where they are UTF-8.
    m["brand"] = support::utf8::lossy(text_of(h.subspan(0, 12)));
    m["version"] = support::utf8::lossy(text_of(h.subspan(12, 4)));
    m["created_at"] = created_at(h.subspan(64, 6));
    m["log_freq"] = log_freq;
    m["accl_odr"] = accl.odr;
    m["accl_max_bandwidth"] = accl.bandwidth;
    m["accl_timeoffset"] = accl.offset;
    m["accl_range"] = out.accl_range;
    m["gyro_odr"] = gyro.odr;
    m["gyro_max_bandwidth"] = gyro.bandwidth;
    m["gyro_timeoffset"] = gyro.offset;
    m["gyro_range"] = out.gyro_range;
    m["magn_odr"] = magn.odr;
    m["magn_max_bandwidth"] = magn.bandwidth;
    m["magn_timeoffset"] = magn.offset;
    m["magn_range"] = static_cast<double>(magn.range) / 1000.0;
    m["timestamp_step"] = log_freq == 0 ? Json(nullptr) : Json(out.step);
    m["init quat"] = time_quaternion_to_json(
        {0.0, {static_cast<double>(qw), static_cast<double>(qx), static_cast<double>(qy), static_cast<double>(qz)}});
    return out;
}

// Block sizes by flag bit; bits 6 and 7 carry nothing.
constexpr std::array<std::size_t, 8> kBlockSizes = {6, 6, 6, 8, 12, 2, 0, 0};

// The payload's length for each flags byte.
constexpr std::array<std::uint8_t, 256> kPayloadLengths = [] {
    std::array<std::uint8_t, 256> out{};
    for (std::size_t flags = 0; flags < out.size(); ++flags) {
        std::size_t length = 0;
        for (std::size_t bit = 0; bit < kBlockSizes.size(); ++bit) {
            if (flags & (1u << bit)) length += kBlockSizes[bit];
        }
        out[flags] = static_cast<std::uint8_t>(length);
    }
    return out;
}();
// Sync word, flags, the longest payload and the checksum.
constexpr std::size_t kLongestPayload = 40;
constexpr std::size_t kLongestRecord = 3 + kLongestPayload + 1;

// The bytes a payload sum may read from the payload's start, past its end.
constexpr std::size_t kSumReach = 48;

#if defined(__SSE2__)
// 48 bytes FF then 48 bytes 0: from byte 48 - n, a mask of the first n bytes.
constexpr std::array<std::uint8_t, 2 * kSumReach> kLeadingMask = [] {
    std::array<std::uint8_t, 2 * kSumReach> out{};
    for (std::size_t i = 0; i < kSumReach; ++i) out[i] = 0xFF;
    return out;
}();

// The sum modulo 256 of the length bytes at p, sixteen at a time; the 48 bytes at p
// must be readable, those past the payload are masked off.
std::uint8_t payload_sum(const std::uint8_t* p, std::size_t length) {
    const std::uint8_t* m = kLeadingMask.data() + kSumReach - length;
    const auto part = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + at));
        return _mm_sad_epu8(_mm_and_si128(v, k), _mm_setzero_si128());  // two 64-bit sums
    };
    // Most payloads are short: the parts past the payload are not summed at all.
    __m128i s = part(0);
    if (length > 16) {
        s = _mm_add_epi64(s, part(16));
        if (length > 32) s = _mm_add_epi64(s, part(32));
    }
    s = _mm_add_epi64(s, _mm_unpackhi_epi64(s, s));
    return static_cast<std::uint8_t>(_mm_cvtsi128_si32(s));
}
#else
// For n = 0 to 8, a word whose first n bytes in memory are FF and the others 0.
constexpr std::array<std::uint64_t, 9> kLeadingBytes = [] {
    std::array<std::uint64_t, 9> out{};
    for (std::size_t n = 0; n < out.size(); ++n) {
        std::array<std::uint8_t, 8> b{};
        for (std::size_t i = 0; i < n; ++i) b[i] = 0xFF;
        out[n] = std::bit_cast<std::uint64_t>(b);
    }
    return out;
}();

// The sum modulo 256 of the length bytes at p, eight at a time; the 40 bytes at p must
// be readable, those past the payload are masked off. Byte order does not change a sum.
std::uint8_t payload_sum(const std::uint8_t* p, std::size_t length) {
    constexpr std::uint64_t kEven = 0x00FF00FF00FF00FFull;
    std::uint64_t lanes = 0;  // four 16-bit sums, at most 5 * 2 * 255 each
    for (std::size_t w = 0; w < kLongestPayload / 8; ++w) {
        std::uint64_t v;
        std::memcpy(&v, p + 8 * w, 8);
        v &= kLeadingBytes[std::min<std::size_t>(length - std::min(length, 8 * w), 8)];
        lanes += (v & kEven) + ((v >> 8) & kEven);
    }
    return static_cast<std::uint8_t>((lanes * 0x0001000100010001ull) >> 48);
}
#endif

struct Lists {
    Series accl, gyro, angles;
    Magnetometer magn;
    Quaternions quats;
};

// One block's values: the raw value scaled to a fraction of the range, then by the range.
struct Raw3 {
    std::int16_t x, y, z;
};
std::int16_t i16_at(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
Raw3 raw3(const std::uint8_t* p) { return {i16_at(p), i16_at(p + 2), i16_at(p + 4)}; }
double scaled(std::int16_t v, double factor) { return static_cast<double>(v) * kUnit * factor; }
TimeVector3<double> scaled3(double t, const std::uint8_t* p, double factor) {
    const Raw3 r = raw3(p);
    return {t, scaled(r.x, factor), scaled(r.y, factor), scaled(r.z, factor)};
}
#if defined(__SSE2__)
// scaled3 two lanes at a time, with the factors multiplied first: kUnit is a power of
// two, so either order rounds once, to the same value. Reads 8 bytes at p.
TimeVector3<double> scaled3_pair(double t, const std::uint8_t* p, double scale) {
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i raw = _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16);  // x, y, z, - as i32
    const __m128d k = _mm_set1_pd(kUnit * scale);
    const __m128d xy = _mm_mul_pd(_mm_cvtepi32_pd(raw), k);
    const __m128d z = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(raw, 0xEE)), k);
    double v4[4];
    _mm_storeu_pd(v4, _mm_unpacklo_pd(_mm_set_sd(t), xy));
    _mm_storeu_pd(v4 + 2, _mm_shuffle_pd(xy, z, 1));
    return {v4[0], v4[1], v4[2], v4[3]};
}
#else
TimeVector3<double> scaled3_pair(double t, const std::uint8_t* p, double scale) { return scaled3(t, p, scale); }
#endif
TimeVector3<std::int64_t, double> magnetometer(double t, const std::uint8_t* p) {
    const Raw3 r = raw3(p);
    return {t, r.x, r.y, r.z};
}
TimeQuaternion quaternion(double clock, const std::uint8_t* p) {
    const double a = i16_at(p) * kUnit, b = i16_at(p + 2) * kUnit;
    const double cc = i16_at(p + 4) * kUnit, d = i16_at(p + 6) * kUnit;
    // The read orientation turned by (k, 0, 0, -k) on the right, not normalised.
    return {clock * 1000.0, {kHalfRoot * (a + d), kHalfRoot * (b - cc), kHalfRoot * (b + cc), kHalfRoot * (d - a)}};
}

// The payload holds exactly the blocks its flags name, in bit order.
void decode(std::uint8_t flags, const std::uint8_t* p, double clock, const Header& h, Lists& l) {
    if (flags & 0x01) {
        l.accl.push_back(scaled3(clock + h.accl_offset, p, h.accl_range));
        p += 6;
    }
    if (flags & 0x02) {
        l.gyro.push_back(scaled3(clock + h.gyro_offset, p, h.gyro_range));
        p += 6;
    }
    if (flags & 0x04) {
        l.magn.push_back(magnetometer(clock + h.magn_offset, p));
        p += 6;
    }
    if (flags & 0x08) {
        l.quats.push_back(quaternion(clock, p));
        p += 8;
    }
    if (flags & 0x10) l.angles.push_back(scaled3(clock, p, 180.0));
}

// The valid records of one window, found by the scan before any is decoded: where each
// payload starts in the window and its clock.
struct Batch {
    std::vector<std::uint32_t> at;
    std::vector<double> clock;
    std::size_t size = 0;
    std::uint8_t flags = 0;
    bool mixed = false;  // not all of the same flags
};

// Where the block of `bit` starts in a payload of `flags`.
std::size_t block_offset(std::uint8_t flags, unsigned bit) {
    std::size_t at = 0;
    for (unsigned b = 0; b < bit; ++b) {
        if (flags & (1u << b)) at += kBlockSizes[b];
    }
    return at;
}

// A batch's blocks of one kind, all at the same offset, each made by make(payload, clock).
// Out of line, so that the list's ends and the factors stay in registers.
template <class List, class Make>
[[gnu::noinline]] void append(List& list, const Batch& batch, const std::uint8_t* base, std::size_t offset,
                              Make make) {
    const std::uint8_t* const from = base + offset;
    const std::uint32_t* const at = batch.at.data();
    const double* const clock = batch.clock.data();
    const std::size_t n = batch.size;
    for (std::size_t i = 0; i < n; ++i) list.push_back(make(from + at[i], clock[i]));
}

void decode(const Batch& batch, const std::uint8_t* base, const Header& h, Lists& l) {
    if (batch.mixed) {
        for (std::size_t i = 0; i < batch.size; ++i) {
            const std::uint8_t* p = base + batch.at[i];
            decode(p[-1], p, batch.clock[i], h, l);
        }
        return;
    }
    const std::uint8_t f = batch.flags;
    if (f & 0x01) {
        append(l.accl, batch, base, block_offset(f, 0),
               [o = h.accl_offset, r = h.accl_range](const std::uint8_t* p, double c) {
                   return scaled3_pair(c + o, p, r);
               });
    }
    if (f & 0x02) {
        append(l.gyro, batch, base, block_offset(f, 1),
               [o = h.gyro_offset, r = h.gyro_range](const std::uint8_t* p, double c) {
                   return scaled3_pair(c + o, p, r);
               });
    }
    if (f & 0x04) {
        append(l.magn, batch, base, block_offset(f, 2),
               [o = h.magn_offset](const std::uint8_t* p, double c) { return magnetometer(c + o, p); });
    }
    if (f & 0x08) {
        append(l.quats, batch, base, block_offset(f, 3),
               [](const std::uint8_t* p, double c) { return quaternion(c, p); });
    }
    if (f & 0x10) {
        append(l.angles, batch, base, block_offset(f, 4),
               [](const std::uint8_t* p, double c) { return scaled3(c, p, 180.0); });
    }
}

// Room for the records' samples, guessed from the stream's bytes after the header and the
// first record's flags: the lists of its blocks get one entry per record of its length,
// up to 256 MiB each. Only a guess, so a refused reservation is no error. A list is
// still empty when it is reserved, so its whole block may take large pages.
void reserve(Lists& l, std::uint64_t bytes, std::uint8_t flags, std::size_t record) {
    const auto room = [&](std::size_t entry) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(bytes / record, (std::uint64_t{256} << 20) / entry));
    };
    const auto take = [&](auto& list) {
        list.reserve(room(sizeof(list[0])));
        support::advise_large_pages(list.data(), list.capacity() * sizeof(list[0]));
    };
    try {
        if (flags & 0x01) take(l.accl);
        if (flags & 0x02) take(l.gyro);
        if (flags & 0x04) take(l.magn);
        if (flags & 0x08) take(l.quats);
        if (flags & 0x10) take(l.angles);
    } catch (const std::bad_alloc&) {
    }
}

// Checks the records from p on while they start in [base, last] (the longest record
// fits wholly after each start) and notes the valid ones with a time in the batch, with
// their clocks. Returns the first start past last, or a record whose checksum is bad,
// to be logged and passed by the caller. Out of line and with no call in its loop, so
// that its values stay in registers.
[[gnu::noinline]] const std::uint8_t* scan(const std::uint8_t* base, const std::uint8_t* p, const std::uint8_t* last,
                                           double step, bool timed, double& clock, Batch& batch) {
    double c = clock;
    std::size_t n = batch.size;
    std::uint8_t common = batch.flags;
    bool mixed = batch.mixed;
    std::uint32_t* const at = batch.at.data();
    double* const clocks = batch.clock.data();
    // The sync word and flags of the last record seen, and its payload's length: a
    // record like it is passed by a length already in a register, so that the next
    // record's place does not wait for this one's flags to be read and looked up. The
    // batch is mixed once a record of other flags than its first comes after it.
    std::uint32_t head = 0xFFFFFFFF;  // like no record
    std::size_t length = 0;
    while (p <= last) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        if ((word & 0xFFFFFF) != head) [[unlikely]] {
            if (p[0] != 0xAA || p[1] != 0x55) {
                p += p[1] == 0xAA ? 1 : 2;
                continue;
            }
            head = word & 0xFFFFFF;
            length = kPayloadLengths[p[2]];
            mixed |= n != 0 && p[2] != common;
        }
        if (payload_sum(p + 3, length) != p[3 + length]) [[unlikely]] break;
        c += step;
        if (timed) {
            if (n == 0) common = static_cast<std::uint8_t>(head >> 16);
            at[n] = static_cast<std::uint32_t>(p + 3 - base);
            clocks[n] = c;
            ++n;
        }
        p += length + 4;
    }
    clock = c;
    batch.size = n;
    batch.flags = common;
    batch.mixed = mixed;
    return p;
}

// The records are read through one buffer: at most a record is carried over between
// fills, and a read error ends the records as the end of the log does.
class Window {
public:
    // A payload sum may read past the last byte.
    explicit Window(filesystem::ReadSeek& s) : stream_(s), buf_(kReadBuffer + kSumReach) {}

    // True when n bytes (at most a record) are available at at().
    bool fill(std::size_t n) {
        if (end_ - pos_ >= n) return true;
        if (eof_) return false;
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        while (end_ < n && !eof_) {
            auto got = stream_.read(std::span(buf_).first(kReadBuffer).subspan(end_));
            if (!got && got.error().kind == IoErrorKind::Interrupted) continue;
            if (!got || *got == 0) {
                eof_ = true;
                break;
            }
            end_ += *got;
        }
        return end_ >= n;
    }
    const std::uint8_t* at() const { return buf_.data() + pos_; }
    std::size_t available() const { return end_ - pos_; }
    void advance(std::size_t n) { pos_ += n; }

private:
    filesystem::ReadSeek& stream_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

template <TagKind K, class T>
void tag(GroupedTagMap& map, const InputOptions& o, GroupId group, TagId id, const char* description, T value,
         typename KindValue<K>::FormatFn format) {
    insert_tag(map, TagDescription{std::move(group), std::move(id), std::nullopt, description,
                                   TagValue::ready<K>(std::move(value), format)},
               o);
}

}  // namespace

support::json::Value time_quaternion_to_json(const TimeQuaternion& q) {
    Json v = Json::object();
    v["w"] = real_or_null(q.v.w);
    v["x"] = real_or_null(q.v.x);
    v["y"] = real_or_null(q.v.y);
    v["z"] = real_or_null(q.v.z);
    Json out = Json::object();
    out["t"] = real_or_null(q.t);
    out["v"] = std::move(v);
    return out;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options) {
    try {
        Window in(stream);
        // The bytes left in the stream, to size the lists; 0 when unknown.
        std::uint64_t stream_bytes = 0;
        if (auto at = stream.stream_position()) {
            auto end = stream.seek(filesystem::SeekFrom::End, 0);
            if (end && *end > *at) stream_bytes = *end - *at;
            if (auto back = stream.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(*at)); !back) {
                return unexpected(std::move(back.error()));
            }
        }
        bool reserved = false;
        std::array<std::uint8_t, kHeaderSize> raw{};
        if (auto r = stream.read_exact(raw); !r) return unexpected(std::move(r.error()));
        Header header = read_header(raw);

        support::LogLimiter limiter(kTarget);
        Lists lists;
        const bool timed = std::isfinite(header.step);  // log_freq 0 gives no record a time
        double clock = -header.step;
        Batch batch;
        batch.at.resize(kReadBuffer / 4);  // the shortest record is 4 bytes
        batch.clock.resize(kReadBuffer / 4);
        // Each record is found by its sync word, at any offset: a pair whose second byte
        // is AA starts the next candidate pair.
        // The window is filled once the longest record no longer fits; short of that,
        // the log's last bytes are all in it.
        for (;;) {
            (void)in.fill(kLongestRecord);
            const std::size_t available = in.available();
            if (available >= kLongestRecord) {
                // Every record starting here while the longest still fits is checked
                // first and its blocks decoded after, a kind at a time.
                const std::uint8_t* const base = in.at();
                const std::uint8_t* const last = base + (available - kLongestRecord);
                const std::uint8_t* p = base;
                batch.size = 0;
                batch.flags = 0;
                batch.mixed = false;
                while ((p = scan(base, p, last, header.step, timed, clock, batch)) <= last) {
                    const std::size_t length = kPayloadLengths[p[2]];
                    if (limiter.admit("Invalid checksum!")) {
                        support::log_error(kTarget, "Invalid checksum! {} != {} | {}", payload_sum(p + 3, length),
                                           p[3 + length], util::to_hex(std::span(p + 3, length)));
                    }
                    p += length + 4;
                }
                if (!reserved && batch.size != 0) {
                    const std::uint8_t flags = base[batch.at[0] - 1];
                    reserve(lists, stream_bytes, flags, kPayloadLengths[flags] + 4u);
                    reserved = true;
                }
                decode(batch, base, header, lists);
                in.advance(static_cast<std::size_t>(p - base));
                continue;
            }
            if (available < 2) break;
            const std::uint8_t* p = in.at();
            if (p[0] != 0xAA || p[1] != 0x55) {
                in.advance(p[1] == 0xAA ? 1 : 2);
                continue;
            }
            // A sync word cut off by the end of the log ends it like any cut record.
            if (available < 3) break;
            const std::uint8_t flags = p[2];
            const std::size_t length = kPayloadLengths[flags];
            if (available < 3 + length + 1) break;
            const std::span<const std::uint8_t> payload(p + 3, length);
            const std::uint8_t sum = payload_sum(payload.data(), length);
            const std::uint8_t stored = p[3 + length];
            if (sum != stored) {
                if (limiter.admit("Invalid checksum!")) {
                    support::log_error(kTarget, "Invalid checksum! {} != {} | {}", sum, stored,
                                       util::to_hex(payload));
                }
            } else {
                clock += header.step;
                if (timed && !reserved) {
                    reserve(lists, stream_bytes, flags, 3 + length + 1);
                    reserved = true;
                }
                if (timed) decode(flags, payload.data(), clock, header, lists);
            }
            in.advance(3 + length + 1);
        }
        limiter.finish();

        GroupedTagMap map;
        const InputOptions& o = options;
        using util::ImuSensor;
        insert_tag(map, util::imu_data_tag(ImuSensor::Accelerometer, std::move(lists.accl)), o);
        insert_tag(map, util::imu_data_tag(ImuSensor::Gyroscope, std::move(lists.gyro)), o);
        insert_tag(map, util::imu_unit_tag(ImuSensor::Accelerometer, util::kUnitG), o);
        insert_tag(map, util::imu_unit_tag(ImuSensor::Gyroscope, util::kUnitDegPerSecond), o);
        insert_tag(map, util::imu_orientation_tag(ImuSensor::Gyroscope, header.axes), o);
        insert_tag(map, util::imu_orientation_tag(ImuSensor::Accelerometer, header.axes), o);
        tag<TagKind::Vec_TimeVector3_i64f64>(map, o, GroupId::Magnetometer, TagId::Data, "Magnetometer data",
                                             std::move(lists.magn), &format_debug_value<Magnetometer>);
        insert_tag(map, util::imu_unit_tag(ImuSensor::Magnetometer, util::kUnitMicroTesla), o);
        tag<TagKind::Vec_TimeVector3_f64>(map, o, GroupId::custom("Angle"), TagId::Data, "Angle data",
                                          std::move(lists.angles), &format_debug_value<Series>);
        tag<TagKind::String>(map, o, GroupId::custom("Angle"), TagId::Unit, "Angle unit", std::string("deg"),
                             &format_string);
        tag<TagKind::Vec_TimeQuaternion_f64>(map, o, GroupId::Quaternion, TagId::Data, "Quaternion data",
                                             std::move(lists.quats), &format_time_quaternions);
        tag<TagKind::Json>(map, o, GroupId::Default, TagId::Metadata, "Metadata", std::move(header.metadata),
                           &format_json);

        SampleInfo s;
        s.tag_map = std::move(map);
        s.duration_ms = clock;  // seconds
        std::vector<SampleInfo> out;
        out.push_back(std::move(s));
        return out;
    } catch (const std::bad_alloc&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    }
}

}  // namespace motion_meta::senseflow::binary
