/*
 * Applies a project document to the manager section by section and recomputes at the end. Media
 * paths are resolved first, because whether the document holds its own motion decides if moved
 * files are searched for and where the motion comes from. The video information goes in before the
 * motion, calibration, stabilization, output, timeline and input-file parts. The document is
 * edited along the way and returned in its edited form.
 */
#include "src/core/manager/project/project.h"

#include "src/core/filesystem/apple.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/imu_transforms.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/lens/lens_profile_interpolation.h"
#include "src/core/manager/project/motion_data_check.h"
#include "src/core/manager/project/project_reader_pvt.h"
#include "src/core/manager/project/project_sections.h"
#include "src/core/manager/project/sample_arrays.h"
#include "support/cast.h"
#include "support/log.h"

#include <cmath>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <utility>

namespace tarvelon_core::project {

namespace json = support::json;
using support::unexpected;

namespace {

constexpr std::string_view kCoreTarget = "tarvelon_core";
constexpr std::string_view kTarget = "tarvelon_core::project";

// Integer conversions below keep the low bits, as C++20 defines narrowing to do.

// A media member as a URL (a local path converted and written back), then its bookmark,
// when that resolves, in its place.
std::string media_url(json::Value& object, std::string_view path_key, std::string_view bookmark_key,
                      std::optional<std::string_view> project_url) {
    std::string url;
    if (const auto it = object.find(path_key); it != object.end() && it->is_string()) {
        url = it->get<std::string>();
        // An empty text and an existing URL stay as they are; only a plain path is converted, and
        // the member is rewritten with it.
        if (!url.empty() && !filesystem::is_url(url)) {
            url = filesystem::path_to_url(url);
            *it = url;
        }
    }
    if (const auto it = object.find(bookmark_key); it != object.end() && it->is_string()) {
        const auto& bookmark = it->get_ref<const std::string&>();
        if (!bookmark.empty()) {
            std::string resolved = filesystem::apple::resolve_bookmark(bookmark, project_url).location;
            // Replaces only the returned URL, not the member; both callers write the member
            // themselves after relocation.
            if (!resolved.empty()) url = std::move(resolved);
        }
    }
    return url;
}

std::string relocated(const std::string& url, bool has_motion, std::optional<std::string_view> project_url,
                      std::uint32_t sequence_start) {
    // A document with its own samples can do without the file, so no search is made and the URL
    // stays unchanged.
    if (has_motion) return url;
    return filesystem::get_new_videofile_url(url, project_url, sequence_start);
}

void apply_video_info(const StabManager& manager, const json::Value& document, KnownSize& size) {
    const auto vi = document.find("video_info");
    if (vi == document.end()) return;
    // Held to the end of the function, so the keyframes lock below nests inside it; code that
    // takes both must keep this order.
    std::unique_lock settings_lock(manager.settings->lock);
    auto& s = manager.settings->value;
    if (vi->is_object()) {
        const auto w = member_u64(*vi, "width");
        const auto h = member_u64(*vi, "height");
        // Width and height are taken only as a pair, so that a half-given size does not mix with
        // the old one.
        if (w && h) s.video_size = {*w, *h};
        if (auto v = json::member_number(*vi, "rotation")) s.video_rotation = *v;
        if (auto v = member_u64(*vi, "num_frames")) s.num_frames = *v;
        if (auto v = json::member_number(*vi, "fps")) s.fps = *v;
        if (auto v = json::member_number(*vi, "duration_ms")) s.duration_ms = *v;
        // Unlike the fields above, a scale that is present is always assigned, whatever its value
        // converts to; only an absent member leaves the old one.
        if (const auto it = vi->find("fps_scale"); it != vi->end()) {
            s.fps_scale = json::number_of(*it);
        }
    }
    update_track_duration(manager, s);
    {
        std::unique_lock keyframes_lock(manager.keyframes->lock);
        // The keyframes hold their own copy of the scale, which has to follow the settings.
        manager.keyframes->value.fps_scale = s.fps_scale;
    }
    // Read back from the settings, so a section without a full size reports the one already in
    // force.
    size = KnownSize{s.video_size[0], s.video_size[1]};
}

// Three finite numbers, or nothing.
std::optional<motion_meta::Vec3> three_numbers(const json::Value& v) {
    // Any defect rejects the whole vector: [1, 2] and [1, 2, "x"] both give nothing, while [0, 0,
    // 0] is a valid result of three zeros.
    if (!v.is_array() || v.size() != 3) return std::nullopt;
    motion_meta::Vec3 out{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!v[i].is_number()) return std::nullopt;
        out[i] = v[i].get<double>();
        if (!std::isfinite(out[i])) return std::nullopt;
    }
    return out;
}

// The track's sample-transform and filter settings, over what the motion installation
// set; then the sample members leave the document.
void apply_track_settings(const StabManager& manager, json::Value& gs, const std::string& motion_url,
                          const std::string& motion_relocated) {
    std::unique_lock lock(manager.gyro->lock);
    auto& track = manager.gyro->track;
    // Without a motion file in the document, the track keeps the URL it has.
    if (!motion_url.empty()) track.file_url = motion_relocated;
    if (auto v = json::member_number(gs, "lpf")) track.lpf = *v;
    if (auto v = member_i64(gs, "mf")) track.mf = static_cast<std::int32_t>(*v);
    if (auto v = member_u64(gs, "integration_method")) {
        // A number too large for the field is held at the maximum: 4294967296 becomes 4294967295
        // and does not wrap to 0.
        track.integration_method = support::saturate<std::uint32_t>(*v);
    }
    if (const auto it = gs.find("imu_orientation"); it != gs.end() && it->is_string()) {
        track.imu_transforms.imu_orientation = it->get<std::string>();
    }
    auto& t = track.imu_transforms;
    if (const auto it = gs.find("rotation"); it != gs.end()) {
        // A malformed rotation counts as zero angles, whereas an absent one leaves the track's
        // rotation alone. The same goes for the accelerometer rotation below.
        const auto a = three_numbers(*it).value_or(motion_meta::Vec3{0.0, 0.0, 0.0});
        gyro_source::set_imu_rotation(t, a[0], a[1], a[2]);
    }
    if (const auto it = gs.find("acc_rotation"); it != gs.end()) {
        const auto a = three_numbers(*it).value_or(motion_meta::Vec3{0.0, 0.0, 0.0});
        gyro_source::set_acc_rotation(t, a[0], a[1], a[2]);
    }
    // A malformed bias clears the stored one, again unlike an absent member.
    if (const auto it = gs.find("gyro_bias"); it != gs.end()) t.gyro_bias = three_numbers(*it);

    // These members are the source for read_sample_arrays, so they may be erased only after the
    // motion was installed.
    for (const char* key :
         {"raw_imu", "quaternions", "smoothed_quaternions", "image_orientations", "gravity_vectors", "file_metadata"}) {
        gs.erase(key);
    }
}

// Takes the gyro lock itself, so the caller must not hold it already.
void install(const StabManager& manager, gyro_source::GyroFileData data) {
    std::unique_lock lock(manager.gyro->lock);
    gyro_source::apply_file_data(manager.gyro->track, std::move(data));
}

gyro_source::GyroFileData record_of(SampleArrays arrays, const json::Value& gs) {
    gyro_source::GyroFileData data;
    data.raw_imu = std::move(arrays.raw_imu);
    data.quaternions = std::move(arrays.quaternions);
    data.image_orientations = std::move(arrays.image_orientations);
    data.gravity_vectors = std::move(arrays.gravity_vectors);
    if (const auto it = gs.find("imu_orientation"); it != gs.end() && it->is_string()) {
        data.imu_orientation = it->get<std::string>();
    }
    const auto ds = gs.find("detected_source");
    // Without a text for the source, the samples are labelled as coming from a project file.
    data.detected_source = ds != gs.end() && ds->is_string() ? ds->get<std::string>() : std::string("Tarvelon file");
    return data;
}

void reload(const StabManager& manager, const std::string& url, bool is_main_video, const CancelFlag& cancel,
            const VideoLoadServices& services) {
    auto loaded = load_motion_data(manager, url, is_main_video, {}, cancel, services);
    // A file that cannot be loaded costs only a warning; the import goes on with the remaining
    // sections.
    if (!loaded) support::log_warn(kCoreTarget, "Failed to load gyro data from {}: {}", url, debug_text(loaded.error()));
}

struct MediaUrls {
    std::string video;            // after bookmark resolution
    std::string video_relocated;  // searched for beside the project when it has no motion
};

void apply_gyro_source(const StabManager& manager, json::Value& gs, const MediaUrls& media, bool has_motion,
                       std::uint32_t sequence_start, std::optional<std::string_view> project_url,
                       std::optional<gyro_source::GyroFileData> record, DecodedCompact compact,
                       const CancelFlag& cancel, const ImportOptions& options) {
    const VideoLoadServices& services = options.services ? *options.services : default_video_load_services();
    const std::string motion_url = media_url(gs, "filepath", "filepath_bookmark", project_url);
    const std::string motion_relocated = relocated(motion_url, has_motion, project_url, sequence_start);
    if (const auto it = gs.find("filepath"); it != gs.end()) *it = motion_relocated;
    // Compares the URLs before relocation. Two empty ones are equal too, which suits a document
    // that names neither file.
    const bool is_main_video = motion_url == media.video;
    const bool record_has_samples = record && (!record->raw_imu.empty() || !record->quaternions.empty());

    // The motion belongs to the video itself, or no file is named, and the record brought no
    // samples: the file on disk then comes before the document's sample arrays.
    if ((motion_url.empty() || is_main_video) && !record_has_samples) {
        if (filesystem::exists(motion_relocated)) {
            compact = {};  // not kept through the file's reading
            reload(manager, motion_relocated, is_main_video, cancel, services);
        } else if (SampleArrays arrays = read_sample_arrays(gs, options.max_inflated, std::move(compact));
                   !arrays.raw_imu.empty()) {
            // The file is gone, but the document kept its samples: those rather than none.
            install(manager, record_of(std::move(arrays), gs));
        }
    } else if (SampleArrays arrays = read_sample_arrays(gs, options.max_inflated, std::move(compact));
               !arrays.raw_imu.empty()) {
        // For a separate motion file, or a record with samples, the order is reversed: the
        // document's arrays first, then its record, and the file on disk only when there is
        // neither.
        install(manager, record_of(std::move(arrays), gs));
    } else if (record) {
        install(manager, std::move(*record));
    } else if (filesystem::exists(motion_relocated)) {
        reload(manager, motion_relocated, is_main_video, cancel, services);
    }
    // Runs last, so that a reload or an installed record cannot overwrite the document's own
    // settings.
    apply_track_settings(manager, gs, motion_url, motion_relocated);
}

void apply_calibration(const StabManager& manager, const json::Value& document) {
    const auto it = document.find("calibration_data");
    if (it == document.end()) return;
    // The manager's order: the database before the lens (stab_manager.h).
    std::shared_lock db_lock(manager.lens_db->lock);
    std::unique_lock lens_lock(manager.lens->lock);
    LensProfile& profile = manager.lens->value;
    profile.load_from_json_value(*it);
    // Needs the profile loaded just above and the database's profiles, so both locks are still
    // held here.
    resolve_interpolations(profile, manager.lens_db->value.profiles());
}

std::string remove_all(std::string text, std::string_view what) {
    // The search resumes where the text was cut, so repeats are removed too: "a.tarvelon.tarvelon"
    // becomes "a". The text to remove must not be empty, as an empty one is found again and again
    // and the loop would not end.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
    return text;
}

void apply_input_file(const StabManager& manager, const json::Value& document, bool is_preset,
                      std::optional<std::string_view> project_url, bool has_motion, const MediaUrls& media) {
    std::unique_lock lock(manager.input_file->lock);
    InputFile& info = manager.input_file->value;
    // Only a preset gets a name here: its own name member, else the project's file name
    // ("trip.tarvelon" gives "trip"), else a fixed text.
    if (is_preset) {
        if (const auto it = document.find("name"); it != document.end() && it->is_string()) {
            info.name = it->get<std::string>();
        } else if (project_url) {
            info.name = remove_all(filesystem::get_filename(*project_url), ".tarvelon");
        } else {
            info.name = "Untitled";
        }
    }
    if (auto v = member_i64(document, "image_sequence_start")) {
        info.image_sequence_start = static_cast<std::int32_t>(*v);
    }
    if (auto v = json::member_number(document, "image_sequence_fps")) info.image_sequence_fps = *v;
    if (media.video.empty()) return;
    // With its own motion the document's URL is taken without opening it. Otherwise the relocated
    // file must open, or the previous video URL stays.
    if (has_motion) {
        info.video_url = media.video;
    } else if (filesystem::can_open_file(media.video_relocated)) {
        info.video_url = media.video_relocated;
    }
}

void recompute(const StabManager& manager, const std::optional<KnownSize>& size) {
    refilter_gyro(manager);
    // An unknown size, or one with a zero side, leaves the output size as it is.
    if (size && size->width != 0 && size->height != 0) set_output_size(manager, size->width, size->height);
    apply_sizes(manager);
    recompute_smoothing(manager);
    recompute_zoom(manager);
    refresh_stabilizer(manager);
}

support::Expected<json::Value, CoreError> import_document(const StabManager& manager, std::string_view text,
                                                          std::optional<std::string_view> project_url,
                                                          const CancelFlag& cancel, bool& is_preset,
                                                          const ImportOptions& options) {
    auto parsed = json::parse(text);
    if (!parsed) return unexpected(to_core_error(std::move(parsed.error())));
    json::Value document = std::move(*parsed);
    // Returns before is_preset is assigned, so the caller's value stands in this case.
    if (!document.is_object()) return document;

    MediaUrls media;
    media.video = media_url(document, "videofile", "videofile_bookmark", project_url);
    // One decode of the record and of the compact samples serves the check and the motion
    // installation.
    detail::MotionCheck check = detail::check_motion_data(document, options.max_inflated, true);
    if (check.record_too_large) support::log_warn(kTarget, "Embedded file metadata larger than 1 GiB was not used");
    const bool has_motion = check.has_motion;
    // A missing start counts as 0, and a negative one wraps: -1 becomes 4294967295.
    const std::uint32_t sequence_start =
        static_cast<std::uint32_t>(member_i64(document, "image_sequence_start").value_or(0));
    // Has to follow the motion check, whose answer decides whether the video is searched for.
    media.video_relocated = relocated(media.video, has_motion, project_url, sequence_start);
    if (const auto it = document.find("videofile"); it != document.end()) *it = media.video_relocated;
    // Judged by the URL before relocation, so a video whose file has moved does not turn the
    // project into a preset.
    is_preset = media.video.empty();

    std::optional<KnownSize> size;
    {
        KnownSize s;
        const bool had = document.contains("video_info");
        apply_video_info(manager, document, s);
        // Set only if the document had video information; otherwise the recomputation gets no size
        // from here.
        if (had) size = s;
    }
    if (const auto gs = document.find("gyro_source"); gs != document.end() && gs->is_object()) {
        // The decoded record and samples are moved out, so check must not be read after this call;
        // has_motion was copied earlier for that reason.
        apply_gyro_source(manager, *gs, media, has_motion, sequence_start, project_url, std::move(check.record),
                          std::move(check.compact), cancel, options);
    }
    apply_calibration(manager, document);
    if (const auto st = document.find("stabilization"); st != document.end() && st->is_object()) {
        apply_stabilization_section(manager, *st);
    }
    if (const auto out = document.find("output"); out != document.end() && out->is_object()) {
        // A size asked for by the output section takes the place of the video's own size in the
        // recomputation.
        if (auto requested = apply_output_section(manager, *out, project_url, is_preset)) size = requested;
    }
    apply_timeline_sections(manager, document);
    apply_input_file(manager, document, is_preset, project_url, has_motion, media);
    // Comes after all sections, so that the derived data is computed from the final state.
    if (options.recompute) recompute(manager, size);
    return document;
}

}  // namespace


std::optional<std::uint64_t> member_u64(const json::Value& object, std::string_view key) {
    const auto it = object.find(key);
    // Accepts only integers that are not negative: 30 passes, while -1, 30.0 and "30" give
    // nothing.
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::int64_t> member_i64(const json::Value& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    auto v = json::as_i64(*it);
    if (!v) return std::nullopt;
    return *v;
}

support::Expected<json::Value, CoreError> import_project(const StabManager& manager, std::string_view text,
                                                         std::optional<std::string_view> project_url,
                                                         CancelFlag cancel, bool& is_preset,
                                                         const ImportOptions& options) {
    try {
        // Sections applied before an exception stay in the manager; there is no rollback.
        return import_document(manager, text, project_url, cancel, is_preset, options);
    } catch (const std::bad_alloc&) {
        // Caught ahead of the general handler, which would otherwise turn a memory shortage into
        // Unknown.
        return unexpected(to_core_error(motion_meta::IoError(motion_meta::IoErrorKind::OutOfMemory)));
    } catch (const std::exception& e) {
        support::log_error(kTarget, "Project import failed: {}", e.what());
        return unexpected(CoreError(CoreError::Unknown{}));
    }
}

}  // namespace tarvelon_core::project
