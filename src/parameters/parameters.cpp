/*
 * Describes the effect's parameters as one host-neutral tree and turns each node into a host
 * parameter. `define_param` visits a node with `Definer`, whose overloads fill a `ParamDef` and
 * pass it to `add`, which calls the host and records the index it got. `DefineContext` carries the
 * running index and the growing map through these calls, so nodes must be defined in tree order,
 * with the logo first. The finished map is then offered once through `param_index`, which later
 * lookups share without a lock.
 */
#include "src/parameters/parameters.h"

#include "src/parameters/arb_string.h"
#include "support/murmur3.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tarvelon_adobe::parameters {

namespace {

using tarvelon_plugin_base::param_id_from_name;

// Push order decides host indices. Counting from 2, the five hidden strings take 2 to 6, the start
// of ProjectGroup 7, Status 8, Browse to OpenRecentProject 9 to 13 (LoadCurrent is skipped by
// `Definer`) and the group's end 14, so AdjustGroup starts at 15. Inserting a node shifts all that
// follow.
std::vector<ParamSpec> build_tree() {
    std::vector<ParamSpec> t;
    t.push_back(HiddenString{"InstanceId"});
    t.push_back(HiddenString{"ProjectPath"});
    t.push_back(HiddenString{"ProjectData"});
    t.push_back(HiddenString{"EmbeddedLensProfile"});
    t.push_back(HiddenString{"EmbeddedPreset"});
    t.push_back(Group{{
                          Text{"Status", "Status", "Status"},
                          Button{"LoadCurrent", "Load for current file",
                                 "Try to load project file for current video file, or try to stabilize that video file directly"},
                          Button{"Browse", "Browse", "Browse for the Tarvelon project file"},
                          Button{"LoadLens", "Load preset/lens profile", "Browse for the lens profile or a preset"},
                          Button{"OpenTarvelon", "Open Tarvelon", "Open project in Tarvelon"},
                          Button{"ReloadProject", "Reload project", "Reload currently loaded project"},
                          Button{"OpenRecentProject", "Last saved project", "Load most recently saved project in the Tarvelon app"},
                      },
                      "ProjectGroup", "Tarvelon project", true});
    // The three numbers of a slider are minimum, maximum and default: Smoothness runs from 1 to
    // 300 and starts at 50. VideoSpeed stays in the tree although `Definer` gives it no host
    // parameter.
    t.push_back(Group{{
                          Slider{"Smoothness", "Smoothness", "Smoothness", 1.0, 300.0, 50.0},
                          Slider{"ZoomLimit", "Zoom limit", "Zoom limit", 51.0, 300.0, 130.0},
                          Slider{"LensCorrectionStrength", "Lens correction", "Lens correction", 0.0, 100.0, 100.0},
                          Slider{"HorizonLockAmount", "Horizon lock", "Horizon lock amount", 0.0, 100.0, 0.0},
                          Slider{"HorizonLockRoll", "Horizon roll", "Horizon lock roll adjustment", -100.0, 100.0, 0.0},
                          Slider{"AdditionalPitch", "Additional pitch", "Additional pitch rotation", -180.0, 180.0, 0.0},
                          Slider{"AdditionalYaw", "Additional yaw", "Additional yaw rotation", -180.0, 180.0, 0.0},
                          Slider{"Rotation", "Video rotation", "Video rotation", -360.0, 360.0, 0.0},
                          Slider{"InputRotation", "Input rotation", "Input rotation", -360.0, 360.0, 0.0},
                          Slider{"Fov", "FOV", "FOV", 0.1, 3.0, 1.0},
                          Slider{"VideoSpeed", "Video speed",
                                 "Use this slider to change video speed or keyframe it, instead of built-in speed changes in the editor",
                                 0.0001, 1000.0, 100.0},
                          Checkbox{"DisableStretch", "Disable Tarvelon's stretch",
                                   "If you used Input stretch in the lens profile in Tarvelon, and you de-stretched the video "
                                   "separately in your editor (by setting anamorphic squeeze factor), check this to disable "
                                   "Tarvelon's internal stretching.",
                                   false},
                          Popup{{"None", "Complementary", "VQF", "Simple gyro", "Simple gyro + accel", "Mahony", "Madgwick"},
                                "IntegrationMethod",
                                "Integration method",
                                "IMU integration method",
                                "VQF"},
                      },
                      "AdjustGroup", "Adjust parameters", true});
    t.push_back(Group{{
                          Checkbox{"UseTarvelonsKeyframes", "Use Tarvelon's keyframes",
                                   "Use internal Tarvelon's keyframes, instead of the editor ones.", false},
                          Checkbox{"StabilizationSpeedRamp", "Adjust stabilization to speed",
                                   "When you speed ramp the clip, let Tarvelon adjust the stabilization amount to the video speed.",
                                   true},
                          Button{"RecalculateKeyframes", "Recalculate keyframes",
                                 "Recalculate keyframes after adjusting the splines (in Fusion mode)"},
                          Button{"CreateCamera", "Create camera", "Create camera layer"},
                      },
                      "KeyframesGroup", "Keyframes", false});
    // A popup names its default by option text, not by position, so the text must match one of the
    // options exactly.
    t.push_back(Group{{
                          Slider{"OutputWidth", "Width", "Width", 1.0, 16384.0, 3840.0},
                          Slider{"OutputHeight", "Height", "Height", 1.0, 16384.0, 2160.0},
                          Button{"OutputSizeToTimeline", "Fit to timeline", "Set the output size to the timeline dimensions"},
                          Button{"OutputSizeSwap", "Swap", "Swap width and height"},
                          Popup{{"Lanczos4", "RobidouxSharp", "Bilinear", "Bicubic", "Robidoux", "Mitchell", "CatmullRom"},
                                "Interpolation",
                                "Interpolation",
                                "Scaling interpolation method",
                                "Lanczos4"},
                      },
                      "OutputSizeGroup", "Output size", false});
    t.push_back(Checkbox{"ToggleOverview", "Stabilization overview",
                         "Zooms out the view to see the stabilization results. Disable this before rendering.", false});
    t.push_back(Checkbox{"DontDrawOutside", "Don't draw outside source clip",
                         "When clip and timeline aspect ratio don't match, draw the final image inside the source clip, "
                         "instead of drawing outside it.",
                         false});
    t.push_back(Checkbox{"IncludeProjectData", "Embed .tarvelon data in plugin",
                         "If you intend to share the project to someone else, the plugin can embed the Tarvelon project "
                         "data including gyro data inside the video editor project. This way you don't have to share "
                         ".tarvelon project files. Enabling this option will make the project bigger.",
                         false});
    t.push_back(Group{{
                          Text{"LoadedProject", "Loaded project", "Loaded project or video file"},
                          Text{"LoadedPreset", "Loaded preset", "Loaded preset"},
                          Text{"LoadedLens", "Loaded lens profile", "Loaded lens profile"},
                      },
                      "InfoGroup", "Info", true});
    return t;
}

// Never destroyed: host threads may look ids up while the module unloads.
std::atomic<const ParamIndexMap*> g_param_index_map{nullptr};

// Ids in the tree, and group ids with "End" appended, must be known names. Two misses would both
// land on the fallback and share one map slot and one storage id.
ParamId id_of(const std::string& text) {
    auto id = param_id_from_name(text);
    // The tree's ids are fixed; a miss is a construction error of the tree.
    return id ? *id : ParamId::FusionStartFrame;
}

// Cuts the name to the fixed field, counting bytes, and keeps the last byte for the terminator.
void set_name(adobe::ParamDef& def, std::string_view name) {
    const std::size_t n = std::min(name.size(), sizeof def.name - 1);
    std::memcpy(def.name, name.data(), n);
    def.name[n] = '\0';
}

// The one place where a parameter reaches the host and the map. The entry is written and the index
// advanced only after the host accepts, so a failed add leaves the context as it was.
Err add(DefineContext& ctx, ParamId id, adobe::ParamDef& def) {
    def.uu.id = static_cast<std::int32_t>(storage_id(id));
    if (!ctx.in || !ctx.in->inter.add_param) return adobe::kErrInvalidCallback;
    // Index -1 appends, so the host numbers parameters in call order and `next_index` has to count
    // along with it.
    if (Err e = ctx.in->inter.add_param(ctx.in->effect_ref, -1, &def)) return e;
    ctx.map.entries[static_cast<std::size_t>(id)] = ParamIndexEntry{ctx.next_index, def.param_type};
    ++ctx.next_index;
    return adobe::kErrNone;
}

// Text values are arbitrary-data parameters whose default is a handle in the flat form.
// `with_default` is false for a parameter that must not own such a handle.
Err add_arbitrary(DefineContext& ctx, ParamId id, std::string_view name, std::int32_t flags, std::int32_t ui_flags,
                  std::int16_t width, std::int16_t height, bool with_default = true) {
    adobe::ParamDef def{};
    def.param_type = adobe::ParamType::ArbitraryData;
    set_name(def, name);
    def.flags = flags;
    def.ui_flags = ui_flags;
    def.ui_width = width;
    def.ui_height = height;
    // The field has 16 bits, so only the low half of the storage id is kept: 0x0001ABCD becomes
    // 0xABCD, which reads as -21555. The full id still goes into `uu.id` in `add`.
    def.u.arb_d.id = static_cast<std::int16_t>(storage_id(id) & 0xFFFF);
    if (!with_default) return add(ctx, id, def);
    auto dflt = new_arb_string_handle("");
    if (!dflt) return dflt.error();
    def.u.arb_d.dephault = *dflt;
    const Err e = add(ctx, id, def);
    // On success the host owns the default; on failure it never took it.
    if (e != adobe::kErrNone) dispose_handle(*dflt);
    return e;
}

bool is_after_effects(const DefineContext& ctx) { return ctx.in && ctx.in->appl_id == adobe::kApplAfterEffects; }

// Visitor with one overload for each alternative of `ParamSpec`; a new alternative without an
// overload does not compile. An overload that returns `kErrNone` without calling `add` leaves the
// node out: it uses no host index and its map slot stays empty.
struct Definer {
    DefineContext& ctx;

    // There is no label to show, so the id itself serves as the name, and the control is kept out
    // of the effect controls panel.
    Err operator()(const HiddenString& n) const {
        return add_arbitrary(ctx, id_of(n.id), n.id, adobe::kParamFlagCannotTimeVary, adobe::kPuiNoEcwUi, 0, 0);
    }
    Err operator()(const Text& n) const {
        return add_arbitrary(ctx, id_of(n.id), n.label, adobe::kParamFlagCannotTimeVary,
                             adobe::kPuiControl | adobe::kPuiDontEraseControl, 250, 60);
    }
    Err operator()(const Slider& n) const {
        const ParamId id = id_of(n.id);
        // Skipped before `add`, so `param_index` finds no entry for these ids in a map built here
        // and callers must cope with the empty result.
        if (id == ParamId::VideoSpeed || id == ParamId::FusionStartFrame) return adobe::kErrNone;
        adobe::ParamDef def{};
        def.param_type = adobe::ParamType::FloatSlider;
        set_name(def, n.label);
        def.flags = adobe::kParamFlagSupervise;
        def.u.fs_d.value = n.dephault;
        // The valid range equals the slider range, so a typed value cannot go beyond the ends of
        // the slider.
        def.u.fs_d.valid_min = def.u.fs_d.slider_min = static_cast<float>(n.min);
        def.u.fs_d.valid_max = def.u.fs_d.slider_max = static_cast<float>(n.max);
        def.u.fs_d.dephault = static_cast<float>(n.dephault);
        def.u.fs_d.precision = 1;
        def.u.fs_d.display_flags = 0;
        return add(ctx, id, def);
    }
    Err operator()(const Checkbox& n) const {
        if (n.id == "DontDrawOutside") return adobe::kErrNone;
        adobe::ParamDef def{};
        def.param_type = adobe::ParamType::Checkbox;
        set_name(def, n.label);
        def.flags = adobe::kParamFlagSupervise;
        def.u.bd.value = def.u.bd.dephault = n.dephault ? 1 : 0;
        def.u.bd.name = "";
        return add(ctx, id_of(n.id), def);
    }
    // A button's text goes into `button_d.name` as a bare pointer; `def.name` stays empty. The
    // node must therefore live as long as the host may read the label, which holds for nodes of
    // `param_tree`.
    Err operator()(const Button& n) const {
        const ParamId id = id_of(n.id);
        if (id == ParamId::LoadCurrent) return adobe::kErrNone;
        // Outside After Effects the indices after this button are one lower than inside it. That
        // is why other code must ask `param_index` and not rely on fixed numbers.
        if (n.id == "CreateCamera" && !is_after_effects(ctx)) return adobe::kErrNone;
        adobe::ParamDef def{};
        def.param_type = adobe::ParamType::Button;
        def.flags = adobe::kParamFlagSupervise | adobe::kParamFlagCannotTimeVary;
        def.u.button_d.name = n.label.c_str();  // the tree outlives the host's copy
        return add(ctx, id, def);
    }
    Err operator()(const Popup& n) const {
        adobe::ParamDef def{};
        def.param_type = adobe::ParamType::Popup;
        set_name(def, n.label);
        def.flags = adobe::kParamFlagSupervise;
        const auto it = std::find(n.options.begin(), n.options.end(), n.dephault);
        // Popup values count from 1: "VQF" at offset 2 of its list gives 3, "Lanczos4" at offset 0
        // gives 1. A default that is not among the options also gives 1.
        const auto pos = it == n.options.end() ? 1 : static_cast<std::int32_t>(it - n.options.begin()) + 1;
        def.u.pd.value = pos;
        def.u.pd.dephault = static_cast<std::int16_t>(pos);
        def.u.pd.num_choices = static_cast<std::int16_t>(std::min<std::size_t>(n.options.size(), 32767));
        thread_local std::string names;  // alive through the host's add call
        names.clear();
        // The host takes the choices as one text split at '|', such as
        // "Lanczos4|RobidouxSharp|Bilinear", so an option must not contain that character itself.
        for (std::size_t i = 0; i < n.options.size(); ++i) {
            if (i) names += '|';
            names += n.options[i];
        }
        def.u.pd.names = names.c_str();
        return add(ctx, id_of(n.id), def);
    }
    // A group is flat for the host: a start marker, the children, an end marker. It uses two
    // indices besides those of its children.
    Err operator()(const Group& n) const {
        // Leaves out the start, the three texts inside and the end together, so no marker is left
        // unpaired.
        if (n.id == "InfoGroup") return adobe::kErrNone;
        adobe::ParamDef start{};
        start.param_type = adobe::ParamType::GroupStart;
        set_name(start, n.label);
        start.flags = n.opened ? 0 : adobe::kParamFlagStartCollapsed;
        if (Err e = add(ctx, id_of(n.id), start)) return e;
        // Children go through this same visitor and context, so they continue the numbering and a
        // nested group would work too. A failing child returns at once, before the end marker is
        // added.
        for (const auto& child : n.children) {
            if (Err e = std::visit(*this, child)) return e;
        }
        adobe::ParamDef end{};
        end.param_type = adobe::ParamType::GroupEnd;
        // The end marker needs an id of its own, such as "ProjectGroupEnd"; reusing the group's id
        // would overwrite the map entry of the start.
        return add(ctx, id_of(n.id + "End"), end);
    }
};

}  // namespace

// Built on the first call, which the language makes thread-safe for a local static, and never
// freed, so pointers into its strings stay valid.
const std::vector<ParamSpec>& param_tree() {
    static const std::vector<ParamSpec>* tree = new std::vector<ParamSpec>(build_tree());
    return *tree;
}

// Depends on the name alone, not on the position in the tree. Nodes may be reordered without
// changing ids, but renaming a parameter gives it a new id that saved projects do not hold.
std::uint32_t storage_id(ParamId id) {
    const std::string_view n = tarvelon_plugin_base::name(id);
    std::vector<std::uint8_t> bytes(n.begin(), n.end());
    bytes.push_back(0xFF);
    return support::murmur3_x86_32(bytes, 0);
}

// Counts filled slots; the array itself has a slot for each id whether or not the host has the
// parameter.
std::size_t ParamIndexMap::size() const {
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.has_value(); }));
}

// Before the first offer, a lookup without a map returns nothing. The offered map is copied, so
// the caller may discard its own; once a map is in place, later offers are ignored, even if they
// differ.
std::optional<ParamIndexEntry> param_index(ParamId id, const ParamIndexMap* offered) {
    const ParamIndexMap* current = g_param_index_map.load(std::memory_order_acquire);
    if (!current && offered) {
        const auto* copy = new ParamIndexMap(*offered);
        // If another thread has won, the failed exchange writes that thread's pointer into
        // `current`, and the lookup below goes on with the winner's map. The release half makes
        // the copy's contents visible to the acquire load above.
        if (g_param_index_map.compare_exchange_strong(current, copy, std::memory_order_acq_rel)) {
            current = copy;
        } else {
            delete copy;  // another thread's offer came first
        }
    }
    if (!current) return std::nullopt;
    return current->find(id);
}

// Borrows index 1 for one add and then restores the count. A fresh context has 2 saved and ends at
// 2; a context already at 9 stays at 9. Since the host numbers by call order, the logo really gets
// index 1 only when it is added before the other nodes.
Err define_logo(DefineContext& ctx) {
    const adobe::ParamIndex saved = ctx.next_index;
    ctx.next_index = 1;
    // No default value: no callback handles the logo, so none could release it.
    const Err e =
        add_arbitrary(ctx, ParamId::Logo, "", adobe::kParamFlagCannotTimeVary, adobe::kPuiControl, 250, 60, false);
    ctx.next_index = e == adobe::kErrNone ? std::max<adobe::ParamIndex>(saved, 2) : saved;
    return e;
}

Err define_param(DefineContext& ctx, const ParamSpec& node) { return std::visit(Definer{ctx}, node); }

}  // namespace tarvelon_adobe::parameters
