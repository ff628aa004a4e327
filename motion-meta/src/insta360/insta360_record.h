#pragma once
// The per-file state of an Insta360 trailer walk, kept as the format's record.

#include <optional>
#include <string>

namespace motion_meta::insta360 {

// Created empty by format detection; the extra-metadata record fills the numbers and
// flags, the camera identification fills `model`.
struct Insta360Reader {
    std::optional<double> acc_range;
    std::optional<double> gyro_range;
    std::optional<double> rolling_shutter_time;   // ms
    std::optional<double> first_frame_timestamp;  // ms
    bool is_has_gyro_timestamp = false;
    double gyro_timestamp = 0.0;                  // ms; meaningful when the flag above is set
    bool is_raw_gyro = false;
    std::optional<std::string> model;  // the extra metadata's "camera_type"
    bool operator==(const Insta360Reader&) const = default;
};

}  // namespace motion_meta::insta360
