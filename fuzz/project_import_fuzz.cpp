// A project document of any text imported into a fresh manager with no project URL: a
// JSON error exactly for text that is not JSON, else a load, never a crash or an
// exception. Embedded texts inflate at most 16 MiB here. Whatever loads is exported;
// that export imports again and exports to the same text (the date pinned; see below
// for the documents whose first export may differ). The camera export runs in its four
// forms, per frame and per sample, on whatever loads.

#include "fuzz/fuzz_check.h"
#include "src/core/gyro_export/gyro_export.h"
#include "src/core/manager/project/motion_data_check.h"
#include "src/core/manager/project/project.h"
#include "support/json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string_view>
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

    // Every column; only a frame count beyond the engine's limit may fail.
    constexpr std::string_view kEveryColumn =
        R"({"export_all_samples":true,"original":{"accelerometer":true,"euler_angles":true,"gyroscope":true,)"
        R"("quaternion":true,"focus_distances":true},"stabilized":{"euler_angles":true,"quaternion":true},)"
        R"("zooming":{"focal_length":true,"fovs":true,"minimal_fovs":true}})";
    std::uint64_t frames = 0;
    {
        std::shared_lock lock(manager.settings->lock);
        frames = manager.settings->value.num_frames;
    }
    // A document may claim millions of frames in a few bytes: the script and USD forms
    // list every frame (the tables list samples here), linear but no use to a fuzzer.
    const bool many_frames = frames > (std::uint64_t{1} << 16);
    for (const std::string_view name : {"camera.csv", "camera.json", "camera.jsx", "camera.usd"}) {
        if (many_frames && (name == "camera.jsx" || name == "camera.usd")) continue;
        const auto exported = gyro_export::export_camera_data(manager, kEveryColumn, name);
        check(exported.has_value() || std::holds_alternative<CoreError::InvalidData>(exported.error().value),
              "the camera export failed");
    }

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
    // A document that counts as carrying motion for elements that do not load (the
    // check does not examine them) keeps its video path unchecked; its export carries
    // no motion, so reading it back checks the path and may drop it. The export is a
    // fixed point from there on.
    if (project::project_has_motion_data(text) == project::project_has_motion_data(*once)) {
        check(*once == *twice, "an export read back exports differently");
        return 0;
    }
    StabManager third;
    const auto reread_again = project::import_project(third, *twice, std::nullopt,
                                                      std::make_shared<std::atomic<bool>>(false), is_preset, options);
    check(reread_again.has_value(), "an export failed to import");
    const auto thrice = project::export_project(third, clock);
    check(thrice.has_value() && *twice == *thrice, "an export read back twice exports differently");
    return 0;
}
