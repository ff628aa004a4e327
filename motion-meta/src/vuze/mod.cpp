/*
 * Recognises the camera's files by four box names and reads them in one walk over the MP4 boxes.
 * The model, crop, calibration and motion boxes are loaded whole and handed to a Reading, which
 * gathers tags and the two sample series. The lens profile needs the model and crop that are known
 * when the calibration box is met, so the order of the boxes matters. At the end everything is
 * handed over as a single SampleInfo. A cancelled run still returns what was gathered, while a
 * stream error or a short payload returns the error alone.
 */
#include "motion-meta/src/vuze/mod.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/find.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/utf8_text.h"
#include "motion-meta/src/util/yaml_json.h"
#include "support/byte_cursor.h"
#include "support/log.h"
#include "support/number_text.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace motion_meta::vuze {

namespace {

using support::unexpected;
using Samples = std::vector<TimeVector3<double>>;

constexpr std::string_view kTarget = "motion_meta::vuze";

// Limits of a plausible motion record; a value exactly at the limit is kept.
constexpr float kMaxGyro = 360.0f;  // deg/s
constexpr float kMaxAccel = 10.0f;  // g

std::string lossy(std::span<const std::uint8_t> bytes) {
    return support::utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Removes the leading brand word as often as it repeats. A payload of that word alone gives an
// empty model, which still counts as present for the lens profile.
std::string model_text(std::span<const std::uint8_t> payload) {
    const std::string text = lossy(payload);
    std::string_view rest = text;
    while (rest.starts_with("Vuze")) rest.remove_prefix(4);
    return std::string(rest);
}

// Width and height from the third and fourth of exactly four integers.
void read_crop(std::span<const std::uint8_t> payload, std::int32_t& width, std::int32_t& height) {
    const std::string text = lossy(payload);
    std::vector<std::int32_t> numbers;
    std::size_t start = 0;
    for (;;) {
        const std::size_t cut = text.find(' ', start);
        const std::string_view piece =
            std::string_view(text).substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        // A piece that is no integer, or does not fit 32 bits, is left out and shifts the later
        // ones forward. "0 0 x 1920 1080" still yields four numbers and gives 1920 by 1080.
        if (auto v = support::parse_i64(piece, true);
            v && *v >= std::numeric_limits<std::int32_t>::min() && *v <= std::numeric_limits<std::int32_t>::max()) {
            numbers.push_back(static_cast<std::int32_t>(*v));
        }
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    // With another count the old width and height stay, 0 by 0 if no crop was read before.
    if (numbers.size() == 4) {
        width = numbers[2];
        height = numbers[3];
    }
}

// A null flag means that the run cannot be cancelled. Relaxed order is enough, because the flag
// guards no other data.
bool cancelled(const CancelFlag& c) { return c && c->load(std::memory_order_relaxed); }

// The state of one parse call. It refers to the caller's arguments and must not outlive them, and
// finish moves the gathered results out, so it can run only once.
struct Reading {
    Reading(VuzeReader& r, const ProgressCallback& p, const CancelFlag& c, const InputOptions& o)
        : reader(r), progress(p), cancel(c), options(o) {}

    VuzeReader& reader;
    const ProgressCallback& progress;
    const CancelFlag& cancel;
    const InputOptions& options;
    std::uint64_t file_end = 0;

    std::int32_t width = 0, height = 0;
    Samples accl, gyro;
    // The time of the latest motion record in milliseconds, including records whose values were
    // refused.
    double last_ms = 0.0;
    GroupedTagMap map;

    void json_tag(GroupId group, TagId id, const char* description, Json value) {
        insert_tag(map, TagDescription{std::move(group), std::move(id), std::nullopt, description,
                                       TagValue::ready<TagKind::Json>(std::move(value), &format_json)},
                   options);
    }

    // Adds the whole calibration as one tag and, where possible, a lens profile made from it. Text
    // that cannot be used is logged and skipped, so the motion data is still read.
    void calibration(std::span<const std::uint8_t> payload) {
        std::string text = lossy(payload);
        constexpr std::string_view kDirective = "%YAML:1.0";
        // libyaml does not accept this spelling of the version directive, which OpenCV's YAML
        // files carry, so it is cut out before parsing. The search resumes at the cut, where the
        // remaining text has moved up.
        for (std::size_t at = text.find(kDirective); at != std::string::npos; at = text.find(kDirective, at)) {
            text.erase(at, kDirective.size());
        }
        auto doc = util::yaml_to_json(util::trim_white_space(text));
        if (!doc) {
            support::log_warn(kTarget, "Failed to parse YAML: {}\n{}", doc.error().to_string(), text);
            return;
        }
        if (!doc->is_object() || !doc->contains("CamModel_V2_Set")) {
            support::log_warn(kTarget, "Failed to parse YAML: {}", text);
            return;
        }
        // Copied out first, because the next line moves the whole document into its tag.
        Json set = (*doc)["CamModel_V2_Set"];
        json_tag(GroupId::Default, TagId::Metadata, "Calibration", std::move(*doc));
        // Model, width and height are taken as they stand now, so their boxes must have been
        // walked before this one.
        if (auto profile = lens_profile_json(reader.model, set, width, height)) {
            json_tag(GroupId::Lens, TagId::Data, "Lens profile", std::move(*profile));
        } else {
            support::log_warn(kTarget, "Failed to get lens profile");
        }
    }

    // Records until the payload ends, an unknown tag or the cancel flag.
    support::Expected<void, IoError> motion(std::span<const std::uint8_t> payload, std::uint64_t payload_start) {
        support::ByteCursor c(payload);
        while (!c.empty()) {
            if (cancelled(cancel)) return {};
            // Reports the position in the file before each record; the zero test avoids a division
            // by zero.
            if (progress && file_end != 0) {
                progress(static_cast<double>(payload_start + c.position()) / static_cast<double>(file_end));
            }
            auto tag = c.u16_le();
            if (!tag || !c.skip(2)) return unexpected(short_read());
            switch (*tag) {
            case 12:
            case 14:
            case 32:
                // The tag's value is also the record's length after the tag, and two of those
                // bytes are skipped above. Tag 12 therefore leaves 10 bytes to pass over, and tag
                // 34 leaves the 32 of the body below.
                if (!c.skip(*tag - 2u)) return unexpected(short_read());
                break;
            case 34: {
                // Eight bytes of timestamp and six floats of four bytes make exactly 32, so the
                // reads from the body need no check of their own.
                auto body = c.sub(32);
                if (!body) return unexpected(short_read());
                const std::uint64_t ts = *body->u64_le();
                std::array<float, 6> v{};
                for (float& f : v) f = *body->f32_le();
                // The timestamp counts microseconds: 2500000 gives 2500 ms here and a sample time
                // of 2.5 s below. It is stored before the range checks, so a refused record still
                // extends the duration.
                last_ms = static_cast<double>(ts) / 1000.0;
                const auto over = [](float a, float b, float x, float limit) {
                    return std::fabs(a) > limit || std::fabs(b) > limit || std::fabs(x) > limit;
                };
                // The first three floats are acceleration, the last three rotation. One value over
                // its limit drops the whole record, which keeps both series equally long and with
                // the same times.
                if (over(v[3], v[4], v[5], kMaxGyro)) {
                    support::log_warn(kTarget, "Invalid gyro value {:.4f} {:.4f} {:.4f}", v[3], v[4], v[5]);
                } else if (over(v[0], v[1], v[2], kMaxAccel)) {
                    support::log_warn(kTarget, "Invalid accel value {:.4f} {:.4f} {:.4f}", v[0], v[1], v[2]);
                } else {
                    const double t = last_ms / 1000.0;
                    accl.push_back({t, v[0], v[1], v[2]});
                    gyro.push_back({t, v[3], v[4], v[5]});
                }
                break;
            }
            default:
                support::log_warn(kTarget, "Unknown Vuze tag: {:04x}", *tag);
                // The length of an unknown record is not known, so the next one cannot be found.
                // The samples read so far are kept, and the walk goes on with the next box.
                return {};
            }
        }
        return {};
    }

    template <TagKind K, class T>
    void tag(GroupId group, TagId id, const char* description, T value, typename KindValue<K>::FormatFn format) {
        insert_tag(map, TagDescription{std::move(group), std::move(id), std::nullopt, description,
                                       TagValue::ready<K>(std::move(value), format)},
                   options);
    }

    // Moves both series and the tag map into the single sample. The data tags are made even when
    // no motion record was read, and then hold empty series.
    std::vector<SampleInfo> finish() {
        tag<TagKind::Vec_TimeVector3_f64>(GroupId::Accelerometer, TagId::Data, "Accelerometer data", std::move(accl),
                                          &format_debug_value<Samples>);
        tag<TagKind::Vec_TimeVector3_f64>(GroupId::Gyroscope, TagId::Data, "Gyroscope data", std::move(gyro),
                                          &format_debug_value<Samples>);
        tag<TagKind::String>(GroupId::Accelerometer, TagId::Unit, "Accelerometer unit", std::string("g"), &format_string);
        tag<TagKind::String>(GroupId::Gyroscope, TagId::Unit, "Gyroscope unit", std::string("deg/s"), &format_string);
        tag<TagKind::String>(GroupId::Gyroscope, TagId::Orientation, "IMU orientation", std::string("xYz"),
                             &format_string);
        tag<TagKind::String>(GroupId::Accelerometer, TagId::Orientation, "IMU orientation", std::string("xYz"),
                             &format_string);
        SampleInfo s;
        s.tag_map = std::move(map);
        // The duration is the last record's own time, not its distance from the first; the sample
        // times are not shifted to zero either.
        s.duration_ms = last_ms;
        std::vector<SampleInfo> out;
        out.push_back(std::move(s));
        return out;
    }
};

bool has(std::span<const std::uint8_t> probe, std::string_view needle) { return util::contains(probe, needle); }

}  // namespace

// All four names must occur somewhere in the probe; their place in the box structure is not
// checked. The crop box is not asked for, as parse can do without it.
std::optional<VuzeReader> detect(std::span<const std::uint8_t> probe) {
    for (std::string_view needle : {"bmdt", "modl", "slno", "cali"}) {
        if (!has(probe, needle)) return std::nullopt;
    }
    return VuzeReader{};
}

support::Expected<std::vector<SampleInfo>, IoError> parse(VuzeReader& reader, filesystem::ReadSeek& stream,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          InputOptions options) {
    Reading reading(reader, progress, cancel, options);
    auto end = stream.seek(filesystem::SeekFrom::End, 0);
    if (!end) return unexpected(std::move(end.error()));
    reading.file_end = *end;
    if (auto s = stream.seek(filesystem::SeekFrom::Start, 0); !s) return unexpected(std::move(s.error()));

    using util::fourcc;
    auto walked = util::walk_boxes(stream, [&](const util::BoxHead& box) -> support::Expected<util::BoxStep, IoError> {
        // Stopping is no error: the walk ends and finish still returns the partial data.
        // Cancelling inside a motion payload comes through here too, at the next box.
        if (cancelled(cancel)) return util::BoxStep::Stop;
        // Containers: their first child follows the header.
        if (box.type == fourcc("moov") || box.type == fourcc("udta")) return util::BoxStep::Descend;
        // The last branch below takes whatever is left as motion data, so a type added here needs
        // a branch of its own before it.
        const bool read_type = box.type == fourcc("modl") || box.type == fourcc("rcrp") || box.type == fourcc("cali") ||
                               box.type == fourcc("bmdt");
        if (!read_type) return util::BoxStep::Next;
        // A size smaller than the header would wrap the unsigned length below, so the walk ends
        // here.
        if (box.size < box.header) return util::BoxStep::Stop;
        // Payloads are checked against the bytes left before memory is taken for them.
        const std::uint64_t payload_start = box.start + box.header;
        const std::uint64_t length = box.size - box.header;
        // The start is compared first so that the subtraction cannot wrap. In a file of 1000
        // bytes, a payload at 900 may hold 100 bytes; 101 is a short read.
        if (payload_start > reading.file_end || length > reading.file_end - payload_start) {
            return unexpected(short_read());
        }
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
        if (auto r = stream.read_exact(payload); !r) return unexpected(std::move(r.error()));
        if (box.type == fourcc("modl")) {
            // Written to the caller's reader, so the model is still there after the parse.
            reader.model = model_text(payload);
        } else if (box.type == fourcc("rcrp")) {
            read_crop(payload, reading.width, reading.height);
        } else if (box.type == fourcc("cali")) {
            reading.calibration(payload);
        } else if (auto r = reading.motion(payload, payload_start); !r) {
            return unexpected(std::move(r.error()));
        }
        return util::BoxStep::Next;
    });
    if (!walked) return unexpected(std::move(walked.error()));
    return reading.finish();
}

}  // namespace motion_meta::vuze
