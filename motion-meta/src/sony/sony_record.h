#pragma once
// What Sony detection found in the probe's XML, completed by the Sony post-pass.

#include <optional>
#include <string>

namespace motion_meta::sony {

struct SonyRecord {
    std::optional<double> frame_readout_time;  // ms, from the samples' readout-time tag
    std::optional<std::string> model;          // the probe's modelName
    std::optional<std::string> lens_model;     // the probe's Lens modelName
    bool operator==(const SonyRecord&) const = default;
};

// Sony's IMU axis letters in the tag model's convention: the first two swapped and the
// third's letter case inverted ("XYZ" -> "YXz"). Only a text of exactly three ASCII
// characters converts; anything else comes back unchanged, so that applying it fails
// as an invalid orientation.
std::string convert_orientation(std::string orientation);

}  // namespace motion_meta::sony
