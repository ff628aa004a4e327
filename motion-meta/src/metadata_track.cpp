/*
 * Finds the timed-metadata track of an MP4 and feeds its samples one at a time to a handler.
 * walk_metadata_track parses the file, settles on one track, then for each table entry converts
 * the times with ticks_to_us, loads the bytes with read_sample and calls the handler. A single
 * buffer serves the whole walk, so a handler must copy what it wants to keep. Errors end the walk
 * at once, while cancelling ends it as a success with the parsed file. track_frame_rate stands
 * apart and works from a parsed track alone.
 */
#include "motion-meta/src/metadata_track.h"

#include "support/cast.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace motion_meta {

namespace {

using support::unexpected;

// A null flag means the reading cannot be cancelled. Relaxed order is enough because only the
// flag's own value matters here.
bool cancelled(const CancelFlag& flag) { return flag && flag->load(std::memory_order_relaxed); }

}  // namespace

support::Expected<std::span<const std::uint8_t>, IoError> read_sample(filesystem::ReadSeek& stream,
                                                                      std::uint64_t start, std::uint64_t end,
                                                                      std::uint64_t stream_end,
                                                                      std::vector<std::uint8_t>& buffer) {
    // Must come before the subtraction below, which is unsigned and would wrap to a huge length.
    if (end < start) return unexpected(IoError(IoErrorKind::InvalidData, "sample ends before it starts"));
    // A start past what a seek can reach lies past any stream's end as well.
    if (end > stream_end || start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return unexpected(short_read());
    }
    const std::uint64_t length = end - start;
    try {
        // The buffer may stay longer than this sample after an earlier, larger one, so the span
        // below is cut to the sample's length.
        if (buffer.size() < length) buffer.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    }
    const std::span<std::uint8_t> sample(buffer.data(), static_cast<std::size_t>(length));
    if (auto s = stream.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(start)); !s) {
        return unexpected(std::move(s.error()));
    }
    if (auto r = stream.read_exact(sample); !r) return unexpected(std::move(r.error()));
    return sample;
}

support::Expected<std::int64_t, IoError> ticks_to_us(std::int64_t t, std::uint64_t timescale) {
    const auto invalid = [] {
        return unexpected(util::to_io_error(util::BoxError::invalid("sample time does not convert to microseconds")));
    };
    if (timescale == 0 || timescale > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return invalid();
    }
    const auto s = static_cast<std::int64_t>(timescale);
    // With t = 100000 and a time scale of 30000, q is 3 and r is 10000, giving 3000000 + 333333 =
    // 3333333 µs. For a negative t both q and r are negative or zero, so the sum still holds and
    // rounds toward zero.
    const std::int64_t q = t / s;
    const std::int64_t r = t % s;
    auto whole = support::checked_mul<std::int64_t>(q, 1000000);
    // The remainder is below the time scale, so this product can overflow only with time scales
    // above about 9.2 × 10^12.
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
        // Only video tracks listed before the chosen metadata track are looked at, since the loop
        // stops there. One whose information cannot be had leaves the place to the next.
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
    // No usable metadata track is not an error: the caller gets the parsed file and the handler is
    // never called.
    if (!table) return std::move(*parsed);

    // Bounds every sample read below.
    auto stream_end = stream.seek(filesystem::SeekFrom::End, 0);
    if (!stream_end) return unexpected(std::move(stream_end.error()));

    std::vector<std::uint8_t> buffer;
    // Counts the samples handed over, not the table's entries: if the second of three entries is
    // skipped as too short, the third gets index 1.
    std::uint64_t sample_index = 0;
    auto cursor = table->cursor();
    while (auto entry = cursor.next()) {
        if (cancelled(cancel)) break;
        // Times are converted before the length is tested, so a time that does not convert fails
        // the walk even on an entry that would be skipped.
        auto start_us = ticks_to_us(entry->start_time, timescale);
        if (!start_us) return unexpected(std::move(start_us.error()));
        auto end_us = ticks_to_us(entry->end_time, timescale);
        if (!end_us) return unexpected(std::move(end_us.error()));
        const double start_ms = static_cast<double>(*start_us) / 1000.0;
        const double end_ms = static_cast<double>(*end_us) / 1000.0;

        if (entry->end_offset - entry->start_offset < 5) continue;
        auto bytes = read_sample(stream, entry->start_offset, entry->end_offset, *stream_end, buffer);
        if (!bytes) return unexpected(std::move(bytes.error()));

        SampleInfo skeleton;
        if (video) skeleton.video_rotation = static_cast<std::uint32_t>(video->rotation);
        skeleton.sample_index = sample_index;
        skeleton.track_index = track_index;
        skeleton.timestamp_ms = start_ms;
        skeleton.duration_ms = end_ms - start_ms;
        // A size of 0 reports no progress and avoids the division. The cap at 1 is needed because
        // reads are bounded by the stream's real end, not by the size the caller gave.
        if (size != 0 && progress) {
            progress(std::min(1.0, static_cast<double>(entry->start_offset) / static_cast<double>(size)));
        }
        // Runs on this thread, so a cancel flag it raises is seen before the next entry is read.
        handler(skeleton, *bytes, entry->start_offset, video);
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
    // For 300 samples over 300300 ticks at 30000 per second, the mean is about 33366.67 µs and the
    // rate about 29.97. With no samples and a positive duration the mean is infinite and the rate
    // 0.
    const double mean_us = duration * 1000000.0 / timescale / static_cast<double>(samples);
    return 1000000.0 / mean_us;
}

}  // namespace motion_meta
