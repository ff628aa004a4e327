/*
 * Turns a YAML text into samples. `parse` reads the whole stream, cuts it at blank lines and feeds
 * each piece, as JSON, to one `Reading`, which sorts it by its `RecordType` and collects tags
 * until the timecode changes. Order matters: calibration records apply to the raw motion records
 * after them, and raw timestamps are unwrapped against the previous record of the same motion
 * type. A piece that is not valid YAML ends the walk but keeps what was gathered; a failure to
 * read the text is returned as an error.
 */
#include "motion-meta/src/cooke/mod.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/debug_text.h"
#include "motion-meta/src/util/utf8_text.h"
#include "motion-meta/src/util/yaml_json.h"
#include "support/json.h"
#include "support/log.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace motion_meta::cooke {

namespace {

constexpr std::string_view kTarget = "motion_meta::cooke";

// Raw timestamps count at this rate.
constexpr double kTicksPerSecond = 150000.0;
// A count that went down wrapped; the lens data adds 65535 for it, not 65536.
constexpr std::int64_t kWrap = 65535;

enum class RecordType {
    LensInfo,
    RecorderInfo,
    LensShading,
    LensDistortion,
    CalGyro,
    CalAccelerometer,
    CalMagnetometer,
    LensGeneral,
    GyroRaw,
    AccelerometerRaw,
    MagnetometerRaw,
};

struct TypeName {
    std::string_view text;
    RecordType type;
};

// Matched by exact text. A new type needs a row here and a case in `Reading::handle`.
constexpr TypeName kTypes[] = {
    {"rt.header.lens.info", RecordType::LensInfo},
    {"rt.header.recorder.info", RecordType::RecorderInfo},
    {"rt.header.lens.shading", RecordType::LensShading},
    {"rt.header.lens.distortion", RecordType::LensDistortion},
    {"rt.header.lens.cal.gyro", RecordType::CalGyro},
    {"rt.header.lens.cal.accelerometer", RecordType::CalAccelerometer},
    {"rt.header.lens.cal.magnetometer", RecordType::CalMagnetometer},
    {"rt.temporal.lens.general", RecordType::LensGeneral},
    {"rt.temporal.lens.gyro.raw", RecordType::GyroRaw},
    {"rt.temporal.lens.accelerometer.raw", RecordType::AccelerometerRaw},
    {"rt.temporal.lens.magnetometer.raw", RecordType::MagnetometerRaw},
};

// Nothing for a record that is no object, has no `RecordType` text or has one outside the table;
// `Reading::record` logs all of these the same way.
std::optional<RecordType> record_type(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find("RecordType");
    if (it == record.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    for (const TypeName& t : kTypes) {
        if (t.text == text) return t.type;
    }
    return std::nullopt;
}

// The three raw motion types, each with its own time base and calibration.
enum class Motion { Gyroscope, Accelerometer, Magnetometer };
// Sizes the arrays indexed by `Motion`, so it must equal the number of enumerators.
constexpr std::size_t kMotions = 3;

struct MotionTags {
    GroupId group;
    const char* data;
    const char* unit_description;
    const char* unit;
    std::size_t columns;  // calibration coefficients per row
};

const MotionTags& motion_tags(Motion m) {
    // The rows stand in the order of the enumerators, because the enumerator's value is the index.
    static const MotionTags kTags[kMotions] = {
        {GroupId::Gyroscope, "Gyroscope data", "Gyroscope unit", "rad/s", 7},
        {GroupId::Accelerometer, "Accelerometer data", "Accelerometer unit", "m/s²", 4},
        {GroupId::Magnetometer, "Magnetometer data", "Magnetometer unit", "T", 4},
    };
    return kTags[static_cast<std::size_t>(m)];
}

// Counts wrap around rather than overflow: the input picks them.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    // Signed overflow would be undefined, while unsigned arithmetic wraps and converts back to the
    // same bits.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The four integers behind the timecode text. The text is a one-to-one form of them,
// so the grouping compares these and never formats.
using TimecodeParts = std::array<std::int64_t, 4>;

// All four keys must be there as integers; otherwise the record counts as having no timecode,
// which the grouping treats as a value of its own.
std::optional<TimecodeParts> timecode_parts(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    auto tc = record.find("Timecode");
    if (tc == record.end() || !tc->is_object()) return std::nullopt;
    TimecodeParts parts{};
    const char* const keys[4] = {"hh", "mm", "ss", "ff"};
    for (std::size_t i = 0; i < 4; ++i) {
        auto it = tc->find(keys[i]);
        if (it == tc->end()) return std::nullopt;
        // A signed integer, or an unsigned one that fits; a real is no integer.
        auto v = support::json::as_i64(*it);
        if (!v) return std::nullopt;
        parts[i] = *v;
    }
    return parts;
}

// `last` is the latest raw count and `accumulated` the unwrapped running total in ticks. Both
// start at 0, so the first timestamp is added in full.
struct TimeBase {
    std::int64_t last = 0;
    std::int64_t accumulated = 0;
};

using Readings = std::vector<TimeVector3<double>>;

// Holds the state that lasts from record to record: the open sample, the last timecode, and a
// calibration and time base per motion type. Feed records in file order, then call `finish` once.
class Reading {
public:
    explicit Reading(const InputOptions& options) : options_(options) {}

    void record(Json record) {
        // Type and timecode are read first, because handling may move the record away.
        const std::optional<RecordType> type = record_type(record);
        const std::optional<TimecodeParts> timecode = timecode_parts(record);
        if (!type) {
            support::log_warn(kTarget, "Unknown record: {}", util::debug_value(record));
        } else {
            handle(*type, std::move(record));
        }
        // The record that changes the timecode closes the sample it was added to.
        if (timecode != previous_timecode_) {
            // With a header that has no timecode, then records A1, A2, B1 and B2 at timecodes A
            // and B, the samples are {header, A1}, {A2, B1} and, from `finish`, {B2}. A record of
            // unknown type also takes part, so a sample closed here can be empty.
            close_sample();
            sample_.clear();
        }
        // Set for every record: one without a timecode after one with a timecode is a change too.
        previous_timecode_ = timecode;
    }

    // Callable on an expiring object, since it moves the result out. Records added after the last
    // timecode change are still open and become the last sample.
    std::vector<SampleInfo> finish() && {
        if (!sample_.empty()) close_sample();
        return std::move(result_);
    }

private:
    void handle(RecordType type, Json record) {
        switch (type) {
        case RecordType::LensInfo: return json_tag(GroupId::Lens, TagId::Metadata, "Lens info", std::move(record));
        case RecordType::RecorderInfo:
            return json_tag(GroupId::Default, TagId::Metadata, "Recorder info", std::move(record));
        case RecordType::LensShading: return json_tag(GroupId::Lens, TagId::Shading, "Lens shading", std::move(record));
        case RecordType::LensDistortion:
            return json_tag(GroupId::Lens, TagId::Distortion, "Lens distortion", std::move(record));
        case RecordType::LensGeneral: return json_tag(GroupId::Lens, TagId::Data, "Lens data", std::move(record));
        // Calibration records leave no tag of their own; they show up in the values of later
        // readings.
        case RecordType::CalGyro: return calibrate(Motion::Gyroscope, record);
        case RecordType::CalAccelerometer: return calibrate(Motion::Accelerometer, record);
        case RecordType::CalMagnetometer: return calibrate(Motion::Magnetometer, record);
        case RecordType::GyroRaw: return raw(Motion::Gyroscope, record);
        case RecordType::AccelerometerRaw: return raw(Motion::Accelerometer, record);
        case RecordType::MagnetometerRaw: return raw(Motion::Magnetometer, record);
        }
    }

    void json_tag(GroupId group, TagId id, const char* description, Json record) {
        insert_tag(sample_,
                   TagDescription{std::move(group), std::move(id), std::nullopt, description,
                                  TagValue::ready<TagKind::Json>(std::move(record), &format_debug_value<Json>)},
                   options_);
    }

    void calibrate(Motion m, const Json& record) {
        // Replaces the earlier calibration even when the rows cannot be read; raw values of this
        // type then pass through uncalibrated. Readings already stored are not recomputed.
        calibration_[static_cast<std::size_t>(m)] = read_rows(record, motion_tags(m).columns);
    }

    // The record's timestamp belongs to its last reading. The others are spread evenly over the
    // time since the previous record of the same type.
    void raw(Motion m, const Json& record) {
        TimeBase& base = time_[static_cast<std::size_t>(m)];
        const std::int64_t before = base.accumulated;
        if (auto it = record.find("Timestamp"); it != record.end()) {
            if (auto v = support::json::as_i64(*it)) {
                std::int64_t d = wrapping_sub(*v, base.last);
                // From 65000 to 500 the difference is -64500, and adding 65535 makes it 1035
                // ticks. An equal timestamp is no wrap and adds 0.
                if (*v < base.last) d = wrapping_add(d, kWrap);
                base.accumulated = wrapping_add(base.accumulated, d);
                base.last = *v;
            }
        }
        auto values = read_datavals(record);
        // The time base has already moved on, so a record with unreadable values still counts in
        // the timing of the next one.
        if (!values) return;

        const auto a = static_cast<double>(base.accumulated);
        const auto p = static_cast<double>(before);
        const auto n = static_cast<double>(values->size());
        // Without a usable timestamp both totals are equal and the readings all get the same time.
        // An empty list divides by zero in floating point, but the loop then makes no pass that
        // uses the step.
        const double step = (a - p) / n;
        const std::optional<Rows>& cal = calibration_[static_cast<std::size_t>(m)];
        Readings readings;
        readings.reserve(values->size());
        for (std::size_t i = 0; i < values->size(); ++i) {
            // With totals of 1500 before and 13500 now and eight readings, the step is 1500: the
            // first reading falls at 3000 ticks, or 0.02 s, and the last at 13500, or 0.09 s.
            const double t = (a - (n - 1.0 - static_cast<double>(i)) * step) / kTicksPerSecond;
            Vector3<double> v = (*values)[i];
            if (cal) v = apply(*cal, v, m == Motion::Gyroscope);
            readings.push_back(TimeVector3<double>{t, v.x, v.y, v.z});
        }
        store_readings(m, std::move(readings));
    }

    // Each output axis is a weighted sum of all three inputs plus a constant: the row {2, 0, 0, 1}
    // turns (3, 4, 5) into 7. The quadratic form adds the squares and reads c[6], so `quadratic`
    // must go with rows of seven columns, as `motion_tags` gives the gyroscope.
    static Vector3<double> apply(const Rows& r, const Vector3<double>& v, bool quadratic) {
        auto row = [&](const std::vector<double>& c) {
            if (quadratic) {
                return c[0] * v.x + c[1] * v.y + c[2] * v.z + c[3] * (v.x * v.x) + c[4] * (v.y * v.y) +
                       c[5] * (v.z * v.z) + c[6];
            }
            return c[0] * v.x + c[1] * v.y + c[2] * v.z + c[3];
        };
        return {row(r[0]), row(r[1]), row(r[2])};
    }

    // Readings of one type already in the sample are kept: later ones are appended.
    void store_readings(Motion m, Readings readings) {
        const MotionTags& tags = motion_tags(m);
        Readings* existing = nullptr;
        if (TagMap* group = grouped_tag_map_get(sample_, tags.group)) {
            existing = get_t_mut<TagKind::Vec_TimeVector3_f64>(*group, TagId::Data);
        }
        if (existing != nullptr) {
            existing->insert(existing->end(), readings.begin(), readings.end());
        } else {
            insert_tag(sample_,
                       TagDescription{tags.group, TagId::Data, std::nullopt, tags.data,
                                      TagValue::ready<TagKind::Vec_TimeVector3_f64>(std::move(readings),
                                                                                    &format_debug_value<Readings>)},
                       options_);
        }
        // A stored unit or orientation already holds these texts.
        const TagMap* group = grouped_tag_map_get(sample_, tags.group);
        // The group is looked up again after the data went in, since that insertion can be what
        // creates it.
        if (group == nullptr || tag_map_get(*group, TagId::Unit) == nullptr) {
            insert_tag(sample_,
                       TagDescription{tags.group, TagId::Unit, std::nullopt, tags.unit_description,
                                      TagValue::ready<TagKind::String>(tags.unit, &format_string)},
                       options_);
        }
        if (group == nullptr || tag_map_get(*group, TagId::Orientation) == nullptr) {
            insert_tag(sample_,
                       TagDescription{tags.group, TagId::Orientation, std::nullopt, "IMU orientation",
                                      TagValue::ready<TagKind::String>("XYZ", &format_string)},
                       options_);
        }
    }

    void close_sample() {
        SampleInfo s;
        s.tag_map = std::move(sample_);
        // Taken before the push, so samples are numbered from 0 without gaps.
        s.sample_index = result_.size();
        result_.push_back(std::move(s));
    }

    // A reference: the options must outlive this object, as the by-value parameter of `parse`
    // does.
    const InputOptions& options_;
    std::vector<SampleInfo> result_;
    GroupedTagMap sample_;
    std::optional<TimecodeParts> previous_timecode_;
    std::array<std::optional<Rows>, kMotions> calibration_;
    std::array<TimeBase, kMotions> time_;
};

}  // namespace

// Finds either text at any position in the probe, with exactly one space after the colon; the YAML
// itself is not parsed here.
std::optional<CookeReader> detect(std::span<const std::uint8_t> probe) {
    const std::string_view text(reinterpret_cast<const char*>(probe.data()), probe.size());
    if (text.find("RecordType: rt.header.lens.info") == std::string_view::npos &&
        text.find("RecordType: rt.header.recorder.info") == std::string_view::npos) {
        return std::nullopt;
    }
    return CookeReader{"YAML metadata"};
}

std::optional<std::string> read_timecode(const Json& record) {
    auto parts = timecode_parts(record);
    if (!parts) return std::nullopt;
    // Two digits is the minimum width: 1, 2, 3 and 4 give "01:02:03:04", while 120 keeps its three
    // digits.
    return fmt::format("{:02}:{:02}:{:02}:{:02}", (*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3]);
}

// Takes one object or an array of them. One entry without three numbers rejects the whole record,
// whereas an empty array gives an empty list, not nothing.
std::optional<std::vector<Vector3<double>>> read_datavals(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find("Datavals");
    if (it == record.end()) return std::nullopt;
    auto entry = [](const Json& e) -> std::optional<Vector3<double>> {
        if (!e.is_object()) return std::nullopt;
        Vector3<double> v;
        double* const out[3] = {&v.x, &v.y, &v.z};
        const char* const keys[3] = {"X", "Y", "Z"};
        for (std::size_t i = 0; i < 3; ++i) {
            auto f = e.find(keys[i]);
            if (f == e.end()) return std::nullopt;
            auto n = support::json::number_of(*f);
            if (!n) return std::nullopt;
            *out[i] = *n;
        }
        return v;
    };
    std::vector<Vector3<double>> out;
    if (it->is_object()) {
        auto v = entry(*it);
        if (!v) return std::nullopt;
        out.push_back(*v);
        return out;
    }
    if (!it->is_array()) return std::nullopt;
    out.reserve(it->size());
    for (const Json& e : *it) {
        auto v = entry(e);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// All three rows must be arrays of numbers. With four columns, [1, 2] becomes {1, 2, 0, 0}, so the
// result has the width that `Reading::apply` indexes.
std::optional<Rows> read_rows(const Json& record, std::size_t columns) {
    if (!record.is_object()) return std::nullopt;
    Rows rows;
    const char* const keys[3] = {"Row_1", "Row_2", "Row_3"};
    for (std::size_t r = 0; r < 3; ++r) {
        auto it = record.find(keys[r]);
        if (it == record.end() || !it->is_array()) return std::nullopt;
        rows[r].assign(columns, 0.0);
        std::size_t c = 0;
        for (const Json& e : *it) {
            auto n = support::json::number_of(e);
            if (!n) return std::nullopt;
            // Entries past the last column are dropped, but they must still be numbers or the
            // record is rejected.
            if (c < columns) rows[r][c] = *n;
            ++c;
        }
    }
    return rows;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, CancelFlag cancel,
                                                          InputOptions options) {
    auto text = util::read_utf8_to_end(stream);
    if (!text) return support::unexpected(std::move(text.error()));
    const std::string_view all = *text;

    Reading reading(options);
    util::YamlJsonReader yaml;
    std::size_t pos = 0;
    // The last piece sets `cut` to the size and so `pos` to two past it, which ends the loop. A
    // text ending in a blank line leaves `pos` equal to the size, giving an empty piece that is
    // skipped.
    while (pos <= all.size()) {
        std::size_t cut = all.find("\n\n", pos);
        if (cut == std::string_view::npos) cut = all.size();
        const std::string_view piece = all.substr(pos, cut - pos);
        pos = cut + 2;
        if (util::is_blank(piece)) continue;
        // Cancelling is no error: the samples so far are returned, the open one included.
        if (cancel && cancel->load()) break;
        auto record = yaml.read(piece);
        if (!record) {
            support::log_error(kTarget, "Failed to parse YAML: {}", record.error().to_string());
            break;
        }
        reading.record(std::move(*record));
    }
    return std::move(reading).finish();
}

}  // namespace motion_meta::cooke
