#pragma once
// Blackmagic RAW clip: created empty by detection, filled by the reader.

#include <optional>
#include <string>

namespace motion_meta::blackmagic {

struct BrawReader {
    std::optional<double> frame_readout_time;  // ms
    std::optional<std::string> model;          // "camera_type" without its "Blackmagic " prefix
    bool operator==(const BrawReader&) const = default;
};

}  // namespace motion_meta::blackmagic
