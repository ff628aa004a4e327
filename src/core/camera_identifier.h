#pragma once
// The camera's identity for lens-profile matching, as read from a motion file.

#include <cstdint>
#include <optional>
#include <string>

namespace tarvelon_core {

// A plain value. The field order is the order of its stored and debug forms.
struct CameraIdentifier {
    std::string brand;
    std::string model;
    std::string lens_model;
    std::string lens_info;
    std::optional<double> focal_length;  // millimetres
    std::string camera_setting;
    std::uint64_t fps = 0;  // frame rate x 1000
    std::uint64_t video_width = 0;   // pixels
    std::uint64_t video_height = 0;  // pixels
    std::string additional;
    std::string identifier;  // the lens-database key; empty when not derivable

    bool operator==(const CameraIdentifier&) const = default;
};

}  // namespace tarvelon_core
