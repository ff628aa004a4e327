#include "motion-meta/src/witmotion/binary.h"

#include "motion-meta/src/util/hex.h"
#include "motion-meta/src/witmotion/mod.h"
#include "support/civil_date.h"
#include "support/endian.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace motion_meta::witmotion::binary {

namespace {

constexpr std::size_t kReadBuffer = 8192;

enum Header : std::uint16_t {
    kTime = 0x5550,
    kAcceleration = 0x5551,
    kAngularVelocity = 0x5552,
    kAngle = 0x5553,
    kMagneticField = 0x5554,
    kQuaternion = 0x5559,
};

// Kinds of the capped log records: their fixed prefixes.
constexpr std::string_view kUnknownTag = "Unknown tag! 0x";
constexpr std::string_view kBadChecksum = "Invalid checksum! ";

// Full-scale ranges over 32768 counts; each product is exact in a double.
constexpr double kAccelerationPerCount = 16.0 / 32768.0;
constexpr double kAngularVelocityPerCount = 2000.0 / 32768.0;
constexpr double kAnglePerCount = 180.0 / 32768.0;
constexpr double kQuaternionPerCount = 1.0 / 32768.0;

// The first samples without a time packet are 5 ms apart, the first on 0.0.
constexpr double kStep = 0.005;

bool log_enabled(spdlog::level::level_enum level) { return support::logger(kTarget).should_log(level); }

}  // namespace

namespace {

// The days since 1970 of a time packet's date (bytes 0 to 2), if that date exists.
std::optional<std::int64_t> packet_days(const std::uint8_t* d) noexcept {
    const std::int64_t year = 2000 + d[0];
    const unsigned month = d[1], day = d[2];
    if (!support::is_valid_date(year, month, day)) return std::nullopt;
    return support::days_from_civil(year, month, day);
}

// The packet's milliseconds since 1970 on the given day, if its time of day is possible.
std::optional<std::int64_t> packet_ms(std::int64_t days, const std::uint8_t* d) noexcept {
    const unsigned hour = d[3], minute = d[4], second = d[5];
    const unsigned ms = unsigned{support::load_le<std::uint16_t>(d + 6)};
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // A leap second's milliseconds run past 999 and simply add into the next minute.
    if (ms > 1999 || (ms > 999 && second != 59)) return std::nullopt;
    return (days * 86400 + hour * 3600 + minute * 60 + second) * 1000 + ms;
}

}  // namespace

std::optional<std::int64_t> time_packet_ms(std::span<const std::uint8_t, 8> d) noexcept {
    const std::optional<std::int64_t> days = packet_days(d.data());
    if (!days) return std::nullopt;
    return packet_ms(*days, d.data());
}

namespace {

// The data of a packet's nine bytes after its header, if the checksum matches; a
// mismatch is logged.
std::optional<std::array<std::uint8_t, 8>> checked_payload(const std::uint8_t* rest, std::uint16_t header,
                                                           support::LogLimiter& log) {
    std::array<std::uint8_t, 8> data;
    std::memcpy(data.data(), rest, data.size());
    const std::uint8_t stored = rest[8];
    unsigned sum = 0x55u + (header & 0xFFu);
    for (const std::uint8_t b : data) sum += b;
    const unsigned computed = sum & 0xFFu;
    if (computed == stored) return data;
    // The hex text is built only for a record that is written.
    if (log_enabled(spdlog::level::err) && log.admit(kBadChecksum)) {
        support::log_error(kTarget, "Invalid checksum! {} != {} | {:04x} {}", computed, stored, header,
                           util::to_hex(data));
    }
    return std::nullopt;
}

bool known(std::uint16_t header) noexcept {
    switch (header) {
    case kTime:
    case kAcceleration:
    case kAngularVelocity:
    case kAngle:
    case kMagneticField:
    case kQuaternion: return true;
    default: return false;
    }
}

}  // namespace

support::Expected<std::array<std::uint8_t, 8>, IoError> read_packet_payload(util::BufferedReader& reader,
                                                                            std::uint16_t header,
                                                                            support::LogLimiter& log) {
    // The data and the checksum in one read: a stream ending inside either fails alike,
    // with what it held consumed.
    std::array<std::uint8_t, 9> rest;
    if (auto r = reader.read_exact(rest); !r) return support::unexpected(std::move(r.error()));
    if (auto data = checked_payload(rest.data(), header, log)) return *data;
    return support::unexpected(IoError(IoErrorKind::InvalidData, "Invalid checksum"));
}

namespace {

// The reader's state between packets and the lists it fills.
class PacketSink {
public:
    explicit PacketSink(std::uint64_t size) {
        // A logger writes its packet kinds at about one rate: a fifth of the file's
        // packets each, up to a fifth of 256 MiB a list, saves the lists' regrowth. The
        // reservation is only a guess, so a refused one is no error.
        try {
            const auto share = [size](std::size_t entry) {
                return static_cast<std::size_t>(
                    std::min<std::uint64_t>(size / 55, (std::uint64_t{256} << 20) / 5 / entry));
            };
            readings_.acceleration.reserve(share(sizeof(TimeVector3<double>)));
            readings_.angular_velocity.reserve(share(sizeof(TimeVector3<double>)));
            readings_.angle.reserve(share(sizeof(TimeVector3<double>)));
            readings_.magnetic_field.reserve(share(sizeof(TimeVector3I64F64)));
            quaternions_.reserve(share(sizeof(TimeQuaternion)));
        } catch (const std::bad_alloc&) {
        }
    }

    // One checked packet's data; `tag` is one of the known ones.
    void take(std::uint8_t tag, const std::uint8_t* d) {
        switch (tag) {
        case kTime & 0xFF: time(d); break;
        case kAcceleration & 0xFF:
            if (!timed_) running_ += kStep;
            readings_.acceleration.push_back(scaled(d, kAccelerationPerCount));
            break;
        case kAngularVelocity & 0xFF: readings_.angular_velocity.push_back(scaled(d, kAngularVelocityPerCount)); break;
        case kAngle & 0xFF: readings_.angle.push_back(scaled(d, kAnglePerCount)); break;
        case kMagneticField & 0xFF: readings_.magnetic_field.push_back({running_, i16(d, 0), i16(d, 2), i16(d, 4)}); break;
        case kQuaternion & 0xFF:
            quaternions_.push_back(TimeQuaternion{running_ * 1000.0,
                                                  {i16(d, 0) * kQuaternionPerCount, i16(d, 2) * kQuaternionPerCount,
                                                   i16(d, 4) * kQuaternionPerCount, i16(d, 6) * kQuaternionPerCount}});
            break;
        default: break;
        }
    }

    std::vector<SampleInfo> finish(const InputOptions& options) {
        return witmotion_sample(std::move(readings_), quaternion_value(std::move(quaternions_)), options, base_,
                                running_);
    }

private:
    static std::int16_t i16(const std::uint8_t* d, std::size_t i) noexcept {
        return support::load_le<std::int16_t>(d + i);
    }
    TimeVector3<double> scaled(const std::uint8_t* d, double per_count) const noexcept {
        return {running_, i16(d, 0) * per_count, i16(d, 2) * per_count, i16(d, 4) * per_count};
    }

    void time(const std::uint8_t* d) noexcept {
        // A logger's time packets mostly share their date: its days are worked out once.
        if (!date_known_ || std::memcmp(date_.data(), d, date_.size()) != 0) {
            std::memcpy(date_.data(), d, date_.size());
            days_ = packet_days(d);
            date_known_ = true;
        }
        const std::optional<std::int64_t> ms = days_ ? packet_ms(*days_, d) : std::nullopt;
        // Once a real date set the base, an impossible one would put the clock at minus
        // the base (1970): such a packet is ignored.
        if (!ms && base_valid_) return;
        const double absolute = ms ? static_cast<double>(*ms) / 1000.0 : 0.0;
        if (base_ == 0.0) base_ = absolute;
        if (ms) base_valid_ = true;
        running_ = absolute - base_;
        timed_ = true;
    }

    double running_ = -kStep;
    double base_ = 0.0;
    bool timed_ = false;  // a time packet was seen
    bool base_valid_ = false;  // a time packet with a real date set the base
    bool date_known_ = false;  // date_ holds the last time packet's date bytes
    std::array<std::uint8_t, 3> date_{};
    std::optional<std::int64_t> days_;  // date_'s days since 1970, none for an impossible date
    Readings readings_;
    std::vector<TimeQuaternion> quaternions_;
};

// 0x55 and one of the six tags, from a bit per tag above 0x50.
bool known_at(const std::uint8_t* p) noexcept {
    const unsigned above = p[1] - 0x50u;
    return p[0] == 0x55 && above < 10 && ((0x21Fu >> above) & 1u) != 0;
}

unsigned data_sum(const std::uint8_t* d) noexcept {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 8; ++i) sum += d[i];
    return sum;
}

void unknown_header(std::uint16_t header, bool warn, support::LogLimiter& log) {
    if (warn && log.admit(kUnknownTag)) support::log_warn(kTarget, "Unknown tag! 0x{:02x}", header);
}

void bad_checksum(const std::uint8_t* rest, std::uint16_t header,
                                               support::LogLimiter& log) {
    // Logs the mismatch.
    (void)checked_payload(rest, header, log);
}

// Reads the packets of p[0, n) that stand there whole; returns the bytes they took
// (at most n, and less only by what cannot hold one more packet).
std::size_t whole_packets(const std::uint8_t* p, std::size_t n, PacketSink& sink, bool warn,
                          support::LogLimiter& log) {
    constexpr std::size_t kPacket = 11;
    const std::uint8_t* q = p;
    const std::uint8_t* const last = p + (n - kPacket);  // n >= kPacket
    while (q <= last) {
        if (!known_at(q)) {
            // Only the pair is consumed: the next two bytes are the next header.
            unknown_header(support::load_be<std::uint16_t>(q), warn, log);
            q += 2;
        } else if (((0x55u + q[1] + data_sum(q + 2)) & 0xFFu) != q[10]) {
            bad_checksum(q + 2, static_cast<std::uint16_t>(0x5500u | q[1]), log);
            q += kPacket;
        } else {
            sink.take(q[1], q + 2);
            q += kPacket;
        }
    }
    return static_cast<std::size_t>(q - p);
}

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options,
                                                          std::uint64_t size) {
    util::BufferedReader reader(stream, kReadBuffer);
    support::LogLimiter log(kTarget);
    const bool warn = log_enabled(spdlog::level::warn);
    PacketSink sink(size);

    constexpr std::size_t kPacket = 11;
    for (;;) {
        // Whole packets in the buffer are read in place, then consumed together; a failed
        // fill is met again below.
        if (const auto view = reader.peek(kPacket); view && view->size() >= kPacket) {
            const std::size_t at = whole_packets(view->data(), view->size(), sink, warn, log);
            reader.consume(at);
            continue;
        }
        // Near the end, or after a failed read: piece by piece.
        std::array<std::uint8_t, 2> pair;
        if (!reader.read_exact(pair)) break;  // the end, a lone byte or a failed read
        const auto header = support::load_be<std::uint16_t>(pair.data());
        if (!known(header)) {
            unknown_header(header, warn, log);
            continue;
        }
        if (auto payload = read_packet_payload(reader, header, log)) sink.take(pair[1], payload->data());
    }
    log.finish();
    return sink.finish(options);
}

}  // namespace motion_meta::witmotion::binary
