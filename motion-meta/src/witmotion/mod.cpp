/*
 * Recognises a WitMotion recording from its first bytes, runs the reader for the format found, and
 * builds the sample that a reader returns. Detection leaves a WitmotionReader in the SourceFormat
 * record; read_format later takes it out again and parse switches on its format. The binary reader
 * then calls back here: it fills a Readings and a quaternion list, wraps the list with
 * quaternion_value and hands both to witmotion_sample. No state is kept between calls beyond that
 * record.
 */
#include "motion-meta/src/witmotion/mod.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/text_log.h"
#include "motion-meta/src/witmotion/binary.h"
#include "motion-meta/src/witmotion/txt.h"
#include "motion-meta/src/witmotion/txt2.h"
#include "motion-meta/src/witmotion/txt3.h"
#include "motion-meta/src/witmotion/txt4.h"

#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace motion_meta::witmotion {

namespace {

constexpr std::string_view kOrientation = "ZYx";

// Matches case-sensitively and anywhere in the probe, so the words may come in any order and
// inside longer ones.
bool holds(std::string_view probe, std::string_view word) { return probe.find(word) != std::string_view::npos; }

// Packets are 11 bytes long, so byte 11 is where a second packet starts, and the size test must
// come first to make that index valid. Requiring 0x55 there as well keeps two chance bytes at the
// start from passing as a binary stream.
bool binary_head(std::span<const std::uint8_t> probe) {
    return probe.size() >= 12 && probe[0] == 0x55 && (probe[1] == 0x50 || probe[1] == 0x51) && probe[11] == 0x55;
}

TagDescription list_tag(GroupId group, std::string description, TagValue value) {
    return TagDescription{std::move(group), TagId::Data, std::nullopt, std::move(description), std::move(value)};
}

}  // namespace

std::optional<WitmotionReader> detect(std::span<const std::uint8_t> probe) {
    const std::string_view text(reinterpret_cast<const char*>(probe.data()), probe.size());
    // Each test's words in its order, the test failing at the first one missing.
    auto all = [&](std::initializer_list<std::string_view> words) {
        for (const std::string_view w : words) {
            if (!holds(text, w)) return false;
        }
        return true;
    };
    // The order of the tests matters. A header with "Time(s)", "AngleX(deg)" and "AngleY(deg)"
    // also contains "Time", "AngleX" and "AngleY", so it would be taken for Txt2 if the stricter
    // Txt test did not run first.
    std::optional<WitmotionFormat> format;
    if (binary_head(probe)) {
        format = WitmotionFormat::Binary;
    } else if (all({"Time(s)", "AngleX(deg)"})) {
        format = WitmotionFormat::Txt;
    } else if (all({"Time", "AngleX", "AngleY"})) {
        format = WitmotionFormat::Txt2;
    } else if (all({"time", "AsX", "AsY"})) {
        format = WitmotionFormat::Txt3;
    } else if (all({"Time", "Angular velocity X", "Quaternions 0"})) {
        format = WitmotionFormat::Txt4;
    }
    if (!format) return std::nullopt;
    return WitmotionReader{std::nullopt, *format};
}

support::Expected<std::vector<SampleInfo>, IoError> parse(const WitmotionReader& reader, filesystem::ReadSeek& stream,
                                                          std::uint64_t size, CancelFlag cancel, InputOptions options) {
    // Nothing here reads the flag: a WitMotion file is read to its end once started.
    cancel.reset();
    // The lists grow with the file; one too large for memory is an error, not a throw.
    try {
        switch (reader.format) {
        // Here the size only guides how much list space is reserved, so 0 for an unknown length is
        // fine.
        case WitmotionFormat::Binary: return binary::parse(stream, options, size);
        case WitmotionFormat::Txt: return txt::parse(stream, options);
        case WitmotionFormat::Txt2: return txt2::parse(stream, size, options);
        case WitmotionFormat::Txt3: return txt3::parse(stream, size, options);
        case WitmotionFormat::Txt4: return txt4::parse(stream, size, options);
        }
    } catch (const std::bad_alloc&) {
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        // A standard container asked to grow past its max_size throws length_error instead of
        // bad_alloc, so both are reported as the same error.
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    }
    return std::vector<SampleInfo>{};  // unreachable: every value names a reader
}

std::optional<SourceFormat> detect_format(const DetectArgs& args) {
    auto reader = detect(args.probe);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<WitmotionReader>, std::move(*reader));
}

// The record must hold a WitmotionReader, as detect_format leaves it; std::get throws for any
// other alternative.
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args) {
    return parse(std::get<WitmotionReader>(record), args.stream, args.size, std::move(args.cancel),
                 std::move(args.options));
}

// The overload is chosen by the list's element type, which also fixes the tag kind and the
// formatter. The binary reader comes through this one.
TagValue quaternion_value(std::vector<TimeQuaternion> list) {
    return TagValue::ready<TagKind::Vec_TimeQuaternion_f64>(std::move(list), &format_time_quaternions);
}

TagValue quaternion_value(std::vector<TimeArray4> list) {
    return TagValue::ready<TagKind::Vec_TimeArray4_f64>(std::move(list), &format_debug_value<std::vector<TimeArray4>>);
}

// Takes the readings by value because each list is moved into its tag. Empty lists are not skipped
// here: a recording without magnetic field packets still passes an empty list to insert_tag.
std::vector<SampleInfo> witmotion_sample(Readings readings, TagValue quaternions, const InputOptions& options,
                                         double start_s, double span_s) {
    using util::ImuSensor;
    GroupedTagMap map;
    insert_tag(map, util::imu_data_tag(ImuSensor::Accelerometer, std::move(readings.acceleration)), options);
    insert_tag(map, util::imu_data_tag(ImuSensor::Gyroscope, std::move(readings.angular_velocity)), options);
    // The units are fixed, so a reader must scale before it gets here. In the binary reader 2048
    // counts become 2048 * 16 / 32768 = 1 g, and 16384 counts become 1000 degrees per second.
    insert_tag(map, util::imu_unit_tag(ImuSensor::Accelerometer, util::kUnitG), options);
    insert_tag(map, util::imu_unit_tag(ImuSensor::Gyroscope, util::kUnitDegPerSecond), options);
    insert_tag(map, util::imu_orientation_tag(ImuSensor::Gyroscope, kOrientation), options);
    insert_tag(map, util::imu_orientation_tag(ImuSensor::Accelerometer, kOrientation), options);
    insert_tag(map,
               list_tag(GroupId::Magnetometer, "Magnetometer data",
                        TagValue::ready<TagKind::Vec_TimeVector3_i64f64>(
                            std::move(readings.magnetic_field), &format_debug_value<std::vector<TimeVector3I64F64>>)),
               options);
    insert_tag(map, util::imu_unit_tag(ImuSensor::Magnetometer, util::kUnitMicroTesla), options);
    insert_tag(map,
               list_tag(GroupId::custom("Angle"), "Angle data",
                        TagValue::ready<TagKind::Vec_TimeVector3_f64>(
                            std::move(readings.angle), &format_debug_value<std::vector<TimeVector3<double>>>)),
               options);
    // Must name the same custom group as the angle list, since the group is what ties the unit to
    // its data.
    insert_tag(map, util::text_tag(GroupId::custom("Angle"), TagId::Unit, "Angle unit", "deg"), options);
    insert_tag(map, list_tag(GroupId::Quaternion, "Quaternion data", std::move(quaternions)), options);

    std::vector<SampleInfo> out(1);
    out[0].tag_map = std::move(map);
    // Both values are stored in seconds, unconverted, whatever the member names suggest. A binary
    // stream with three acceleration packets and no time packet steps its clock from -0.005 to
    // 0.0, 0.005 and 0.01, giving a start of 0.0 and a duration of about 0.01.
    out[0].timestamp_ms = start_s;
    out[0].duration_ms = span_s;
    return out;
}

}  // namespace motion_meta::witmotion
