/*
 * Decodes a binary log, a 512-byte header followed by checksummed records of variable length, into
 * one sample. The header supplies the time step, the sensor offsets and ranges, and the metadata
 * object. A sliding window over the stream then finds each record by its sync word, and the flags
 * byte tells which blocks it holds and so how long it is. Records whose sum matches move the clock
 * on and append their values to per-sensor lists, which become tags once the log ends. The header
 * must be read before the window's first fill, since both draw on the same stream.
 */
#include "motion-meta/src/senseflow/binary.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/hex.h"
#include "motion-meta/src/util/text_log.h"
#include "support/json.h"
#include "support/byte_cursor.h"
#include "support/civil_date.h"
#include "support/endian.h"
#include "support/log.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>


namespace motion_meta::senseflow::binary {

namespace {

using support::unexpected;
using util::Series;
using Magnetometer = std::vector<TimeVector3<std::int64_t, double>>;
using Quaternions = std::vector<TimeQuaternion>;

constexpr std::size_t kHeaderSize = 512;
// Must exceed the longest record: 3 bytes of sync and flags, at most 40 of payload and 1 of
// checksum.
constexpr std::size_t kReadBuffer = 65536;
constexpr double kUnit = 1.0 / 32768.0;  // 2^-15: raw values to fractions of the range
// Half the square root of 2, the k of the quarter turn in quaternion().
constexpr double kHalfRoot = 0.7071067811865476;

// The decoded header. The step is in seconds and becomes infinite when the logging frequency is 0;
// parse tests for that before it gives any record a time.
struct Header {
    std::string axes;
    double step = 0.0;
    double accl_offset = 0.0, gyro_offset = 0.0, magn_offset = 0.0;  // seconds
    double accl_range = 0.0, gyro_range = 0.0;
    Json metadata;
};

// Copies all the bytes, zero bytes included.
std::string text_of(std::span<const std::uint8_t> b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Six bytes: the years since 2000, month, day, hour, minute, second. So 24, 3, 5, 14, 7, 9 gives
// "2024-03-05 14:07:09". One field out of range replaces the whole text with the epoch.
std::string created_at(std::span<const std::uint8_t> f) {
    const std::int64_t year = 2000 + std::int64_t{f[0]};
    const unsigned month = f[1], day = f[2], hour = f[3], minute = f[4], second = f[5];
    if (!support::is_valid_date(year, month, day) || hour > 23 || minute > 59 || second > 59) {
        return "1970-01-01 00:00:00";
    }
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute, second);
}

// Reads fields at fixed offsets. They all lie within the 512 bytes that the span's type
// guarantees, which is why the cursor's results are dereferenced without a test.
Header read_header(std::span<const std::uint8_t, kHeaderSize> h) {
    support::ByteCursor c(h);
    // Jumps to an absolute offset and returns the cursor, so that following reads through c
    // continue from there.
    const auto at = [&](std::size_t pos) -> support::ByteCursor& {
        (void)c.seek(pos);
        return c;
    };
    Header out;
    const std::string axes = text_of(h.subspan(60, 4));
    // Axes that are not valid UTF-8 fall back to the plain order XYZ.
    out.axes = support::utf8::is_valid(axes) ? axes : std::string("XYZ");
    // The order matters: the first read seeks to 76 and the other three follow on from it.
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

    // A frequency of 200 gives 0.005 s; a frequency of 0 gives infinity, not a trap, because the
    // division is in floating point.
    out.step = 1.0 / static_cast<double>(log_freq);
    // The offsets are stored in thousandths of a second and may be negative; the metadata below
    // keeps them as read.
    out.accl_offset = static_cast<double>(accl.offset) / 1000.0;
    out.gyro_offset = static_cast<double>(gyro.offset) / 1000.0;
    out.magn_offset = static_cast<double>(magn.offset) / 1000.0;
    out.accl_range = static_cast<double>(accl.range);
    out.gyro_range = static_cast<double>(gyro.range);

    // A reference, so the entries below go straight into the returned header.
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
    // JSON has no infinity, so a frequency of 0 is written as null.
    m["timestamp_step"] = log_freq == 0 ? Json(nullptr) : Json(out.step);
    m["init quat"] = time_quaternion_to_json(
        {0.0, {static_cast<double>(qw), static_cast<double>(qx), static_cast<double>(qy), static_cast<double>(qz)}});
    return out;
}

// Block sizes by flag bit; bits 6 and 7 carry nothing.
constexpr std::array<std::size_t, 8> kBlockSizes = {6, 6, 6, 8, 12, 2, 0, 0};

// The payload's length for each flags byte.
constexpr std::array<std::uint8_t, 256> kPayloadLengths = [] {
    // Built at compile time. Flags 0x0B name bits 0, 1 and 3: 6 + 6 + 8 = 20 bytes. The largest
    // sum, 40, fits the byte.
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

// The sum modulo 256 of a payload's bytes.
std::uint8_t payload_sum(std::span<const std::uint8_t> payload) {
    // The cast drops the carry after each addition: 200 + 100 leaves 44.
    std::uint8_t sum = 0;
    for (const std::uint8_t b : payload) sum = static_cast<std::uint8_t>(sum + b);
    return sum;
}

// The samples by sensor, filled in record order. The lists may differ in length, since each record
// names its own blocks.
struct Lists {
    Series accl, gyro, angles;
    Magnetometer magn;
    Quaternions quats;
};

// One block's values: the raw value scaled to a fraction of the range, then by the range.
struct Raw3 {
    std::int16_t x, y, z;
};
std::int16_t i16_at(const std::uint8_t* p) { return support::load_le<std::int16_t>(p); }
Raw3 raw3(const std::uint8_t* p) { return {i16_at(p), i16_at(p + 2), i16_at(p + 4)}; }
// With a range of 16, a raw 16384 is 0.5 of the range and gives 8.
double scaled(std::int16_t v, double factor) { return static_cast<double>(v) * kUnit * factor; }
TimeVector3<double> scaled3(double t, const std::uint8_t* p, double factor) {
    const Raw3 r = raw3(p);
    return {t, scaled(r.x, factor), scaled(r.y, factor), scaled(r.z, factor)};
}
// Unlike the other vectors, these stay raw integers; no range is applied.
TimeVector3<std::int64_t, double> magnetometer(double t, const std::uint8_t* p) {
    const Raw3 r = raw3(p);
    return {t, r.x, r.y, r.z};
}
// The time is converted to milliseconds here, while the vector lists keep seconds. A raw (16384,
// 0, 0, 0) is a = 0.5 and gives about (0.354, 0, 0, -0.354).
TimeQuaternion quaternion(double clock, const std::uint8_t* p) {
    const double a = i16_at(p) * kUnit, b = i16_at(p + 2) * kUnit;
    const double cc = i16_at(p + 4) * kUnit, d = i16_at(p + 6) * kUnit;
    // The read orientation turned by (k, 0, 0, -k) on the right, not normalised.
    return {clock * 1000.0, {kHalfRoot * (a + d), kHalfRoot * (b - cc), kHalfRoot * (b + cc), kHalfRoot * (d - a)}};
}

// The payload holds exactly the blocks its flags name, in bit order.
void decode(std::uint8_t flags, const std::uint8_t* p, double clock, const Header& h, Lists& l) {
    // Each block moves p past itself, so the order of these tests is the layout of the payload. A
    // changed size must also be changed in kBlockSizes.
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
    // A full range of 180 makes a raw 16384 an angle of 90 degrees. The two bytes that bit 5 adds
    // come after this block and are not decoded, so p need not move on.
    if (flags & 0x10) l.angles.push_back(scaled3(clock, p, 180.0));
}

// Room for the records' samples, guessed from the stream's bytes after the header and the
// first record's flags: the lists of its blocks get one entry per record of its length,
// up to 256 MiB each. Only a guess, so a refused reservation is no error.
void reserve(Lists& l, std::uint64_t bytes, std::uint8_t flags, std::size_t record) {
    // The lower of two limits: 1,600,000 bytes in records of 16 suggest 100,000 entries, while 256
    // MiB of 32-byte entries would allow 8,388,608. A record has at least 4 bytes, so the division
    // is never by zero.
    const auto room = [&](std::size_t entry) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(bytes / record, (std::uint64_t{256} << 20) / entry));
    };
    const auto take = [&](auto& list) { list.reserve(room(sizeof(list[0]))); };
    // Caught here so that it does not reach the handler in parse, which would fail the whole log
    // over a mere hint.
    try {
        if (flags & 0x01) take(l.accl);
        if (flags & 0x02) take(l.gyro);
        if (flags & 0x04) take(l.magn);
        if (flags & 0x08) take(l.quats);
        if (flags & 0x10) take(l.angles);
    } catch (const std::bad_alloc&) {
    }
}

// The records are read through one buffer: at most a record is carried over between
// fills. A read error ends the records like the end of the log, and is kept: the log is
// then not read whole, which the caller reports.
class Window {
public:
    // Reads nothing yet, so parse can construct the window and still take the header directly from
    // the stream.
    explicit Window(filesystem::ReadSeek& s) : stream_(s), buf_(kReadBuffer) {}

    // True when n bytes (at most a record) are available at at().
    bool fill(std::size_t n) {
        // A fill may move the buffered bytes, so a pointer from at() must be taken again after it.
        if (end_ - pos_ >= n) return true;
        if (eof_) return false;
        // The unread tail goes to the front to make room behind it. The ranges can overlap, hence
        // memmove.
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        // A stream may return fewer bytes than asked for, so reading goes on until n are there. As
        // n is far below the buffer's size, there is room left and a count of 0 means the end.
        while (end_ < n && !eof_) {
            auto got = stream_.read(std::span(buf_).subspan(end_));
            // An interrupted read is tried again and not kept as an error.
            if (!got && got.error().kind == IoErrorKind::Interrupted) continue;
            if (!got) error_ = std::move(got.error());
            if (!got || *got == 0) {
                eof_ = true;
                break;
            }
            end_ += *got;
        }
        return end_ >= n;
    }
    const std::uint8_t* at() const { return buf_.data() + pos_; }
    // The caller must have filled at least n bytes first, or pos_ would pass end_.
    void advance(std::size_t n) { pos_ += n; }
    const std::optional<IoError>& error() const { return error_; }

private:
    filesystem::ReadSeek& stream_;
    std::vector<std::uint8_t> buf_;
    // The unread bytes are those from pos_ up to end_.
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    // Set by the end of the stream and by a read error; after either, nothing more is read.
    bool eof_ = false;
    std::optional<IoError> error_;
};

// Wraps a value and its text formatter as a tag of kind K and passes it to insert_tag with the
// options. K fixes the formatter's type, so a formatter for another kind does not compile.
template <TagKind K, class T>
void tag(GroupedTagMap& map, const InputOptions& o, GroupId group, TagId id, const char* description, T value,
         typename KindValue<K>::FormatFn format) {
    insert_tag(map, TagDescription{std::move(group), std::move(id), std::nullopt, description,
                                   TagValue::ready<K>(std::move(value), format)},
               o);
}

}  // namespace

// The components are nested under "v" beside the time "t". The header's "init quat" uses this form
// with a time of 0.
support::json::Value time_quaternion_to_json(const TimeQuaternion& q) {
    Json v = Json::object();
    v["w"] = support::json::real(q.v.w);
    v["x"] = support::json::real(q.v.x);
    v["y"] = support::json::real(q.v.y);
    v["z"] = support::json::real(q.v.z);
    Json out = Json::object();
    out["t"] = support::json::real(q.t);
    out["v"] = std::move(v);
    return out;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options) {
    try {
        Window in(stream);
        // The bytes left in the stream, to size the lists; 0 when unknown.
        std::uint64_t stream_bytes = 0;
        // A stream that cannot tell its position leaves the size at 0, which costs only the
        // reservation.
        if (auto at = stream.stream_position()) {
            auto end = stream.seek(filesystem::SeekFrom::End, 0);
            if (end && *end > *at) stream_bytes = *end - *at;
            // The way back must succeed, even when the seek to the end failed: from any other
            // position the header would be read from the wrong bytes.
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
        // One step before zero, so that the first accepted record lands on time 0.
        double clock = -header.step;
        // Each record is found by its sync word, at any offset: a pair whose second byte
        // is AA starts the next candidate pair.
        for (;;) {
            // Bytes are buffered in stages, as the length is known only from the flags: two for
            // the sync word, three with the flags, then the whole record.
            if (!in.fill(2)) break;
            if (in.at()[0] != 0xAA || in.at()[1] != 0x55) {
                in.advance(in.at()[1] == 0xAA ? 1 : 2);
                continue;
            }
            // A sync word cut off by the end of the log ends it like any cut record.
            if (!in.fill(3)) break;
            const std::uint8_t flags = in.at()[2];
            const std::size_t length = kPayloadLengths[flags];
            if (!in.fill(3 + length + 1)) break;
            // Taken after the last fill for this record, so it stays valid until the advance
            // below.
            const std::span<const std::uint8_t> payload(in.at() + 3, length);
            const std::uint8_t sum = payload_sum(payload);
            const std::uint8_t stored = in.at()[3 + length];
            if (sum != stored) {
                if (limiter.admit("Invalid checksum!")) {
                    support::log_error(kTarget, "Invalid checksum! {} != {} | {}", sum, stored,
                                       util::to_hex(payload));
                }
            } else {
                // Steps only for records with a matching sum. Flags of 0 are valid too: AA 55 00
                // 00 has an empty payload and sum 0, stores nothing and still takes one step.
                clock += header.step;
                if (timed && !reserved) {
                    // Done once, at the first accepted record, whose flags and length stand for
                    // the rest of the log.
                    reserve(lists, stream_bytes, flags, 3 + length + 1);
                    reserved = true;
                }
                if (timed) decode(flags, payload.data(), clock, header, lists);
            }
            // The full length is skipped whether or not the sum matched, and the search for the
            // next sync word starts there.
            in.advance(3 + length + 1);
        }
        limiter.finish();
        // The window reports a failed read as an end of data, so only this test tells a broken
        // stream from a finished log. The samples gathered so far are dropped.
        if (in.error()) return unexpected(*in.error());

        GroupedTagMap map;
        const InputOptions& o = options;
        using util::ImuSensor;
        // The lists are moved into their tags and must not be read after this.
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
        // Running out of memory while gathering samples or building tags is returned as an error
        // and does not leave as an exception.
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    }
}

}  // namespace motion_meta::senseflow::binary
