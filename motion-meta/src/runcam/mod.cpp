/*
 * Recognises a gyro CSV log by its first line and turns its rows into one sample of IMU tags.
 * Detection picks the text to test, either a log found beside an MP4 video or the probe itself,
 * and guesses the camera model from that text and the file name. The reader it returns links the
 * two stages: parse takes the rows from its content, or from the stream when that is empty, and
 * uses its model to choose axis order, range and orientation. The values stay in raw counts, with
 * scale and unit stored as tags beside them.
 */
#include "motion-meta/src/runcam/mod.h"

#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/util/csv.h"
#include "motion-meta/src/util/text_log.h"
#include "support/ascii.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <new>

namespace motion_meta::runcam {

namespace {

using support::unexpected;

// Compared as prefixes, so a longer first line also passes. The Mobius header with its extra temp
// column is accepted through the second entry, which it begins with.
constexpr std::array<std::string_view, 4> kHeaders = {"time,x,y,z,ax,ay,az", "time,rx,ry,rz,ax,ay,az", "time,x,y,z",
                                                      "time(ms),x,y,z"};
constexpr std::string_view kMobiusHeader = "time,rx,ry,rz,ax,ay,az,temp";

// A view, not a copy: it holds only as long as the bytes behind it.
std::string_view as_text(std::span<const std::uint8_t> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The text between the first and the second "_", to the end without a second; empty
// without any.
std::string_view after_first_underscore(std::string_view name) {
    // "RC_0012_34.MP4" gives "0012"; "IF-RC_0005.MP4" has no second underscore and gives
    // "0005.MP4", extension included.
    const std::size_t first = name.find('_');
    if (first == std::string_view::npos) return {};
    const std::string_view rest = name.substr(first + 1);
    return rest.substr(0, rest.find('_'));
}

// Every ".mp4", in any letter case, replaced by `with` (empty: removed).
std::string replace_mp4(std::string_view name, std::string_view with) {
    // The search runs on a lowercased copy, but the pieces are cut from the original name. Offsets
    // agree because ASCII lowercasing keeps the length.
    const std::string lower = support::ascii::lower(name);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = lower.find(".mp4"); at != std::string::npos; at = lower.find(".mp4", from)) {
        out.append(name.substr(from, at - from));
        out.append(with);
        from = at + 4;
    }
    out.append(name.substr(from));
    return out;
}

// The log's header is tested before the file name, so a Mobius log keeps its model under any name.
// With no match the model stays absent and parse uses its default range and orientation.
std::optional<std::string> model_of(std::string_view log, std::string_view file_name) {
    if (log.starts_with(kMobiusHeader)) return "Mobius Maxi 4K";
    if (file_name.starts_with("RC_")) return "Runcam 5 Orange";
    if (file_name.starts_with("gyroDat") || file_name.starts_with("IF-RC")) return "iFlight GOCam GR";
    if (file_name.starts_with("Thumb")) return "Thumb";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_gyro_csv(std::string_view path, std::string_view file_name) {
    const std::vector<filesystem::FolderEntry> entries = filesystem::list_folder(filesystem::get_folder(path));
    // Returns the location of the first entry whose name equals the candidate.
    const auto find = [&](const std::string& candidate) -> std::optional<std::string> {
        for (const auto& [name, location] : entries) {
            if (name == candidate) return location;
        }
        return std::nullopt;
    };
    if (file_name.starts_with("RC_")) {
        return find("RC_GyroData" + std::string(after_first_underscore(file_name)) + ".csv");
    }
    if (file_name.starts_with("IF-RC")) {
        // The part is lowercased and loses its extension: "IF-RC_0005.MP4" gives "0005". The name
        // gyroDate0005.csv is tried first, then gyroData0005.csv.
        const std::string part = replace_mp4(support::ascii::lower(after_first_underscore(file_name)), "");
        if (auto found = find("gyroDate" + part + ".csv")) return found;
        return find("gyroData" + part + ".csv");
    }
    if (file_name.starts_with("Thumb")) return find(replace_mp4(file_name, ".csv"));
    return std::nullopt;
}

std::optional<RuncamReader> detect(std::span<const std::uint8_t> probe, std::string_view path, bool no_other_files) {
    // A path that is not UTF-8 counts as empty, so the name rules get no such text.
    if (!support::utf8::is_valid(path)) path = {};
    const std::string file_name = filesystem::get_filename(path);
    RuncamReader reader;
    std::string_view log = as_text(probe);
    const std::string lower = support::ascii::lower(file_name);
    if (!no_other_files && lower.ends_with(".mp4")) {
        // Without a companion the probe stays the text under test, so the video's own first bytes
        // must then match a header.
        if (auto companion = find_gyro_csv(path, file_name)) {
            auto bytes = filesystem::read(*companion);
            if (!bytes) return std::nullopt;
            reader.content = std::move(*bytes);
            // Taken after the move, so that the view points into the bytes the reader now owns.
            log = as_text(reader.content);
        }
    }
    if (std::none_of(kHeaders.begin(), kHeaders.end(), [&](std::string_view h) { return log.starts_with(h); })) {
        return std::nullopt;
    }
    reader.model = model_of(log, file_name);
    return reader;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(const RuncamReader& reader, filesystem::ReadSeek& stream,
                                                          CancelFlag, InputOptions options) {
    util::CsvOptions csv;
    csv.invalid_utf8 = util::CsvInvalidUtf8::Keep;  // the fields are numbers: no UTF-8 test
    try {
        // Optional, because the CSV reader is built from one of two sources: the stream or the
        // bytes in memory.
        std::optional<util::CsvReader> rows;
        if (reader.content.empty()) {
            rows.emplace(stream, csv);
        } else {
            rows.emplace(std::span<const std::uint8_t>(reader.content), csv);
        }
        const bool orange = reader.model == "Runcam 5 Orange";
        util::Series gyro, accl;
        for (;;) {
            auto row = rows->next();
            if (!row) return unexpected(util::to_io_error(row.error()));
            if (!*row) break;
            const util::CsvRecord& r = **row;
            // A row that starts with a column name is skipped wherever it occurs, not just at the
            // top.
            if (r[0] == "time" || r[0] == "time(ms)") continue;
            std::array<double, 7> v{};
            // Extra fields are ignored: eight fields with temp use seven, five or six use four. A
            // shorter row still has its first field checked as a number, so stray text there fails
            // the parse, while a number alone is passed over.
            const std::size_t used = r.size() >= 7 ? 7 : r.size() >= 4 ? 4 : 1;
            for (std::size_t i = 0; i < used; ++i) {
                auto n = util::number(r[i]);
                if (!n) return unexpected(IoError(IoErrorKind::InvalidData));
                v[i] = *n;
            }
            if (used == 1) continue;
            // Milliseconds to seconds: 1500 becomes 1.5.
            const double t = v[0] / 1000.0;
            gyro.push_back({t, v[1], v[2], v[3]});
            // For this model the acceleration axes are reordered to (ay, az, -ax), so that (1, 2,
            // 3) becomes (2, 3, -1). The gyroscope values keep their order, and both sensors later
            // get the same orientation tag.
            if (used == 7) accl.push_back(orange ? TimeVector3<double>{t, v[5], v[6], -v[4]}
                                                 : TimeVector3<double>{t, v[4], v[5], v[6]});
        }

        const bool thumb = reader.model == "Thumb";
        const double range = thumb ? 1000.0 : 500.0;
        // The last choice serves the Runcam 5 Orange and logs without a model.
        const std::string_view orientation = thumb                                  ? "Yxz"
                                             : reader.model == "Mobius Maxi 4K"   ? "yxz"
                                             : reader.model == "iFlight GOCam GR" ? "xZy"
                                                                                  : "xzY";
        using util::ImuSensor;
        GroupedTagMap map;
        // A log of four columns leaves accl empty; its accelerometer tags are passed on all the
        // same.
        insert_tag(map, util::imu_data_tag(ImuSensor::Accelerometer, std::move(accl)), options);
        insert_tag(map, util::imu_data_tag(ImuSensor::Gyroscope, std::move(gyro)), options);
        insert_tag(map, util::imu_unit_tag(ImuSensor::Accelerometer, util::kUnitG), options);
        insert_tag(map, util::imu_unit_tag(ImuSensor::Gyroscope, util::kUnitDegPerSecond), options);
        // The signed 16-bit span divided by the range: 32768 / 500 = 65.536, or 32.768 for Thumb.
        insert_tag(map, util::imu_scale_tag(ImuSensor::Gyroscope, 32768.0 / range), options);
        insert_tag(map, util::imu_scale_tag(ImuSensor::Accelerometer, 16384.0), options);
        insert_tag(map, util::imu_orientation_tag(ImuSensor::Gyroscope, orientation), options);
        insert_tag(map, util::imu_orientation_tag(ImuSensor::Accelerometer, orientation), options);
        SampleInfo s;
        s.tag_map = std::move(map);
        std::vector<SampleInfo> out;
        out.push_back(std::move(s));
        return out;
    } catch (const std::bad_alloc&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    }
}

}  // namespace motion_meta::runcam
