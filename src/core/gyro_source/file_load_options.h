#pragma once
// The options a motion file was parsed with.

#include <cstddef>
#include <optional>

namespace tarvelon_core::gyro_source {

struct FileLoadOptions {
    // Which log to use from a file that holds several (flight-controller logs), from 0.
    std::optional<std::size_t> sample_index;

    bool operator==(const FileLoadOptions&) const = default;
};

}  // namespace tarvelon_core::gyro_source
