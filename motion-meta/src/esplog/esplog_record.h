#pragma once
// ESP32-based gyro logger file; format detection builds the record itself.

#include <optional>
#include <string>

namespace motion_meta::esplog {

struct EspLogReader {
    std::optional<std::string> model;  // never filled
    bool operator==(const EspLogReader&) const = default;
};

}  // namespace motion_meta::esplog
