#pragma once
// What DJI detection and reading learnt about a clip or a flight log.

#include <optional>
#include <string>

namespace motion_meta::dji {

struct DjiRecord {
    std::optional<double> frame_readout_time;  // ms, set while reading a clip
    // "CSV flight log" for a flight log (which selects that reader); for a clip, set
    // from its metadata while reading.
    std::optional<std::string> model;
    bool operator==(const DjiRecord&) const = default;
};

}  // namespace motion_meta::dji
