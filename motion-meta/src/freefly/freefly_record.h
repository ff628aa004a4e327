#pragma once
// Freefly gimbal video with a frame-metadata track.

#include <optional>
#include <string>

namespace motion_meta::freefly {

struct FreeflyReader {
    std::optional<double> frame_readout_time;  // never filled
    std::optional<std::string> model;          // never filled
    bool operator==(const FreeflyReader&) const = default;
};

}  // namespace motion_meta::freefly
