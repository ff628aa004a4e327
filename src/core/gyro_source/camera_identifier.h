#pragma once
// The camera's identity for lens-profile matching, as read from a motion file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta {
struct MotionInput;
struct SampleInfo;
}  // namespace motion_meta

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

// The camera of a parsed motion input, with the identifier its lens profile is keyed
// by in the lens-profile database. `frame_rate` in frames per second. Never fails:
// missing metadata leaves fields empty.
CameraIdentifier identify_camera(const motion_meta::MotionInput& input, std::uint64_t video_width,
                                 std::uint64_t video_height, double frame_rate);

// The same from the parts of an input that identification reads: the camera type
// (brand), the camera model (null when the format has none) and the samples.
CameraIdentifier identify_camera(std::string brand, const std::string* model,
                                 const std::vector<motion_meta::SampleInfo>* samples, std::uint64_t video_width,
                                 std::uint64_t video_height, double frame_rate);

// HERO12, HERO13 and HERO11 Black Mini clips use HERO11 Black profiles.
std::string normalize_gopro_model(std::string_view identifier);

// The multi-line debug form of the record, one field a line.
std::string debug_text(const CameraIdentifier& id);

}  // namespace tarvelon_core
