#pragma once
// The CreateCamera button: two camera layers in the composition of the effect's layer,
// keyed from the manager's exported camera motion.

#include "src/core/manager/stab_manager.h"
#include "src/lib/command.h"
#include "support/json.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon_adobe {

// 0 (success) or the host's code: a missing suite or a failing lookup of the effect's
// layer or composition ends it.
Err create_camera_layers(CommandContext& ctx, const tarvelon_core::StabManager& manager);

// The same with the export script from `exporter` (given the request text).
Err create_camera_layers_from(CommandContext& ctx,
                              const std::function<std::optional<std::string>(const std::string&)>& exporter);

// The motion of one camera as the export script carries it.
struct CameraMotion {
    std::vector<adobe::A_Time> times;  // the number elements of "frame_times", in order
    std::vector<support::json::Value> orientations;
    std::optional<std::vector<support::json::Value>> zooms;  // when "zooms" is an array
    std::optional<double> zoom;
};

// None when the text after the cut is no object with the two arrays.
std::optional<CameraMotion> parse_camera_script(std::string_view script, std::uint32_t time_scale);

}  // namespace tarvelon_adobe
