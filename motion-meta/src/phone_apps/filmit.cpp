#include "motion-meta/src/phone_apps/filmit.h"

#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/util/find.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/mp4.h"
#include "motion-meta/src/util/text_log.h"
#include "support/endian.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <new>
#include <stdexcept>

namespace motion_meta::phone_apps::filmit {

namespace {

using filesystem::ReadSeek;
using filesystem::SeekFrom;
using support::load_be;
using support::unexpected;
using util::fourcc;

constexpr std::size_t kMinSample = 5;
constexpr std::size_t kVectorBytes = 12;
constexpr std::size_t kEntryWindow = 32;

IoError overflowing_seek() { return IoError(IoErrorKind::InvalidInput, "invalid seek to an overflowing position"); }

// Track positions of the two sensors.
struct Roles {
    std::int64_t gyro = 2;
    std::int64_t accel = 3;
};

// A flat walk over box headers that descends only into the boxes leading to the sample
// entries and seeks past every other body, so the media is never read. An unreadable
// header, or a box that ends before its body or past what a stream can address (so
// past 2^64 too), ends the walk.
support::Expected<Roles, IoError> scan_roles(ReadSeek& s) {
    Roles roles;
    std::int64_t track = -1;
    for (;;) {
        if (!s.stream_position()) break;
        const auto h = util::read_box_header(s);
        if (!h) break;
        const std::uint64_t size = h->size;
        const std::uint32_t type = h->type;
        const std::uint64_t header = h->length;
        auto body = s.stream_position();
        if (!body) return unexpected(std::move(body.error()));
        if (type == 0 || size == 0) break;
        switch (type) {
        case fourcc("trak"): ++track; continue;
        case fourcc("moov"):
        case fourcc("mdia"):
        case fourcc("minf"):
        case fourcc("stbl"): continue;
        case fourcc("stsd"):
            // Past version, flags and entry count, into the entries.
            if (auto r = s.seek(SeekFrom::Current, 8); !r) return unexpected(std::move(r.error()));
            continue;
        case fourcc("mett"): {
            std::array<std::uint8_t, kEntryWindow> window{};
            (void)s.read(window);
            if (util::contains(window, "application/gyro")) roles.gyro = track;
            if (util::contains(window, "application/accel")) roles.accel = track;
            break;
        }
        default: break;
        }
        // A box that ends before its body would walk back, one past what a stream can
        // address lies past any end: both end the walk.
        constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (size < header || *body > kMaxOffset || size - header > kMaxOffset - *body) break;
        const std::uint64_t end = *body + (size - header);
        if (auto r = s.seek(SeekFrom::Start, static_cast<std::int64_t>(end)); !r) return unexpected(std::move(r.error()));
    }
    return roles;
}

bool cancelled(const CancelFlag& flag) { return flag && flag->load(std::memory_order_relaxed); }

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          const InputOptions& options) {
    using namespace util;
    auto roles = scan_roles(stream);
    if (!roles) return unexpected(std::move(roles.error()));

    if (auto r = stream.seek(SeekFrom::Start, 0); !r) return unexpected(std::move(r.error()));
    auto parsed = parse_mp4(stream, size);
    if (!parsed) {
        // parse_mp4 leaves the stream at its start.
        parsed = read_mp4(stream);
        if (!parsed) return unexpected(to_io_error(parsed.error()));
    }
    const Mp4File& file = *parsed;

    Series gyro, accel;
    for (std::size_t i = 0; i < file.tracks.size(); ++i) {
        const Track& track = file.tracks[i];
        if (track.kind != TrackKind::Metadata || !track.timescale) continue;
        const auto table = SampleTable::make(track, file.input_size);
        if (!table) continue;
        const std::uint64_t timescale = *track.timescale;
        const auto position = static_cast<std::int64_t>(i);
        Series* list = position == roles->gyro ? &gyro : position == roles->accel ? &accel : nullptr;
        std::vector<std::uint8_t> buffer;
        for (auto cursor = table->cursor(); auto entry = cursor.next();) {
            if (cancelled(cancel)) break;
            auto start_us = ticks_to_us(entry->start_time, timescale);
            if (!start_us) return unexpected(std::move(start_us.error()));
            if (auto end_us = ticks_to_us(entry->end_time, timescale); !end_us) {
                return unexpected(std::move(end_us.error()));
            }
            if (entry->end_offset < entry->start_offset) {
                return unexpected(IoError(IoErrorKind::InvalidData, "sample ends before it starts"));
            }
            const std::uint64_t length = entry->end_offset - entry->start_offset;
            if (length < kMinSample) continue;
            // The table alone sizes the buffer: a sample past the file is no sample.
            if (entry->end_offset > size) {
                return unexpected(IoError(IoErrorKind::InvalidData, "sample reaches past the end of the file"));
            }
            try {
                buffer.resize(static_cast<std::size_t>(length));
            } catch (const std::bad_alloc&) {
                return unexpected(IoError(IoErrorKind::OutOfMemory));
            } catch (const std::length_error&) {
                return unexpected(IoError(IoErrorKind::OutOfMemory));
            }
            if (entry->start_offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return unexpected(overflowing_seek());
            }
            if (auto r = stream.seek(SeekFrom::Start, static_cast<std::int64_t>(entry->start_offset)); !r) {
                return unexpected(std::move(r.error()));
            }
            if (auto r = stream.read_exact(buffer); !r) return unexpected(std::move(r.error()));
            if (size != 0 && progress) {
                progress(static_cast<double>(entry->end_offset) / static_cast<double>(size));
            }
            if (list == nullptr || length < kVectorBytes) continue;
            const double t = static_cast<double>(*start_us) / 1000.0 / 1000.0;
            const auto axis = [&](std::size_t at) { return static_cast<double>(load_be<float>(buffer.data() + at)); };
            list->push_back({t, axis(0), axis(4), axis(8)});
        }
    }

    GroupedTagMap tags;
    const bool has_accel = !accel.empty();
    insert_tag(tags, imu_data_tag(ImuSensor::Gyroscope, std::move(gyro)), options);
    insert_tag(tags, imu_unit_tag(ImuSensor::Gyroscope, kUnitRadPerSecond), options);
    insert_tag(tags, imu_orientation_tag(ImuSensor::Gyroscope, "XYZ"), options);
    if (has_accel) {
        insert_tag(tags, imu_data_tag(ImuSensor::Accelerometer, std::move(accel)), options);
        insert_tag(tags, imu_unit_tag(ImuSensor::Accelerometer, kUnitMetresPerSecond2), options);
        insert_tag(tags, imu_orientation_tag(ImuSensor::Accelerometer, "XYZ"), options);
    }
    SampleInfo sample;
    sample.tag_map = std::move(tags);
    std::vector<SampleInfo> out;
    out.push_back(std::move(sample));
    return out;
}

}  // namespace motion_meta::phone_apps::filmit
