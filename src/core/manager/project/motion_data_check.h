#pragma once
// Whether a project document carries motion samples of its own, in its file-metadata
// record or in its sample arrays. A pure function of the text; callable from any thread.

#include "src/core/gyro_source/gyro_file_data.h"
#include "src/core/file_metadata/file_metadata.h"
#include "src/core/manager/project/sample_arrays.h"
#include "support/json.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarvelon_core::project {

// Never fails: text that is not JSON, or data that does not decode, counts as none.
bool project_has_motion_data(std::string_view text);

namespace detail {

// The check over a parsed document, with what it decoded, so that the loader need not
// inflate or decode any of it a second time.
struct MotionCheck {
    bool has_motion = false;
    std::optional<gyro_source::GyroFileData> record;  // decoded from `file_metadata`
    bool record_too_large = false;  // refused for inflating past `max_inflated`
    // The compact members the check read, with `keep_compact` only.
    DecodedCompact compact;
};

// With `keep_compact` the compact samples it reads are kept for the loader; without, they
// are only walked over and nothing of them stays.
MotionCheck check_motion_data(const support::json::Value& document,
                              std::size_t max_inflated = file_metadata::kMaxInflatedBytes,
                              bool keep_compact = false);

}  // namespace detail

}  // namespace tarvelon_core::project
