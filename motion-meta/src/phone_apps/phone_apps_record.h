#pragma once
// Phone sensor-app recording: the probed path and the app that detection recognised.

#include <optional>
#include <string>

namespace motion_meta::phone_apps {

struct PhoneAppsReader {
    std::string file_path;                    // empty when the path was not valid UTF-8
    std::optional<std::string> detected_app;  // always present after detection
    bool operator==(const PhoneAppsReader&) const = default;
};

}  // namespace motion_meta::phone_apps
