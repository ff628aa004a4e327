#pragma once
// Kandao IMU data files and QooCam EGO / QooCam 3 Ultra videos.

#include <optional>
#include <string>

namespace motion_meta::kandao {

struct KandaoReader {
    std::optional<std::string> model;  // never filled
    bool operator==(const KandaoReader&) const = default;
};

namespace qoocam_ego {

struct QooCamEgoReader {
    std::optional<std::string> model;  // "QooCam EGO" or "QooCam 3 Ultra"
    bool operator==(const QooCamEgoReader&) const = default;
};

}  // namespace qoocam_ego

}  // namespace motion_meta::kandao
