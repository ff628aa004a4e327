// Phone-app recordings through detection and reading, with an in-memory folder. The
// first byte picks the folder's layout (bits 0-1), forbids other files (bit 2) and sets
// the cancel flag (bit 3); the rest is split at "\n--8<--\n" into up to three files:
// the input, then the files beside it. A recording that is detected names one of the
// seven apps and, when it reads, gives one sample with that app's tags, every tag's
// text read; with other files forbidden, detection calls no file-access hook.

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/phone_apps/phone_apps.h"
#include "motion-meta/tests/mem_hooks.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace apps = motion_meta::phone_apps;
using motion_meta::test::MemHooks;

constexpr std::string_view kSplit = "\n--8<--\n";

// The input's path first, then those of the files beside it.
constexpr std::array<std::array<std::string_view, 3>, 4> kLayouts = {{
    {"mem:/fz/input.csv", "mem:/fz/other.csv", "mem:/fz/more.csv"},
    {"mem:/fz/Gyroscope.csv", "mem:/fz/AccelerometerUncalibrated.csv", "mem:/fz/Accelerometer.csv"},
    {"mem:/fz/VID_7.mp4", "mem:/fz/7/VID_7gyro.csv", "mem:/fz/7/VID_7accel.csv"},
    {"mem:/fz/VID_7gyro.csv", "mem:/fz/VID_7accel.csv", "mem:/fz/VID_7magnetic.csv"},
}};

std::size_t tags_of(std::string_view app, const motion_meta::GroupedTagMap& map) {
    if (app == apps::app::kSensorLogger || app == apps::app::kSensorRecord) return 8;
    if (app == apps::app::kKmRecorder) return 6;
    if (app == apps::app::kGyro) return 3;
    if (app == apps::app::kFilmIt) return motion_meta::grouped_tag_map_get(map, motion_meta::GroupId::Accelerometer) ? 6 : 3;
    return 9;  // Sensor Logger Android, OpenCamera Sensors
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    MemHooks& mem = MemHooks::get();
    mem.clear();
    const std::uint8_t mode = data[0];
    const auto& layout = kLayouts[mode & 3];
    const std::string_view rest = tarvelon_fuzz::text_of(data + 1, size - 1);
    std::vector<std::uint8_t> input;
    std::size_t at = 0;
    for (std::size_t file = 0; file < layout.size() && at <= rest.size(); ++file) {
        const std::size_t cut = file + 1 < layout.size() ? rest.find(kSplit, at) : std::string_view::npos;
        const std::string_view part = rest.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at);
        std::vector<std::uint8_t> bytes(part.begin(), part.end());
        if (file == 0) input = bytes;
        mem.add_file(std::string(layout[file]), std::move(bytes));
        if (cut == std::string_view::npos) break;
        at = cut + kSplit.size();
    }

    motion_meta::InputOptions options;
    options.no_other_files = (mode & 4) != 0;
    const int calls = mem.counts().total();
    const auto reader = apps::detect(input, layout[0], options);
    if (options.no_other_files) tarvelon_fuzz::check(mem.counts().total() == calls, "no hook call without other files");
    if (!reader) return 0;
    tarvelon_fuzz::check(reader->detected_app.has_value() && reader->file_path == layout[0],
                         "a reader names its app and keeps the path");
    const std::string app = *reader->detected_app;
    constexpr std::array<std::string_view, 7> kApps = {apps::app::kSensorLogger, apps::app::kKmRecorder,
                                                       apps::app::kGyro,         apps::app::kSensorLoggerAndroid,
                                                       apps::app::kSensorRecord, apps::app::kOpenCameraSensors,
                                                       apps::app::kFilmIt};
    tarvelon_fuzz::check(std::find(kApps.begin(), kApps.end(), app) != kApps.end(), "detection names one of the apps");

    auto cancel = motion_meta::make_cancel_flag();
    cancel->store((mode & 8) != 0);
    motion_meta::filesystem::MemoryStream stream(input);
    const auto samples = apps::parse(*reader, stream, input.size(), [](double) {}, cancel, options);
    tarvelon_fuzz::check(cancel.use_count() == 1, "the reading releases its share of the cancel flag");
    if (!samples) return 0;
    tarvelon_fuzz::check(samples->size() == 1 && samples->front().tag_map, "a recording gives one sample with tags");
    std::size_t tags = 0;
    for (const auto& [group, map] : *samples->front().tag_map) {
        for (const auto& [id, tag] : map) {
            (void)tag.value.to_string();
            ++tags;
        }
    }
    tarvelon_fuzz::check(tags == tags_of(app, *samples->front().tag_map), "a recording gives its app's tags");
    return 0;
}
