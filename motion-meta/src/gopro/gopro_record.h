#pragma once
// What GoPro detection learnt from the probe, completed by the GoPro reading.

#include "motion-meta/src/tags_impl/tag_map.h"

#include <optional>
#include <string>

namespace motion_meta::gopro {

struct GoProReader {
    // Tags of the GPMF block walked at detection (the whole probe of a raw GPMF file,
    // or the GPMF user-data box); the reading returns them as its first sample.
    std::optional<GroupedTagMap> probe_tags;
    std::optional<double> frame_readout_time;  // ms, from "SROT"
    std::optional<std::string> model;          // "MINF", else the "HERO" text after "GPRO"
    bool has_quaternions = false;  // set by the quaternion post-pass; means accurate timestamps
    bool is_raw_gpmf = false;      // a bare GPMF stream, not an MP4/MOV file
};

}  // namespace motion_meta::gopro
