// A project document of any text imported into a fresh manager with no project URL: a
// JSON error exactly for text that is not JSON, else a load, never a crash or an
// exception. Embedded texts inflate at most 16 MiB here. Whatever loads is exported;
// that export imports again and exports to the same text (the date pinned).

#include "fuzz/fuzz_check.h"
#include "src/core/manager/project/project.h"
#include "support/json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

using namespace tarvelon_core;
using tarvelon_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelon_fuzz::mute_log_output();
    const std::string_view text = tarvelon_fuzz::text_of(data, size);
    project::ImportOptions options;
    options.max_inflated = std::size_t{16} << 20;
    StabManager manager;
    bool is_preset = false;
    const auto r = project::import_project(manager, text, std::nullopt, std::make_shared<std::atomic<bool>>(false),
                                           is_preset, options);
    const bool json = support::json::parse(text).has_value();
    if (!json) {
        check(!r && std::holds_alternative<CoreError::JSONError>(r.error().value), "text that is not JSON loaded");
        return 0;
    }
    check(r.has_value(), "a JSON document failed to load");

    const project::ExportClock clock{[] { return std::chrono::system_clock::time_point{}; },
                                     [](std::chrono::system_clock::time_point) { return std::chrono::seconds{0}; }};
    const auto once = project::export_project(manager, clock);
    check(once.has_value(), "a loaded manager failed to export");
    StabManager again;
    const auto reread = project::import_project(again, *once, std::nullopt, std::make_shared<std::atomic<bool>>(false),
                                                is_preset, options);
    check(reread.has_value(), "an export failed to import");
    const auto twice = project::export_project(again, clock);
    check(twice.has_value(), "a re-imported manager failed to export");
    check(*once == *twice, "an export read back exports differently");
    return 0;
}
