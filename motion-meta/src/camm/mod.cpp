/*
 * Collects the packets of an MP4 file's "camm" tracks into a single sample of tags. detect
 * recognises such a file from its first bytes. parse walks the samples of the matching tracks and
 * gives each to decode, which sorts it by packet type into one shared set of lists or stores the
 * readout time in the reader; result then moves the lists into tags. A cancel ends the walk but
 * still returns what was gathered, whereas a failed read or time conversion fails the parse.
 */
#include "motion-meta/src/camm/mod.h"

#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/hex.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/mp4.h"
#include "support/byte_cursor.h"
#include "support/cast.h"
#include "support/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

namespace motion_meta::camm {

namespace {

using support::unexpected;
using Samples = std::vector<TimeVector3<double>>;
using Quaternions = std::vector<TimeQuaternion>;
using Fixes = std::vector<GpsData>;

constexpr std::string_view kTarget = "motion_meta::camm";

// Time units differ between the lists: gyro, accl and magn carry seconds, quats and position
// milliseconds.
struct Lists {
    Samples accl, gyro, magn, position;
    Quaternions quats;
    Fixes gps;
};

// The first packet of a sample; T is the sample's start in milliseconds.
void decode(std::span<const std::uint8_t> sample, double t_ms, Lists& l, CammReader& reader) {
    support::ByteCursor c(sample);
    (void)c.skip(2);
    // A packet is 2 skipped bytes, a little-endian type and, from byte 4, the payload.
    const std::uint16_t type = *c.u16_le();  // a sample has at least 5 bytes
    const std::size_t size = sample.size();
    // Needs 16 bytes, 4 of header and three floats. It does not test this itself, so each case
    // checks the size before the call.
    const auto vec3 = [&] {
        support::ByteCursor v(sample.subspan(4));
        const double x = *v.f32_le(), y = *v.f32_le(), z = *v.f32_le();
        return Vector3<double>{x, y, z};
    };
    switch (type) {
    case 0: {
        if (size < 16) return;
        const Vector3<double> r = vec3();
        // The vector's length is the angle and its direction the axis. The quaternion is built
        // from the half angle, with y and z negated: (0, π, 0) has an angle of π and a half-angle
        // sine of 1, which gives w = 0 and (0, -1, 0).
        const double theta = std::sqrt((r.x * r.x + r.y * r.y) + r.z * r.z);
        // A zero rotation is no turn at all, not 0/0.
        Quaternion<double> q{1.0, 0.0, 0.0, 0.0};
        if (theta != 0.0) {
            const double s = std::sin(theta / 2.0);
            q = {std::cos(theta / 2.0), (r.x / theta) * s, (-r.y / theta) * s, (-r.z / theta) * s};
        }
        l.quats.push_back({t_ms, q});
        return;
    }
    case 1: {
        if (size < 12) return;
        // The 4 payload bytes before this number are skipped. The value is in nanoseconds, so
        // 15000000 becomes 15 ms. With several such packets the last one counts.
        support::ByteCursor v(sample.subspan(8));
        reader.frame_readout_time = static_cast<double>(*v.i32_le()) / 1000000.0;
        return;
    }
    case 2:
    case 3:
    case 7: {
        if (size < 16) return;
        const Vector3<double> r = vec3();
        // The three types share one layout and differ only in the list they go to; type 7 is the
        // magnetometer.
        Samples& list = type == 2 ? l.gyro : type == 3 ? l.accl : l.magn;
        list.push_back({t_ms / 1000.0, r.x, r.y, r.z});
        return;
    }
    case 4: {
        if (size < 16) return;
        const Vector3<double> r = vec3();
        l.position.push_back({t_ms, r.x, r.y, r.z});
        return;
    }
    case 5: {
        // 28 bytes are the header and three doubles.
        if (size < 28) return;
        support::ByteCursor v(sample.subspan(4));
        GpsData g;
        g.is_acquired = true;
        // The three doubles leave no room for a time, so the sample's start, in seconds, stands
        // in.
        g.unix_timestamp = t_ms / 1000.0;
        g.lat = *v.f64_le();
        g.lon = *v.f64_le();
        g.altitude = *v.f64_le();
        l.gps.push_back(g);
        return;
    }
    case 6: {
        // The fields read end at byte 36, but the full 60 bytes of the packet are required, so a
        // truncated one is dropped whole.
        if (size < 60) return;
        support::ByteCursor v(sample.subspan(4));
        GpsData g;
        g.unix_timestamp = *v.f64_le();
        // A fix type of 0 means no position fix; the entry is still stored, marked as not
        // acquired.
        g.is_acquired = *v.i32_le() > 0;
        g.lat = *v.f64_le();
        g.lon = *v.f64_le();
        g.altitude = static_cast<double>(*v.f32_le());
        l.gps.push_back(g);
        return;
    }
    default:
        // The level is tested first so that no dump of the packet is built for a line nobody will
        // see.
        if (support::logger(kTarget).should_log(spdlog::level::warn)) {
            support::log_warn(kTarget, "Unknown CAMM type: {}: {}", type, util::hex_dump(sample));
        }
        return;
    }
}

// The formatter's type follows from K, so a formatter that does not fit the kind fails to compile.
template <TagKind K, class T>
void tag(GroupedTagMap& map, const InputOptions& options, GroupId group, TagId id, const char* description, T value,
         typename KindValue<K>::FormatFn format) {
    insert_tag(map, TagDescription{std::move(group), std::move(id), std::nullopt, description,
                                   TagValue::ready<K>(std::move(value), format)},
               options);
}

// Takes the lists by value and moves them into the tags without copying the samples. Every data
// tag is inserted, with an empty list where no packet of that type was seen.
std::vector<SampleInfo> result(Lists l, const InputOptions& o) {
    GroupedTagMap map;
    tag<TagKind::Vec_TimeVector3_f64>(map, o, GroupId::Accelerometer, TagId::Data, "Accelerometer data",
                                      std::move(l.accl), &format_debug_value<Samples>);
    tag<TagKind::Vec_TimeVector3_f64>(map, o, GroupId::Gyroscope, TagId::Data, "Gyroscope data", std::move(l.gyro),
                                      &format_debug_value<Samples>);
    tag<TagKind::Vec_TimeVector3_f64>(map, o, GroupId::Magnetometer, TagId::Data, "Magnetometer data",
                                      std::move(l.magn), &format_debug_value<Samples>);
    tag<TagKind::Vec_TimeVector3_f64>(map, o, GroupId::Position3D, TagId::Data, "3D position data",
                                      std::move(l.position), &format_debug_value<Samples>);
    tag<TagKind::Vec_TimeQuaternion_f64>(map, o, GroupId::Quaternion, TagId::Data, "Quaternion data",
                                         std::move(l.quats), &format_time_quaternions);
    tag<TagKind::Vec_GpsData>(map, o, GroupId::GPS, TagId::Data, "GPS data", std::move(l.gps),
                              &format_debug_value<Fixes>);
    tag<TagKind::String>(map, o, GroupId::Accelerometer, TagId::Unit, "Accelerometer unit", std::string("m/s\u00b2"),
                         &format_string);
    tag<TagKind::String>(map, o, GroupId::Gyroscope, TagId::Unit, "Gyroscope unit", std::string("rad/s"),
                         &format_string);
    tag<TagKind::String>(map, o, GroupId::Magnetometer, TagId::Unit, "Magnetometer unit", std::string("\u03bcT"),
                         &format_string);
    for (GroupId g : {GroupId::Accelerometer, GroupId::Gyroscope, GroupId::Magnetometer}) {
        tag<TagKind::String>(map, o, g, TagId::Orientation, "IMU orientation", std::string("yxz"), &format_string);
    }
    SampleInfo s;
    s.tag_map = std::move(map);
    std::vector<SampleInfo> out;
    out.push_back(std::move(s));
    return out;
}

}  // namespace

std::optional<CammReader> detect(std::span<const std::uint8_t> probe) {
    const std::string_view p(reinterpret_cast<const char*>(probe.data()), probe.size());
    // The type of the file's first box sits in bytes 4 to 7, so 8 bytes are needed to test it.
    if (p.size() < 8 || p.substr(4, 4) != "ftyp") return std::nullopt;
    for (std::size_t at = p.find("camm"); at != std::string_view::npos; at = p.find("camm", at + 1)) {
        // From the "stsd" type to the first entry's format there are 16 bytes: the type itself,
        // version and flags, the entry count and the entry's size, 4 each. A "camm" at 116 thus
        // needs "stsd" at 100, which rules out the same letters elsewhere in the probe.
        if (at + 16 < p.size() && at >= 16 && p.substr(at - 16, 4) == "stsd") return CammReader{};
    }
    return std::nullopt;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(CammReader& reader, filesystem::ReadSeek& stream,
                                                          std::uint64_t size, const ProgressCallback& progress,
                                                          CancelFlag cancel, InputOptions options) {
    auto parsed = util::parse_mp4(stream, size);
    if (!parsed) {
        // parse_mp4 left the stream at its start.
        parsed = util::read_mp4(stream);
        if (!parsed) return unexpected(util::to_io_error(parsed.error()));
    }
    // Bounds every sample read below.
    auto stream_end = stream.seek(filesystem::SeekFrom::End, 0);
    if (!stream_end) return unexpected(std::move(stream_end.error()));

    // A null flag is allowed here and means the walk cannot be cancelled.
    const auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    Lists lists;
    std::vector<std::uint8_t> buffer;  // every track's samples
    bool stopped = false;
    for (const util::Track& track : parsed->tracks) {
        if (stopped) break;
        // Other metadata tracks (timecode, a maker's own) would decode as nonsense packets.
        if (track.kind != util::TrackKind::Metadata || !track.timescale ||
            track.sample_entry_type != util::fourcc("camm")) {
            continue;
        }
        auto table = util::SampleTable::make(track, parsed->input_size);
        if (!table) continue;
        auto cursor = table->cursor();
        // Declared inside the track loop because ticks mean different times under another track's
        // timescale.
        std::optional<std::pair<std::int64_t, std::int64_t>> known_end;  // ticks, microseconds
        while (auto entry = cursor.next()) {
            if (cancelled()) {
                stopped = true;
                break;
            }
            // A sample mostly starts where the one before it ended: that conversion is known.
            std::int64_t start_us = 0;
            // At 1000 ticks per second, a sample that ends at tick 10 stores 10000 µs, and the
            // next one starting at tick 10 reuses it. After a gap the start is converted afresh.
            if (known_end && entry->start_time == known_end->first) {
                start_us = known_end->second;
            } else {
                auto us = ticks_to_us(entry->start_time, *track.timescale);
                if (!us) return unexpected(std::move(us.error()));
                start_us = *us;
            }
            auto end_us = ticks_to_us(entry->end_time, *track.timescale);
            if (!end_us) return unexpected(std::move(end_us.error()));
            // Stored before the length check below, so a sample too short to decode still passes
            // its end time on.
            known_end.emplace(entry->end_time, *end_us);
            const double t_ms = static_cast<double>(start_us) / 1000.0;
            // decode reads the type without checking the length and depends on this limit.
            if (entry->end_offset - entry->start_offset < 5) continue;
            auto sample = read_sample(stream, entry->start_offset, entry->end_offset, *stream_end, buffer);
            if (!sample) return unexpected(std::move(sample.error()));
            if (size != 0 && progress) {
                progress(std::min(1.0, static_cast<double>(entry->start_offset) / static_cast<double>(size)));
            }
            // decode copies the numbers out, so the lists do not depend on the buffer that the
            // next read reuses.
            decode(*sample, t_ms, lists, reader);
        }
    }
    return result(std::move(lists), options);
}

}  // namespace motion_meta::camm
