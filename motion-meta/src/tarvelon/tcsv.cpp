#include "motion-meta/src/tarvelon/tcsv.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/debug_text.h"
#include "motion-meta/src/util/text_log.h"
#include "support/json.h"
#include "support/log.h"
#include "support/utf8.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace motion_meta::tarvelon {

namespace {

constexpr std::string_view kTarget = "motion_meta::tarvelon";
constexpr std::string_view kTarvelonLine = "TARVELON IMU LOG";
constexpr std::string_view kCameraLine = "CAMERA IMU LOG";
constexpr std::size_t kWindow = 500;
constexpr double kPi = 3.141592653589793;

using Header = std::map<std::string, std::string>;

// Fields as the log's rows are: Unicode white space trimmed, any count, no header row.
util::CsvOptions row_options(util::CsvInvalidUtf8 invalid) {
    util::CsvOptions o = util::text_log_csv(',', util::CsvFieldCount::Any, false);
    o.invalid_utf8 = invalid;
    return o;
}

std::string_view value_or(const Header& h, const std::string& key, std::string_view fallback) {
    const auto it = h.find(key);
    return it == h.end() ? fallback : std::string_view(it->second);
}

// The window's length without a UTF-8 sequence that its end cuts: a log longer than
// the window is no worse for a value cut inside a character than inside a word.
std::size_t window_length(std::string_view probe) {
    const std::size_t n = std::min(probe.size(), kWindow);
    if (probe.size() <= n) return n;
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const std::size_t lead = n - back;
        const unsigned char b = static_cast<unsigned char>(probe[lead]);
        if ((b & 0xC0) == 0x80) continue;
        const support::utf8::Decoded d = support::utf8::decode(probe, lead);
        return d.valid && lead + d.length > n ? lead : n;
    }
    return n;
}

std::optional<double> folded_readout(double t, std::string_view direction) {
    if (direction == "0" || direction == "TopToBottom") return t;
    if (direction == "1" || direction == "180" || direction == "BottomToTop") return -t;
    if (direction == "2" || direction == "270" || direction == "LeftToRight") return t + 10000.0;
    if (direction == "3" || direction == "90" || direction == "RightToLeft") return -(t + 10000.0);
    return std::nullopt;
}

support::Expected<double, IoError> scale(const Header& h, const std::string& key, std::string_view fallback) {
    const std::string_view text = value_or(h, key, fallback);
    if (auto v = util::number(text)) return *v;
    return support::unexpected(IoError(IoErrorKind::Other, fmt::format("{} is not a number: {}", key, util::debug_str(text))));
}

void log_bad_time(const util::CsvRecord& row) {
    const std::vector<std::string> fields(row.begin(), row.end());
    support::log_error(kTarget, "Failed to parse time: {} - {}", util::debug_value(fields),
                       row[0].empty() ? "ParseFloatError { kind: Empty }" : "ParseFloatError { kind: Invalid }");
}

double value(const util::CsvRecord& row, std::size_t i) { return util::number(row[i]).value_or(0.0); }

TagDescription json_tag(GroupId group, TagId id, std::string description, Json v) {
    return TagDescription{std::move(group), std::move(id), std::nullopt, std::move(description),
                          TagValue::ready<TagKind::Json>(std::move(v), &format_debug_value<Json>)};
}

}  // namespace

std::optional<TcsvReader> detect(std::span<const std::uint8_t> probe) {
    const std::string_view all(reinterpret_cast<const char*>(probe.data()), probe.size());
    if (!all.starts_with(kTarvelonLine) && !all.starts_with(kCameraLine)) return std::nullopt;
    const std::string_view window = all.substr(0, window_length(all));
    util::CsvReader reader(std::span(probe.data(), window.size()), row_options(util::CsvInvalidUtf8::Error));
    Header header;
    for (;;) {
        auto next = reader.next();
        if (!next) return std::nullopt;
        if (!*next) break;
        const util::CsvRecord& row = **next;
        if (row.size() == 2) {
            header[std::string(row[0])] = std::string(row[1]);
        } else if (row[0] == "t") {
            break;
        }
    }
    TcsvReader r;
    r.model = std::string(value_or(header, "id", "NoID"));
    std::replace(r.model.begin(), r.model.end(), '_', ' ');
    r.vendor = std::string(value_or(header, "vendor", "tcsv"));
    if (const auto t = header.find("frame_readout_time"); t != header.end()) {
        r.frame_readout_time =
            folded_readout(util::number(t->second).value_or(0.0), value_or(header, "frame_readout_direction", "0"));
    }
    return r;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, CancelFlag cancel,
                                                          InputOptions options) {
    (void)cancel;  // held for the call; a log once begun is read to its end
    util::CsvReader reader(stream, row_options(util::CsvInvalidUtf8::Skip));
    Header header;
    double time_scale = 0.001;
    bool data = false;
    util::Series gyro, accel, magn;
    for (;;) {
        auto next = reader.next();
        if (!next || !*next) break;  // a stream error ends the rows; what was read counts
        const util::CsvRecord& row = **next;
        const std::size_t n = row.size();
        if (n == 1) continue;
        if (n == 2 && !data) {
            header[std::string(row[0])] = std::string(row[1]);
            continue;
        }
        if (row[0] == "t" || row[0] == "time") {
            auto s = scale(header, "tscale", "0.001");
            if (!s) return support::unexpected(std::move(s.error()));
            time_scale = *s;
            data = true;
            continue;
        }
        const auto time = util::number(row[0]);
        if (!time) {
            log_bad_time(row);
            continue;
        }
        if (n < 4) continue;
        const double t = *time * time_scale;
        gyro.push_back({t, value(row, 1), value(row, 2), value(row, 3)});
        if (n >= 7) accel.push_back({t, value(row, 4), value(row, 5), value(row, 6)});
        if (n >= 10) magn.push_back({t, value(row, 7), value(row, 8), value(row, 9)});
    }

    auto ascale = scale(header, "ascale", "1.0");
    if (!ascale) return support::unexpected(std::move(ascale.error()));
    auto gscale = scale(header, "gscale", "1.0");
    if (!gscale) return support::unexpected(std::move(gscale.error()));
    auto mscale = scale(header, "mscale", "1.0");
    if (!mscale) return support::unexpected(std::move(mscale.error()));
    const std::string orientation(value_or(header, "orientation", "xzY"));

    using util::ImuSensor;
    GroupedTagMap tags;
    if (const auto lens = header.find("lensprofile"); lens != header.end()) {
        insert_tag(tags, util::text_tag(GroupId::Lens, TagId::Name, "Lens profile", lens->second), options);
    }
    Json extra = Json::object();
    support::json::ObjectBuilder members;
    for (auto& [key, text] : header) members.put(extra, key, Json(std::move(text)));  // keys in byte order
    header.clear();
    insert_tag(tags, json_tag(GroupId::Default, TagId::Metadata, "Extra metadata", std::move(extra)), options);
    insert_tag(tags, util::imu_data_tag(ImuSensor::Accelerometer, std::move(accel)), options);
    insert_tag(tags, util::imu_data_tag(ImuSensor::Gyroscope, std::move(gyro)), options);
    insert_tag(tags, util::imu_data_tag(ImuSensor::Magnetometer, std::move(magn)), options);
    insert_tag(tags, util::imu_unit_tag(ImuSensor::Accelerometer, util::kUnitG), options);
    insert_tag(tags, util::imu_unit_tag(ImuSensor::Gyroscope, util::kUnitDegPerSecond), options);
    insert_tag(tags, util::imu_unit_tag(ImuSensor::Magnetometer, util::kUnitMicroTesla), options);
    insert_tag(tags, util::imu_scale_tag(ImuSensor::Gyroscope, (1.0 / *gscale) * kPi / 180.0), options);
    insert_tag(tags, util::imu_scale_tag(ImuSensor::Accelerometer, 1.0 / *ascale), options);
    insert_tag(tags, util::imu_scale_tag(ImuSensor::Magnetometer, 100.0 / *mscale), options);
    insert_tag(tags, util::imu_orientation_tag(ImuSensor::Gyroscope, orientation), options);
    insert_tag(tags, util::imu_orientation_tag(ImuSensor::Accelerometer, orientation), options);
    insert_tag(tags, util::imu_orientation_tag(ImuSensor::Magnetometer, orientation), options);

    std::vector<SampleInfo> out(1);
    out[0].tag_map = std::move(tags);
    return out;
}

std::optional<SourceFormat> detect_format(const DetectArgs& args) {
    auto r = detect(args.probe);
    if (!r) return std::nullopt;
    return SourceFormat(std::in_place_type<TcsvReader>, std::move(*r));
}

support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat&, ReadArgs args) {
    return parse(args.stream, std::move(args.cancel), std::move(args.options));
}

}  // namespace motion_meta::tarvelon
