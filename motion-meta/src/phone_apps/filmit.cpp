#include "motion-meta/src/phone_apps/filmit.h"

#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/phone_apps/column_table.h"
#include "motion-meta/src/util/find.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/mp4.h"
#include "motion-meta/src/util/text_log.h"
#include "support/endian.h"

#include <algorithm>
#include <array>
#include <bit>
#include <span>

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
    auto walked = util::walk_boxes(s, [&](const util::BoxHead& box) -> support::Expected<util::BoxStep, IoError> {
        switch (box.type) {
        case fourcc("trak"): ++track; return util::BoxStep::Descend;
        case fourcc("moov"):
        case fourcc("mdia"):
        case fourcc("minf"):
        case fourcc("stbl"): return util::BoxStep::Descend;
        case fourcc("stsd"):
            // Past version, flags and entry count, into the entries.
            if (auto r = s.seek(SeekFrom::Current, 8); !r) return unexpected(std::move(r.error()));
            return util::BoxStep::Descend;
        case fourcc("mett"): {
            std::array<std::uint8_t, kEntryWindow> window{};
            (void)s.read(window);
            if (util::contains(window, "application/gyro")) roles.gyro = track;
            if (util::contains(window, "application/accel")) roles.accel = track;
            break;
        }
        default: break;
        }
        // Its end would lie inside its own header, behind the body.
        return box.size < box.header ? util::BoxStep::Stop : util::BoxStep::Next;
    });
    if (!walked) return unexpected(std::move(walked.error()));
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
            if (entry->end_offset - entry->start_offset < kMinSample) continue;
            // `size` bounds what the table claims before a buffer is made.
            auto bytes = read_sample(stream, entry->start_offset, entry->end_offset, size, buffer);
            if (!bytes) return unexpected(std::move(bytes.error()));
            if (size != 0 && progress) {
                progress(static_cast<double>(entry->end_offset) / static_cast<double>(size));
            }
            if (list == nullptr || bytes->size() < kVectorBytes) continue;
            const double t = static_cast<double>(*start_us) / 1000.0 / 1000.0;
            const auto axis = [&](std::size_t at) { return static_cast<double>(load_be<float>(bytes->data() + at)); };
            list->push_back({t, axis(0), axis(4), axis(8)});
        }
    }

    // The accelerometer's tags only when it has samples; the gyroscope's always.
    const std::array<SensorTags, 2> published = {{{ImuSensor::Gyroscope, &gyro}, {ImuSensor::Accelerometer, &accel}}};
    SampleInfo sample;
    sample.tag_map = sensor_tags(std::span(published).first(accel.empty() ? 1 : 2), options);
    std::vector<SampleInfo> out;
    out.push_back(std::move(sample));
    return out;
}

}  // namespace motion_meta::phone_apps::filmit
