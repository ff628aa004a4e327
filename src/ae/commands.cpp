/*
 * Carries one effect instance from set-up to the handoff that its render picks up. sequence_setup
 * walks from the effect's layer to its footage and seeds the state's caches with what it finds.
 * frame_setup and smart_pre_render work out the output size, get a manager and pass it on with the
 * state as a render handoff; frame_setdown ends the one that frame_setup made. user_changed_param
 * goes through changed_with_id, which keeps the sequence data in step when a change moves the
 * effect to another registry entry. Where both locks are needed, the instance's is taken before
 * the state's.
 */
#include "src/ae/commands.h"

#include "common/src/desktop_app.h"
#include "common/src/manager_creation.h"
#include "src/ae/handoff.h"
#include "src/ae/param_changed.h"
#include "src/parameters/adobe_params.h"
#include "src/parameters/parameters.h"
#include "support/cast.h"
#include "support/log.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

namespace tarvelon_adobe {

namespace {

constexpr std::string_view kTarget = "tarvelon_adobe";
constexpr char kNoFootageMessage[] =
    "Unable to find the footage path.\nUse the \"Browse\" button and load the project file or a video file.";

using parameters::AdobeParams;
using parameters::HostKind;

double ratio_of(adobe::Ratio r) { return static_cast<double>(r.num) / static_cast<double>(r.den); }

// The suites footage discovery and layer timing walk the project with.
struct ProjectSuites {
    Suite<adobe::PfInterfaceSuite1> pf{adobe::kPfInterfaceSuite, adobe::kPfInterfaceSuiteVersion};
    Suite<adobe::LayerSuite13> layer{adobe::kLayerSuite, adobe::kLayerSuiteVersion};
    Suite<adobe::ItemSuite14> item{adobe::kItemSuite, adobe::kItemSuiteVersion};
    Suite<adobe::CompSuite25> comp{adobe::kCompSuite, adobe::kCompSuiteVersion};

    // Must hold before the other members are used: they call through the suites without checking
    // them again.
    bool usable() const { return pf && layer && item && comp; }

    // An empty result means that the host call failed, which callers keep apart from an item that
    // is merely not footage.
    std::optional<adobe::ItemType> type_of(adobe::ItemH item_h) const {
        adobe::ItemType t{};
        if (item->get_item_type(item_h, &t) != adobe::kErrNone) return std::nullopt;
        return t;
    }

    // The first layer inside a composition item whose source is footage; nothing when
    // none is, a failed call as an error.
    HostResult<std::optional<std::pair<adobe::LayerH, adobe::ItemH>>> first_footage_layer(adobe::ItemH comp_item) const {
        adobe::CompH c = nullptr;
        if (Err e = comp->get_comp_from_item(comp_item, &c)) return support::unexpected(e);
        std::int32_t count = 0;
        if (Err e = layer->get_comp_num_layers(c, &count)) return support::unexpected(e);
        // Goes one level deep, in index order: a layer whose source is itself a composition is
        // passed over, not entered.
        for (std::int32_t i = 0; i < count; ++i) {
            adobe::LayerH l = nullptr;
            adobe::ItemH src = nullptr;
            if (Err e = layer->get_comp_layer_by_index(c, i, &l)) return support::unexpected(e);
            if (Err e = layer->get_layer_source_item(l, &src)) return support::unexpected(e);
            const auto t = type_of(src);
            if (!t) return support::unexpected(adobe::kErrGeneric);
            if (*t == adobe::ItemType::Footage) return std::optional(std::pair{l, src});
        }
        // The outer result succeeds while the inner optional is empty, so callers have to test
        // both before they use the pair.
        return std::optional<std::pair<adobe::LayerH, adobe::ItemH>>{};
    }
};

// A failed call reads as square pixels, so sequence_setup then leaves DisableStretch alone.
double pixel_aspect_of(const ProjectSuites& s, adobe::ItemH item) {
    adobe::Ratio r{1, 1};
    if (s.item->get_item_pixel_aspect_ratio(item, &r) != adobe::kErrNone) return 1.0;
    return ratio_of(r);
}

// The path of an item's main footage file at frame 0.
HostResult<std::string> footage_path_of(adobe::ItemH item) {
    Suite<adobe::FootageSuite11> fs(adobe::kFootageSuite, adobe::kFootageSuiteVersion);
    if (!fs) return support::unexpected(adobe::kErrMissingSuite);
    adobe::FootageH footage = nullptr;
    if (Err e = fs->get_main_footage_from_item(item, &footage)) return support::unexpected(e);
    adobe::Handle h = nullptr;
    if (Err e = fs->get_footage_path(footage, 0, 0, &h)) return support::unexpected(e);
    // The bytes are taken out before the handle goes, and the error is looked at only afterwards,
    // so the handle is disposed of on both paths.
    auto bytes = handle_contents(h);
    dispose_handle(h);
    if (!bytes) return support::unexpected(bytes.error());
    std::string path(bytes->begin(), bytes->end());
    // Cuts the text at its first terminator: the bytes of "a.mov" followed by two NULs give a path
    // of 5 characters. Bytes without a NUL are kept whole.
    if (const auto nul = path.find('\0'); nul != std::string::npos) path.resize(nul);
    return path;
}

// The defaults double as the answer for a layer without footage: square pixels and an empty path.
struct Footage {
    double pixel_aspect = 1.0;
    std::string path;
};

// Steps that fail give an error; a failing pixel-aspect call only gives 1.0.
HostResult<Footage> discover_footage(const ProjectSuites& s, adobe::LayerH effect_layer) {
    Footage f;
    adobe::ItemH item = nullptr;
    if (Err e = s.layer->get_layer_source_item(effect_layer, &item)) return support::unexpected(e);
    const auto type = s.type_of(item);
    if (!type) return support::unexpected(adobe::kErrGeneric);
    if (*type == adobe::ItemType::Comp) {
        auto inner = s.first_footage_layer(item);
        if (!inner) return support::unexpected(inner.error());
        // A composition without a footage layer is not a failure; the caller sees the empty path
        // and carries on.
        if (!*inner) return f;
        // From here on the item is the inner footage, so the pixel aspect and the path describe
        // the same source.
        item = (*inner)->second;
    } else if (*type != adobe::ItemType::Footage) {
        return f;
    }
    f.pixel_aspect = pixel_aspect_of(s, item);
    auto path = footage_path_of(item);
    if (!path) return support::unexpected(path.error());
    f.path = std::move(*path);
    return f;
}

// The layer's in point and end in seconds, following a pre-composition to its first
// footage layer; nothing when the host cannot tell.
std::optional<std::pair<double, double>> layer_timing(adobe::InData* in) {
    ProjectSuites s;
    if (!s.usable()) return std::nullopt;
    adobe::LayerH l = nullptr;
    adobe::ItemH item = nullptr;
    if (s.pf->get_effect_layer(in->effect_ref, &l) != adobe::kErrNone) return std::nullopt;
    if (s.layer->get_layer_source_item(l, &item) != adobe::kErrNone) return std::nullopt;
    const auto type = s.type_of(item);
    if (!type) return std::nullopt;
    if (*type == adobe::ItemType::Comp) {
        auto inner = s.first_footage_layer(item);
        if (!inner || !*inner) return std::nullopt;
        // The times below are then those of the inner footage layer, not of the layer that carries
        // the effect.
        l = (*inner)->first;
    } else if (*type != adobe::ItemType::Footage) {
        return std::nullopt;
    }
    adobe::A_Time start{}, dur{};
    if (s.layer->get_layer_in_point(l, adobe::LTimeMode::LayerTime, &start) != adobe::kErrNone) return std::nullopt;
    if (s.layer->get_layer_duration(l, adobe::LTimeMode::LayerTime, &dur) != adobe::kErrNone) return std::nullopt;
    if (start.scale == 0 || dur.scale == 0) return std::nullopt;
    // Exact over the common scale: each product fits in 63 bits.
    const std::int64_t num = std::int64_t(start.value) * std::int64_t(dur.scale) + std::int64_t(dur.value) * std::int64_t(start.scale);
    // The end is start plus duration as one fraction. A start of 1/2 and a duration of 3/4 give
    // num = 1*4 + 3*2 = 10 and den = 2*4 = 8, so the pair is 0.5 and 1.25 seconds.
    const double den = static_cast<double>(std::uint64_t(start.scale) * std::uint64_t(dur.scale));
    return std::pair{static_cast<double>(start.value) / static_cast<double>(start.scale), static_cast<double>(num) / den};
}

// A text longer than the host's buffer is cut, with the last byte kept for the terminator.
void write_return_message(adobe::OutData* out, std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof out->return_msg - 1);
    std::memcpy(out->return_msg, text.data(), n);
    out->return_msg[n] = '\0';
}

std::string pair_text(std::pair<std::int64_t, std::int64_t> p) { return fmt::format("({}, {})", p.first, p.second); }

}  // namespace

// Works in three steps: test whether an id could be stored, let param_changed run, then write the
// new id if the effect moved. The count of handles follows the id only once it has been written.
Err changed_with_id(std::uint64_t instance_id, CommandContext& ctx, ParamId id) {
    // A split is only as good as the sequence data that names its entry: with none to
    // write (only the constant copy), the effect stays where it is.
    bool writable = false;
    {
        // This block ends before param_changed is called, so the sequence data is not kept locked
        // while that function calls the host.
        HandleSuite hs = handle_suite();
        HandleLock lock(hs.get(), ctx.in->sequence_data);
        writable = hs && lock.data() && lock.size() >= 8;
    }
    // An in-out argument: param_changed overwrites it when it splits the effect, and the
    // comparison below detects the move.
    std::uint64_t current = instance_id;
    const Err e = param_changed(current, ctx, id, writable);
    // Looked at even when `e` is an error, because the split comes first in param_changed and a
    // later step can still fail.
    if (current != instance_id) {
        // The effect moved to a new registry entry: its sequence data names it from now on.
        HandleSuite hs = handle_suite();
        HandleLock lock(hs.get(), ctx.in->sequence_data);
        if (hs && lock.data() && lock.size() >= 8) {
            // The order matters: the id is stored, the new entry gains this handle, and only then
            // does the old entry lose it.
            store_handle_id(lock.data(), current);
            // Only now does the handle name the new entry; the old one keeps its count
            // otherwise, so that its other handles still show it as shared.
            attach_handle(current);
            detach_handle(instance_id);
        } else {
            // Nothing names the new entry: it goes rather than stay behind unreachable.
            support::log_error(kTarget, "param_changed: the new instance id cannot be stored");
            remove_shared_instance(current);
        }
    }
    // A new id that could not be stored is logged only; the caller gets param_changed's own
    // result.
    return e;
}

Err sequence_setup(std::uint64_t instance_id, CommandContext& ctx) {
    InstanceHandle inst = get_shared_instance(instance_id);
    if (!inst) return kErrNoInstance;
    adobe::InData* in = ctx.in;
    // Shared is enough here, as only the state pointer is read from the instance; the state itself
    // is changed under its own exclusive lock.
    std::shared_lock inst_lock(inst->lock);
    const std::shared_ptr<LockedState> state = inst->value.state;
    if (!state) return kErrNoInstance;
    std::unique_lock state_lock(state->lock);
    InstanceState& st = state->value;
    // A first value from the host's frame size, with negatives raised to 0 before the unsigned
    // cast. The composition's size replaces it below when that can be read.
    st.timeline_frame_size = {static_cast<std::uint64_t>(std::max(in->width, 0)),
                              static_cast<std::uint64_t>(std::max(in->height, 0))};

    std::string path;
    {
        ProjectSuites s;
        adobe::LayerH layer = nullptr;
        if (s.usable() && s.pf->get_effect_layer(in->effect_ref, &layer) == adobe::kErrNone) {
            if (auto f = discover_footage(s, layer)) {
                // Compared in whole hundredths, so 1.004 rounds to 100 and counts as square while
                // 1.09 gives 109 and turns stretching off. The separate NaN test covers a 0/0
                // ratio, whatever the cast makes of it.
                if (support::round_cast<std::int64_t>(f->pixel_aspect * 100.0) != 100 || std::isnan(f->pixel_aspect)) {
                    st.bool_cache[ParamId::DisableStretch] = true;
                }
                if (const auto size = composition_size(*s.layer.get(), *s.comp.get(), *s.item.get(), layer)) {
                    st.timeline_frame_size = *size;
                }
                path = std::move(f->path);
            }
        }
    }
    if (!path.empty()) {
        const auto project = tarvelon_plugin_base::find_project_file(path);
        // A project file found for the footage takes precedence over the footage path itself,
        // while media_path keeps the footage path in both cases. param_changed later writes the
        // cached string to the host's parameter.
        st.string_cache[ParamId::ProjectPath] = project ? *project : path;
        st.media_path = path;
    } else if (in->appl_id == adobe::kApplAfterEffects) {
        write_return_message(ctx.out, kNoFootageMessage);
    }
    // Missing footage does not fail the set-up, so the user can still choose a file with the
    // button that the message names.
    return adobe::kErrNone;
}

Err frame_setup(std::uint64_t instance_id, CommandContext& ctx) {
    InstanceHandle inst = get_shared_instance(instance_id);
    if (!inst) return kErrNoInstance;
    std::unique_lock inst_lock(inst->lock);
    SharedInstance& si = inst->value;
    if (!si.tarvelon || !si.state) return kErrNoInstance;
    adobe::InData* in = ctx.in;
    AdobeParams params(HostKind::AfterEffects, ctx.params, in, si.state);
    auto path = params.get_string(ParamId::ProjectPath);
    if (!path) return kErrParamRead;
    // Without a project there is no handoff, and render_legacy copies the input when the frame
    // data is null.
    if (path->empty()) return adobe::kErrNone;
    auto w = params.get_f64(ParamId::OutputWidth);
    auto h = params.get_f64(ParamId::OutputHeight);
    if (!w || !h) return kErrParamRead;
    // The parameters hold the full-resolution size: a width of 1920 at a downsampling of 1/2 gives
    // an output 960 pixels wide.
    ctx.out->width = static_cast<std::int32_t>(support::round_cast<std::uint32_t>(*w * ratio_of(in->downsample_x)));
    ctx.out->height = static_cast<std::int32_t>(support::round_cast<std::uint32_t>(*h * ratio_of(in->downsample_y)));

    std::uint64_t size_w = 0, size_h = 0;
    if (ctx.params.params && ctx.params.count > 0 && ctx.params.params[0]) {
        const adobe::Rect& r = ctx.params.params[0]->u.ld.extent_hint;
        // Subtracted in 64 bits so that extreme edges cannot overflow; a rectangle whose right
        // edge lies left of its left edge counts as 0 wide.
        size_w = static_cast<std::uint64_t>(std::max<std::int64_t>(std::int64_t(r.right) - r.left, 0));
        size_h = static_cast<std::uint64_t>(std::max<std::int64_t>(std::int64_t(r.bottom) - r.top, 0));
    }
    auto manager = tarvelon_plugin_base::get_or_create_manager(*si.tarvelon, params, *ctx.plugin_global, size_w, size_h);
    // Logged but not returned as an error; the output size set above stays in place.
    if (!manager) {
        support::log_error(kTarget, "frame_setup: no stab manager");
        return adobe::kErrNone;
    }
    // The handoff holds its own references to manager and state, so both outlive the instance lock
    // released on return. frame_setdown lets them go.
    ctx.out->frame_data = static_cast<adobe::Handle>(new_render_handoff({*manager, si.state}));
    return adobe::kErrNone;
}

// Needs no instance id: the frame data alone identifies the handoff. Null means that frame_setup
// left none, which is no error.
Err frame_setdown(CommandContext& ctx) {
    void* p = ctx.in->frame_data;
    if (!p) return adobe::kErrNone;
    if (!release_render_handoff(p)) return kErrForeignData;
    ctx.out->frame_data = nullptr;  // released: the host must not hand it back
    return adobe::kErrNone;
}

Err user_changed_param(std::uint64_t instance_id, CommandContext& ctx, const CommandValue& cmd) {
    const auto* extra = static_cast<const adobe::UserChangedParamExtra*>(cmd.extra);
    if (!extra || !ctx.params.index_map) return adobe::kErrNone;
    std::optional<ParamId> changed;
    const auto& entries = ctx.params.index_map->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The position in the table is the parameter's id and the entry holds the host's index: if
        // entries[5] has index 12, a reported 12 means the ParamId with value 5. Empty slots are
        // passed over.
        if (entries[i] && entries[i]->index == extra->param_index) {
            changed = static_cast<ParamId>(i);
            break;
        }
    }
    // An index that belongs to no entry is ignored.
    if (!changed) return adobe::kErrNone;
    const Err e = changed_with_id(instance_id, ctx, *changed);
    // A new render is asked for only after a change that went through.
    if (e == adobe::kErrNone) ctx.out->out_flags |= adobe::kOutFlagForceRerender;
    return e;
}

Err smart_pre_render(std::uint64_t instance_id, CommandContext& ctx, const CommandValue& cmd) {
    auto* extra = static_cast<adobe::PreRenderExtra*>(cmd.extra);
    if (!extra || !extra->input || !extra->output) return kErrForeignData;
    adobe::InData* in = ctx.in;
    adobe::PreRenderOutput& out = *extra->output;
    const std::int32_t framework = extra->input->what_gpu;
    if (framework < 0 || framework > adobe::kGpuFrameworkCuda) return kErrForeignData;
    if (framework != adobe::kGpuFrameworkNone) out.flags |= adobe::kRenderOutputGpuRenderPossible;

    if (!extra->cb || !extra->cb->checkout_layer) return adobe::kErrNone;
    adobe::RenderRequest req = extra->input->output_request;
    // Asks for the full layer frame, whatever part of the output the host requested.
    req.rect = {0, 0, in->width, in->height};
    adobe::CheckoutResult checked{};
    // Done before the instance is looked up, so this host callback runs without the instance lock.
    // If it fails, the command still succeeds, but leaves no rectangles and no handoff.
    if (extra->cb->checkout_layer(in->effect_ref, 0, 0, &req, in->current_time, in->time_step, in->time_scale, &checked) !=
        adobe::kErrNone) {
        return adobe::kErrNone;
    }

    InstanceHandle inst = get_shared_instance(instance_id);
    if (!inst) return kErrNoInstance;
    std::unique_lock inst_lock(inst->lock);
    SharedInstance& si = inst->value;
    if (!si.tarvelon || !si.state) return kErrNoInstance;
    std::shared_ptr<LockedState> state = si.state;

    const auto timing = layer_timing(in);
    AdobeParams params(HostKind::AfterEffects, ctx.params, in, state);
    auto w = params.get_f64(ParamId::OutputWidth);
    auto h = params.get_f64(ParamId::OutputHeight);
    if (!w || !h) return kErrParamRead;
    const double dx = ratio_of(in->downsample_x), dy = ratio_of(in->downsample_y);
    // Centres the output on the layer. A 1920-wide layer with a 1280-wide output gives an offset
    // of 320; at half resolution the rectangle runs from 160 to 800. An output 2560 wide gives an
    // offset of -320 and a rectangle from -160 to 1120, which reaches past the layer.
    const double off_x = (static_cast<double>(checked.ref_width) - *w) / 2.0;
    const double off_y = (static_cast<double>(checked.ref_height) - *h) / 2.0;
    const adobe::Rect rect{support::round_cast<std::int32_t>(off_x * dx), support::round_cast<std::int32_t>(off_y * dy),
                           support::round_cast<std::int32_t>((*w + off_x) * dx),
                           support::round_cast<std::int32_t>((*h + off_y) * dy)};
    out.result_rect = rect;
    out.max_result_rect = rect;
    out.flags |= adobe::kRenderOutputExtraPixels;

    // The manager gets the output size at full resolution, without the downsampling that the
    // rectangles include.
    const auto size_w = static_cast<std::uint64_t>(std::max(support::round_cast<std::int32_t>(*w), 0));
    const auto size_h = static_cast<std::uint64_t>(std::max(support::round_cast<std::int32_t>(*h), 0));
    auto manager = tarvelon_plugin_base::get_or_create_manager(*si.tarvelon, params, *ctx.plugin_global, size_w, size_h);
    if (!manager) {
        // Takes back the rectangles set above, so that the failed command does not announce any
        // pixels.
        out.result_rect = {0, 0, 0, 0};
        out.max_result_rect = {0, 0, 0, 0};
        return adobe::kErrInvalidParms;
    }
    const tarvelon_core::StabManager& m = **manager;

    double d_ms = 0.0;
    // Trim ranges are fractions of the clip's duration; with none stored, the range is the whole
    // clip.
    std::pair<double, double> stored{0.0, 1.0};
    {
        // Copies what is needed and drops the lock before the trim range is changed further down.
        std::shared_lock lock(m.settings->lock);
        d_ms = m.settings->value.duration_ms;
        if (!m.settings->value.trim_ranges.empty()) stored = m.settings->value.trim_ranges.front();
    }
    const std::pair<double, double> wanted_ms =
        timing ? std::pair{timing->first * 1000.0, timing->second * 1000.0} : std::pair{0.0, d_ms};
    // Both ranges are compared in whole milliseconds, so rounding in the fractions does not set
    // off a recomputation. For a 10000 ms clip and a layer from 2 s to 5 s, (0, 10000) differs
    // from (2000, 5000) and 0.2 to 0.5 is stored; the next call finds them equal.
    const std::pair current{support::round_cast<std::int64_t>(stored.first * d_ms),
                            support::round_cast<std::int64_t>(stored.second * d_ms)};
    const std::pair wanted{support::round_cast<std::int64_t>(wanted_ms.first),
                           support::round_cast<std::int64_t>(wanted_ms.second)};
    const std::pair<double, double> fractions{wanted_ms.first / d_ms, wanted_ms.second / d_ms};
    // A clip without a duration has nothing to trim: its fractions are not numbers.
    const bool finite = std::isfinite(fractions.first) && std::isfinite(fractions.second);
    if (current != wanted && finite) {
        support::log_info(kTarget, "Trim range changed: {} != {}", pair_text(current), pair_text(wanted));
        // Replaces the stored ranges with this single one; the recomputation is requested after it
        // so that it works from the new range.
        tarvelon_core::set_trim_ranges(m, {fractions});
        tarvelon_core::request_recompute(m);
    }

    // `state` is moved from here and must not be used afterwards. The host frees this handoff
    // through the delete function set next, not through frame_setdown.
    out.pre_render_data = new_render_handoff({*manager, std::move(state)});
    out.delete_pre_render_data_func = delete_render_handoff;
    return adobe::kErrNone;
}

}  // namespace tarvelon_adobe
