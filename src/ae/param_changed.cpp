#include "src/ae/param_changed.h"

#include "common/src/desktop_app.h"
#include "common/src/host_keyframes.h"
#include "common/src/manager_creation.h"
#include "platform/apple/dialogs.h"
#include "src/ae/camera_layers.h"
#include "src/ae/commands.h"
#include "src/ae/render.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/manager/project/motion_data_check.h"
#include "src/core/manager/project/project.h"
#include "src/core/settings/settings.h"
#include "src/parameters/adobe_params.h"
#include "src/parameters/parameters.h"
#include "support/cast.h"
#include "support/debug_text.h"
#include "support/log.h"
#include "support/text_file.h"
#include "support/timed_shared_mutex.h"
#include "support/utf8.h"
#include "support/wyrand.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tarvelon_adobe {

namespace {

constexpr std::string_view kTarget = "tarvelon_adobe";

using parameters::AdobeParams;
using parameters::HostKind;
using tarvelon_core::StabManager;
using tarvelon_plugin_base::BaseInstance;
using tarvelon_plugin_base::ManagerCache;
using tarvelon_plugin_base::ParamError;
using tarvelon_plugin_base::SharedManager;

// What a change of one parameter invalidates on each manager, least to most.
enum class Level : std::uint8_t { None, Frame, Zoom, Smoothing };

// The manager work that goes with the level: the integration before it, the speed-ramp
// rebuild after it.
enum class Work : std::uint8_t { None, Integration, SpeedRamp };

struct ParamRow {
    ParamId id;
    bool splits;  // a change moves an effect without its own key onto a new entry
    Level level;  // None: not a stabilization parameter
    Work work;
};

// Every parameter a change of which splits the effect or recomputes its managers; the
// output-size rows do their own work (Change::output_size).
constexpr std::array<ParamRow, 18> kParamRows = {{
    {ParamId::Fov, true, Level::Frame, Work::None},
    {ParamId::Smoothness, true, Level::Smoothing, Work::None},
    {ParamId::ZoomLimit, true, Level::Smoothing, Work::None},
    {ParamId::LensCorrectionStrength, true, Level::Zoom, Work::None},
    {ParamId::HorizonLockAmount, true, Level::Smoothing, Work::None},
    {ParamId::HorizonLockRoll, true, Level::Smoothing, Work::None},
    {ParamId::AdditionalPitch, true, Level::Smoothing, Work::None},
    {ParamId::AdditionalYaw, true, Level::Smoothing, Work::None},
    {ParamId::InputRotation, true, Level::Frame, Work::None},
    {ParamId::Rotation, true, Level::Zoom, Work::None},
    {ParamId::VideoSpeed, true, Level::Frame, Work::SpeedRamp},
    {ParamId::IntegrationMethod, false, Level::Smoothing, Work::Integration},
    // The preference decides which keyframes the smoothing reads, so its level is the
    // smoothing's: at the frame level alone, smoothing and zoom would stay those of the
    // old preference while the per-frame look-ups switch.
    {ParamId::UseTarvelonsKeyframes, true, Level::Smoothing, Work::SpeedRamp},
    {ParamId::RecalculateKeyframes, true, Level::Smoothing, Work::SpeedRamp},
    {ParamId::OutputWidth, true, Level::None, Work::None},
    {ParamId::OutputHeight, true, Level::None, Work::None},
    {ParamId::OutputSizeToTimeline, true, Level::None, Work::None},
    {ParamId::OutputSizeSwap, true, Level::None, Work::None},
}};

const ParamRow* row_of(ParamId id) {
    const auto it = std::find_if(kParamRows.begin(), kParamRows.end(), [id](const ParamRow& r) { return r.id == id; });
    return it == kParamRows.end() ? nullptr : &*it;
}

bool in_split_set(ParamId id) {
    const ParamRow* row = row_of(id);
    return row != nullptr && row->splits;
}

bool is_output_size(ParamId id) {
    const ParamRow* row = row_of(id);
    return row != nullptr && row->splits && row->level == Level::None;
}

// One level: a fresh change id and its flags.
void invalidate_one(const StabManager& m, Level level) {
    m.change_id->store(support::random_u64());
    switch (level) {
    case Level::None: break;
    case Level::Smoothing: tarvelon_core::request_recompute(m); break;
    case Level::Zoom:
        m.zoom_dirty->store(true);
        m.stabilizer_dirty->store(true);
        break;
    case Level::Frame: m.stabilizer_dirty->store(true); break;
    }
}

// One level and those below it, each with its own invalidation.
void invalidate(const StabManager& m, Level level) {
    if (level == Level::None) return;
    if (level == Level::Smoothing) invalidate_one(m, Level::Smoothing);
    if (level != Level::Frame) invalidate_one(m, Level::Zoom);
    invalidate_one(m, Level::Frame);
}

std::vector<SharedManager> managers_of(const ManagerCache& cache) {
    std::vector<SharedManager> out;
    for (const auto& [key, m] : cache) out.push_back(m);
    return out;
}

// A copy holding the same keys and managers in the same order; a separate host
// keyframe store.
BaseInstance copy_base(const BaseInstance& b) {
    BaseInstance c;
    c.first_load = b.first_load;
    c.video_width = b.video_width;
    c.video_height = b.video_height;
    c.output_width = b.output_width;
    c.output_height = b.output_height;
    c.timeline_width = b.timeline_width;
    c.timeline_height = b.timeline_height;
    c.frame_count = b.frame_count;
    c.fps = b.fps;
    c.has_motion_data = b.has_motion_data;
    c.own_id = b.own_id;
    c.cache_keyframes_every_frame = b.cache_keyframes_every_frame;
    c.flip_overlay_y = b.flip_overlay_y;
    c.scale_video_by_stretch = b.scale_video_by_stretch;
    c.read_video_rotation = b.read_video_rotation;
    c.reserved_flag = b.reserved_flag;
    std::vector<std::pair<std::string, SharedManager>> entries(b.managers.begin(), b.managers.end());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) c.managers.insert(it->first, it->second);
    std::shared_lock lock(b.host_keyframes->lock);
    c.host_keyframes->store.keyframes = b.host_keyframes->store.keyframes;
    c.host_keyframes->store.fps_scale = b.host_keyframes->store.fps_scale;
    c.host_keyframes->store.offsets = b.host_keyframes->store.offsets;
    c.host_keyframes->prefer_project_keyframes = b.host_keyframes->prefer_project_keyframes;
    return c;
}

// The row's first failure, reported and ending the row.
struct Report {
    void operator()(const ParamError& e) const {
        support::log_error(kTarget, "param_changed error: {}", support::debug_str(e.message));
    }
};

#define REPORT(expr)                        \
    do {                                    \
        if (auto r_ = (expr); !r_) {        \
            Report{}(r_.error());           \
            return;                         \
        }                                   \
    } while (0)

// The direct read of a checkbox from the host, past the caches.
HostResult<bool> read_host_checkbox(CommandContext& ctx, ParamId id) {
    adobe::InData* in = ctx.in;
    const auto entry = ctx.params.index_map ? ctx.params.index_map->find(id) : parameters::param_index(id);
    if (!entry) return support::unexpected(adobe::kErrInvalidIndex);
    if (!in->inter.checkout_param || !in->inter.checkin_param) return support::unexpected(adobe::kErrInvalidCallback);
    adobe::ParamDef def{};
    if (Err e = in->inter.checkout_param(in->effect_ref, entry->index, in->current_time, in->time_step, in->time_scale, &def)) {
        return support::unexpected(e);
    }
    const bool on = def.param_type == adobe::ParamType::Checkbox && def.u.bd.value != 0;
    if (Err e = in->inter.checkin_param(in->effect_ref, &def)) return support::unexpected(e);
    return on;
}

struct LayerSuites {
    Suite<adobe::PfInterfaceSuite1> pf{adobe::kPfInterfaceSuite, adobe::kPfInterfaceSuiteVersion};
    Suite<adobe::LayerSuite13> layer{adobe::kLayerSuite, adobe::kLayerSuiteVersion};
    Suite<adobe::ItemSuite14> item{adobe::kItemSuite, adobe::kItemSuiteVersion};
    Suite<adobe::CompSuite25> comp{adobe::kCompSuite, adobe::kCompSuiteVersion};
};

std::optional<std::pair<std::uint64_t, std::uint64_t>> composition_size(adobe::InData* in) {
    LayerSuites s;
    if (!s.pf || !s.layer || !s.item || !s.comp) return std::nullopt;
    adobe::LayerH l = nullptr;
    if (s.pf->get_effect_layer(in->effect_ref, &l)) return std::nullopt;
    return tarvelon_adobe::composition_size(*s.layer.get(), *s.comp.get(), *s.item.get(), l);
}

// The layer's duration in frames and one more, the speed list's bound; the base
// state's frame count and one when the host cannot tell.
std::uint64_t speed_list_bound(adobe::InData* in, double fps, std::uint64_t frame_count) {
    LayerSuites s;
    adobe::LayerH l = nullptr;
    adobe::A_Time dur{};
    if (s.pf && s.layer && !s.pf->get_effect_layer(in->effect_ref, &l) &&
        !s.layer->get_layer_duration(l, adobe::LTimeMode::LayerTime, &dur) && dur.scale != 0) {
        return support::saturating_cast<std::uint64_t>(static_cast<double>(dur.value) / dur.scale * fps) + 1;
    }
    return frame_count + 1;
}

void rebuild_speed_ramp(const StabManager& m, bool use_keyframes) {
    bool forward = true;
    std::unique_lock settings(m.settings->lock);
    std::shared_lock keyframes(m.keyframes->lock);
    if (use_keyframes) {
        const auto& map = m.keyframes->value.keyframes;
        const auto it = map.find(tarvelon_core::keyframes::KeyframeType::VideoSpeed);
        if (it != map.end() && !it->second.empty()) forward = false;
    }
    tarvelon_core::build_speed_ramp_map(m.settings->value, m.keyframes->value, forward, forward);
}

struct Change {
    CommandContext& ctx;
    ParamId id;
    BaseInstance& base;
    AdobeParams& params;
    tarvelon_plugin_base::SharedManagerCache& shared;

    void purge() { purge_unused_managers(base.managers, shared); }

    // The managers reading the instance's host store: the cached ones, and any that a
    // render still holds after the caches dropped it.
    std::vector<SharedManager> readers() { return tarvelon_plugin_base::host_store_readers(base, managers_of(base.managers)); }

    void stabilization(const ParamRow& row) {
        REPORT(params.set_string(ParamId::Status, "Calculating..."));
        if (!base.own_id) {
            base.own_id = true;
            REPORT(params.set_string(ParamId::InstanceId, std::to_string(support::random_u64())));
            purge();
        }
        const auto kf = params.get_bool(ParamId::UseTarvelonsKeyframes);
        const bool use_keyframes = kf && *kf;
        auto values = tarvelon_plugin_base::read_host_params(base, params, base.frame_count, std::max(base.fps, 1.0));
        std::optional<std::int32_t> method;
        if (row.work == Work::Integration) {
            if (auto m = params.get_popup(ParamId::IntegrationMethod)) method = *m;
        }
        // The new values and the recomputation they ask for reach every manager reading
        // them in one step, so that a render sees both or neither; the host was read before.
        const std::vector<SharedManager> managers = readers();
        auto changing = tarvelon_plugin_base::lock_parameters_of(managers);
        // A preference stored with the values changes which keyframes the smoothing reads,
        // as a change of the checkbox itself would.
        const bool preference = base.host_keyframes->prefer_project_keyframes != use_keyframes;
        const Level level = preference ? Level::Smoothing : row.level;
        const bool ramp = row.work == Work::SpeedRamp || preference;
        tarvelon_plugin_base::store_host_params(base, std::move(values), use_keyframes);
        for (const SharedManager& m : managers) {
            if (row.work == Work::Integration && method) {
                std::unique_lock lock(m->gyro->lock);
                m->gyro->track.integration_method = static_cast<std::uint32_t>(std::clamp(*method, 0, 6));
                tarvelon_core::gyro_source::filter_and_integrate(m->gyro->track);
            }
            invalidate(*m, level);
            if (ramp) rebuild_speed_ramp(*m, use_keyframes);
        }
        changing.clear();
        REPORT(params.set_string(ParamId::Status, "OK"));
    }

    // A preference found changed by any change: stored and recomputed as a change of the
    // checkbox itself.
    void preference(bool prefer) {
        if (base.host_keyframes->prefer_project_keyframes == prefer) return;
        const std::vector<SharedManager> managers = readers();
        auto changing = tarvelon_plugin_base::lock_parameters_of(managers);
        {
            std::unique_lock kf(base.host_keyframes->lock);
            base.host_keyframes->prefer_project_keyframes = prefer;
        }
        for (const SharedManager& m : managers) {
            invalidate(*m, Level::Smoothing);
            rebuild_speed_ramp(*m, prefer);
        }
    }

    void output_size() {
        if (id == ParamId::OutputSizeToTimeline) {
            REPORT(params.set_f64(ParamId::OutputWidth, static_cast<double>(base.timeline_width)));
            REPORT(params.set_f64(ParamId::OutputHeight, static_cast<double>(base.timeline_height)));
        } else if (id == ParamId::OutputSizeSwap) {
            const auto w = params.get_f64(ParamId::OutputWidth);
            if (!w) return Report{}(w.error());
            const auto h = params.get_f64(ParamId::OutputHeight);
            if (!h) return Report{}(h.error());
            REPORT(params.set_f64(ParamId::OutputWidth, *h));
            REPORT(params.set_f64(ParamId::OutputHeight, *w));
        }
        for (const SharedManager& m : managers_of(base.managers)) {
            const auto w = params.get_f64(ParamId::OutputWidth);
            if (!w) return Report{}(w.error());
            const auto h = params.get_f64(ParamId::OutputHeight);
            if (!h) return Report{}(h.error());
            const auto changing = tarvelon_core::lock_parameters(*m);
            tarvelon_core::set_output_size(*m, support::saturating_cast<std::uint64_t>(*w),
                                           support::saturating_cast<std::uint64_t>(*h));
            invalidate(*m, Level::Zoom);
        }
    }

    void browse() {
        const auto current = params.get_string(ParamId::ProjectPath);
        if (!current) return Report{}(current.error());
        std::optional<std::string> start;
        const std::filesystem::path parent = std::filesystem::path(*current).parent_path();
        if (!parent.empty()) start = parent.string();
        const auto chosen = platform::apple::open_file_dialog(
            {"Project and video files", {"mp4", "mov", "mxf", "braw", "r3d", "insv", "tarvelon"}}, start);
        if (!chosen) return;
        REPORT(params.set_string(ParamId::ProjectPath, support::utf8::lossy(*chosen)));
        base.first_load = true;
    }

    void load_lens() {
        const std::string folder = (std::filesystem::path(tarvelon_core::settings::init_data_dir()) / "lens_profiles").string();
        support::log_info("tarvelon_plugin_base", "lens directory: {}", support::debug_str(folder));
        const auto chosen = platform::apple::open_file_dialog({"Lens profiles and presets", {"json", "tarvelon"}}, folder);
        if (!chosen) return;
        if (const auto text = support::read_text_file(*chosen)) {
            const ParamId target = chosen->ends_with(".json") ? ParamId::EmbeddedLensProfile : ParamId::EmbeddedPreset;
            if (auto r = params.set_string(target, *text); !r) {
                Report{}(r.error());
            } else {
                base.first_load = true;
            }
        }
        purge();
    }

    void open_recent() {
        const auto value = tarvelon_core::settings::init_settings()->get("lastProject");
        if (!value) return;
        const auto text = support::json::as_string(*value);
        if (!text || text->empty()) return;
        REPORT(params.set_string(ParamId::ProjectPath, *text));
    }

    void include_project_data() {
        const auto path = params.get_string(ParamId::ProjectPath);
        if (!path) return Report{}(path.error());
        const auto on = params.get_bool(ParamId::IncludeProjectData);
        if (!on || !*on) {
            REPORT(params.set_string(ParamId::ProjectData, ""));
            return;
        }
        // The manager used last follows the current parameters (every change and render
        // records it); the least recently used may belong to a path written by Browse,
        // which purges nothing, and would embed that other project's data.
        auto exported = [&]() -> std::optional<std::string> {
            if (base.managers.size() == 0) return std::nullopt;
            auto text = tarvelon_core::project::export_project(*base.managers.begin()->second);
            if (!text) return std::nullopt;
            return std::move(*text);
        };
        std::optional<std::string> data;
        if (path->ends_with(".tarvelon")) {
            const auto text = support::read_text_file(*path);
            if (!text) data = std::string();
            else if (tarvelon_core::project::project_has_motion_data(*text)) data = *text;
            else data = exported();
        } else {
            data = exported();
        }
        if (data) REPORT(params.set_string(ParamId::ProjectData, *data));
    }

    void run_rows() {
        using P = ParamId;
        switch (id) {
        case P::ProjectPath:
        case P::ReloadProject:
            base.first_load = true;
            purge();
            return;
        case P::DontDrawOutside: purge(); return;
        case P::Browse: browse(); return;
        case P::LoadLens: load_lens(); return;
        case P::OpenTarvelon: {
            const auto path = params.get_string(P::ProjectPath);
            tarvelon_plugin_base::open_desktop_app(path ? std::optional<std::string_view>(*path) : std::nullopt);
            return;
        }
        case P::OpenRecentProject: open_recent(); return;
        case P::IncludeProjectData: include_project_data(); return;
        case P::OutputWidth:
        case P::OutputHeight:
        case P::OutputSizeToTimeline:
        case P::OutputSizeSwap: output_size(); return;
        case P::ToggleOverview: {
            const auto on = params.get_bool(P::ToggleOverview);
            if (!on) return Report{}(on.error());
            for (const SharedManager& m : managers_of(base.managers)) {
                const auto changing = tarvelon_core::lock_parameters(*m);
                tarvelon_core::set_overlay_enabled(*m->settings, *on);  // takes the write lock
                invalidate(*m, Level::Frame);
            }
            return;
        }
        case P::Interpolation: {
            base.managers.clear();
            std::lock_guard lock(shared.mutex);
            shared.cache.clear();
            return;
        }
        default:
            if (const ParamRow* row = row_of(id); row != nullptr && row->level != Level::None) stabilization(*row);
            return;
        }
    }
};

// Moves the effect onto a new registry entry with copied state and a fresh key. A
// duplicate's copy keeps none of the original's managers: their parts would still be
// shared (output size, overview and integration method are set on every cached one).
std::uint64_t split_instance(const SharedInstance& current, bool duplicate) {
    support::log_warn(kTarget, "Instance ID changed, creating new cross thread instance!");
    const std::uint64_t id = new_shared_instance();
    InstanceHandle fresh = get_shared_instance(id);
    if (!fresh) return id;
    std::unique_lock lock(fresh->lock);
    InstanceState copy;
    {
        std::shared_lock state_lock(current.state->lock);
        copy = current.state->value;
    }
    copy.instance_id = std::to_string(support::random_u64());
    {
        std::unique_lock state_lock(fresh->value.state->lock);
        fresh->value.state->value = std::move(copy);
    }
    fresh->value.tarvelon = copy_base(*current.tarvelon);
    fresh->value.tarvelon->own_id = true;
    if (duplicate) fresh->value.tarvelon->managers.clear();
    return id;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> composition_size(const adobe::LayerSuite13& layers,
                                                                        const adobe::CompSuite25& comps,
                                                                        const adobe::ItemSuite14& items,
                                                                        adobe::LayerH layer) {
    adobe::CompH c = nullptr;
    adobe::ItemH item = nullptr;
    std::int32_t w = 0, h = 0;
    if (layers.get_layer_parent_comp(layer, &c) || comps.get_item_from_comp(c, &item) ||
        items.get_item_dimensions(item, &w, &h)) {
        return std::nullopt;
    }
    return std::pair{static_cast<std::uint64_t>(std::max(w, 0)), static_cast<std::uint64_t>(std::max(h, 0))};
}

void purge_unused_managers(ManagerCache& instance_cache, tarvelon_plugin_base::SharedManagerCache& shared) {
    std::vector<std::string> keys;
    for (const auto& [key, m] : instance_cache) keys.push_back(key);
    instance_cache.clear();
    std::vector<SharedManager> released;  // let go outside the mutex
    std::lock_guard lock(shared.mutex);
    for (const auto& key : keys) {
        SharedManager m = shared.cache.lookup(key);
        if (m && m.use_count() == 2) {  // the cache's and ours
            shared.cache.remove(key);
            released.push_back(std::move(m));
        }
    }
}

Err param_changed(std::uint64_t& instance_id, CommandContext& ctx, ParamId id, bool may_split) {
    adobe::InData* in = ctx.in;
    const bool after_effects = in->appl_id == adobe::kApplAfterEffects;

    // 1. Split. An entry that another live effect's sequence data also names (a
    // duplicate) is left to that effect at the first change of any parameter.
    {
        InstanceHandle inst = get_shared_instance(instance_id);
        if (!inst) return kErrNoInstance;
        const bool duplicated = inst->handles.load() > 1;
        if (in_split_set(id) || duplicated) {
            std::shared_lock lock(inst->lock);
            if (!inst->value.tarvelon || !inst->value.state) return kErrNoInstance;
            if (in_split_set(id) && is_output_size(id)) {
                std::unique_lock state_lock(inst->value.state->lock);
                inst->value.state->value.timeline_frame_size = {0, 0};
            }
            if ((in_split_set(id) && !inst->value.tarvelon->own_id) || duplicated) {
                if (may_split) {
                    // The handle's count moves with the id, once the caller has stored it.
                    instance_id = split_instance(inst->value, duplicated);
                } else {
                    // A new entry that nothing could name would take this change and every
                    // later one; the effect stays on its entry, which takes the change.
                    support::log_error(kTarget, "param_changed: the new instance id cannot be stored");
                }
            }
        }
    }

    InstanceHandle inst = get_shared_instance(instance_id);
    if (!inst) return kErrNoInstance;
    std::shared_ptr<LockedState> state;
    {
        std::shared_lock lock(inst->lock);
        state = inst->value.state;
    }
    if (!state) return kErrNoInstance;
    AdobeParams params(HostKind::AfterEffects, ctx.params, in, state);

    // 2. The cached values to the host, but the changed parameter's.
    {
        InstanceState copy;
        {
            std::unique_lock lock(state->lock);
            InstanceState& s = state->value;
            s.float_cache.erase(id);
            s.bool_cache.erase(id);
            s.string_cache.erase(id);
            s.popup_cache.erase(id);
            copy.float_cache = s.float_cache;
            copy.bool_cache = s.bool_cache;
            copy.string_cache = s.string_cache;
            copy.popup_cache = s.popup_cache;
        }
        for (const auto& [p, v] : copy.float_cache) (void)params.set_f64(p, v);
        for (const auto& [p, v] : copy.bool_cache) (void)params.set_bool(p, v);
        for (const auto& [p, v] : copy.string_cache) (void)params.set_string(p, v);
        for (const auto& [p, v] : copy.popup_cache) (void)params.set_popup(p, v);
    }

    // 3. From here to the end the instance is ours.
    std::unique_lock lock(inst->lock);
    if (!inst->value.tarvelon) return kErrNoInstance;
    BaseInstance& base = *inst->value.tarvelon;
    const auto prefer = read_host_checkbox(ctx, ParamId::UseTarvelonsKeyframes);
    if (!prefer) return prefer.error();
    Change change{ctx, id, base, params, *ctx.plugin_global};
    change.preference(*prefer);

    // 4. Frame rate.
    double fps = base.fps;
    {
        std::unique_lock s(state->lock);
        if (fps != 0.0) state->value.fps = fps;
        else fps = state->value.fps;
    }

    // 5. Timeline size.
    if (id == ParamId::OutputSizeToTimeline && after_effects) {
        if (const auto size = composition_size(in)) {
            base.timeline_width = size->first;
            base.timeline_height = size->second;
        }
    }

    // 6. Speed list.
    if (after_effects && fps > 0.0) {
        std::vector<double> list;
        const auto ramp = params.get_bool(ParamId::StabilizationSpeedRamp);
        if (ramp && *ramp) time_remap_speed_list(in, fps, list, speed_list_bound(in, fps, base.frame_count));
        std::unique_lock s(state->lock);
        if (state->value.speed_list != list) state->value.speed_list = std::move(list);
    }

    // 7 to 9.
    change.run_rows();

    // 10.
    auto manager = tarvelon_plugin_base::get_or_create_manager(base, params, *ctx.plugin_global, 0, 0);
    if (manager && id == ParamId::CreateCamera && after_effects) return create_camera_layers(ctx, **manager);
    return adobe::kErrNone;
}

}  // namespace tarvelon_adobe
