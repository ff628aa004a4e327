/*
 * Turns a video or log file into one GyroFileData and keeps finished results in a process-wide
 * cache. A request first looks in that cache; on a miss the file is opened, parsed by the reader
 * library, and its samples are walked twice. The first walk gathers orientation, gravity, lens and
 * metadata values, and the second adds timing offsets and the lens corrections that need the
 * readout time and the IMU sample rate found in between. Series without timestamps of their own
 * are matched by position to the time-ordered quaternions, so counts and order matter throughout.
 */
#include "src/core/manager/motion_file.h"

#include "motion-meta/src/detect.h"
#include "motion-meta/src/util/normalized_imu.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/camera_identifier.h"
#include "src/core/gyro_source/gyro_track.h"
#include "src/core/gyro_source/sony.h"
#include "src/core/gyro_source/tag_lookup.h"
#include "src/core/lens/lens_profile.h"
#include "support/cast.h"
#include "support/log.h"
#include "support/number_text.h"

#include <Eigen/Geometry>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <utility>

namespace tarvelon_core::gyro_source {

namespace {

using motion_meta::FormatKind;
using motion_meta::GroupedTagMap;
using motion_meta::GroupId;
using motion_meta::MotionInput;
using motion_meta::TagId;
using motion_meta::TagKind;
using motion_meta::TagMap;
using Json = support::json::Value;

constexpr std::string_view kTarget = "tarvelon_core::gyro_source";

// Equal arguments, equal keys; the frame rate by its bit pattern.
using CacheKey = std::tuple<std::string, std::optional<std::size_t>, std::uint64_t, std::uint64_t, std::uint64_t>;

// Lookups take the lock shared and inserts take it exclusively. It is not held during a parse, so
// two threads that miss on one key both parse, and the later insert replaces the earlier one.
struct ParseCache {
    std::shared_mutex lock;  // guards `entries`
    std::map<CacheKey, GyroFileData> entries;
};

// The function-local static is built on the first call, and the language makes that construction
// safe when several threads arrive together.
ParseCache& parse_cache() {
    static ParseCache cache;
    return cache;
}

using tag_lookup::group;
using tag_lookup::tag;

// What the format's reader record says about readout and timestamps.
struct FormatFacts {
    // False has the same effect as an empty `readout`: motion_file_data turns both into 0, which
    // leaves the frame readout time unset.
    bool has_readout = false;
    // Still carries the reader's sign and its offset of 10000; motion_file_data splits these into
    // a duration and a direction.
    std::optional<double> readout;
    bool accurate_timestamps = false;
};

// Each case must name the record type that belongs to its kind, because std::get throws when the
// variant holds another alternative. A new format without a case falls to the default: no readout,
// timestamps not accurate.
FormatFacts format_facts(const MotionInput& input) {
    switch (input.kind()) {
    case FormatKind::GoPro: {
        // Here the timestamps count as accurate only when the file carries quaternions, unlike the
        // fixed answers of most other cases.
        const auto& r = std::get<motion_meta::gopro::GoProReader>(input.format);
        return {true, r.frame_readout_time, r.has_quaternions};
    }
    case FormatKind::Sony: return {true, std::get<motion_meta::sony::SonyRecord>(input.format).frame_readout_time, true};
    case FormatKind::DJI: return {true, std::get<motion_meta::dji::DjiRecord>(input.format).frame_readout_time, true};
    case FormatKind::Insta360:
        return {true, std::get<motion_meta::insta360::Insta360Reader>(input.format).rolling_shutter_time, true};
    case FormatKind::Freefly:
        return {true, std::get<motion_meta::freefly::FreeflyReader>(input.format).frame_readout_time, true};
    case FormatKind::Blackmagic: {
        const auto& r = std::get<motion_meta::blackmagic::BrawReader>(input.format);
        const std::string* model = input.camera_model();
        // One model is excluded by its exact name; a file that gives no model name counts as
        // accurate.
        return {true, r.frame_readout_time, !(model != nullptr && *model == "Micro Studio Camera 4K G2")};
    }
    case FormatKind::Tcsv:
        return {true, std::get<motion_meta::tarvelon::TcsvReader>(input.format).frame_readout_time, false};
    case FormatKind::Camm: return {true, std::get<motion_meta::camm::CammReader>(input.format).frame_readout_time, false};
    default: return {};
    }
}

// The remembered lens and sensor values of the first pass; never reset between samples.
struct LensSeen {
    // Once this is set, the LensDistortion group is no longer consulted, though a
    // pixel_focal_length found in an earlier sample stays and is passed on beside it.
    std::optional<float> focal_length;
    std::optional<float> focus_distance;
    std::optional<motion_meta::U32x2> pixel_pitch;
    std::optional<motion_meta::U32x2> sensor_size_px;
    std::optional<motion_meta::F32x2> capture_area_origin;
    std::optional<motion_meta::F32x2> capture_area_size;
    std::optional<float> pixel_focal_length;
};

using support::to_f32;

// The recording settings of one sample in words; an empty object when it has none.
Json recording_settings(const GroupedTagMap& tags) {
    Json out = Json::object();
    // Writes the first of `ids` that the group holds and ignores the rest, so the order in each
    // list is a preference: ISOValue3 before ISOValue, T-stop before F-stop. A missing group or
    // tag leaves the key out altogether.
    const auto put = [&](const GroupId& g, std::initializer_list<TagId> ids, const char* key) {
        const TagMap* m = group(tags, g);
        if (m == nullptr) return;
        for (const TagId& id : ids) {
            if (const auto* d = motion_meta::tag_map_get(*m, id)) {
                out[key] = d->value.to_string();
                return;
            }
        }
    };
    put(GroupId::Exposure, {TagId::ShutterAngle}, "Shutter angle");
    put(GroupId::Exposure, {TagId::ShutterSpeed}, "Shutter speed");
    put(GroupId::Exposure, {TagId::AutoExposureMode}, "Exposure");
    put(GroupId::Exposure, {TagId::custom("ISOValue3"), TagId::ISOValue}, "ISO");
    put(GroupId::Colors, {TagId::ColorPrimaries}, "Color primaries");
    put(GroupId::Colors, {TagId::CaptureGammaEquation}, "Gamma equation");
    put(GroupId::Colors, {TagId::AutoWBMode}, "White balance mode");
    put(GroupId::Colors, {TagId::WhiteBalance}, "White balance");
    put(GroupId::Lens, {TagId::IrisTStop, TagId::IrisFStop}, "Iris");
    put(GroupId::Lens, {TagId::FocalLength}, "Focal length");
    put(GroupId::Autofocus, {TagId::AutoFocusMode}, "Focus mode");
    return out;
}

// Removes `key` by moving the object's last member into its place, the order the
// stored metadata has always had (the ordered object's own erase shifts the rest).
void remove_moving_last(Json& obj, const std::string& key) {
    auto it = obj.find(key);
    if (it == obj.end()) return;
    const auto pos = static_cast<std::size_t>(std::distance(obj.begin(), it));
    // The key was found, so the size is at least 1 and this cannot wrap. Removing b from {a, b, c,
    // d} has pos 1 and last 3: a is copied, d takes b's place, c follows, giving {a, d, c}. When
    // the key is itself the last member, the loop stops before it and it simply drops out.
    const std::size_t last = obj.size() - 1;
    Json out = Json::object();
    std::size_t i = 0;
    for (auto m = obj.begin(); m != obj.end() && i < last; ++m, ++i) {
        if (i == pos) {
            auto l = std::prev(obj.end());
            out[l.key()] = std::move(l.value());
        } else {
            out[m.key()] = std::move(m.value());
        }
    }
    obj = std::move(out);
}

void insta360_offsets(GyroFileData& data, const GroupedTagMap& tags, double fps) {
    const TagMap* exposure = group(tags, GroupId::Exposure);
    const TagMap* def = group(tags, GroupId::Default);
    if (exposure == nullptr || def == nullptr) return;
    const auto* e = tag<TagKind::Vec_TimeScalar_f64>(exposure, TagId::Data);
    if (e == nullptr) return;
    // Without a usable frame rate the elapsed time would be infinite.
    if (!(fps > 0.0) || !std::isfinite(fps)) return;
    const auto* map = tag<TagKind::Vec_TimeScalar_f64>(def, TagId::custom("TimeMap"));
    double prev = 0.0;
    double elapsed = 0.0;
    std::size_t n = 0;
    std::optional<double> reference;
    for (const auto& entry : *e) {
        const double t = entry.t;
        // Skips an entry that is not later than the last accepted one, and a NaN time too, since
        // both comparisons fail. A time of exactly 0 is accepted wherever it occurs.
        if (!(t > prev || t == 0.0)) continue;
        if (!reference) {
            reference = t * 1000.0;
            support::log_debug(kTarget, "Insta360 first frame reference time: {:.4f}", *reference);
        }
        // `n` counts accepted entries, so a skipped exposure entry uses up no TimeMap pair. The
        // difference is subtracted as it stands, without the factor 1000, and is 0 once the map
        // has run out.
        const double d = map != nullptr && n < map->size() ? (*map)[n].t - (*map)[n].v : 0.0;
        data.per_frame_time_offsets.push_back((entry.v * 1000.0) * (-0.5) + (-0.9) - (elapsed - t) * 1000.0 - d -
                                              *reference);
        elapsed += 1.0 / fps;
        prev = t;
        ++n;
    }
}

// Needs `input.samples` to be set. The list of usable logs is built before the erase below, so it
// names the other logs in the file even when one has been selected.
void blackbox_logs(GyroFileData& data, MotionInput& input, const FileLoadOptions& options) {
    Json usable = Json::array();
    const bool info = support::logger(kTarget).should_log(spdlog::level::info);
    for (const auto& s : *input.samples) {
        if (info) {
            support::log_info(kTarget, "Blackbox log #{}: Timestamp {:.3f} | Duration {:.3f} | Data: {}",
                              s.sample_index + 1, s.timestamp_ms / 1000.0, s.duration_ms / 1000.0,
                              s.tag_map.has_value());
        }
        if (s.tag_map && s.duration_ms > 0.0) {
            // The text is index;timestamp;duration, with the times in milliseconds. The index is
            // sample_index itself, the number options.sample_index is compared with, whereas the
            // log line above prints it plus 1.
            usable.push_back(std::to_string(s.sample_index) + ";" + support::plain_decimal(s.timestamp_ms) + ";" +
                             support::plain_decimal(s.duration_ms));
        }
    }
    if (options.sample_index) {
        // Erasing from the input itself is what restricts the later tag walks to the chosen log.
        // If no sample has that index, the list ends up empty.
        std::erase_if(*input.samples, [&](const motion_meta::SampleInfo& s) {
            return s.sample_index != static_cast<std::uint64_t>(*options.sample_index);
        });
    }
    data.additional_data["usable_logs"] = std::move(usable);
}

}  // namespace

// The first pass over the tag maps and what follows it.
void detail::read_tag_maps(GyroFileData& data, const MotionInput& input, const std::string& camera_type,
                           std::uint64_t width, std::uint64_t height) {
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    // These three series are collected across samples in file order and carry no times; after the
    // loop they are matched by position to the keys of data.quaternions.
    std::vector<Eigen::Quaterniond> image_orientations;
    std::vector<Vec3> gravity;
    std::vector<double> fov_scores;
    bool gravity_nonzero = false;
    LensSeen seen;
    for (const auto& sample : *input.samples) {
        if (!sample.tag_map) continue;
        const GroupedTagMap& tags = *sample.tag_map;
        // Milliseconds become whole microseconds, rounded: 33.3667 ms gives key 33367. The lens
        // maps use this key, while quaternions are keyed by their own times.
        const std::int64_t key = support::round_cast<std::int64_t>(sample.timestamp_ms * 1000.0);

        if (const auto* q = tag<TagKind::Vec_TimeQuaternion_f64>(group(tags, GroupId::Quaternion), TagId::Data)) {
            for (const auto& e : *q) {
                // Eigen's constructor takes w first, although coeffs() stores x, y, z, w.
                Eigen::Quaterniond v(e.v.w, e.v.x, e.v.y, e.v.z);
                const double norm = v.norm();
                v.coeffs() /= norm;
                // Two readings that fall on the same key leave a single entry, the later one. The
                // count checks after the loop therefore compare against distinct keys, not against
                // readings.
                data.quaternions[support::saturating_cast<std::int64_t>(e.t * 1000.0)] = v;
            }
        }
        if (const TagMap* imager = group(tags, GroupId::Imager)) {
            // The frame size is only a fallback and has to be set before the tags are read, so
            // that a CaptureAreaSize in the same sample replaces it.
            if (camera_type == "RED") seen.capture_area_size = motion_meta::F32x2{to_f32(w), to_f32(h)};
            if (const auto* v = tag<TagKind::u32x2>(imager, TagId::PixelPitch)) seen.pixel_pitch = *v;
            if (const auto* v = tag<TagKind::f32x2>(imager, TagId::CaptureAreaSize)) seen.capture_area_size = *v;
            if (const auto* v = tag<TagKind::f32x2>(imager, TagId::CaptureAreaOrigin)) seen.capture_area_origin = *v;
            if (const auto* v = tag<TagKind::u32x2>(imager, TagId::SensorSizePixels)) seen.sensor_size_px = *v;
        }
        if (const TagMap* lens = group(tags, GroupId::Lens)) {
            if (const auto* v = tag<TagKind::Json>(lens, TagId::Data)) data.lens_profile = *v;
            // Read after the JSON data, so a lens name wins when a sample holds both; across
            // samples the last one found stays.
            if (const auto* v = tag<TagKind::String>(lens, TagId::Name)) data.lens_profile = Json(*v);
            if (const auto* v = tag<TagKind::f32>(lens, TagId::FocalLength)) {
                data.lens_positions[key] = static_cast<double>(*v);
                seen.focal_length = *v;
            }
            if (const auto* v = tag<TagKind::f32>(lens, TagId::FocusDistance)) seen.focus_distance = *v;
        }
        if (!seen.focal_length) {
            if (const auto* v = tag<TagKind::Json>(group(tags, GroupId::custom("LensDistortion")), TagId::Data)) {
                double pf = 0.0;
                if (v->is_object()) {
                    // The ratio of focal length to sensor height, times the frame height, gives
                    // the focal length in pixels: 24000000 nm over 12000000 nm at height 2160 is
                    // 4320.
                    pf = support::json::member_number(*v, "focal_length_nm").value_or(0.0) /
                         support::json::member_number(*v, "effective_sensor_height_nm").value_or(1.0) * h;
                }
                seen.pixel_focal_length = to_f32(pf);
            }
        }
        // Starts once pixel pitch, capture area and one kind of focal length have been seen,
        // possibly in different samples. From then on each sample with a tag map gets a full
        // record from the remembered values; earlier samples are not filled in afterwards.
        if (seen.pixel_pitch && seen.capture_area_size && (seen.focal_length || seen.pixel_focal_length)) {
            LensParams p;
            p.focal_length = seen.focal_length;
            p.pixel_pitch = seen.pixel_pitch;
            p.sensor_size_px = seen.sensor_size_px;
            p.capture_area_origin = seen.capture_area_origin;
            p.capture_area_size = seen.capture_area_size;
            p.pixel_focal_length = seen.pixel_focal_length;
            p.focus_distance = seen.focus_distance;
            data.lens_params[key] = std::move(p);
        }
        if (const TagMap* def = group(tags, GroupId::Default)) {
            if (const auto* v = tag<TagKind::f64>(def, TagId::FrameRate)) data.frame_rate = *v;
            if (const auto* v = tag<TagKind::Json>(def, TagId::Metadata); v != nullptr && v->is_object()) {
                merge_json(data.additional_data, *v);
            }
            const auto* dzst = tag<TagKind::u32>(def, TagId::unknown(motion_meta::fourcc("DZST")));
            if (dzst != nullptr && *dzst != 0) {
                const auto* dzmx = tag<TagKind::f32>(def, TagId::unknown(motion_meta::fourcc("DZMX")));
                const float z = dzmx ? *dzmx : 1.4f;
                // DZST acts as a percentage of the way from 1 to the maximum zoom, with 1.4 used
                // when DZMX is absent: DZST 50 then gives 1 + 0.4 * 50 / 100 = 1.2. An absent or
                // zero DZST leaves the stored value alone.
                data.digital_zoom = static_cast<double>(1.0f + (z - 1.0f) * static_cast<float>(*dzst) / 100.0f);
            }
        }
        if (const auto* v = tag<TagKind::Vec_f32>(group(tags, GroupId::custom("FovAdaptationScore")), TagId::Data)) {
            for (float s : *v) fov_scores.push_back(static_cast<double>(s));
        }
        if (const TagMap* g = group(tags, GroupId::GravityVector)) {
            const auto* sp = tag<TagKind::i16>(g, TagId::Scale);
            // 32767 is the largest i16, so without a Scale tag a full-scale reading becomes 1.0. A
            // scale of zero or less discards this sample's gravity readings.
            const double scale = sp ? static_cast<double>(*sp) : 32767.0;
            const auto* v = tag<TagKind::Vec_Vector3_i16>(g, TagId::Data);
            if (scale > 0.0 && v != nullptr) {
                for (const auto& e : *v) {
                    gravity.push_back({e.x / scale, e.y / scale, e.z / scale});
                    if (e.x != 0 || e.y != 0 || e.z != 0) gravity_nonzero = true;
                }
            }
        }
        if (const TagMap* g = group(tags, GroupId::Gyroscope)) {
            const auto* o = tag<TagKind::String>(g, TagId::Orientation);
            // Anything other than a three-character orientation falls back to XYZ before the
            // reader normalizes it.
            std::string text = o != nullptr && o->size() == 3 ? *o : std::string("XYZ");
            data.imu_orientation = input.normalize_imu_orientation(std::move(text));
        }
        if (const TagMap* g = group(tags, GroupId::ImageOrientation)) {
            const auto* sp = tag<TagKind::i16>(g, TagId::Scale);
            const double scale = sp ? static_cast<double>(*sp) : 32767.0;
            if (const auto* v = tag<TagKind::Vec_Quaternioni16>(g, TagId::Data)) {
                for (const auto& e : *v) {
                    Eigen::Quaterniond q(e.w / scale, e.x / scale, e.y / scale, e.z / scale);
                    const double norm = q.norm();
                    q.coeffs() /= norm;
                    image_orientations.push_back(q);
                }
            }
        }
        // The first sample with any setting supplies the whole object; later samples neither
        // change nor extend it.
        if (!data.additional_data.contains("recording_settings")) {
            Json rs = recording_settings(tags);
            if (!rs.empty()) data.additional_data["recording_settings"] = std::move(rs);
        }
    }

    // A track of nothing but zeros has no direction. Emptying it makes the count check below fail,
    // so gravity_vectors stays unset.
    if (!gravity_nonzero) gravity.clear();
    if (!image_orientations.empty() && !data.quaternions.empty()) {
        QuaternionMap io;
        std::size_t i = 0;
        // The map iterates in time order, so the first orientation goes to the earliest
        // quaternion. With 3 orientations and 5 quaternions only the first 3 keys are filled;
        // surplus orientations are dropped.
        for (const auto& [k, q] : data.quaternions) {
            if (i == image_orientations.size()) break;
            io[k] = image_orientations[i++];
        }
        data.image_orientations = std::move(io);
    }
    // Unlike the image orientations, gravity is used only when there is exactly one vector per
    // quaternion, since a partial match would put vectors at the wrong times. The vectors are
    // rotated by the image orientation only if that count agrees as well; otherwise they are
    // stored unrotated.
    if (!data.quaternions.empty() && gravity.size() == data.quaternions.size()) {
        if (image_orientations.size() == gravity.size()) {
            for (std::size_t i = 0; i < gravity.size(); ++i) {
                const Eigen::Vector3d v =
                    image_orientations[i] * Eigen::Vector3d(gravity[i][0], gravity[i][1], gravity[i][2]);
                gravity[i] = {v.x(), v.y(), v.z()};
            }
        }
        std::map<std::int64_t, Vec3> gv;
        std::size_t i = 0;
        for (const auto& [k, q] : data.quaternions) gv[k] = gravity[i++];
        data.gravity_vectors = std::move(gv);
    }
    // The scores stand in for lens positions only when no focal length was recorded, so the two
    // kinds of value never mix in one map.
    if (!data.quaternions.empty() && data.lens_positions.empty() && fov_scores.size() == data.quaternions.size()) {
        std::size_t i = 0;
        for (const auto& [k, q] : data.quaternions) data.lens_positions[k] = fov_scores[i++];
    }
}

// Owns its input because blackbox_logs may erase samples from it. That step has to come before
// read_tag_maps and normalized_imu, or they would also take in the logs that were not chosen.
GyroFileData motion_file_data(MotionInput input, const FileLoadOptions& options, std::uint64_t width,
                              std::uint64_t height, double fps) {
    GyroFileData data;
    const std::string camera_type = input.camera_type();
    data.camera_identifier = identify_camera(input, width, height, fps);
    data.detected_source = camera_type;
    if (const std::string* model = input.camera_model()) *data.detected_source += " " + *model;
    data.additional_data = Json::object();

    if (camera_type == "BlackBox" && input.samples) blackbox_logs(data, input, options);
    if (input.samples) detail::read_tag_maps(data, input, camera_type, width, height);

    if (auto imu = motion_meta::util::normalized_imu(input, std::string("XYZ"))) data.raw_imu = std::move(*imu);

    const FormatFacts facts = format_facts(input);
    data.has_accurate_timestamps = facts.accurate_timestamps;
    // The metadata flag can only raise the format's answer: true, "1" or "true" sets it, and any
    // other value changes nothing. The member is removed in either case.
    if (data.additional_data.is_object() && data.additional_data.contains("has_accurate_timestamps")) {
        const Json& v = data.additional_data["has_accurate_timestamps"];
        if ((v.is_boolean() && v.get<bool>()) || (v.is_string() && (v == "1" || v == "true"))) {
            data.has_accurate_timestamps = true;
        }
        remove_moving_last(data.additional_data, "has_accurate_timestamps");
    }

    // One number encodes duration and direction: an amount above 10000 adds 2 to the direction,
    // and a negative sign adds 1. So 12 gives 12 with direction 0, and -10015.5 gives 15.5 with
    // direction 3. Zero means no readout is known. The enumerators of ReadoutDirection must keep
    // these values.
    const double v = facts.has_readout ? facts.readout.value_or(0.0) : 0.0;
    if (v != 0.0) {
        const double a = std::abs(v);
        data.frame_readout_time = a > 10000.0 ? a - 10000.0 : a;
        std::uint8_t dir = a > 10000.0 ? 2 : 0;
        if (v < 0.0) dir += 1;
        data.frame_readout_direction = static_cast<ReadoutDirection>(dir);
    }

    const double r = imu_sample_rate(data);
    // Starts equal to `r`, so the Sony scaling at the end leaves the readout time unchanged when
    // no sample supplies a rate of its own.
    double f = r;
    if (input.samples) {
        // Copied before the loop; the Sony helpers work with this unscaled time, and the stored
        // one is rescaled only after they have finished.
        const std::optional<double> readout = data.frame_readout_time;
        // The collector and the mesh cache live outside the loop because they carry state from one
        // sample to the next.
        sony::SonyStabCollector collector;
        sony::MeshCache meshes;
        const bool insta360 = camera_type == "Insta360";
        for (const auto& sample : *input.samples) {
            if (!sample.tag_map) continue;
            const GroupedTagMap& tags = *sample.tag_map;
            if (auto o = sony::sony_frame_time_offset(readout, input, tags, r)) {
                data.per_frame_time_offsets.push_back(o->second);
                // The last sample that yields an offset decides the rate used for scaling.
                f = o->first;
            }
            sony::process_sony_lens_distortion(data, input, tags, width, height, sample);
            sony::collect_sony_stab_sample(collector, tags, fps);
            if (auto m = sony::parse_focal_plane_distortion(tags, meshes)) data.mesh_correction.push_back(std::move(*m));
            const auto* oss = tag<TagKind::Vec_TimeVector3_i32>(group(tags, GroupId::LensOSS), TagId::Data);
            // A single entry with time and all three axes at -1 is treated as a marker for an
            // unsupported lens, not as a stabilizer reading.
            if (oss != nullptr && oss->size() == 1 && (*oss)[0].t == -1 && (*oss)[0].x == -1 && (*oss)[0].y == -1 &&
                (*oss)[0].z == -1 && data.additional_data.is_object()) {
                data.additional_data["unsupported_lens"] = true;
            }
            if (insta360) insta360_offsets(data, tags, fps);
        }
        if (camera_type == "Sony") {
            data.camera_stab_data =
                sony::build_sony_camera_stab_data(readout, collector).value_or(std::vector<CameraStabData>{});
            // A rate of 0 or a non-finite one would turn the readout time into NaN.
            const bool rates = r > 0.0 && std::isfinite(r) && f > 0.0 && std::isfinite(f);
            // Scales the readout by the ratio of the measured rate to the sample's rate: r = 500,
            // f = 400 and 8 ms give 500 * (8 / 400) = 10 ms.
            if (data.frame_readout_time && rates) data.frame_readout_time = r * (*data.frame_readout_time / f);
        }
    }
    return data;
}

// A cache hit returns a copy without opening the file, reporting progress or looking at `cancel`.
// Of the options only sample_index is in the key, and only it shapes the result here; an option
// that starts to affect the data must join the key, or callers would receive data made with other
// settings.
support::Expected<GyroFileData, CoreError> parse_motion_file(std::string_view url, const FileLoadOptions& options,
                                                             std::uint64_t width, std::uint64_t height, double fps,
                                                             motion_meta::ProgressCallback progress,
                                                             motion_meta::CancelFlag cancel) {
    CacheKey key{std::string(url), options.sample_index, width, height, std::bit_cast<std::uint64_t>(fps)};
    ParseCache& cache = parse_cache();
    {
        std::shared_lock lock(cache.lock);
        if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
    }

    auto file = filesystem::open_file(url, false, false);
    if (!file) return support::unexpected(to_core_error(std::move(file.error())));

    motion_meta::InputOptions reader_options;
    reader_options.denied_tags.insert(motion_meta::TagFilter::whole_group(GroupId::unknown_group(0xF000)));
    reader_options.denied_tags.insert(motion_meta::TagFilter::whole_group(GroupId::unknown_group(0)));
    reader_options.engine_read = true;
    if (!progress) progress = [](double) {};
    // The flag is dereferenced after the parse, so a null one must be replaced before that point.
    if (!cancel) cancel = motion_meta::make_cancel_flag();
    auto input = motion_meta::detect_and_parse(*file, file->size(), url, progress, cancel, std::move(reader_options));
    // Failures return before the insert and are not remembered, so the next call tries the file
    // again.
    if (!input) return support::unexpected(to_core_error(std::move(input.error())));

    GyroFileData data = motion_file_data(std::move(*input), options, width, height, fps);
    // A cancelled parse may have stopped part way, so its data is returned to this caller but kept
    // out of the cache, where it would pass for the full result.
    if (!cancel->load()) {
        std::unique_lock lock(cache.lock);
        cache.entries.insert_or_assign(std::move(key), data);
    }
    return data;
}

}  // namespace tarvelon_core::gyro_source
