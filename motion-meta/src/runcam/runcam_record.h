#pragma once
// RunCam-family gyro log: the log text that the reader parses and the camera model.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace motion_meta::runcam {

struct RuncamReader {
    std::vector<std::uint8_t> content;  // the companion log, or the text detection tested
    // "Mobius Maxi 4K", "Runcam 5 Orange", "iFlight GOCam GR", "Thumb", or absent.
    std::optional<std::string> model;
    bool operator==(const RuncamReader&) const = default;
};

}  // namespace motion_meta::runcam
