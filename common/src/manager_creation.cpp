/*
 * Answers a request for a manager from the shared cache, or loads and configures a new one. The
 * parameters that form the cache key are read first; on a miss the path's extension decides
 * between the project loader and the video loader. Either one fills the manager, after which the
 * configuration step copies its sizes and timing into the instance, applies the parameters and
 * recomputes. The manager enters the shared cache only after all of that has succeeded. The
 * instance's first-load flag ties the steps together: while it is set, values flow from the
 * project into the parameters, afterwards the parameters lead.
 */
#include "common/src/manager_creation.h"

#include "common/src/host_keyframes.h"
#include "common/src/loaded_state.h"
#include "platform/apple/dialogs.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/manager/project/project.h"
#include "src/core/manager/video_metadata.h"
#include "src/core/settings/settings.h"
#include "src/core/stabilization/sampling/interpolation_kind.h"
#include "support/cast.h"
#include "support/log.h"
#include "support/text_file.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <utility>

namespace tarvelon_plugin_base {

using tarvelon_core::CoreError;
using tarvelon_core::StabManager;
using tarvelon_core::stabilization::InterpolationKind;

namespace {

constexpr std::string_view kTarget = "tarvelon_plugin_base";
// Compared exactly, including case; a path with any other ending is loaded as a video.
constexpr std::string_view kProjectExtension = ".tarvelon";

using Result = support::Expected<SharedManager, BaseError>;

BaseError param_error(ParamError e) { return BaseError::text(std::move(e.message)); }

support::Expected<std::string, CoreError> export_now(const StabManager& manager) {
    return tarvelon_core::project::export_project(manager);
}

// The services a call uses, defaults filled in.
struct Services {
    // A reference to the caller's record or the default one, so that record must outlive this
    // object. Each null entry is replaced on its own, which lets a caller override just one
    // service.
    const tarvelon_core::VideoLoadServices& video;
    support::Expected<std::string, CoreError> (*export_project)(const StabManager&);
    void (*message_box)(std::string_view);

    explicit Services(const ManagerServices& s)
        : video(s.video != nullptr ? *s.video : tarvelon_core::default_video_load_services()),
          export_project(s.export_project != nullptr ? s.export_project : &export_now),
          message_box(s.message_box != nullptr ? s.message_box : &platform::apple::message_box) {}
};

// The inverse of interpolation_index in loaded_state.cpp. Choice 0 has no case of its own: it
// shares the default with negative and unknown choices, so a bad popup value selects Lanczos4 and
// is no error.
InterpolationKind interpolation_from_index(std::int32_t index) {
    switch (index) {
    case 1: return InterpolationKind::RobidouxSharp;
    case 2: return InterpolationKind::Bilinear;
    case 3: return InterpolationKind::Bicubic;
    case 4: return InterpolationKind::Robidoux;
    case 5: return InterpolationKind::Mitchell;
    case 6: return InterpolationKind::CatmullRom;
    default: return InterpolationKind::Lanczos4;
    }
}

// Each import gets its own flag, initially false. No reference to it is kept here, so nothing in
// this file cancels an import.
tarvelon_core::CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

// The importer's forms: a project file's text with its URL, or an embedded project or a
// preset without one.
support::Expected<void, CoreError> import_text(const Services& services, const StabManager& manager,
                                               std::string_view text, std::string_view location) {
    // The importer requires this output, but its answer is not used: projects and presets are
    // treated alike from here on.
    bool is_preset = false;
    // A view of the caller's characters, not a copy; `text` must stay alive until the import
    // returns.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    auto r = services.video.import_project(manager, bytes, location, new_cancel_flag(), is_preset);
    if (!r) return support::unexpected(std::move(r).error());
    return {};
}

// The counter-rotation of a video rotated by r degrees; r comes from the file, so the
// difference is taken in 64 bits.
double counter_rotation(std::int32_t r) { return static_cast<double>((std::int64_t{360} - r) % 360); }

// Writes the counter-rotation into InputRotation and the settings.
ParamResult<void> apply_video_rotation(HostParams& params, const StabManager& manager, std::int32_t r) {
    const double value = counter_rotation(r);
    // The host is written first and without the settings lock. If it refuses, the settings keep
    // their old rotation and the two do not diverge.
    if (auto w = params.set_f64(ParamId::InputRotation, value); !w) return w;
    std::unique_lock lock(manager.settings->lock);
    manager.settings->value.video_rotation = value;
    return {};
}

std::string file_name_of(std::string_view path) {
    return tarvelon_core::filesystem::get_filename(tarvelon_core::filesystem::path_to_url(path));
}

std::once_flag g_hooks_once;

// The motion readers reach files through the engine's layer; installed by the first
// call that builds a manager, whichever thread it is on.
void install_hooks_once() {
    // Threads that arrive during the installation wait until it has finished, so none goes on to
    // load before the hooks are in place. A failed installation is only logged and is not tried
    // again.
    std::call_once(g_hooks_once, [] {
        if (auto r = tarvelon_core::filesystem::install_motion_meta_hooks(); !r) {
            support::log_debug(kTarget, "file-access hooks were already installed");
        }
    });
}

// Another cached manager's loaded lens-profile database, most recently used first.
void share_lens_database(SharedManagerCache& shared, StabManager& fresh) {
    // The cache mutex is held for the whole search, with each database's read lock taken inside
    // it. `fresh` is not yet visible to other threads, so its pointer is replaced without a lock.
    // If no cached manager has a loaded database, it keeps its own.
    std::lock_guard lock(shared.mutex);
    for (const auto& [key, m] : shared.cache) {
        if (!m) continue;
        std::shared_lock db(m->lens_db->lock);
        if (m->lens_db->value.loaded()) {
            fresh.lens_db = m->lens_db;
            return;
        }
    }
}

// Loads the video, or the embedded project when the video cannot be read. Nothing on
// success; an error ends the call.
std::optional<BaseError> load_from_video(BaseInstance& base, HostParams& params, const StabManager& manager,
                                         const std::string& path, std::uint64_t width, std::uint64_t height,
                                         const Services& services) {
    auto metadata = tarvelon_core::load_video(manager, tarvelon_core::filesystem::path_to_url(path), std::nullopt,
                                              services.video);
    if (!metadata) {
        // The embedded project is the fallback for a video that cannot be read. Only when that
        // text is empty as well does the video's own error reach the caller.
        auto data = params.get_string(ParamId::ProjectData);
        if (!data) return param_error(std::move(data).error());
        if (data->empty()) {
            support::log_error(kTarget, "An error occured: {}", tarvelon_core::debug_text(metadata.error()));
            // Must come before the status write below, because it sets the status to its general
            // text, which the specific one then replaces.
            update_loaded_state(params, false);
            if (auto w = params.set_string(ParamId::Status, "Failed to load file info!"); !w) {
                return param_error(std::move(w).error());
            }
            return BaseError::engine(std::move(metadata).error());
        }
        if (auto r = import_text(services, manager, *data, {}); !r) {
            return BaseError::text(on_load_gyro_data_error(params, r.error()));
        }
        return std::nullopt;  // the embedded project sets the sizes, lens and rotation itself
    }

    // Two zeros mean the host gave no size, and the size set by the load stays.
    if (width != 0 || height != 0) {
        std::unique_lock lock(manager.settings->lock);
        manager.settings->value.output_size = {width, height};
    }
    {
        std::shared_lock file(manager.input_file->lock);
        // Written after the host's size, so a size that came with the project wins. The input
        // file's lock is taken before the settings lock here.
        if (const auto& size = manager.input_file->value.project_output_size) {
            std::unique_lock lock(manager.settings->lock);
            manager.settings->value.output_size = {size->first, size->second};
        }
    }
    // Lens and preset are optional extras: a failed read or an empty text skips them, and a failed
    // import only shows a message while the load goes on.
    if (auto lens = params.get_string(ParamId::EmbeddedLensProfile); lens && !lens->empty()) {
        if (auto r = tarvelon_core::load_lens_profile(manager, *lens); !r) {
            services.message_box("Failed to load lens profile: " + tarvelon_core::debug_text(r.error()));
        }
    }
    if (auto preset = params.get_string(ParamId::EmbeddedPreset); preset && !preset->empty()) {
        if (auto r = import_text(services, manager, *preset, {}); !r) {
            services.message_box("Failed to load preset: " + tarvelon_core::debug_text(r.error()));
        }
    }
    // From here on a host failure ends the load, unlike the optional reads above.
    auto include = params.get_bool(ParamId::IncludeProjectData);
    if (!include) return param_error(std::move(include).error());
    if (*include) {
        // Exported after the lens and preset steps, so the stored text reflects the manager as
        // they left it. A failed export is passed over and leaves ProjectData unchanged.
        if (auto text = services.export_project(manager)) {
            if (auto w = params.set_string(ParamId::ProjectData, *text); !w) return param_error(std::move(w).error());
        }
    }
    // Later loads must not overwrite a rotation that was changed in the host since. On the first
    // load, a video rotated by 90 puts 270 into InputRotation and the settings; the write-back in
    // configure then takes the settings' value for the Rotation control.
    if (metadata->rotation != 0 && base.first_load) {
        if (auto w = apply_video_rotation(params, manager, metadata->rotation); !w) {
            return param_error(std::move(w).error());
        }
    }
    if (auto w = params.set_string(ParamId::LoadedProject, file_name_of(path)); !w) {
        return param_error(std::move(w).error());
    }
    return std::nullopt;
}

// Loads the embedded project text, else the project file at the path.
std::optional<BaseError> load_from_project(BaseInstance& base, HostParams& params, const StabManager& manager,
                                           const std::string& path, const Services& services) {
    auto include = params.get_bool(ParamId::IncludeProjectData);
    if (!include) return param_error(std::move(include).error());
    std::string text;
    bool have_text = false;
    if (*include) {
        auto data = params.get_string(ParamId::ProjectData);
        if (!data) return param_error(std::move(data).error());
        // An empty ProjectData counts as no embedded project, so the file at the path is read
        // instead.
        if (!data->empty()) {
            text = std::move(*data);
            have_text = true;
        }
    }
    if (!have_text) {
        if (auto file = support::read_text_file(path)) {
            text = std::move(*file);
            auto again = params.get_bool(ParamId::IncludeProjectData);
            if (!again) return param_error(std::move(again).error());
            // With the flag off an empty string is stored, which clears any project text embedded
            // earlier.
            if (auto w = params.set_string(ParamId::ProjectData, *again ? text : std::string()); !w) {
                return param_error(std::move(w).error());
            }
        }
    }
    // Reached even when the file could not be read, then with an empty text. Embedded text is
    // given the path's URL too, unlike the imports in load_from_video.
    if (auto r = import_text(services, manager, text, tarvelon_core::filesystem::path_to_url(path)); !r) {
        return BaseError::text(on_load_gyro_data_error(params, r.error()));
    }
    if (auto w = params.set_string(ParamId::LoadedProject, file_name_of(path)); !w) {
        return param_error(std::move(w).error());
    }
    if (base.read_video_rotation) {
        std::string url;
        {
            // The URL is copied out so that the lock is not held while the video's metadata is
            // read.
            std::shared_lock lock(manager.input_file->lock);
            url = manager.input_file->value.video_url;
        }
        auto metadata = tarvelon_core::read_video_metadata(url, services.video);
        // Unreadable metadata is no error here: the project is already loaded and simply keeps its
        // rotation.
        if (metadata && metadata->rotation != 0 && base.first_load) {
            if (auto w = apply_video_rotation(params, manager, metadata->rotation); !w) {
                return param_error(std::move(w).error());
            }
        }
    }
    return std::nullopt;
}

// Brings a loaded manager in step with the parameters.
std::optional<BaseError> configure(BaseInstance& base, HostParams& params, const SharedManager& m,
                                   bool disable_stretch) {
    const StabManager& manager = *m;
    {
        // Settings are locked before keyframes, the same order as in the block at the end of this
        // function; keep them alike, since opposite orders could deadlock. The settings are
        // written and the keyframes only read.
        std::unique_lock settings(manager.settings->lock);
        std::shared_lock keyframes(manager.keyframes->lock);
        tarvelon_core::build_speed_ramp_map(manager.settings->value, manager.keyframes->value, false, true);
    }
    double duration_ms = 0.0;
    {
        // Held through the write-back, which requires the settings to stay read-locked for its
        // whole run.
        std::shared_lock settings_lock(manager.settings->lock);
        const auto& settings = manager.settings->value;
        base.video_width = settings.video_size[0];
        base.video_height = settings.video_size[1];
        base.output_width = settings.output_size[0];
        base.output_height = settings.output_size[1];
        base.frame_count = settings.num_frames;
        // Kept as read; a rate below 1 is raised to 1 only for the keyframe sampling further down.
        base.fps = settings.fps;
        duration_ms = settings.duration_ms;
        // The size fields above must already be filled, because the write-back reads the output
        // size from `base`. A load without a duration leaves the flag set, so a later load can
        // still do the write-back. The flag is cleared before the writes, so it stays cleared even
        // if one of them fails.
        if (duration_ms > 0.0 && base.first_load) {
            base.first_load = false;
            if (auto w = write_back_project_values(params, manager, base, settings); !w) {
                return param_error(std::move(w).error());
            }
        }
        {
            std::shared_lock gyro(manager.gyro->lock);
            tarvelon_core::gyro_source::FileDataReadLock file(manager.gyro->track);
            // Either kind of data is enough: raw sensor samples or ready-made orientations.
            base.has_motion_data = !file.data().raw_imu.empty() || !file.data().quaternions.empty();
        }
    }
    // Outside this manager's locks: a changed store waits for the parameters lock of
    // every manager already reading it, and flags them.
    apply_params_to_manager(base, params, params.get_bool(ParamId::UseTarvelonsKeyframes).value_or(false),
                            base.frame_count, std::max(base.fps, 1.0));
    // A duration of 0 shows the controls as not loaded, yet the function continues and can still
    // succeed.
    update_loaded_state(params, duration_ms > 0.0);
    if (disable_stretch) tarvelon_core::apply_input_stretch(manager, base.scale_video_by_stretch);

    auto overview = params.get_bool(ParamId::ToggleOverview);
    if (!overview) return param_error(std::move(overview).error());
    tarvelon_core::set_overlay_enabled(*manager.settings, *overview);
    {
        std::unique_lock lock(manager.settings->lock);
        manager.settings->value.framebuffer_inverted = base.flip_overlay_y;
    }

    tarvelon_core::apply_sizes(manager);
    // Read after the write-back, so on a first load with a duration these are the project's own
    // sizes coming back, and on later loads the ones the host holds.
    auto out_w = params.get_f64(ParamId::OutputWidth);
    if (!out_w) return param_error(std::move(out_w).error());
    auto out_h = params.get_f64(ParamId::OutputHeight);
    if (!out_h) return param_error(std::move(out_h).error());
    tarvelon_core::set_output_size(manager, support::saturating_cast<std::uint64_t>(*out_w),
                                   support::saturating_cast<std::uint64_t>(*out_h));

    // Bound after the host store was filled and before the recomputation, so that the
    // recomputation already sees the host's keyframes.
    bind_host_keyframes(base, m);

    // A failed read or a negative choice keeps the method that was loaded and skips the new
    // integration. Otherwise the method and the data integrated with it change under one lock, so
    // readers never see one without the other.
    if (auto method = params.get_popup(ParamId::IntegrationMethod); method && *method >= 0) {
        std::unique_lock lock(manager.gyro->lock);
        manager.gyro->track.integration_method = static_cast<std::uint32_t>(*method);
        tarvelon_core::gyro_source::filter_and_integrate(manager.gyro->track);
    }

    tarvelon_core::mark_recompute_needed(manager);
    tarvelon_core::recompute_all(manager);

    // Unlike the earlier read of this parameter, where a failure counted as false, a failure here
    // ends the call.
    auto use_project = params.get_bool(ParamId::UseTarvelonsKeyframes);
    if (!use_project) return param_error(std::move(use_project).error());
    {
        std::unique_lock settings(manager.settings->lock);
        std::shared_lock keyframes(manager.keyframes->lock);
        // False only when the project's keyframes are wanted and the manager itself holds some for
        // VideoSpeed. The provider is bound by now, so the check must look at the store's own
        // keyframes and not at the host's.
        const bool flag = !*use_project ||
                          !has_own_keyframes(manager.keyframes->value, tarvelon_core::keyframes::KeyframeType::VideoSpeed);
        tarvelon_core::build_speed_ramp_map(manager.settings->value, manager.keyframes->value, flag, flag);
    }
    return std::nullopt;
}

}  // namespace

std::string BaseError::message() const {
    // The variant has two alternatives, so when it holds no text it holds the engine's error.
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return tarvelon_core::message(std::get<CoreError>(value));
}

bool gpu_decode_setting() {
    const auto v = tarvelon_core::settings::init_settings()->get("gpudecode");
    // A missing setting, or one of another type such as the string "false", counts as true.
    return v && v->is_boolean() ? v->get<bool>() : true;
}

SharedManager new_stab_manager() {
    auto m = std::make_shared<StabManager>();
    tarvelon_core::set_gpu_decoding(*m, gpu_decode_setting());
    return m;
}

Result get_or_create_manager(BaseInstance& base, HostParams& params, SharedManagerCache& shared, std::uint64_t width,
                             std::uint64_t height, const ManagerServices& manager_services) {
    // The three reads that form the key come before any change to the instance, so a host failure
    // here leaves it untouched.
    auto disable_stretch = params.get_bool(ParamId::DisableStretch);
    if (!disable_stretch) return support::unexpected(param_error(std::move(disable_stretch).error()));
    auto instance_id = params.get_string(ParamId::InstanceId);
    if (!instance_id) return support::unexpected(param_error(std::move(instance_id).error()));
    auto path = params.get_string(ParamId::ProjectPath);
    if (!path) return support::unexpected(param_error(std::move(path).error()));

    if (path->empty()) {
        update_loaded_state(params, false);
        return support::unexpected(BaseError::text("Path is empty"));
    }
    // Only the first known size is recorded; once either side is nonzero, later calls leave it
    // alone.
    if (base.timeline_width == 0 && base.timeline_height == 0) {
        base.timeline_width = width;
        base.timeline_height = height;
    }
    // A change of path, stretch setting or instance id gives another key, and so a lookup for a
    // different manager.
    std::string key = manager_key(*path, *disable_stretch, *instance_id);

    SharedManager found;
    {
        // Released before the load, which may be slow and must not block other instances;
        // share_lens_database also takes this mutex itself.
        std::lock_guard lock(shared.mutex);
        found = shared.cache.lookup(key);
    }
    if (found) {
        // A hit returns the manager as it stands: nothing is loaded or configured again. It is
        // only remembered by this instance and bound to its host store.
        if (!base.managers.contains(key)) base.managers.insert(key, found);
        bind_host_keyframes(base, found);
        return found;
    }

    support::log_info(kTarget, "new stab manager for key: {}", key);
    install_hooks_once();
    const Services services(manager_services);
    SharedManager manager = new_stab_manager();
    share_lens_database(shared, *manager);
    {
        // The popup is read before the stabilizer's lock is taken, and a failed read falls back to
        // Lanczos4.
        const auto index = params.get_popup(ParamId::Interpolation);
        const InterpolationKind kind = index ? interpolation_from_index(*index) : InterpolationKind::Lanczos4;
        std::unique_lock lock(manager->stabilizer->lock);
        // Back ends go in the render thread's caches, so that every GPU path is open.
        manager->stabilizer->stabilizer.cache_backends = true;
        manager->stabilizer->stabilizer.interpolation = kind;
        support::log_info(kTarget, "Interpolation: {}", tarvelon_core::stabilization::name(kind));
    }

    const std::optional<BaseError> failed =
        path->ends_with(kProjectExtension)
            ? load_from_project(base, params, *manager, *path, services)
            : load_from_video(base, params, *manager, *path, width, height, services);
    if (failed) return support::unexpected(*failed);
    if (auto e = configure(base, params, manager, *disable_stretch)) return support::unexpected(std::move(*e));

    {
        // Inserted only now, so that other instances cannot find a half-configured manager. The
        // shared cache comes first because the next insertion moves the key away.
        std::lock_guard lock(shared.mutex);
        shared.cache.insert(key, manager);
    }
    base.managers.insert(std::move(key), manager);
    return manager;
}

}  // namespace tarvelon_plugin_base
