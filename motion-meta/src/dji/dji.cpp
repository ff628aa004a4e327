/*
 * Recognises DJI input in a probe and turns it into a list of samples. The detection result steers
 * the reading: a record that already has a model goes to the CSV reader, one without goes through
 * the clip's metadata track. For a clip, a handler decodes each sample's message, and one state
 * object carries frame rates, the time origin and the quaternion sign from sample to sample, so
 * samples must come in track order. Clip metadata is applied before frame metadata because the
 * rates scale the frame times. The lens profile is added after the walk, to the first sample.
 */
#include "motion-meta/src/dji/dji.h"

#include "motion-meta/src/dji/csv.h"
#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/debug_text.h"
#include "support/log.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace motion_meta::dji {

namespace {

using support::unexpected;
// The tag model's quaternion; dji::Quaternion is the message.
using Quat = motion_meta::Quaternion<double>;

// The view carries its length, so zero bytes in the probe do not end the search. An empty probe
// matches none of the needles used here.
bool contains(std::span<const std::uint8_t> probe, std::string_view needle) {
    return std::string_view(reinterpret_cast<const char*>(probe.data()), probe.size()).find(needle) !=
           std::string_view::npos;
}

// Every "DJI " removed in one left-to-right pass, as a text replace does.
std::string without_dji(std::string_view name) {
    constexpr std::string_view kPrefix = "DJI ";
    std::string out;
    out.reserve(name.size());
    std::size_t from = 0;
    // The search resumes behind each match in the input, so text that joins up in the output is
    // not looked at again: "DJDJI I X" becomes "DJI X", while "DJI DJI X" becomes "X".
    for (std::size_t at = name.find(kPrefix); at != std::string_view::npos; at = name.find(kPrefix, from)) {
        out.append(name.substr(from, at - from));
        from = at + kPrefix.size();
    }
    out.append(name.substr(from));
    return out;
}

// A rate sent as 0 (proto3's absent value) or worse would make every time infinite.
bool usable_rate(float v) { return std::isfinite(v) && v > 0.0f; }

// What one clip read carries from sample to sample.
struct ClipState {
    // Both rates are fallbacks that hold until clip metadata brings a usable one. They are
    // divisors later, so they must stay finite and above zero.
    double video_fps = 59.94;
    double sensor_fps = static_cast<double>(59.969295f);
    std::optional<double> focal_length;
    std::optional<std::vector<float>> coefficients;
    std::uint64_t first_frame_timestamp = 0;
    std::optional<Quat> previous;  // the last accepted entry, before any flip
    bool flipped = false;
};

// The message must hold clip metadata, which is dereferenced unchecked. Model, readout time, focal
// length and coefficients are cleared when their part is absent, so they mirror the latest clip
// metadata; the two rates keep their earlier value instead.
void read_clip_meta(const ProductMeta& meta, ClipState& state, DjiRecord& record, GroupedTagMap& map,
                    const InputOptions& options) {
    const ClipMeta& clip = *meta.clip_meta;
    if (clip.clip_meta_header) {
        record.model = without_dji(clip.clip_meta_header->product_name);
    } else {
        record.model.reset();
    }
    if (clip.sensor_readout_time) {
        // Nanoseconds to milliseconds.
        record.frame_readout_time = static_cast<double>(clip.sensor_readout_time->readout_time) / 1000000.0;
    } else {
        record.frame_readout_time.reset();
    }
    if (clip.digital_focal_length) {
        state.focal_length = static_cast<double>(clip.digital_focal_length->focal_length);
    } else {
        state.focal_length.reset();
    }
    if (clip.distortion_coefficients) {
        state.coefficients = clip.distortion_coefficients->coeffients;
    } else {
        state.coefficients.reset();
    }
    if (clip.sensor_fps && usable_rate(clip.sensor_fps->sensor_frame_rate)) {
        state.sensor_fps = static_cast<double>(clip.sensor_fps->sensor_frame_rate);
    }
    // If the JSON cannot be built, only this tag is left out and the rates below are still read.
    if (auto json = meta_to_json(clip)) {
        // Logging has to come first, since the insertion moves the JSON away. The level check
        // avoids building the text for nothing.
        if (support::logger(kTarget).should_log(spdlog::level::debug)) {
            support::log_debug(kTarget, "Metadata: {}", util::debug_value(*json));
        }
        insert_tag(map,
                   TagDescription{GroupId::Default, TagId::Metadata, std::nullopt, "Metadata",
                                  TagValue::ready<TagKind::Json>(std::move(*json), &format_json)},
                   options);
    }
    // Both rates must be settled before the division below. A readout of 10000000 ns is 10 ms;
    // with video at 30 and the sensor at 60 it is divided by 0.5 and becomes 20 ms.
    if (meta.stream_meta && meta.stream_meta->video_stream_meta &&
        usable_rate(meta.stream_meta->video_stream_meta->framerate)) {
        state.video_fps = static_cast<double>(meta.stream_meta->video_stream_meta->framerate);
    }
    // The readout is measured at the sensor's rate; the video may run at another.
    if (record.frame_readout_time) *record.frame_readout_time /= state.video_fps / state.sensor_fps;
}

// Gives each usable entry a time in milliseconds and a continuous sign. Skipped entries still
// count in `n` and `i`, so the others keep their places. With the sensor at 50, video at 25, four
// entries, an offset of 1 and 100 ms elapsed, entry 3 lies at ((3 - 1) / 4 * 20 + 100) / 0.5 = 220
// ms.
std::vector<TimeQuaternion> attitudes(const DeviceAttitude& fused, double elapsed_ms, ClipState& state) {
    std::vector<TimeQuaternion> out;
    const std::size_t n = fused.attitude.size();
    if (n == 0) return out;
    out.reserve(n);
    const double ratio = state.video_fps / state.sensor_fps;
    const double step_ms = 1000.0 / std::max(state.sensor_fps, 1.0);
    const double offset = static_cast<double>(fused.offset);
    for (std::size_t i = 0; i < n; ++i) {
        const Quaternion& e = fused.attitude[i];
        const double w = e.quaternion_w, x = e.quaternion_x, y = e.quaternion_y, z = e.quaternion_z;
        if (std::isnan(w) || std::isnan(x) || std::isnan(y) || std::isnan(z)) continue;
        // The entries are spread over one sensor frame, `offset` entries late.
        const double t = ((static_cast<double>(i) - offset) / static_cast<double>(n) * step_ms + elapsed_ms) / ratio;
        // The offset comes from the message as a float, so a NaN or infinite one ends here.
        if (!std::isfinite(t)) continue;
        // j * q * (1 - i - j + k) / 2: the IMU's axes turned into the camera's.
        const Quat r{0.5 * (w + x - y + z), 0.5 * (w - x + y + z), 0.5 * (w + x + y - z),
                                   0.5 * (w - x - y - z)};
        // The turn above keeps the length, so an all-zero result means an all-zero entry, which is
        // no orientation. It must not become `previous`, or the next distance would be measured
        // from it.
        if (r.w == 0.0 && r.x == 0.0 && r.y == 0.0 && r.z == 0.0) continue;
        if (state.previous) {
            const Quat& p = *state.previous;
            // Unit quaternions of opposite sign are 2 apart, nearby ones close to 0. After (0.5,
            // 0.5, 0.5, 0.5), the entry (-0.5, -0.5, -0.5, -0.5) gives 2, toggles the flip and is
            // output as the first one again.
            const double d = std::sqrt((r.w - p.w) * (r.w - p.w) + (r.x - p.x) * (r.x - p.x) +
                                       (r.y - p.y) * (r.y - p.y) + (r.z - p.z) * (r.z - p.z));
            // q and -q are one orientation: a jump across that sign is kept away.
            if (d > 1.5) state.flipped = !state.flipped;
        }
        // The unflipped value is kept, so each comparison is between two entries as sent. Storing
        // the flipped one would make every following entry look like another jump.
        state.previous = r;
        const Quat v = state.flipped ? Quat{-r.w, -r.x, -r.y, -r.z} : r;
        out.push_back(TimeQuaternion{t, v});
    }
    return out;
}

void read_frame_meta(const FrameMeta& frame, std::uint64_t sample_index, ClipState& state, GroupedTagMap& map,
                     const InputOptions& options) {
    // Without its header a frame has no time, so its attitude cannot be placed.
    if (!frame.frame_meta_header) return;
    // The difference is taken unsigned and then read as signed: 900 after a first 1000 wraps
    // around to -100, which is -0.1 ms.
    const std::uint64_t ts = frame.frame_meta_header->frame_timestamp;
    double elapsed_ms = 0.0;
    if (sample_index == 0) {
        state.first_frame_timestamp = ts;
    } else {
        // Microseconds; a timestamp before the first one gives a negative time.
        elapsed_ms = static_cast<double>(static_cast<std::int64_t>(ts - state.first_frame_timestamp)) / 1000.0;
    }
    // The time origin is stored before this exit, so a first frame without attitude still anchors
    // the later ones.
    if (!frame.imu_frame_meta || !frame.imu_frame_meta->imu_attitude_after_fusion) return;
    std::vector<TimeQuaternion> list = attitudes(*frame.imu_frame_meta->imu_attitude_after_fusion, elapsed_ms, state);
    if (sample_index == 0 && support::logger(kTarget).should_log(spdlog::level::debug)) {
        support::log_debug(kTarget, "Quaternions: {}", util::debug_value(list));
    }
    insert_tag(map,
               TagDescription{GroupId::Quaternion, TagId::Data, std::nullopt, "Quaternion data",
                              TagValue::ready<TagKind::Vec_TimeQuaternion_f64>(std::move(list),
                                                                               &format_time_quaternions)},
               options);
}

support::Expected<std::vector<SampleInfo>, IoError> read_clip(filesystem::ReadSeek& stream, std::uint64_t size,
                                                              const ProgressCallback& progress, CancelFlag cancel,
                                                              const InputOptions& options, DjiRecord& record) {
    // The first-sample rule stops the walk through the flag; without a caller's flag a
    // flag of our own does it.
    if (!cancel && options.first_sample_only) cancel = make_cancel_flag();
    // `cancel` is moved into the walk below, so the handler needs this copy to stop it. When the
    // caller passed a flag, the first-sample rule sets that same flag.
    const CancelFlag flag = cancel;
    ClipState state;
    std::vector<SampleInfo> samples;
    const SampleHandler handler = [&](const SampleInfo& skeleton, std::span<const std::uint8_t> bytes,
                                      std::uint64_t, const std::optional<util::VideoTrackInfo>&) {
        auto meta = decode_protobuf(bytes);
        // A sample that does not decode is dropped and the walk goes on. It does not count as the
        // first sample, because the flag is set only after a sample has been stored.
        if (!meta) {
            support::log_warn(kTarget, "Failed to parse protobuf: {}", meta.error().debug_text());
            return;
        }
        GroupedTagMap map;
        // Clip before frame: a message holding both must have its frame timed with its own rates.
        if (meta->clip_meta) read_clip_meta(*meta, state, record, map, options);
        if (meta->frame_meta) read_frame_meta(*meta->frame_meta, skeleton.sample_index, state, map, options);
        SampleInfo s = skeleton;
        s.tag_map = std::move(map);
        samples.push_back(std::move(s));
        if (options.first_sample_only) flag->store(true, std::memory_order_relaxed);
    };
    // The handler refers to locals of this function, so it may run only during this call.
    auto file = walk_metadata_track(stream, size, progress, std::move(cancel), handler);
    if (!file) return unexpected(std::move(file.error()));

    // Done after the walk, when the state and the record hold the last clip metadata. At least one
    // sample is needed to carry the tag, and each stored sample has had its map set.
    if (!samples.empty() && state.focal_length && state.coefficients && state.coefficients->size() >= 4) {
        for (const util::Track& t : file->tracks) {
            if (t.kind != util::TrackKind::Video || !t.tkhd) continue;
            // The integer parts of the 16.16 fixed-point size.
            const auto w = static_cast<std::uint16_t>(t.tkhd->width >> 16);
            const auto h = static_cast<std::uint16_t>(t.tkhd->height >> 16);
            insert_tag(*samples.front().tag_map,
                       TagDescription{GroupId::Lens, TagId::Data, std::nullopt, "Lens profile",
                                      TagValue::ready<TagKind::Json>(
                                          lens_profile_json(record, w, h, *state.coefficients, *state.focal_length),
                                          &format_json)},
                       options);
            // Only the first video track with a header gives the frame size.
            break;
        }
    }
    return samples;
}

}  // namespace

std::optional<DjiRecord> detect(std::span<const std::uint8_t> probe) {
    // The clip test comes first, so a probe matching both kinds is a clip. Its empty model is what
    // sends `parse` to the clip reader.
    if (contains(probe, "djmd") && (contains(probe, "DJI meta") || contains(probe, "CAM meta"))) return DjiRecord{};
    if (contains(probe, "Clock:Tick") && contains(probe, "IMU_ATTI(0):gyroX")) {
        return DjiRecord{std::nullopt, std::string(kFlightLogModel)};
    }
    return std::nullopt;
}

// The record must be as `detect` returned it. Reading a clip can fill in the model, and a second
// call with that record would then choose the CSV reader.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          const InputOptions& options, DjiRecord& record) {
    // Allocation failures and oversized containers become an error value here; other exception
    // types pass through.
    try {
        if (record.model) return csv::parse(stream, options);
        return read_clip(stream, size, progress, std::move(cancel), options, record);
    } catch (const std::bad_alloc&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    }
}

std::optional<SourceFormat> detect_format(const DetectArgs& args) {
    auto r = detect(args.probe);
    if (!r) return std::nullopt;
    return SourceFormat(std::in_place_type<DjiRecord>, std::move(*r));
}

support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args) {
    // The pointer leads into the caller's variant, so what the reading learns stays visible there.
    // It is null when the variant holds another format's record.
    auto* dji = std::get_if<DjiRecord>(&record);
    if (dji == nullptr) return unexpected(IoError(IoErrorKind::InvalidInput, "not a DJI record"));
    return parse(args.stream, args.size, args.progress, std::move(args.cancel), args.options, *dji);
}

}  // namespace motion_meta::dji
