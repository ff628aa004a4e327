#pragma once
// The companion desktop application: bringing it to the front with the effect's project,
// and finding the project file saved beside a video. Both keep no state.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon_plugin_base {

// The arguments of osascript: the open script for a path, the activate script for the
// empty path, none without a path.
std::vector<std::string> osascript_arguments(std::optional<std::string_view> path);

// The path in HFS form ("/" as ":", leading ":" removed), escaped for the inside of an
// AppleScript string literal, so that no path can end the literal.
std::string hfs_path_literal(std::string_view path);

// Runs osascript with those arguments and waits for it; every failure is ignored. Blocks
// the calling thread until the child ends.
void open_desktop_app(std::optional<std::string_view> path);

// The project file of a video: the video's path with the project extension, else the
// first entry of its folder named like the video's stem and ending in ".tarvelon".
std::optional<std::string> find_project_file(std::string_view video_path);

}  // namespace tarvelon_plugin_base
