#pragma once
// Project documents (the JSON text of a .tarvelon file, or the same text kept in a host
// parameter) read into a stabilization manager.
//
// Each manager part is changed under its own write lock, taken only while that part is
// updated and nested only in the manager's order (stab_manager.h); no lock is held
// while the motion file is reloaded.

#include "src/core/error/core_error.h"
#include "src/core/file_metadata/file_metadata.h"
#include "src/core/manager/loading.h"
#include "src/core/manager/stab_manager.h"
#include "support/expected.h"
#include "support/json.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelon_core::project {

struct ImportOptions {
    // The most that one embedded text (file-metadata record, compact sample array) may
    // inflate to; a text beyond it is not used.
    std::size_t max_inflated = file_metadata::kMaxInflatedBytes;
    // The motion-file reader for a reload; null: the default services.
    const VideoLoadServices* services = nullptr;
    // Off only to measure the loading apart from the closing recomputation.
    bool recompute = true;
};

// Applies the document to the manager; `project_url` is the file the text came from
// (media moved beside it are found again). Sets `is_preset` when the document names no
// video. Only text that is not JSON fails (JSONError), before anything is applied; a
// document that is not an object changes nothing. Gives back the document as loaded:
// media members rewritten as URLs, the sample members removed.
support::Expected<support::json::Value, CoreError> import_project(const StabManager& manager, std::string_view text,
                                                                  std::optional<std::string_view> project_url,
                                                                  CancelFlag cancel, bool& is_preset,
                                                                  const ImportOptions& options = {});

// Where the document's `date` comes from: the real-time clock and the local UTC offset
// at an instant (nothing when the platform cannot tell). Tests pin both.
struct ExportClock {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<std::optional<std::chrono::seconds>(std::chrono::system_clock::time_point)> utc_offset;
};

// The system clock and the platform's local-time conversion.
const ExportClock& system_export_clock();

// The manager's state as a project document: pretty text without a final newline. Read
// locks only: settings, smoothing set, gyro track (held throughout), then one at a time
// input file, lens, the track's record, keyframes. JSONError when the text cannot be
// written.
support::Expected<std::string, CoreError> export_project(const StabManager& manager,
                                                         const ExportClock& clock = system_export_clock());

// The `date` text of an instant and its UTC offset: YYYY-MM-DD, empty without an offset
// or for one beyond +-25:59:59.
std::string project_date(std::chrono::system_clock::time_point now, std::optional<std::chrono::seconds> utc_offset);

}  // namespace tarvelon_core::project
