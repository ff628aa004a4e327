#pragma once
// Betaflight/INAV Blackbox log: what detection found in the probe.

#include <optional>
#include <string>

namespace motion_meta::blackbox {

struct BlackboxReader {
    std::optional<std::string> firmware_revision;  // "H Firmware revision:" of the probe
    bool is_csv = false;                           // a CSV export, not a binary log
    bool operator==(const BlackboxReader&) const = default;
};

}  // namespace motion_meta::blackbox
