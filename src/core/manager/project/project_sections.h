#pragma once
// The sections of a project document read after the motion and the lens: stabilization
// and output settings, offsets, keyframes, trim ranges, background and refraction.
// Steps of import_project; none fails, and a member of the wrong type is skipped.

#include "src/core/manager/project/project_reader_pvt.h"
#include "src/core/manager/stab_manager.h"
#include "support/json.h"

#include <optional>
#include <string_view>

namespace tarvelon_core::project {

// Locks nest settings, then smoothing set, then gyro track. Removes
// `adaptive_zoom_fovs` from the object.
void apply_stabilization_section(const StabManager& manager, support::json::Value& stabilization);

// The requested output size when both members are unsigned integers (also the preset
// output size when `is_preset`); may set `output_folder` in the object.
std::optional<KnownSize> apply_output_section(const StabManager& manager, support::json::Value& output,
                                              std::optional<std::string_view> project_url, bool is_preset);

// offsets (removed from the document), keyframes, trim ranges, background and refraction.
void apply_timeline_sections(const StabManager& manager, support::json::Value& document);

}  // namespace tarvelon_core::project
