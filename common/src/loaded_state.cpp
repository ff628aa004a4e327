/*
 * Switches the host's controls between usable and not loaded, and copies a loaded manager's values
 * into the host's parameters. The switching drops host failures, so it can also run while another
 * error is being reported. The write-back has two phases: it gathers the values under read locks,
 * then writes them in a fixed order and gives up at the first failure, leaving the earlier writes
 * in place. The caller must have filled the instance's output size beforehand, since the
 * write-back takes it from there and not from the manager.
 */
#include "common/src/loaded_state.h"

#include "common/src/host_keyframes.h"
#include "src/core/stabilization/sampling/interpolation_kind.h"
#include "support/cast.h"

#include <algorithm>
#include <array>
#include <utility>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace tarvelon_plugin_base {

using tarvelon_core::stabilization::InterpolationKind;

namespace {

// The controls that need loaded motion data, in the order they are switched.
constexpr std::array<ParamId, 18> kLoadedControls = {
    ParamId::Fov,
    ParamId::Smoothness,
    ParamId::ZoomLimit,
    ParamId::LensCorrectionStrength,
    ParamId::HorizonLockAmount,
    ParamId::HorizonLockRoll,
    ParamId::AdditionalPitch,
    ParamId::AdditionalYaw,
    ParamId::Rotation,
    ParamId::VideoSpeed,
    ParamId::DisableStretch,
    ParamId::IntegrationMethod,
    ParamId::ToggleOverview,
    ParamId::ReloadProject,
    ParamId::OutputWidth,
    ParamId::OutputHeight,
    ParamId::OutputSizeToTimeline,
    ParamId::OutputSizeSwap,
};

// The Interpolation popup's choice of a kind.
std::int32_t interpolation_index(InterpolationKind kind) {
    // These numbers must stay the inverse of interpolation_from_index in manager_creation.cpp:
    // Mitchell is written as 5 and read back from 5. There is no default label, so a compiler can
    // warn when a new kind has no case here.
    switch (kind) {
    case InterpolationKind::Lanczos4: return 0;
    case InterpolationKind::RobidouxSharp: return 1;
    case InterpolationKind::Bilinear: return 2;
    case InterpolationKind::Bicubic: return 3;
    case InterpolationKind::Robidoux: return 4;
    case InterpolationKind::Mitchell: return 5;
    case InterpolationKind::CatmullRom: return 6;
    }
    return 0;  // unreachable
}

}  // namespace

void update_loaded_state(HostParams& params, bool loaded) {
    for (const ParamId id : kLoadedControls) (void)params.set_enabled(id, loaded);
    (void)params.set_string(ParamId::Status, loaded ? "OK" : "Project not loaded");
    (void)params.set_label(ParamId::OpenTarvelon, loaded ? "Open in Tarvelon" : "Open Tarvelon");
}

std::string on_load_gyro_data_error(HostParams& params, const tarvelon_core::CoreError& error) {
    update_loaded_state(params, false);
    return "load_gyro_data error: " + tarvelon_core::message(error);
}

ParamResult<void> write_back_project_values(HostParams& params, const tarvelon_core::StabManager& manager,
                                            const BaseInstance& base,
                                            const tarvelon_core::stabilization::StabilizationSettings& settings) {
    // Held to the end of the function, because `smoothing` is a reference into the guarded set.
    // The other parts are copied out in short blocks, so the locks taken for them are free again
    // when the host is called.
    std::shared_lock smoothing_lock(manager.smoothing->lock);
    const auto& smoothing = manager.smoothing->set;
    const bool horizon = smoothing.horizon_lock_enabled;

    std::uint32_t method = 0;
    {
        std::shared_lock lock(manager.gyro->lock);
        method = manager.gyro->track.integration_method;
    }
    InterpolationKind kind = InterpolationKind::Lanczos4;
    {
        std::shared_lock lock(manager.stabilizer->lock);
        kind = manager.stabilizer->stabilizer.interpolation;
    }
    bool any_keyframes = false;
    {
        std::shared_lock lock(manager.keyframes->lock);
        // A type whose timeline is empty does not count; a single keyframe of any type is enough
        // to turn UseTarvelonsKeyframes on.
        for (const auto& [type, timeline] : manager.keyframes->value.keyframes) any_keyframes |= !timeline.empty();
    }
    std::optional<std::string> preset;
    {
        std::shared_lock lock(manager.input_file->lock);
        preset = manager.input_file->value.name;
    }
    std::string lens;
    {
        std::shared_lock lock(manager.lens->lock);
        lens = manager.lens->value.get_display_name();
    }

    // In the order the controls are written; the first failure ends the write-back.
    const std::array<std::pair<ParamId, double>, 9> numbers = {{
        {ParamId::Fov, settings.fov},
        {ParamId::Smoothness, 100.0 * smoothing.current().get_parameter("smoothness")},
        {ParamId::ZoomLimit, settings.max_zoom.value_or(0.0)},
        {ParamId::LensCorrectionStrength, std::min(100.0 * settings.lens_correction_amount, 100.0)},
        {ParamId::HorizonLockAmount, horizon ? smoothing.horizon_lock_amount : 0.0},
        {ParamId::HorizonLockRoll, horizon ? smoothing.horizon_lock_roll : 0.0},
        {ParamId::AdditionalYaw, settings.additional_rotation[0]},
        {ParamId::AdditionalPitch, settings.additional_rotation[1]},
        {ParamId::Rotation, settings.video_rotation},
    }};
    // The array is complete before the first write. Fractions become percentages: a smoothness of
    // 0.5 is written as 50, and a lens correction of 1.2 is cut from 120 to 100. A missing zoom
    // limit and a disabled horizon lock are written as 0.
    for (const auto& [id, v] : numbers) {
        if (auto r = params.set_f64(id, v); !r) return r;
    }
    if (auto r = params.set_popup(ParamId::IntegrationMethod, support::saturate<std::int32_t>(method)); !r) return r;
    if (auto r = params.set_f64(ParamId::OutputWidth, static_cast<double>(base.output_width)); !r) return r;
    if (auto r = params.set_f64(ParamId::OutputHeight, static_cast<double>(base.output_height)); !r) return r;
    if (auto r = params.set_popup(ParamId::Interpolation, interpolation_index(kind)); !r) return r;
    if (auto r = params.set_bool(ParamId::UseTarvelonsKeyframes, any_keyframes); !r) return r;
    // A project without a name leaves the LoadedPreset text as it was, while the lens name is
    // written even when it is empty.
    if (preset) {
        if (auto r = params.set_string(ParamId::LoadedPreset, *preset); !r) return r;
    }
    return params.set_string(ParamId::LoadedLens, lens);
}

}  // namespace tarvelon_plugin_base
