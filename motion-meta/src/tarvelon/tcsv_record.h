#pragma once
// The header facts of the companion application's gyro CSV log.

#include <optional>
#include <string>

namespace motion_meta::tarvelon {

struct TcsvReader {
    // ms, with the readout direction folded in; absent without a usable header entry.
    std::optional<double> frame_readout_time;
    std::string vendor = "tcsv";  // the header's vendor, else "tcsv"
    std::string model = "NoID";   // the header's id with '_' as blanks, else "NoID"
    bool operator==(const TcsvReader&) const = default;
};

}  // namespace motion_meta::tarvelon
