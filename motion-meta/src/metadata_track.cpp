#include "motion-meta/src/metadata_track.h"

#include "support/cast.h"

#include <limits>
#include <new>
#include <vector>

namespace motion_meta {

namespace {

using support::unexpected;

bool cancelled(const CancelFlag& flag) { return flag && flag->load(std::memory_order_relaxed); }

}  // namespace

support::Expected<std::int64_t, IoError> ticks_to_us(std::int64_t t, std::uint64_t timescale) {
    const auto invalid = [] {
        return unexpected(util::to_io_error(util::BoxError::invalid("sample time does not convert to microseconds")));
    };
    if (timescale == 0 || timescale > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return invalid();
    }
    const auto s = static_cast<std::int64_t>(timescale);
    const std::int64_t q = t / s;
    const std::int64_t r = t % s;
    auto whole = support::checked_mul<std::int64_t>(q, 1000000);
    auto part = support::checked_mul<std::int64_t>(r, 1000000);
    if (!whole || !part) return invalid();
    auto sum = support::checked_add<std::int64_t>(*whole, *part / s);
    if (!sum) return invalid();
    return *sum;
}

support::Expected<util::Mp4File, IoError> walk_metadata_track(filesystem::ReadSeek& stream, std::uint64_t size,
                                                              const ProgressCallback& progress, CancelFlag cancel,
                                                              const SampleHandler& handler) {
    auto parsed = util::parse_mp4(stream, size);
    if (!parsed) {
        // parse_mp4 left the stream at its start.
        parsed = util::read_mp4(stream);
        if (!parsed) return unexpected(util::to_io_error(parsed.error()));
    }
    util::Mp4File& file = *parsed;

    std::optional<util::VideoTrackInfo> video;
    std::optional<util::SampleTable> table;
    std::uint64_t track_index = 0;
    std::uint64_t timescale = 0;
    for (std::size_t i = 0; i < file.tracks.size(); ++i) {
        const util::Track& t = file.tracks[i];
        if (t.kind == util::TrackKind::Video && !video) {
            if (auto info = util::video_track_info(t)) video = *info;
        }
        if (t.kind == util::TrackKind::Metadata && t.timescale) {
            table = util::SampleTable::make(t, file.input_size);
            if (table) {
                track_index = i;
                timescale = *t.timescale;
                break;
            }
        }
    }
    if (!table) return std::move(*parsed);

    // A sample cannot lie past the stream's end: such a read fails like a short read,
    // before a buffer of its size is made.
    auto stream_end = stream.seek(filesystem::SeekFrom::End, 0);
    if (!stream_end) return unexpected(std::move(stream_end.error()));

    std::vector<std::uint8_t> buffer;
    std::uint64_t sample_index = 0;
    auto cursor = table->cursor();
    while (auto entry = cursor.next()) {
        if (cancelled(cancel)) break;
        auto start_us = ticks_to_us(entry->start_time, timescale);
        if (!start_us) return unexpected(std::move(start_us.error()));
        auto end_us = ticks_to_us(entry->end_time, timescale);
        if (!end_us) return unexpected(std::move(end_us.error()));
        const double start_ms = static_cast<double>(*start_us) / 1000.0;
        const double end_ms = static_cast<double>(*end_us) / 1000.0;

        const std::uint64_t bytes = entry->end_offset - entry->start_offset;
        if (bytes < 5) continue;
        if (entry->end_offset > *stream_end ||
            entry->start_offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return unexpected(short_read());
        }
        try {
            buffer.resize(static_cast<std::size_t>(bytes));
        } catch (const std::bad_alloc&) {
            return unexpected(IoError(IoErrorKind::OutOfMemory));
        }
        if (auto s = stream.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(entry->start_offset)); !s) {
            return unexpected(std::move(s.error()));
        }
        if (auto r = stream.read_exact(buffer); !r) return unexpected(std::move(r.error()));

        SampleInfo skeleton;
        if (video) skeleton.video_rotation = static_cast<std::uint32_t>(video->rotation);
        skeleton.sample_index = sample_index;
        skeleton.track_index = track_index;
        skeleton.timestamp_ms = start_ms;
        skeleton.duration_ms = end_ms - start_ms;
        if (size != 0 && progress) {
            progress(std::min(1.0, static_cast<double>(entry->start_offset) / static_cast<double>(size)));
        }
        handler(skeleton, buffer, entry->start_offset, video);
        ++sample_index;
    }
    return std::move(*parsed);
}

std::optional<double> track_frame_rate(const util::Track& track) {
    if (!track.stts || track.stts->empty()) return std::nullopt;
    std::uint32_t samples = 0;  // wraps, as the count always has
    for (const auto& e : *track.stts) samples += e.sample_count;
    if (!track.timescale || !track.duration) return std::nullopt;
    const double duration = static_cast<double>(*track.duration);
    const double timescale = static_cast<double>(*track.timescale);
    const double mean_us = duration * 1000000.0 / timescale / static_cast<double>(samples);
    return 1000000.0 / mean_us;
}

}  // namespace motion_meta
