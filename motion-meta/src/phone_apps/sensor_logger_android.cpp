/*
 * Gathers one recording from several CSV files, one per sensor. parse reads the input through
 * parse_file and then, if allowed, the sensor files listed in its folder, all into one
 * SensorLoggerAndroidState whose clock gives them a common origin. The input has to be read first,
 * because its first non-zero time sets that origin. Between a calibrated and an uncalibrated file
 * of one sensor, only the uncalibrated rows end up in the result.
 */
#include "motion-meta/src/phone_apps/sensor_logger_android.h"

#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/phone_apps/column_table.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace motion_meta::phone_apps::sensor_logger_android {

namespace {

using util::ImuSensor;

enum Name : std::size_t { kTime, kX, kNames = kX + 3 };

constexpr std::array<std::string_view, kNames> kColumns = {"time", "x", "y", "z"};

constexpr std::size_t kSensors = 3;
// The index is the sensor's number in all four tables and in list_of, so a change of order has to
// be made in every one of them.
constexpr std::array<std::string_view, kSensors> kWords = {"Gyroscope", "Accelerometer", "Magnetometer"};
constexpr std::array<std::string_view, kSensors> kUncalibratedWords = {
    "GyroscopeUncalibrated", "AccelerometerUncalibrated", "MagnetometerUncalibrated"};
constexpr std::array<std::string_view, kSensors> kCalibratedFiles = {"Gyroscope.csv", "Accelerometer.csv",
                                                                     "Magnetometer.csv"};
constexpr std::array<std::string_view, kSensors> kUncalibratedFiles = {
    "GyroscopeUncalibrated.csv", "AccelerometerUncalibrated.csv", "MagnetometerUncalibrated.csv"};

// The lists in the order of the name tables above.
util::Series& list_of(SensorLoggerAndroidState& state, std::size_t sensor) {
    const std::array<util::Series*, kSensors> lists = {&state.gyroscope, &state.accelerometer, &state.magnetometer};
    return *lists[sensor];
}

bool contains(std::string_view name, std::string_view word) { return name.find(word) != std::string_view::npos; }

// The sensor a sibling name stands for, and whether it is the uncalibrated file.
struct Sibling {
    std::size_t sensor = 0;
    bool uncalibrated = false;
};

std::optional<Sibling> sibling_of(std::string_view name) {
    for (std::size_t s = 0; s < kSensors; ++s) {
        // Siblings must match the whole name, whereas parse_file only looks for a word within it,
        // so an input with extra text in its name still finds its list.
        if (name == kCalibratedFiles[s]) return Sibling{s, false};
        if (name == kUncalibratedFiles[s]) return Sibling{s, true};
    }
    return std::nullopt;
}

}  // namespace

support::Expected<void, IoError> parse_file(SensorLoggerAndroidState& state, std::string_view name,
                                            filesystem::ReadSeek& stream) {
    using namespace util;
    CsvReader reader(stream, text_log_csv());
    auto header = reader.header();
    if (!header) return support::unexpected(csv_io_error(header.error()));
    // An empty header means there is no header row, and the rows gathered so far are then kept.
    if (!header->empty()) {
        for (std::size_t s = 0; s < kSensors; ++s) {
            // Has to happen before this file's rows are read. If Gyroscope.csv was the input and
            // GyroscopeUncalibrated.csv follows, the calibrated rows are dropped here and the list
            // is filled afresh.
            if (contains(name, kUncalibratedWords[s]) && !list_of(state, s).empty()) {
                list_of(state, s).clear();
                break;
            }
        }
    }
    Series* list = nullptr;
    for (std::size_t s = 0; s < kSensors && list == nullptr; ++s) {
        // The plain word also occurs in the uncalibrated name, so both files of a sensor share one
        // list.
        if (contains(name, kWords[s])) list = &list_of(state, s);
    }
    // The loop asks for the header again and gets the one read above.
    const SensorColumns sensor{kX, list};
    const std::span<const SensorColumns> sensors(&sensor, list == nullptr ? 0 : 1);
    // The factor turns nanoseconds into seconds for the lists: 1500000000 after the origin becomes
    // 1.5.
    return read_rows(reader, ColumnTable{.names = kColumns, .time_factor = 1e-9}, sensors, state.clock);
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::string_view path,
                                                          const InputOptions& options) {
    using namespace util;
    SensorLoggerAndroidState state;
    const std::string name = filesystem::get_filename(path);
    if (auto r = parse_file(state, name, stream); !r) return support::unexpected(std::move(r.error()));

    if (!options.no_other_files) {
        const std::vector<filesystem::FolderEntry> entries = filesystem::list_folder(filesystem::get_folder(path));
        // An uncalibrated file replaces its calibrated twin whichever the listing gives
        // first: reading both would run the list through the recording twice.
        std::array<bool, kSensors> uncalibrated_present{};
        // Seeded from the input's own name, so its calibrated twin is passed over even if the
        // listing does not show the input. The listing is then gone through in full before any
        // sibling is read, since the uncalibrated file may come last.
        for (std::size_t s = 0; s < kSensors; ++s) uncalibrated_present[s] = name == kUncalibratedFiles[s];
        for (const auto& [entry_name, entry_path] : entries) {
            if (auto sib = sibling_of(entry_name); sib && sib->uncalibrated) uncalibrated_present[sib->sensor] = true;
        }
        for (const auto& [entry_name, entry_path] : entries) {
            // The input's rows are already in the state; reading it again would append them a
            // second time.
            if (entry_name == name) continue;
            const auto sib = sibling_of(entry_name);
            if (!sib || (!sib->uncalibrated && uncalibrated_present[sib->sensor])) continue;
            auto opened = filesystem::open_file(entry_path);
            if (!opened || !opened->stream) continue;
            // Once a sibling has been opened, an error in reading it fails the whole call and the
            // rows gathered so far are given up.
            if (auto r = parse_file(state, entry_name, *opened->stream); !r) {
                return support::unexpected(std::move(r.error()));
            }
        }
    }

    const std::array<SensorTags, 3> published = {{{ImuSensor::Accelerometer, &state.accelerometer},
                                                   {ImuSensor::Gyroscope, &state.gyroscope},
                                                   {ImuSensor::Magnetometer, &state.magnetometer}}};
    return whole_log_result(published, state.clock, options);
}

}  // namespace motion_meta::phone_apps::sensor_logger_android
