#pragma once
// ArduPilot log: binary DataFlash or text.

#include <optional>
#include <string>

namespace motion_meta::ardupilot {

struct ArduPilotReader {
    std::optional<std::string> kind;  // ".bin" or ".log"; anything else fails the reader
    bool operator==(const ArduPilotReader&) const = default;
};

}  // namespace motion_meta::ardupilot
