/*
 * Finds the CSV files that belong to one recording and merges them into one sample. find_files_of
 * works from the input's name: a sensor or timestamps name goes to sensor_files, which looks for
 * the siblings sharing its base, while a video name is first traced to its gyroscope file and then
 * handled the same way. parse reads each file found into the series its name selects, with one
 * clock running through them all. When other files are forbidden, own_file takes the place of the
 * search.
 */
#include "motion-meta/src/phone_apps/opencamera_sensors.h"

#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/phone_apps/column_table.h"
#include "motion-meta/src/util/text_log.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace motion_meta::phone_apps::opencamera_sensors {

namespace {

using util::ImuSensor;

constexpr std::size_t kCheckedBytes = 200;
constexpr std::string_view kGyro = "gyro.csv";
constexpr std::string_view kAccel = "accel.csv";
constexpr std::string_view kMagnetic = "magnetic.csv";
constexpr std::string_view kTimestamps = "_imu_timestamps.csv";
constexpr std::string_view kVideo = ".mp4";
constexpr std::string_view kVideoPrefix = "VID_";

// Rows are x, y, z and a time in nanoseconds, without a header row.
enum Name : std::size_t { kTime, kX, kNames = kX + 3 };
constexpr std::array<std::string_view, kNames> kColumns = {"t", "x", "y", "z"};
// The order of the fields within a row, with t last. It differs from kColumns, which follows Name
// and puts the time first.
const std::array<std::string, 4> kPositions = {"x", "y", "z", "t"};
// The divisor turns nanoseconds into seconds: a t of 2500000000 becomes 2.5.
const ColumnTable kTable{.names = kColumns, .positions = kPositions, .time_divisor = 1e9, .row_width = 4};

bool numeric_byte(std::uint8_t b) {
    switch (b) {
    case ' ': case '\t': case '\n': case '\f': case '\r':
    case ',': case '-': case '.': case 'e': case 'E': return true;
    default: return b >= '0' && b <= '9';
    }
}

// Every occurrence of `what` taken out, left to right in one pass.
std::string remove_all(std::string_view text, std::string_view what) {
    // The search resumes in the input text after each hit, so a match formed by joining the
    // remains is kept: taking "ab" out of "aabb" leaves "ab". `what` must not be empty, or `at`
    // would never advance.
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t hit = text.find(what, at);
        if (hit == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, hit - at));
        at = hit + what.size();
    }
}

// The first 200 bytes of the file; none when it does not open or is shorter. The file
// is closed on return.
std::optional<std::array<std::uint8_t, kCheckedBytes>> head_of(std::string_view path) {
    auto opened = filesystem::open_file(path);
    if (!opened || !opened->stream) return std::nullopt;
    std::array<std::uint8_t, kCheckedBytes> head{};
    if (!opened->stream->read_exact(head)) return std::nullopt;
    return head;
}

std::optional<filesystem::FolderEntry> first_named(const std::vector<filesystem::FolderEntry>& entries,
                                                  std::string_view name) {
    for (const auto& e : entries) {
        // The first entry wins when a name is listed twice.
        if (e.first == name) return e;
    }
    return std::nullopt;
}

std::vector<std::string> sensor_files(std::string_view path, std::string_view name,
                                      std::span<const std::uint8_t> head) {
    // One byte outside the set, such as a letter of a header row other than 'e' or 'E', rejects
    // the file and with it the whole search.
    if (!std::all_of(head.begin(), head.end(), numeric_byte)) return {};
    std::string base(name);
    // Leaves the part of the name the siblings share: "clip_accel.csv" becomes "clip_", which
    // leads to "clip_gyro.csv", "clip_accel.csv" and "clip_magnetic.csv". A timestamps file can
    // start the search but is not among the files wanted.
    for (std::string_view suffix : {kGyro, kAccel, kTimestamps, kMagnetic}) base = remove_all(base, suffix);
    const std::array<std::string, 3> wanted = {base + std::string(kGyro), base + std::string(kAccel),
                                               base + std::string(kMagnetic)};
    std::vector<std::string> out;
    for (auto& [entry_name, entry_path] : filesystem::list_folder(filesystem::get_folder(path))) {
        if (std::find(wanted.begin(), wanted.end(), entry_name) != wanted.end()) out.push_back(std::move(entry_path));
    }
    return out;
}

std::vector<std::string> find_files_of(std::string_view path) {
    const std::string name = filesystem::get_filename(path);
    // Read before the name is looked at, so a video shorter than 200 bytes finds nothing either,
    // although its bytes are not checked further.
    const auto head = head_of(path);
    if (!head) return {};
    const std::string_view n = name;
    if (n.ends_with(kGyro) || n.ends_with(kAccel) || n.ends_with(kTimestamps) || n.ends_with(kMagnetic)) {
        return sensor_files(path, name, *head);
    }
    if (!n.ends_with(kVideo)) return {};
    // A video resolves through its gyroscope file, whose name ends in "gyro.csv": the
    // recursion is one level deep.
    const std::string gyro = remove_all(name, kVideo) + std::string(kGyro);
    // For "VID_7.mp4" the gyroscope file is "VID_7gyro.csv" and the sub-folder "7": the prefix is
    // dropped from the folder's name only.
    const std::string sub = remove_all(remove_all(name, kVideoPrefix), kVideo);
    const std::vector<filesystem::FolderEntry> entries = filesystem::list_folder(filesystem::get_folder(path));
    // The sub-folder comes first. The video's own folder is tried when there is no such entry or
    // it lacks the gyroscope file, but not when that file is there and yields an empty list.
    if (auto folder = first_named(entries, sub)) {
        if (auto file = first_named(filesystem::list_folder(folder->second), gyro)) return find_files_of(file->second);
    }
    if (auto file = first_named(entries, gyro)) return find_files_of(file->second);
    return {};
}

// The input alone, when it is one of the recording's sensor files: what may be read
// without opening any other file.
std::vector<std::string> own_file(std::string_view path) {
    const std::string name = filesystem::get_filename(path);
    const std::string_view n = name;
    // A timestamps file or a video is turned away here, because in find_files_of these names only
    // lead to other files.
    if (!n.ends_with(kGyro) && !n.ends_with(kAccel) && !n.ends_with(kMagnetic)) return {};
    const auto head = head_of(path);
    if (!head || !std::all_of(head->begin(), head->end(), numeric_byte)) return {};
    return {std::string(path)};
}

}  // namespace

std::vector<std::string> find_files(std::string_view path) { return find_files_of(path); }

support::Expected<std::vector<SampleInfo>, IoError> parse(std::string_view path, const InputOptions& options) {
    using namespace util;
    // Shared by all the files, so their times have one origin; a clock for each file would start
    // every sensor at its own zero.
    TimeOrigin clock;  // seconds
    Series gyro, accel, magn;
    for (const std::string& file : options.no_other_files ? own_file(path) : find_files(path)) {
        const std::string name = filesystem::get_filename(file);
        auto opened = filesystem::open_file(file);
        if (!opened) return support::unexpected(std::move(opened.error()));
        if (!opened->stream) return support::unexpected(IoError(IoErrorKind::Other, "no stream"));
        const std::string_view n = name;
        Series* list = n.ends_with(kGyro) ? &gyro : n.ends_with(kAccel) ? &accel : n.ends_with(kMagnetic) ? &magn : nullptr;
        CsvReader reader(*opened->stream, text_log_csv(',', CsvFieldCount::Fixed, false));
        // The span below points at this local, so it has to live until read_rows returns. With a
        // null list the span is empty and no series receives the rows.
        const SensorColumns sensor{kX, list};
        const std::span<const SensorColumns> sensors(&sensor, list == nullptr ? 0 : 1);
        if (auto r = read_rows(reader, kTable, sensors, clock); !r) return support::unexpected(std::move(r.error()));
    }
    const std::array<SensorTags, 3> published = {
        {{ImuSensor::Accelerometer, &accel}, {ImuSensor::Gyroscope, &gyro}, {ImuSensor::Magnetometer, &magn}}};
    return whole_log_result(published, clock, options);
}

}  // namespace motion_meta::phone_apps::opencamera_sensors
