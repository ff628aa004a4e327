/*
 * Turns a Blackmagic RAW stream into tagged samples, the clip's own first and the video frames'
 * after it. parse calls read_metadata, which may also store the readout time in the reader, then
 * frame_pass for the frame records and motion_pass for the gyroscope and accelerometer. That order
 * matters: motion_pass shifts its times by half the readout, and parse may correct the readout
 * only once frame_pass has found a frame rate. Both passes parse the box structure themselves and
 * share one cancel flag, so a stop in the first carries over to the second. Failed metadata or
 * frames only leave tags out, while a failure in motion_pass fails the parse.
 */
#include "motion-meta/src/blackmagic/mod.h"

#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/mp4.h"
#include "support/json.h"
#include "support/cast.h"
#include "support/number_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace motion_meta::blackmagic {

namespace {

using support::unexpected;
using Json = support::json::Value;

// The trailing space is part of the prefix, so what remains starts directly with the model name as
// kPixelPitch spells it.
constexpr std::string_view kPrefix = "Blackmagic ";
// A frame's record sits in its first bytes; the picture after it is never read.
constexpr std::uint64_t kFrameHead = 8192;
// A motion sample's kind and three readings.
constexpr std::uint64_t kMotionSample = 20;

struct PixelPitch {
    std::string_view model;
    std::uint32_t pitch;
};
// parse compares the whole name, so "Pocket Cinema Camera 6K" does not cover its G2 and Pro
// variants and each needs its own row. The one number is used for both axes.
constexpr PixelPitch kPixelPitch[] = {
    {"Pocket Cinema Camera 4K", 4628},   {"Micro Studio Camera 4K G2", 4628}, {"Pocket Cinema Camera 6K", 3759},
    {"Pocket Cinema Camera 6K G2", 3759}, {"Pocket Cinema Camera 6K Pro", 3759},
};

// Gives nothing unless the member is an array whose first two elements are numbers; further
// elements are ignored. The caller then leaves the tag out.
std::optional<F32x2> float_pair(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->size() < 2) return std::nullopt;
    const auto x = support::json::as_f64((*it)[0]);
    const auto y = support::json::as_f64((*it)[1]);
    if (!x || !y) return std::nullopt;
    return F32x2{support::to_f32(*x), support::to_f32(*y)};
}

// The pointer leads into the object itself. It must not be used once the object is changed or
// moved, which is why callers take what they need before they move the JSON into a tag.
const std::string* string_member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// "35mm" with every "mm" removed must be a whole decimal number.
std::optional<float> focal_length_mm(std::string text) {
    // The search resumes at p, not p + 2, because the erase has pulled the following text down to
    // p. "mmmm" is thus emptied in two steps.
    for (std::size_t p = text.find("mm"); p != std::string::npos; p = text.find("mm", p)) text.erase(p, 2);
    if (!support::parse_decimal(text)) return std::nullopt;
    // The grammar is checked; the value is rounded once, straight to 32 bits.
    std::string_view digits = text;
    // std::from_chars does not accept a leading plus sign.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Out of range: from_chars leaves v alone; the double rounds the same way here.
        return support::to_f32(*support::parse_decimal(text));
    }
    // The number must use up the whole text; anything left after it makes the focal length
    // invalid.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// Relaxed order is enough because the flag guards no other data. The flag itself must not be null;
// parse makes sure of that before either pass runs.
bool cancelled(const CancelFlag& flag) { return flag->load(std::memory_order_relaxed); }

TagDescription tag(GroupId group, TagId id, std::string description, TagValue value) {
    return TagDescription{std::move(group), std::move(id), std::nullopt, std::move(description), std::move(value)};
}

TagValue text_value(std::string text) { return TagValue::ready<TagKind::String>(std::move(text), &format_string); }

// Reads the first `length` bytes of the sample into the reused buffer. Bytes to be read
// that lie past the stream's end fail as the short read of them would, before the buffer
// is sized; the rest of a sample that is not read may lie past it (a frame's head is
// read whatever its claimed end).
support::Expected<void, IoError> read_at(filesystem::ReadSeek& stream, std::uint64_t stream_end,
                                         const util::SampleEntry& sample, std::uint64_t length,
                                         std::vector<std::uint8_t>& buffer) {
    const std::uint64_t offset = sample.start_offset;
    // The first test must come first, as it keeps stream_end - offset from wrapping. With a stream
    // of 1000 bytes, offset 900 and length 200, only 100 bytes remain and the read is refused. The
    // last test is there because seek takes a signed offset.
    if (offset > stream_end || length > stream_end - offset ||
        offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return unexpected(short_read());
    }
    // read_exact fills the buffer's full size, so the size set here is the amount read. Callers
    // rely on it too, since the buffer still has the previous sample's length.
    buffer.resize(static_cast<std::size_t>(length));
    if (auto s = stream.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(offset)); !s) {
        return unexpected(std::move(s.error()));
    }
    return stream.read_exact(buffer);  // retries an interrupted read itself
}

void report(const ProgressCallback& progress, std::uint64_t size, std::uint64_t offset) {
    // A size of zero would divide by zero. Both passes report their own sample offsets, so the
    // fraction can fall back when the second pass begins.
    if (size == 0 || !progress) return;
    progress(std::min(1.0, static_cast<double>(offset) / static_cast<double>(size)));
}

// parse fills clip, and frame_pass adds frames and the frame rate. As frame_pass may stop at any
// point without an error, whatever it has stored by then is used as it stands.
struct ClipState {
    GroupedTagMap clip;
    std::vector<SampleInfo> frames;
    std::optional<double> frame_rate;
};

// The video frames' records; every failure here only ends the pass.
void frame_pass(filesystem::ReadSeek& stream, std::uint64_t size, const ProgressCallback& progress,
                const CancelFlag& cancel, const InputOptions& options, ClipState& st) {
    auto parsed = util::parse_mp4(stream, size);
    if (!parsed) return;
    // The real end of the stream comes from the stream itself and bounds the reads below; the size
    // argument only serves parse_mp4 and the progress fraction.
    auto stream_end = stream.seek(filesystem::SeekFrom::End, 0);
    if (!stream_end) return;

    std::optional<std::uint32_t> rotation;
    bool have_info = false;
    std::vector<std::uint8_t> buffer;
    for (std::size_t ti = 0; ti < parsed->tracks.size(); ++ti) {
        const util::Track& track = parsed->tracks[ti];
        if (track.kind != util::TrackKind::Video) continue;
        // The rotation comes from the first video track that yields any info, even if that track
        // is then passed over for want of a timescale or a sample table.
        if (!have_info) {
            if (auto info = util::video_track_info(track)) {
                have_info = true;
                rotation = static_cast<std::uint32_t>(info->rotation);
            }
        }
        if (!track.timescale) continue;
        auto table = util::SampleTable::make(track, parsed->input_size);
        if (!table) continue;

        // Counts the frames that were read, with or without a valid record, so one bad record
        // leaves a gap in the numbers instead of shifting later frames. Samples under 5 bytes are
        // not counted.
        std::uint64_t index = 0;
        auto cursor = table->cursor();
        while (auto e = cursor.next()) {
            if (cancelled(cancel)) return;
            auto start = ticks_to_us(e->start_time, *track.timescale);
            auto end = ticks_to_us(e->end_time, *track.timescale);
            if (!start || !end) return;
            const std::uint64_t bytes = e->end_offset - e->start_offset;
            if (bytes < 5) continue;
            // A frame of 3000000 bytes costs a read of 8192, one of 600 bytes a read of 600. A
            // failed read ends the pass, but the frames already stored remain.
            if (!read_at(stream, *stream_end, *e, std::min(bytes, kFrameHead), buffer)) return;
            report(progress, size, e->start_offset);

            auto record = read_frame_metadata(buffer);
            if (!record) {
                ++index;
                continue;
            }
            // The two numbers are numerator and denominator: 24000 and 1001 give about 23.976. A
            // denominator of 0 is raised to 1 to keep the division finite. Later frames overwrite
            // the rate, so the last one read counts.
            if (const auto rate = record->find("sensor_rate");
                rate != record->end() && rate->is_array() && rate->size() == 2 && (*rate)[0].is_number_unsigned() &&
                (*rate)[1].is_number_unsigned()) {
                const std::uint64_t num = (*rate)[0].get<std::uint64_t>();
                const std::uint64_t den = std::max<std::uint64_t>((*rate)[1].get<std::uint64_t>(), 1);
                st.frame_rate = static_cast<double>(num) / static_cast<double>(den);
            }
            GroupedTagMap map;
            if (const std::string* focal = string_member(*record, "focal_length")) {
                if (auto mm = focal_length_mm(*focal)) {
                    insert_tag(map,
                               tag(GroupId::Lens, TagId::FocalLength, "Focal length",
                                   TagValue::ready<TagKind::f32>(*mm, &format_mm)),
                               options);
                }
            }
            // The record is moved away here, so the frame rate and focal length have to be taken
            // from it first.
            insert_tag(map,
                       tag(GroupId::Default, TagId::Metadata, "Metadata",
                           TagValue::ready<TagKind::Json>(std::move(*record), &format_json)),
                       options);
            SampleInfo s;
            s.tag_map = std::move(map);
            s.video_rotation = rotation;
            s.sample_index = index;
            s.track_index = ti;
            // Microseconds become milliseconds. A frame from 40000 to 80000 has a timestamp of
            // 40.0 and a duration of 80.0 - 40.0 = 40.0.
            s.timestamp_ms = static_cast<double>(*start) / 1000.0;
            s.duration_ms = static_cast<double>(*end) / 1000.0 - s.timestamp_ms;
            st.frames.push_back(std::move(s));
            ++index;
            // The loop ends at its next cancel check. The flag stays set, so motion_pass then
            // stops before its first sample.
            if (options.first_sample_only) cancel->store(true);
        }
        // Only the first video track with a usable sample table supplies frames; the tracks after
        // it are not looked at.
        return;
    }
}

// The gyroscope and accelerometer samples of every timed-metadata track; its failures
// fail the parse.
support::Expected<void, IoError> motion_pass(filesystem::ReadSeek& stream, std::uint64_t size,
                                             const ProgressCallback& progress, const CancelFlag& cancel,
                                             const InputOptions& options, std::optional<double> readout_ms,
                                             std::vector<TimeVector3<double>>& gyro,
                                             std::vector<TimeVector3<double>>& accl) {
    auto parsed = util::parse_mp4(stream, size);
    if (!parsed) return unexpected(util::to_io_error(parsed.error()));
    auto stream_end = stream.seek(filesystem::SeekFrom::End, 0);
    if (!stream_end) return unexpected(std::move(stream_end.error()));
    // Without a known readout time the motion times are not shifted.
    const double half_readout = readout_ms ? *readout_ms / 2.0 : 0.0;

    std::vector<std::uint8_t> buffer;
    for (const util::Track& track : parsed->tracks) {
        if (track.kind != util::TrackKind::Metadata || !track.timescale) continue;
        auto table = util::SampleTable::make(track, parsed->input_size);
        if (!table) continue;
        auto cursor = table->cursor();
        while (auto e = cursor.next()) {
            // This leaves the current track only, but the flag stays set, so later tracks stop at
            // their first sample. The pass still succeeds with what it has gathered.
            if (cancelled(cancel)) break;
            auto start = ticks_to_us(e->start_time, *track.timescale);
            if (!start) return unexpected(std::move(start.error()));
            // The end time is not used any further; it is converted so that one out of range fails
            // the parse just as a bad start does.
            if (auto end = ticks_to_us(e->end_time, *track.timescale); !end) return unexpected(std::move(end.error()));
            const std::uint64_t bytes = e->end_offset - e->start_offset;
            if (bytes < 5) continue;
            // A motion sample is read whole: one that ends past the file is a short read.
            if (e->end_offset > *stream_end) return unexpected(short_read());
            if (auto r = read_at(stream, *stream_end, *e, std::min(bytes, kMotionSample), buffer); !r) {
                return unexpected(std::move(r.error()));
            }
            report(progress, size, e->start_offset);
            // Samples of 5 to 19 bytes get this far but lack the full three readings, and are
            // passed over.
            if (buffer.size() >= kMotionSample) {
                // The 20 bytes are 4 skipped, 4 of kind and three 4-byte floats. The floats are
                // little-endian, unlike the big-endian numbers of the frame records.
                support::ByteCursor c(buffer);
                (void)c.skip(4);
                const std::string_view kind = *c.text(4);
                const double x = static_cast<double>(*c.f32_le());
                const double y = static_cast<double>(*c.f32_le());
                const double z = static_cast<double>(*c.f32_le());
                // The start goes from microseconds to milliseconds, back by half the readout, then
                // to seconds. A start of 500000 with a readout of 16 ms gives (500 - 8) / 1000 =
                // 0.492 s.
                const double t = (static_cast<double>(*start) / 1000.0 - half_readout) / 1000.0;
                if (kind == "mogy") gyro.push_back({t, x, y, z});
                // All three accelerometer axes change sign, while gyroscope readings are kept as
                // read. A sample of another kind adds nothing.
                if (kind == "moac") accl.push_back({t, -x, -y, -z});
            }
            if (options.first_sample_only) cancel->store(true);
        }
    }
    return {};
}

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(BrawReader& reader, filesystem::ReadSeek& stream,
                                                          std::uint64_t size, const ProgressCallback& progress,
                                                          CancelFlag cancel, InputOptions options) {
    // The passes dereference the flag unchecked, and the first-sample option needs one to set, so
    // a null flag is replaced by a private one.
    if (!cancel) cancel = make_cancel_flag();
    ClipState st;
    std::optional<std::string> firmware;

    // An error here is dropped: the clip then lacks these tags, the firmware stays unknown, and
    // the frames and motion are still read.
    if (auto metadata = read_metadata(reader, stream, size)) {
        if (const std::string* type = string_member(*metadata, "camera_type")) {
            // The prefix is removed as often as it occurs. "Blackmagic Pocket Cinema Camera 6K"
            // becomes "Pocket Cinema Camera 6K", which finds its row in kPixelPitch.
            std::string_view model = *type;
            while (model.substr(0, kPrefix.size()) == kPrefix) model.remove_prefix(kPrefix.size());
            reader.model = std::string(model);
        }
        if (const std::string* fw = string_member(*metadata, "firmware_version")) firmware = *fw;
        if (auto origin = float_pair(*metadata, "crop_origin")) {
            insert_tag(st.clip,
                       tag(GroupId::Imager, TagId::CaptureAreaOrigin, "Capture area origin",
                           TagValue::ready<TagKind::f32x2>(*origin, &format_debug_value<F32x2>)),
                       options);
        }
        if (auto area = float_pair(*metadata, "sensor_area_captured")) {
            insert_tag(st.clip,
                       tag(GroupId::Imager, TagId::CaptureAreaSize, "Capture area size",
                           TagValue::ready<TagKind::f32x2>(*area, &format_debug_value<F32x2>)),
                       options);
        }
        if (reader.model) {
            const auto hit = std::find_if(std::begin(kPixelPitch), std::end(kPixelPitch),
                                          [&](const PixelPitch& p) { return p.model == *reader.model; });
            if (hit != std::end(kPixelPitch)) {
                insert_tag(st.clip,
                           tag(GroupId::Imager, TagId::PixelPitch, "Pixel pitch",
                               TagValue::ready<TagKind::u32x2>(U32x2{hit->pitch, hit->pitch},
                                                               &format_debug_value<U32x2>)),
                           options);
            }
        }
        // This moves the metadata away, so it must remain the last use of it; model and firmware
        // were copied out above.
        insert_tag(st.clip,
                   tag(GroupId::Default, TagId::Metadata, "Metadata",
                       TagValue::ready<TagKind::Json>(std::move(*metadata), &format_json)),
                   options);
    }

    frame_pass(stream, size, progress, cancel, options, st);

    // 1000 / rate is the time of one frame in milliseconds, and a readout longer than that is
    // taken as doubled. At 50 frames per second the limit is 20 ms, so 30 becomes 15 and 18 stays.
    // This must run before motion_pass, which uses the corrected value.
    if (st.frame_rate) {
        insert_tag(st.clip,
                   tag(GroupId::Default, TagId::FrameRate, "Frame rate",
                       TagValue::ready<TagKind::f64>(*st.frame_rate, &format_debug_value<double>)),
                   options);
        // Firmware 7.9 wrote twice the readout time.
        if (reader.frame_readout_time && firmware == "7.9" && *reader.frame_readout_time > 1000.0 / *st.frame_rate) {
            *reader.frame_readout_time /= 2.0;
        }
    }

    std::vector<TimeVector3<double>> gyro, accl;
    if (auto r = motion_pass(stream, size, progress, cancel, options, reader.frame_readout_time, gyro, accl); !r) {
        return unexpected(std::move(r.error()));
    }

    using Vec3 = std::vector<TimeVector3<double>>;
    // The data tags are inserted even when no motion sample was found; their lists are then empty.
    insert_tag(st.clip,
               tag(GroupId::Accelerometer, TagId::Data, "Accelerometer data",
                   TagValue::ready<TagKind::Vec_TimeVector3_f64>(std::move(accl), &format_debug_value<Vec3>)),
               options);
    insert_tag(st.clip,
               tag(GroupId::Gyroscope, TagId::Data, "Gyroscope data",
                   TagValue::ready<TagKind::Vec_TimeVector3_f64>(std::move(gyro), &format_debug_value<Vec3>)),
               options);
    insert_tag(st.clip, tag(GroupId::Accelerometer, TagId::Unit, "Accelerometer unit", text_value("m/s²")), options);
    insert_tag(st.clip, tag(GroupId::Gyroscope, TagId::Unit, "Gyroscope unit", text_value("rad/s")), options);
    // An unset model or firmware compares unequal to any text, so a clip without metadata gets
    // "yxz".
    const std::string orientation =
        reader.model == "Micro Studio Camera 4K G2" && firmware == "8.4" ? "yXZ" : "yxz";
    insert_tag(st.clip, tag(GroupId::Accelerometer, TagId::Orientation, "IMU orientation", text_value(orientation)),
               options);
    insert_tag(st.clip, tag(GroupId::Gyroscope, TagId::Orientation, "IMU orientation", text_value(orientation)),
               options);

    std::vector<SampleInfo> out;
    out.reserve(st.frames.size() + 1);
    SampleInfo first;
    // The clip tags are moved out only now, after the last insert. Callers can rely on element 0
    // being the clip, even when no frame was read.
    first.tag_map = std::move(st.clip);
    out.push_back(std::move(first));
    for (SampleInfo& f : st.frames) out.push_back(std::move(f));
    return out;
}

std::optional<SourceFormat> detect_format(const DetectArgs& args) {
    auto reader = detect(args.probe);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<BrawReader>, std::move(*reader));
}

support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args) {
    // get_if gives null when the record holds another format's reader. Otherwise parse works on
    // the reader inside the caller's record, so the model and readout time remain there after the
    // call.
    auto* reader = std::get_if<BrawReader>(&record);
    if (reader == nullptr) return unexpected(IoError(IoErrorKind::InvalidInput, "not a Blackmagic RAW record"));
    return parse(*reader, args.stream, args.size, args.progress, std::move(args.cancel), std::move(args.options));
}

}  // namespace motion_meta::blackmagic
