/*
 * Maps parameter identifiers to names through one table and back again by searching it or checking
 * a number's range. The table has to follow the enum's order exactly, because a position in it is
 * cast straight to an identifier and the reverse. Both lookups from outside input return an error
 * message rather than a default identifier.
 */
#include "common/src/param_id.h"

#include "support/json.h"

#include <array>

namespace tarvelon_plugin_base {

namespace {

// Indexed by the enum's value.
constexpr std::array<std::string_view, kParamIdCount> kNames = {
    "Logo", "InstanceId", "ProjectData", "EmbeddedLensProfile", "EmbeddedPreset", "ProjectGroup",
    "ProjectGroupEnd", "LoadCurrent", "ProjectPath", "Browse", "LoadLens", "OpenTarvelon", "ReloadProject",
    "OpenRecentProject", "Status", "AdjustGroup", "AdjustGroupEnd", "Fov", "Smoothness", "ZoomLimit",
    "LensCorrectionStrength", "HorizonLockAmount", "HorizonLockRoll", "AdditionalPitch", "AdditionalYaw",
    "InputRotation", "Rotation", "VideoSpeed", "DisableStretch", "IntegrationMethod", "KeyframesGroup",
    "KeyframesGroupEnd", "UseTarvelonsKeyframes", "RecalculateKeyframes", "OutputSizeGroup", "OutputSizeGroupEnd",
    "OutputWidth", "OutputHeight", "OutputSizeToTimeline", "OutputSizeSwap", "ToggleOverview", "DontDrawOutside",
    "IncludeProjectData", "StabilizationSpeedRamp", "InfoGroup", "InfoGroupEnd", "LoadedProject", "LoadedPreset",
    "LoadedLens", "CreateCamera", "Interpolation", "FusionStartFrame",
};

std::string unknown_variant(std::string_view text) {
    std::string out = "unknown variant `";
    out.append(text);
    out += "`, expected one of ";
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (i != 0) out += ", ";
        out += '`';
        out.append(kNames[i]);
        out += '`';
    }
    return out;
}

}  // namespace

std::string_view name(ParamId id) {
    const auto i = static_cast<std::size_t>(id);
    // A value cast from a number past the last enumerator gets a placeholder here instead of
    // reading beyond the table.
    return i < kNames.size() ? kNames[i] : std::string_view("unknown");
}

support::Expected<ParamId, std::string> param_id_from_name(std::string_view text) {
    // The text is read as the body of a JSON string, so escapes in it are decoded before
    // the comparison; the message quotes the decoded name, or the text as given when
    // it is no string body at all.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted.append(text);
    quoted += '"';
    auto parsed = support::json::parse(quoted);
    // An unescaped quote or a stray backslash in the text makes the parse fail, and the message
    // then shows the raw text.
    if (!parsed || !parsed->is_string()) return support::unexpected(unknown_variant(text));
    const std::string& decoded = parsed->get_ref<const std::string&>();
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == decoded) return static_cast<ParamId>(i);
    }
    return support::unexpected(unknown_variant(decoded));
}

support::Expected<ParamId, std::string> param_id_from_number(std::uint64_t number) {
    // The range is checked before the cast because the enum is one byte wide: 256 would otherwise
    // wrap to 0 and pass as Logo. With 52 names, 51 is the last number accepted.
    if (number >= kParamIdCount) {
        return support::unexpected("invalid value: integer `" + std::to_string(number) +
                                   "`, expected variant index 0 <= i < " + std::to_string(kParamIdCount));
    }
    return static_cast<ParamId>(number);
}

}  // namespace tarvelon_plugin_base
