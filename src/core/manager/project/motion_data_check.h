#pragma once
// Whether a project document carries motion samples of its own, in its file-metadata
// record or in its sample arrays. A pure function of the text; callable from any thread.

#include "src/core/gyro_source/gyro_file_data.h"
#include "src/core/file_metadata/file_metadata.h"
#include "support/json.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarvelon_core::project {

// Never fails: text that is not JSON, or data that does not decode, counts as none.
bool project_has_motion_data(std::string_view text);

namespace detail {

// The check over a parsed document, with the file-metadata record it decoded, so that
// the loader need not decode it a second time.
struct MotionCheck {
    bool has_motion = false;
    std::optional<gyro_source::GyroFileData> record;  // decoded from `file_metadata`
    bool record_too_large = false;  // refused for inflating past `max_inflated`
};

MotionCheck check_motion_data(const support::json::Value& document,
                              std::size_t max_inflated = file_metadata::kMaxInflatedBytes);

}  // namespace detail

}  // namespace tarvelon_core::project
