/*
 * Turns the manager's current state into the text of a project document. The public entry wraps
 * one large gathering function and converts exceptions into error values. That function takes the
 * locks, copies what it needs briefly and hands the rest by reference to section builders, which
 * do not lock the manager's components themselves. Values are written in the form the project
 * reader expects, such as trim ranges in milliseconds and readout time without its sign. The clock
 * is passed in, so the date does not depend directly on system time.
 */
#include "src/core/manager/project/project.h"

#include "src/core/filesystem/apple.h"
#include "src/core/keyframes/keyframes.h"
#include "src/core/lens/readout_direction.h"
#include "support/civil_date.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace tarvelon_core::project {

namespace json = support::json;
using support::unexpected;

namespace {

// An empty optional is written as null, so the member is still present in the document. The
// reader's number lookup finds no number there and leaves its setting untouched.
json::Value optional_number(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(); }

// Elements are widened to double, which is exact for float: 0.1f is written as roughly
// 0.100000001, and narrowing it on reading restores the same float.
template <std::size_t N, class T>
json::Value numbers(const std::array<T, N>& a) {
    json::Value out = json::Value::array();
    for (const T& x : a) out.push_back(static_cast<double>(x));
    return out;
}

json::Value optional_vector(const std::optional<motion_meta::Vec3>& v) { return v ? numbers(*v) : json::Value(); }

// What the writer leaves out of the lens profile. Each removal moves the last member
// into the removed one's place; with the profile writer's order these are the last
// members, so the rest keep their order.
json::Value calibration_data(const LensProfile& profile) {
    auto serialized = profile.serialize();
    // A profile that fails to serialize does not stop the export; the document then carries an
    // empty calibration object.
    if (!serialized || !serialized->is_object()) return json::Value::object();
    std::vector<std::pair<std::string, json::Value>> members;
    members.reserve(serialized->size());
    for (auto& [key, value] : serialized->items()) members.emplace_back(key, std::move(value));
    for (std::string_view removed :
         {"filename", "path_to_file", "optimal_fov", "is_copy", "rating", "checksum", "parsed_interpolations"}) {
        const auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == removed; });
        if (it == members.end()) continue;
        // Skipped for the last element, which would otherwise be moved onto itself. For a,
        // filename, b, checksum, the first removal leaves a, checksum, b and the second leaves a,
        // b.
        if (it != members.end() - 1) *it = std::move(members.back());
        members.pop_back();
    }
    json::Value out = json::Value::object();
    for (auto& [key, value] : members) out[key] = std::move(value);
    return out;
}

json::Value video_info(const stabilization::StabilizationSettings& s) {
    json::Value v = json::Value::object();
    v["width"] = s.video_size[0];
    v["height"] = s.video_size[1];
    v["rotation"] = s.video_rotation;
    v["num_frames"] = s.num_frames;
    v["fps"] = s.fps;
    v["duration_ms"] = s.duration_ms;
    v["fps_scale"] = optional_number(s.fps_scale);
    // The scale multiplies the rate and divides the duration, so their product is unchanged: 30
    // fps over 10000 ms with scale 2 gives 60 fps over 5000 ms. Without a scale both repeat the
    // plain values.
    v["vfr_fps"] = s.fps_scale ? s.fps * *s.fps_scale : s.fps;
    v["vfr_duration_ms"] = s.fps_scale ? s.duration_ms / *s.fps_scale : s.duration_ms;
    v["created_at"] = s.created_at ? json::Value(*s.created_at) : json::Value();
    return v;
}

// A copy of what the document needs from the smoothing set, taken so that its lock can be released
// before the JSON is built.
struct SmoothingState {
    json::Value parameters;
    std::string method;
    double horizon_amount = 0.0;
    double horizon_roll = 0.0;
    bool horizon_enabled = false;
};

// Each descriptor as {name, value} alone.
json::Value smoothing_params(json::Value parameters) {
    if (!parameters.is_array() || parameters.empty()) return parameters;
    for (json::Value& p : parameters) {
        if (!p.is_object()) continue;
        // Built apart and moved in last, because the name and value are read from the very element
        // being replaced. A missing member is left out, not written as null.
        json::Value kept = json::Value::object();
        if (const auto it = p.find("name"); it != p.end()) kept["name"] = *it;
        if (const auto it = p.find("value"); it != p.end()) kept["value"] = *it;
        p = std::move(kept);
    }
    return parameters;
}

json::Value stabilization_section(const stabilization::StabilizationSettings& s, const SmoothingState& sm,
                                  const gyro_source::GyroTrack& track) {
    json::Value st = json::Value::object();
    st["fov"] = s.fov;
    st["method"] = sm.method;
    st["smoothing_params"] = smoothing_params(sm.parameters);
    // The sign of a readout time travels in the direction.
    st["frame_readout_time"] = std::abs(s.frame_readout_time);
    // The reader applies the direction after the time, so this name settles it even though the
    // time written above is never negative.
    st["frame_readout_direction"] = std::string(name(s.frame_readout_direction));
    st["adaptive_zoom_window"] = s.adaptive_zoom_window;
    st["adaptive_zoom_center_offset"] = numbers(s.adaptive_zoom_center_offset);
    st["adaptive_zoom_method"] = s.adaptive_zoom_method;
    st["additional_rotation"] = numbers(s.additional_rotation);
    st["additional_translation"] = numbers(s.additional_translation);
    st["lens_correction_amount"] = s.lens_correction_amount;
    // The document has no separate enabled flag here: a disabled horizon lock is written as amount
    // 0, while its roll is kept.
    st["horizon_lock_amount"] = sm.horizon_enabled ? sm.horizon_amount : 0.0;
    st["horizon_lock_roll"] = sm.horizon_roll;
    st["use_gravity_vectors"] = track.use_gravity_vectors;
    st["horizon_lock_integration_method"] = track.horizon_lock_integration_method;
    st["video_speed"] = s.video_speed;
    st["video_speed_affects_smoothing"] = s.video_speed_affects_smoothing;
    st["video_speed_affects_zooming"] = s.video_speed_affects_zooming;
    st["video_speed_affects_zooming_limit"] = s.video_speed_affects_zooming_limit;
    st["max_zoom"] = optional_number(s.max_zoom);
    st["max_zoom_iterations"] = s.max_zoom_iterations;
    st["frame_offset"] = s.frame_offset;
    return st;
}

json::Value gyro_source_section(const gyro_source::GyroTrack& track) {
    const auto& t = track.imu_transforms;
    json::Value gs = json::Value::object();
    gs["filepath"] = track.file_url;
    gs["lpf"] = track.lpf;
    gs["mf"] = track.mf;
    gs["rotation"] = optional_vector(t.imu_rotation_angles);
    gs["acc_rotation"] = optional_vector(t.acc_rotation_angles);
    gs["imu_orientation"] = t.imu_orientation ? json::Value(*t.imu_orientation) : json::Value();
    gs["gyro_bias"] = optional_vector(t.gyro_bias);
    gs["integration_method"] = track.integration_method;
    gs["sample_index"] = track.file_load_options.sample_index
                             ? json::Value(static_cast<std::uint64_t>(*track.file_load_options.sample_index))
                             : json::Value();
    {
        // The file data has its own guard besides the gyro lock held by the caller. It is confined
        // to this block, and export_document takes it again later for the metadata.
        const gyro_source::FileDataReadLock file(track);
        const auto& source = file.data().detected_source;
        gs["detected_source"] = source ? json::Value(*source) : json::Value();
    }
    return gs;
}

json::Value offsets_section(const gyro_source::OffsetMap& offsets) {
    json::Value out = json::Value::object();
    // JSON keys must be strings, so times become decimal text such as "-3" or "1200"; the reader
    // parses them back and sorts them by number.
    for (const auto& [t, v] : offsets) out[std::to_string(t)] = v;
    return out;
}

support::Expected<std::string, CoreError> export_document(const StabManager& manager, const ExportClock& clock) {
    // The manager's order: settings, smoothing set, gyro track.
    std::shared_lock settings_lock(manager.settings->lock);
    const auto& s = manager.settings->value;
    SmoothingState sm;
    {
        std::shared_lock lock(manager.smoothing->lock);
        const auto& set = manager.smoothing->set;
        sm.parameters = set.current().parameters_json();
        sm.method = set.current().display_name();
        sm.horizon_amount = set.horizon_lock_amount;
        sm.horizon_roll = set.horizon_lock_roll;
        sm.horizon_enabled = set.horizon_lock_enabled;
    }
    std::shared_lock gyro_lock(manager.gyro->lock);
    const auto& track = manager.gyro->track;

    std::string video_url;
    std::int32_t sequence_start = 0;
    double sequence_fps = 0.0;
    {
        std::shared_lock lock(manager.input_file->lock);
        video_url = manager.input_file->value.video_url;
        sequence_start = manager.input_file->value.image_sequence_start;
        sequence_fps = manager.input_file->value.image_sequence_fps;
    }
    // The reader divides by the duration raised to 1 ms: the same factor here, so that a
    // preset's ranges do not shrink at every save.
    const double trim_scale = std::max(s.duration_ms, 1.0);
    json::Value trims = json::Value::array();
    for (const auto& [start, end] : s.trim_ranges) trims.push_back({start * trim_scale, end * trim_scale});

    json::Value doc = json::Value::object();
    doc["title"] = "Tarvelon data file";
    doc["version"] = 3;
    doc["app_version"] = "1.6.2";
    doc["videofile"] = video_url;
    {
        std::shared_lock lock(manager.lens->lock);
        doc["calibration_data"] = calibration_data(manager.lens->value);
    }
    // The clock is read once and the offset is asked for that same instant, so a change of offset
    // between two readings cannot shift the date.
    const auto now = clock.now();
    doc["date"] = project_date(now, clock.utc_offset(now));
    doc["image_sequence_start"] = sequence_start;
    doc["image_sequence_fps"] = sequence_fps;
    doc["background_color"] = numbers(s.background_color);
    doc["background_mode"] = s.background_mode;
    doc["background_margin"] = s.background_margin;
    doc["background_margin_feather"] = s.background_margin_feather;
    doc["light_refraction_coefficient"] = s.light_refraction_coefficient;
    doc["video_info"] = video_info(s);
    doc["stabilization"] = stabilization_section(s, sm, track);
    doc["gyro_source"] = gyro_source_section(track);
    doc["offsets"] = offsets_section(track.offsets);
    {
        std::shared_lock lock(manager.keyframes->lock);
        doc["keyframes"] = keyframes::keyframes_to_json(manager.keyframes->value);
    }
    doc["trim_ranges_ms"] = std::move(trims);
    doc["videofile_bookmark"] = filesystem::apple::create_bookmark(video_url, false);
    // The reference is taken after the last member is added to the document, since adding one
    // could move the stored values and leave it dangling.
    json::Value& gs = doc["gyro_source"];
    gs["filepath_bookmark"] = filesystem::apple::create_bookmark(track.file_url, false);
    {
        const gyro_source::FileDataReadLock file(track);
        // When encoding gives no result, the member is simply left out and the export goes on.
        if (auto text = file_metadata::encode_file_metadata(file.data())) gs["file_metadata"] = std::move(*text);
    }
    return json::write_pretty(doc);
}

std::optional<std::chrono::seconds> local_utc_offset(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    // localtime_r fills the caller's buffer, unlike localtime, whose result is shared between
    // threads. On failure the missing offset leads project_date to return an empty string.
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace

const ExportClock& system_export_clock() {
    // Built on first use, with thread-safe initialization by the language, and alive until the
    // program ends, so callers may keep the reference.
    static const ExportClock clock{[] { return std::chrono::system_clock::now(); }, &local_utc_offset};
    return clock;
}

std::string project_date(std::chrono::system_clock::time_point now, std::optional<std::chrono::seconds> utc_offset) {
    // An offset may reach 25:59:59 either way, which is 93599 seconds. A missing offset or one
    // beyond that gives an empty date instead of an error.
    constexpr std::chrono::seconds kLimit{25 * 3600 + 59 * 60 + 59};
    if (!utc_offset || *utc_offset > kLimit || *utc_offset < -kLimit) return {};
    // The offset is added before the day is cut off, so 2024-03-01 00:30 UTC at -3600 seconds
    // yields 2024-02-29. Floor rounds towards the past, so one second before the epoch belongs to
    // day -1, not day 0.
    const auto local = std::chrono::floor<std::chrono::seconds>(now) + *utc_offset;
    const std::int64_t days =
        std::chrono::floor<std::chrono::days>(local.time_since_epoch()).count();
    const support::CivilDate d = support::civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

support::Expected<std::string, CoreError> export_project(const StabManager& manager, const ExportClock& clock) {
    try {
        return export_document(manager, clock);
    } catch (const std::bad_alloc&) {
        return unexpected(to_core_error(motion_meta::IoError(motion_meta::IoErrorKind::OutOfMemory)));
    } catch (const std::exception& e) {
        return unexpected(to_core_error(json::Error{e.what(), 0, 0}));
    }
}

}  // namespace tarvelon_core::project
