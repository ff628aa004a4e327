/*
 * Loads a video into a StabManager together with its motion data, lens profile and default preset.
 * load_video first stores the clip's size, frame rate and length in the settings, because
 * load_motion_data reads them from there. The motion file may then supply a lens and readout, a
 * database profile known for the camera may take over, and the preset is imported last. Video and
 * motion files are parsed through the functions of a VideoLoadServices table. State lives in
 * separately locked members of the manager: where locks nest, the lens database's is taken before
 * the lens's, and the settings' before the gyro track's or the camera's.
 */
#include "src/core/manager/loading.h"

#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/camera_identifier.h"
#include "src/core/gyro_source/gyro_track.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/lens/lens_profile_database.h"
#include "src/core/lens/lens_profile_interpolation.h"
#include "src/core/manager/motion_file.h"
#include "src/core/manager/project/project.h"
#include "src/core/settings/settings.h"
#include "motion-meta/src/blackmagic/mod.h"
#include "motion-meta/src/sony/mxf.h"
#include "motion-meta/src/sony/sony.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/mp4.h"
#include "support/cast.h"
#include "support/log.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <utility>

namespace tarvelon_core {

using motion_meta::IoError;
using motion_meta::IoErrorKind;
using support::unexpected;

namespace {

constexpr std::string_view kTarget = "tarvelon_core";
constexpr std::string_view kDefaultPreset = "default.tarvelon";

// The box reader of the motion-metadata library, behind the record's own track type.
support::Expected<std::vector<Mp4Track>, IoError> parse_mp4_boxes(motion_meta::filesystem::ReadSeek& stream,
                                                                   std::uint64_t size) {
    auto file = motion_meta::util::parse_mp4(stream, size);
    if (!file) return support::unexpected(motion_meta::util::to_io_error(file.error()));
    std::vector<Mp4Track> tracks;
    tracks.reserve(file->tracks.size());
    for (motion_meta::util::Track& t : file->tracks) {
        // Read before the track is moved into the std::any below, after which `t` no longer holds
        // its contents.
        const bool video = t.kind == motion_meta::util::TrackKind::Video;
        tracks.push_back(Mp4Track{video, std::any(std::move(t))});
    }
    return tracks;
}

support::Expected<VideoMetadata, IoError> box_track_info(const Mp4Track& track) {
    // The pointer form of any_cast yields null for a track that holds another type, so a mismatch
    // becomes an InvalidInput error and not an exception.
    const auto* t = std::any_cast<motion_meta::util::Track>(&track.track);
    if (t == nullptr) return support::unexpected(IoError(IoErrorKind::InvalidInput, "not a track of the box reader"));
    auto info = motion_meta::util::video_track_info(*t);
    if (!info) return support::unexpected(std::move(info).error());
    return VideoMetadata{info->width, info->height, info->fps, info->duration_s, info->rotation};
}

// The Sony reader's local set, keyed by the record's plain local tags.
support::Expected<MxfLocalSet, IoError> sony_read_local_set(std::span<const std::uint8_t> set) {
    auto fields = motion_meta::sony::mxf::read_local_set(set);
    if (!fields) return unexpected(std::move(fields).error());
    MxfLocalSet out;
    for (auto& [field, value] : *fields) out.emplace(static_cast<std::uint16_t>(field), std::move(value));
    return out;
}
support::Expected<motion_meta::GroupedTagMap, IoError> sony_parse_rtmd(std::span<const std::uint8_t> payload) {
    return motion_meta::sony::parse_rtmd(payload, motion_meta::InputOptions{});
}
// The clip metadata alone: the readout time it may derive is not wanted here.
support::Expected<support::json::Value, IoError> braw_read_metadata(motion_meta::filesystem::ReadSeek& stream,
                                                                    std::uint64_t size) {
    motion_meta::blackmagic::BrawReader reader;
    return motion_meta::blackmagic::read_metadata(reader, stream, size);
}

// The motion-file parser with the load's throttled progress.
support::Expected<gyro_source::GyroFileData, CoreError> parse_motion_file_entry(
    std::string_view location, const gyro_source::FileLoadOptions& options, std::uint64_t width,
    std::uint64_t height, double fps, ProgressState& progress, CancelFlag cancel) {
    // The callback holds `progress` by reference, so the caller's ProgressState has to live until
    // the parser is done with the callback.
    return gyro_source::parse_motion_file(
        location, options, width, height, fps, [&progress](double p) { throttle_progress(progress, p); },
        std::move(cancel));
}
// The project reader on a file's bytes; the file's path is the project URL.
support::Expected<support::json::Value, CoreError> import_project_file(const StabManager& manager,
                                                                       std::span<const std::uint8_t> bytes,
                                                                       std::string_view location, CancelFlag cancel,
                                                                       bool& is_preset) {
    // A view over the caller's bytes, not a copy: they must stay alive and unchanged until the
    // import returns. An empty location leaves the project URL absent, which differs from passing
    // an empty one.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::optional<std::string_view> project_url;
    if (!location.empty()) project_url = location;
    return project::import_project(manager, text, project_url, std::move(cancel), is_preset);
}

std::string data_dir() { return settings::init_data_dir(); }

// A null flag counts as not cancelled, so callers without a flag need no special case.
bool is_cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

// ---- lens profile ----

// Local paths become file URLs; keys, JSON texts and URLs stay as they are.
std::string lens_location(std::string_view text) {
    // A leading slash or backslash, or a colon as second character, marks a path. The drive form
    // needs at least four characters: "C:/a" counts, "C:/" does not. The brace test below keeps a
    // text such as "{:..." from passing as a drive path.
    const bool path = text.starts_with('/') || text.starts_with('\\') || (text.size() >= 4 && text[1] == ':');
    if (path && !text.starts_with('{') && !filesystem::is_url(text)) {
        return filesystem::path_to_url(text);
    }
    return std::string(text);
}

// A parsed profile replaces the installed one and is marked official; InvalidData when
// it lacks its calibration. A text that does not parse changes nothing.
support::Expected<void, CoreError> install_parsed(LensProfile& installed, std::string_view json) {
    auto parsed = LensProfile::from_json(json);
    if (!parsed) return unexpected(to_core_error(std::move(parsed.error())));
    installed = std::move(*parsed);
    installed.official = true;
    // The check runs on the profile already moved into place, so one that fails it stays installed
    // while the caller gets the error. Only a text that does not parse keeps the previous profile.
    if (installed.calibrator_version.empty() || installed.fisheye_params.camera_matrix.empty() ||
        installed.calib_dimension.w == 0 || installed.calib_dimension.h == 0) {
        return unexpected(CoreError(CoreError::InvalidData{}));
    }
    return {};
}

std::int32_t fps100(double fps) { return support::round_cast<std::int32_t>(fps * 100.0); }

// Width over height in rounded hundredths, so sizes of nearly the same shape compare equal:
// 1920x1080 and 3840x2160 both give 178, and 1080x1920 gives 56. A height of zero is taken as 1 to
// avoid dividing by zero.
std::uint32_t aspect(std::uint64_t w, std::uint64_t h) {
    return support::round_cast<std::uint32_t>(static_cast<double>(w) * 100.0 /
                                              static_cast<double>(std::max<std::uint64_t>(h, 1)));
}

// The compatible setting that best fits the video; none keeps the profile as it is.
std::optional<LensProfile> best_compatible(const LensProfile& profile, std::uint64_t vw, std::uint64_t vh,
                                           std::int32_t video_fps100, const std::optional<std::string>& id) {
    if (profile.compatible_settings.empty()) return std::nullopt;
    // The installed profile already carries the camera's own identifier, so no variant could match
    // it better.
    if (id && !id->empty() && *id == profile.identifier) return std::nullopt;
    std::vector<LensProfile> entries = profile.expand_compatible_settings();
    if (entries.size() < 2) return std::nullopt;
    // Returns the index of the first entry that passes the test; among equally good entries the
    // order of the expanded list therefore decides.
    auto first = [&](auto&& fits) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (fits(entries[i])) return i;
        }
        return std::nullopt;
    };
    const Dimensions video{vw, vh};
    const std::uint32_t video_aspect = aspect(vw, vh);
    auto same_size = [&](const LensProfile& e) { return e.calib_dimension == video; };
    auto same_aspect = [&](const LensProfile& e) {
        return aspect(e.calib_dimension.w, e.calib_dimension.h) == video_aspect;
    };
    auto same_fps = [&](const LensProfile& e) { return fps100(e.fps) == video_fps100; };

    // Tests run from strictest to loosest, each only if the ones before found nothing: identifier,
    // size with rate, aspect with rate, size, aspect. Rate outranks exact size: for a 1920x1080
    // video at 30 fps, an entry of 3840x2160 at 30 is chosen over one of 1920x1080 at 60, because
    // both have aspect 178 but only the first has rate 3000.
    std::optional<std::size_t> chosen;
    if (id && !id->empty()) chosen = first([&](const LensProfile& e) { return e.identifier == *id; });
    if (!chosen) chosen = first([&](const LensProfile& e) { return same_size(e) && same_fps(e); });
    if (!chosen) chosen = first([&](const LensProfile& e) { return same_aspect(e) && same_fps(e); });
    if (!chosen) chosen = first(same_size);
    if (!chosen) chosen = first(same_aspect);
    if (!chosen) return std::nullopt;
    // Moving out of the local list is fine, as the other entries are dropped on return. The result
    // is a value of its own, so the caller can assign it over the very profile it was expanded
    // from.
    return std::move(entries[*chosen]);
}

// ---- motion data ----

// Blackmagic clips recorded turned read out along another side of the picture.
void apply_blackmagic_rotation(const StabManager& manager, gyro_source::GyroFileData& data) {
    // Needs a detected source with this prefix and an integer `rotation` in the additional data.
    // When either is missing, or the angle is not 90, 180 or 270, both the readout direction and
    // the IMU orientation stay as they were.
    if (!data.detected_source || !data.detected_source->starts_with("Blackmagic ")) return;
    if (!data.additional_data.is_object()) return;
    auto it = data.additional_data.find("rotation");
    if (it == data.additional_data.end()) return;
    auto rotation = support::json::as_u64(*it);
    if (!rotation) return;
    ReadoutDirection direction{};
    const char* orientation = nullptr;
    switch (*rotation) {
    case 90:
        direction = ReadoutDirection::RightToLeft;
        orientation = "xYz";
        break;
    case 270:
        direction = ReadoutDirection::LeftToRight;
        orientation = "Xyz";
        break;
    case 180:
        direction = ReadoutDirection::BottomToTop;
        orientation = "YXz";
        break;
    default: return;
    }
    if (*rotation != 180) support::log_info(kTarget, "Using horizontal rolling shutter correction");
    {
        std::unique_lock lock(manager.settings->lock);
        manager.settings->value.frame_readout_direction = direction;
    }
    // Written into the parsed data and not the track, so it takes effect when load_motion_data
    // later hands that data to apply_file_data.
    data.imu_orientation = orientation;
}

// The camera data of a main video's file: lens profile, frame-rate scale, readout.
void adopt_camera_data(const StabManager& manager, std::string_view location, gyro_source::GyroFileData& data,
                       const VideoLoadServices& services) {
    // A string is a key into the lens database and an object is a complete profile. The key form
    // needs the database loaded, and an unknown key leaves the installed lens unchanged.
    if (data.lens_profile && data.lens_profile->is_string()) {
        const auto& key = data.lens_profile->get_ref<const std::string&>();
        // Held until the copy below is finished, because `found` points into the database and a
        // reload under the write lock could invalidate it.
        auto db_lock = lock_loaded_lens_db(manager, services);
        if (const LensProfile* found = manager.lens_db->value.get_by_id(key)) {
            std::unique_lock lens_lock(manager.lens->lock);
            manager.lens->value = *found;
        }
    } else if (data.lens_profile && data.lens_profile->is_object()) {
        // The database as it is: a profile of its own needs it only for interpolations.
        std::shared_lock db_lock(manager.lens_db->lock);
        std::unique_lock lens_lock(manager.lens->lock);
        LensProfile& profile = manager.lens->value;
        // The profile is filled in place under the lens's write lock, and its interpolations are
        // resolved before that lock is released, so readers do not see it half prepared.
        profile.load_from_json_value(*data.lens_profile);
        profile.path_to_file = filesystem::url_to_path(location);
        resolve_interpolations(profile, manager.lens_db->value.profiles());
    }

    if (data.frame_rate) {
        double fps = 0.0;
        {
            // The rate is copied out so that the settings lock is no longer held when
            // set_fps_scale runs.
            std::shared_lock lock(manager.settings->lock);
            fps = manager.settings->value.fps;
        }
        // Only a difference above 1 fps counts as a different recording rate: 120 in the file
        // against 30 in the video sets a scale, while 29.97 against 30 does not.
        if (std::abs(*data.frame_rate - fps) > 1.0) set_fps_scale(manager, *data.frame_rate);
    }
    {
        std::unique_lock lock(manager.settings->lock);
        manager.settings->value.frame_readout_direction = data.frame_readout_direction;
    }
    // Has to follow the assignment above: for a turned clip it replaces the direction just stored,
    // and in the reverse order the file's value would overwrite it.
    apply_blackmagic_rotation(manager, data);
    {
        std::unique_lock lock(manager.settings->lock);
        // An absent readout time is stored as 0, which also clears the value left by an earlier
        // clip. load_video may still replace it with the lens profile's time.
        manager.settings->value.frame_readout_time = data.frame_readout_time.value_or(0.0);
    }
}

// ---- video ----

void load_default_preset(const StabManager& manager, const VideoLoadServices& services) {
    // An empty folder would put the preset relative to the working folder: none there.
    auto in = [](const std::string& folder, std::initializer_list<std::string_view> parts) -> std::string {
        if (folder.empty()) return {};
        std::filesystem::path p(folder);
        for (std::string_view part : parts) p /= part;
        return p.string();
    };
    // The user's folder is looked at first, so a preset there hides the one in the lens directory.
    // When neither exists the function returns without logging, since having no preset is normal.
    const std::string user = in(services.data_dir(), {settings::kLensProfilesFolderName, kDefaultPreset});
    const std::string module = in(services.lens_directory(), {kDefaultPreset});
    std::string chosen;
    if (!user.empty() && filesystem::exists(user)) {
        chosen = user;
    } else if (!module.empty() && filesystem::exists(module)) {
        chosen = module;
    } else {
        return;
    }

    auto bytes = filesystem::read(chosen);
    // Reading and importing can both fail here, and either failure is only logged: the clip is
    // already set up and stays usable without a preset.
    if (!bytes) {
        support::log_warn(kTarget, "Default preset not imported: {}", debug_text(to_core_error(bytes.error())));
        return;
    }
    bool is_preset = false;
    auto imported = services.import_project(manager, *bytes, chosen, std::make_shared<std::atomic<bool>>(false),
                                            is_preset);
    if (!imported) {
        support::log_warn(kTarget, "Default preset not imported: {}", debug_text(imported.error()));
        return;
    }
    // Only a file that the importer did not report as a preset is recorded as the current project.
    // A preset leaves the project path as it was.
    if (!is_preset) {
        std::unique_lock lock(manager.input_file->lock);
        manager.input_file->value.project_path = chosen;
    }
}

// Frames are the product rounded up, but a product that is a rounding error past a whole
// number is that number: 10.5105 s at 29.970029970029973 fps gives 315.00000000000006,
// which is 315 frames, while 299.9997 is still 300.
std::uint64_t frame_count(double duration_s, double fps) {
    // The tolerance is absolute, one millionth of a frame. A product of 300.0000000001 therefore
    // gives 300, while 300.0003 is too far from a whole number and is rounded up to 301.
    const double product = duration_s * fps;
    const double whole = std::round(product);
    return support::saturating_cast<std::uint64_t>(std::abs(product - whole) <= 1e-6 ? whole : std::ceil(product));
}

}  // namespace

const VideoLoadServices& default_video_load_services() {
    // Built on the first call and kept for the life of the program, so callers may hold on to the
    // reference. The language makes this initialisation thread-safe.
    static const VideoLoadServices services{
        .parse_mp4 = &parse_mp4_boxes,
        .video_track_info = &box_track_info,
        .mxf_read_local_set = &sony_read_local_set,
        .mxf_read_anc_packets = &motion_meta::sony::mxf::read_anc_packets,
        .parse_rtmd = &sony_parse_rtmd,
        .braw_read_metadata = &braw_read_metadata,
        .parse_motion_file = &parse_motion_file_entry,
        .import_project = &import_project_file,
        .data_dir = &data_dir,
        .lens_directory = &find_lens_directory,
    };
    return services;
}

// Returns with the database loaded and its read lock held; the caller keeps pointers into it valid
// by keeping the returned lock. The calling thread must not already hold this lock, since a
// shared_mutex cannot be taken twice by one thread.
std::shared_lock<std::shared_mutex> lock_loaded_lens_db(const StabManager& manager,
                                                        const VideoLoadServices& services) {
    std::shared_lock lock(manager.lens_db->lock);
    if (manager.lens_db->value.loaded()) return lock;
    // A shared lock cannot be upgraded to an exclusive one, so it is given up before the write
    // lock is requested; waiting for the write lock while still holding it would never end.
    lock.unlock();
    {
        std::unique_lock write(manager.lens_db->lock);
        // Another load may have won the race for the write lock.
        if (!manager.lens_db->value.loaded()) manager.lens_db->value.load_all(services.data_dir());
    }
    lock.lock();
    return lock;
}

support::Expected<void, CoreError> load_lens_profile(const StabManager& manager, std::string_view text) {
    const std::string location = lens_location(text);
    // Held to the end of the function, because `entry` and the resolving of interpolations both
    // read the database. The database is used as it stands, so a caller that needs its entries has
    // to load it beforehand.
    std::shared_lock db_lock(manager.lens_db->lock);
    const LensProfileDatabase& db = manager.lens_db->value;

    support::Expected<void, CoreError> outcome;
    bool from_db = false;
    if (const LensProfile* entry = db.find(location)) {
        std::unique_lock lens_lock(manager.lens->lock);
        manager.lens->value = *entry;
        // Remembered so that the resolving step at the end is left out for profiles copied from
        // the database.
        from_db = true;
    } else if (location.starts_with('{')) {
        std::unique_lock lens_lock(manager.lens->lock);
        outcome = install_parsed(manager.lens->value, location);
    } else {
        // Readers of the profile wait for the file: it is read under the write lock.
        std::unique_lock lens_lock(manager.lens->lock);
        auto content = filesystem::read_to_string(location);
        if (!content) {
            outcome = unexpected(to_core_error(std::move(content.error())));
        } else {
            outcome = install_parsed(manager.lens->value, *content);
        }
    }

    // These are copied out so that the settings and camera locks are released before the lens's
    // write lock is taken.
    std::uint64_t vw = 0;
    std::uint64_t vh = 0;
    std::int32_t video_fps100 = 0;
    std::optional<std::string> id;
    {
        std::shared_lock settings_lock(manager.settings->lock);
        std::shared_lock camera_lock(manager.camera_id->lock);
        vw = manager.settings->value.video_size[0];
        vh = manager.settings->value.video_size[1];
        video_fps100 = fps100(manager.settings->value.fps);
        if (manager.camera_id->value) id = normalize_gopro_model(manager.camera_id->value->identifier);
    }

    // From here on the steps run whatever the outcome was: after a failed load they adapt the
    // profile that is installed now, and the error is returned at the end.
    std::unique_lock lens_lock(manager.lens->lock);
    LensProfile& profile = manager.lens->value;
    const std::uint64_t pw = profile.calib_dimension.w;
    const std::uint64_t ph = profile.calib_dimension.h;
    // True when the profile turned on its side has the video's shape. A 3840x2160 profile with a
    // 1080x1920 video compares 56 with 56 and is swapped.
    if (aspect(ph, pw) == aspect(vw, vh) || (vw == ph && vh == pw)) {
        support::log_info(kTarget, "Lens profile swapped from {}x{} to {}x{} to match the video aspect", pw, ph, ph,
                          pw);
        profile = profile.swapped();
    }
    // Comes after the swap, so the variants are expanded from a profile that already has the
    // video's orientation.
    if (auto chosen = best_compatible(profile, vw, vh, video_fps100, id)) profile = std::move(*chosen);
    if (!from_db) resolve_interpolations(profile, db.profiles());
    return outcome;
}

support::Expected<VideoMetadata, CoreError> load_video(const StabManager& manager, std::string_view location,
                                                       std::optional<VideoMetadata> metadata,
                                                       const VideoLoadServices& services) {
    if (!metadata) {
        auto read = read_video_metadata(location, services);
        if (!read) return unexpected(std::move(read.error()));
        metadata = *read;
    }
    const VideoMetadata md = *metadata;
    support::log_info(kTarget, "Loading video file: {}", debug_text(md));
    // Unusable metadata is returned as a success before anything in the manager changes. Writing
    // the tests as !(x > 0) also catches NaN, which x <= 0 would let through.
    if (md.width == 0 || md.height == 0 || !(md.duration_s > 0.0) || !(md.fps > 0.0)) return md;

    double duration_ms = 0.0;
    {
        std::unique_lock lock(manager.settings->lock);
        auto& s = manager.settings->value;
        s.fps = md.fps;
        s.num_frames = frame_count(md.duration_s, md.fps);
        s.duration_ms = md.duration_s * 1000.0;
        s.video_size = {md.width, md.height};
        duration_ms = s.duration_ms;
    }
    if (duration_ms < 10000.0) {
        // Clips under ten seconds integrate with the complementary filter (1).
        std::unique_lock lock(manager.gyro->lock);
        manager.gyro->track.integration_method = 1;
    }
    {
        std::unique_lock lock(manager.keyframes->lock);
        // Keyframes belong to the previous clip, so the store is replaced by an empty one.
        manager.keyframes->value = keyframes::KeyframeStore{};
    }

    if (auto motion = load_motion_data(manager, location, true, {}, std::make_shared<std::atomic<bool>>(false),
                                       services);
        !motion) {
        // The clip still loads without motion, but not silently.
        support::log_warn(kTarget, "Motion data not loaded: {}", debug_text(motion.error()));
    }

    bool file_has_profile = false;
    {
        // Only a complete profile from the file blocks the lookup by camera. A string key does
        // not, so a profile known for the camera identifier can still replace the one that key
        // selected.
        const gyro_source::TrackReadLock lock(*manager.gyro);
        file_has_profile = lock.file().lens_profile && lock.file().lens_profile->is_object();
    }
    std::optional<std::string> key;
    {
        std::shared_lock lock(manager.camera_id->lock);
        if (manager.camera_id->value) key = normalize_gopro_model(manager.camera_id->value->identifier);
    }
    if (!file_has_profile && key && !key->empty()) {
        bool known = false;
        {
            // This lock ends with the block on purpose: load_lens_profile takes the same one,
            // which this thread must not hold twice. A camera the database does not know is
            // skipped without an error.
            auto db_lock = lock_loaded_lens_db(manager, services);
            known = manager.lens_db->value.find(*key) != nullptr;
        }
        if (known) {
            if (auto loaded = load_lens_profile(manager, *key); !loaded) {
                support::log_error(kTarget, "An error occured: {}", debug_text(loaded.error()));
                return unexpected(std::move(loaded.error()));
            }
            std::optional<double> readout;
            std::optional<ReadoutDirection> direction;
            {
                std::shared_lock lock(manager.lens->lock);
                readout = manager.lens->value.frame_readout_time;
                direction = manager.lens->value.frame_readout_direction;
            }
            // The sign of the profile's readout time carries a direction, while the settings keep
            // time and direction apart: -12.5 becomes 12.5 with BottomToTop. A direction stated by
            // the profile wins over the sign.
            if (readout) {
                std::unique_lock lock(manager.settings->lock);
                manager.settings->value.frame_readout_time = std::abs(*readout);
                manager.settings->value.frame_readout_direction =
                    direction.value_or(*readout < 0.0 ? ReadoutDirection::BottomToTop : ReadoutDirection::TopToBottom);
            }
        }
    }

    // The output takes the video's size unless the installed lens profile names an output
    // dimension of its own.
    std::uint64_t target_w = md.width;
    std::uint64_t target_h = md.height;
    {
        std::shared_lock lock(manager.lens->lock);
        if (const auto& out = manager.lens->value.output_dimension) {
            target_w = out->w;
            target_h = out->h;
        }
    }
    {
        std::unique_lock lock(manager.settings->lock);
        manager.settings->value.video_size = {md.width, md.height};
    }
    apply_sizes(manager);
    set_output_size(manager, target_w, target_h);

    load_default_preset(manager, services);
    return md;
}

support::Expected<void, CoreError> load_motion_data(const StabManager& manager, std::string_view location,
                                                    bool is_main_video, gyro_source::FileLoadOptions options,
                                                    CancelFlag cancel, const VideoLoadServices& services) {
    {
        // The track is reset before parsing, so a file that fails to parse leaves no motion data
        // of the previous one behind. With a frame-rate scale the track's duration shrinks to
        // match: 10000 ms at a scale of 4 gives 2500 ms.
        std::shared_lock settings_lock(manager.settings->lock);
        std::unique_lock gyro_lock(manager.gyro->lock);
        const auto& s = manager.settings->value;
        auto& track = manager.gyro->track;
        track.duration_ms = s.fps_scale ? s.duration_ms / *s.fps_scale : s.duration_ms;
        gyro_source::reset_motion_data(track);
        track.file_url = std::string(location);
        track.file_data = gyro_source::new_shared_file_data();
    }

    ProgressState progress;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double fps = 0.0;
    {
        // Copied out so that no manager lock is held during the parse, which can take long.
        std::shared_lock lock(manager.settings->lock);
        width = manager.settings->value.video_size[0];
        height = manager.settings->value.video_size[1];
        fps = manager.settings->value.fps;
    }
    auto parsed = services.parse_motion_file(location, options, width, height, fps, progress, cancel);
    if (!parsed) return unexpected(std::move(parsed.error()));
    gyro_source::GyroFileData data = std::move(*parsed);

    // A GoPro file's own readout time is not used: its camera's lens profile gives one.
    if (data.detected_source && data.detected_source->starts_with("GoPro ")) data.frame_readout_time.reset();

    // A separate motion file gives motion only: lens, frame-rate scale and readout settings stay
    // those of the video, and its per-frame offsets are dropped.
    if (!is_main_video) {
        support::log_info(kTarget, "Not a main video, clearing {} per-frame offsets",
                          data.per_frame_time_offsets.size());
        data.per_frame_time_offsets.clear();
    } else {
        adopt_camera_data(manager, location, data, services);
    }

    // Copied now because `data` is moved into the track below.
    std::optional<CameraIdentifier> camera = data.camera_identifier;
    // A load cancelled by this point leaves the track as the reset left it and still returns
    // success, so a caller that cancels has to look at its own flag.
    if (!is_cancelled(cancel)) {
        std::unique_lock lock(manager.gyro->lock);
        gyro_source::apply_file_data(manager.gyro->track, std::move(data));
        manager.gyro->track.file_load_options = options;
    }
    if (camera) {
        std::unique_lock lock(manager.camera_id->lock);
        manager.camera_id->value = std::move(camera);
    }
    return {};
}

void throttle_progress(ProgressState& state, double /*progress*/) {
    const auto now = std::chrono::steady_clock::now();
    // Guards against a last report that lies ahead of the clock. Below, the elapsed time is cut to
    // whole milliseconds and must exceed 100, so the time stamp moves on from 101 ms.
    if (now < state.last_report) return;
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - state.last_report).count() > 100) {
        state.last_report = now;
    }
}

}  // namespace tarvelon_core
