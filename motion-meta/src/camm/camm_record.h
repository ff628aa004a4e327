#pragma once
// Video with a camera-motion (CAMM) metadata track.

#include <optional>
#include <string>

namespace motion_meta::camm {

struct CammReader {
    std::optional<double> frame_readout_time;  // ms, from the rolling-shutter packets
    std::optional<std::string> model;          // never filled
    bool operator==(const CammReader&) const = default;
};

}  // namespace motion_meta::camm
