#pragma once
// The effect's parameter identifiers. The numbers are stored in sequence data and the
// names in saved host projects (through the storage identifier), so neither may change.

#include "support/expected.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelon_plugin_base {

enum class ParamId : std::uint8_t {
    Logo,
    InstanceId,
    ProjectData,
    EmbeddedLensProfile,
    EmbeddedPreset,
    ProjectGroup,
    ProjectGroupEnd,
    LoadCurrent,
    ProjectPath,
    Browse,
    LoadLens,
    OpenTarvelon,
    ReloadProject,
    OpenRecentProject,
    Status,
    AdjustGroup,
    AdjustGroupEnd,
    Fov,
    Smoothness,
    ZoomLimit,
    LensCorrectionStrength,
    HorizonLockAmount,
    HorizonLockRoll,
    AdditionalPitch,
    AdditionalYaw,
    InputRotation,
    Rotation,
    VideoSpeed,
    DisableStretch,
    IntegrationMethod,
    KeyframesGroup,
    KeyframesGroupEnd,
    UseTarvelonsKeyframes,
    RecalculateKeyframes,
    OutputSizeGroup,
    OutputSizeGroupEnd,
    OutputWidth,
    OutputHeight,
    OutputSizeToTimeline,
    OutputSizeSwap,
    ToggleOverview,
    DontDrawOutside,
    IncludeProjectData,
    StabilizationSpeedRamp,
    InfoGroup,
    InfoGroupEnd,
    LoadedProject,
    LoadedPreset,
    LoadedLens,
    CreateCamera,
    Interpolation,
    FusionStartFrame,
};
inline constexpr std::size_t kParamIdCount = static_cast<std::size_t>(ParamId::FusionStartFrame) + 1;

// The identifier's own name ("HorizonLockAmount").
std::string_view name(ParamId id);

// The identifier named exactly `text`, or the message that lists every name.
support::Expected<ParamId, std::string> param_id_from_name(std::string_view text);

// The identifier numbered `number` (as sequence data stores it), or the message for a
// number past the last.
support::Expected<ParamId, std::string> param_id_from_number(std::uint64_t number);

}  // namespace tarvelon_plugin_base
