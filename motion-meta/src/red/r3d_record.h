#pragma once
// RED clip: its part files from detection, frame rate and model from the reader.

#include <optional>
#include <string>
#include <vector>

namespace motion_meta::red {

struct R3dReader {
    std::optional<double> frame_rate;  // frames per second, "record_framerate"
    std::vector<std::string> files;    // the clip's part files and sidecar, in natural order
    std::optional<std::string> model;  // "camera_model"
    bool operator==(const R3dReader&) const = default;
};

}  // namespace motion_meta::red
