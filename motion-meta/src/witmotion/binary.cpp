#include "motion-meta/src/witmotion/binary.h"

#include "motion-meta/src/util/hex.h"
#include "motion-meta/src/witmotion/mod.h"
#include "support/civil_date.h"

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

std::int16_t i16_at(const std::array<std::uint8_t, 8>& d, std::size_t i) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(d[i] | (d[i + 1] << 8)));
}

TimeVector3<double> scaled(const std::array<std::uint8_t, 8>& d, double t, double per_count) noexcept {
    return {t, i16_at(d, 0) * per_count, i16_at(d, 2) * per_count, i16_at(d, 4) * per_count};
}

bool log_enabled(spdlog::level::level_enum level) { return support::logger(kLogTarget).should_log(level); }

}  // namespace

std::optional<std::int64_t> time_packet_ms(std::span<const std::uint8_t, 8> d) noexcept {
    const std::int64_t year = 2000 + d[0];
    const unsigned month = d[1], day = d[2], hour = d[3], minute = d[4], second = d[5];
    const unsigned ms = static_cast<unsigned>(d[6] | (d[7] << 8));
    if (!support::is_valid_date(year, month, day)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // A leap second's milliseconds run past 999 and simply add into the next minute.
    if (ms > 1999 || (ms > 999 && second != 59)) return std::nullopt;
    const std::int64_t days = support::days_from_civil(year, month, day);
    return (days * 86400 + hour * 3600 + minute * 60 + second) * 1000 + ms;
}

namespace {

// The data of a packet's nine bytes after its header, if the checksum matches; a
// mismatch is logged.
[[gnu::always_inline]] inline std::optional<std::array<std::uint8_t, 8>> checked_payload(const std::uint8_t* rest, std::uint16_t header,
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
        support::log_error(kLogTarget, "Invalid checksum! {} != {} | {:04x} {}", computed, stored, header,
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

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options,
                                                          std::uint64_t size) {
    util::BufferedReader reader(stream, kReadBuffer);
    support::LogLimiter log(kLogTarget);
    const bool warn = log_enabled(spdlog::level::warn);

    double running = -kStep;
    double base = 0.0;
    bool timed = false;  // a time packet was seen
    bool base_valid = false;  // a time packet with a real date set the base
    Readings readings;
    std::vector<TimeQuaternion> quaternions;
    // A logger writes its packet kinds at about one rate: a fifth of the file's packets
    // each, up to a fifth of 256 MiB a list, saves the lists' regrowth. The reservation
    // is only a guess, so a refused one is no error.
    try {
        const auto share = [size](std::size_t entry) {
            return static_cast<std::size_t>(std::min<std::uint64_t>(size / 55, (std::uint64_t{256} << 20) / 5 / entry));
        };
        readings.acceleration.reserve(share(sizeof(TimeVector3<double>)));
        readings.angular_velocity.reserve(share(sizeof(TimeVector3<double>)));
        readings.angle.reserve(share(sizeof(TimeVector3<double>)));
        readings.magnetic_field.reserve(share(sizeof(TimeVector3I64F64)));
        quaternions.reserve(share(sizeof(TimeQuaternion)));
    } catch (const std::bad_alloc&) {
    }

    const auto take = [&](std::uint16_t header, const std::array<std::uint8_t, 8>& d) {
        switch (header) {
        case kTime: {
            const std::optional<std::int64_t> ms = time_packet_ms(d);
            // Once a real date set the base, an impossible one would put the clock at
            // minus the base (1970): such a packet is ignored.
            if (!ms && base_valid) break;
            const double absolute = ms ? static_cast<double>(*ms) / 1000.0 : 0.0;
            if (base == 0.0) base = absolute;
            if (ms) base_valid = true;
            running = absolute - base;
            timed = true;
            break;
        }
        case kAcceleration:
            if (!timed) running += kStep;
            readings.acceleration.push_back(scaled(d, running, kAccelerationPerCount));
            break;
        case kAngularVelocity: readings.angular_velocity.push_back(scaled(d, running, kAngularVelocityPerCount)); break;
        case kAngle: readings.angle.push_back(scaled(d, running, kAnglePerCount)); break;
        case kMagneticField:
            readings.magnetic_field.push_back({running, i16_at(d, 0), i16_at(d, 2), i16_at(d, 4)});
            break;
        case kQuaternion:
            quaternions.push_back(
                TimeQuaternion{running * 1000.0,
                               {i16_at(d, 0) * kQuaternionPerCount, i16_at(d, 2) * kQuaternionPerCount,
                                i16_at(d, 4) * kQuaternionPerCount, i16_at(d, 6) * kQuaternionPerCount}});
            break;
        default: break;
        }
    };

    constexpr std::size_t kPacket = 11;
    for (;;) {
        // Whole packets in the buffer are read in place, then consumed together; a failed
        // fill is met again below.
        if (const auto view = reader.peek(kPacket); view && view->size() >= kPacket) {
            const std::uint8_t* p = view->data();
            const std::size_t n = view->size();
            std::size_t at = 0;
            while (n - at >= kPacket) {
                const auto header = static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
                if (!known(header)) {
                    // Only the pair is consumed: the next two bytes are the next header.
                    at += 2;
                    if (warn && log.admit(kUnknownTag)) support::log_warn(kLogTarget, "Unknown tag! 0x{:02x}", header);
                    continue;
                }
                const auto payload = checked_payload(p + at + 2, header, log);
                at += kPacket;
                if (payload) take(header, *payload);
            }
            reader.consume(at);
            continue;
        }
        // Near the end, or after a failed read: piece by piece.
        std::array<std::uint8_t, 2> pair;
        if (!reader.read_exact(pair)) break;  // the end, a lone byte or a failed read
        const auto header = static_cast<std::uint16_t>((pair[0] << 8) | pair[1]);
        if (!known(header)) {
            if (warn && log.admit(kUnknownTag)) support::log_warn(kLogTarget, "Unknown tag! 0x{:02x}", header);
            continue;
        }
        if (auto payload = read_packet_payload(reader, header, log)) take(header, *payload);
    }
    log.finish();
    return witmotion_sample(std::move(readings), quaternion_value(std::move(quaternions)), options, base, running);
}

}  // namespace motion_meta::witmotion::binary
