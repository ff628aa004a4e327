/*
 * Builds the single SampleInfo of a log by moving the sensor lists into tags and adding fixed
 * units and orientations, with every tag going through insert_tag under the caller's options.
 */
#include "motion-meta/src/ardupilot/sample_pvt.h"

#include "motion-meta/src/tags_impl/value_format.h"

#include <utility>

namespace motion_meta::ardupilot::pvt {

// Takes the gyroscope first but inserts the accelerometer first. Both parameters have the same
// type, so swapped arguments would still compile.
std::vector<SampleInfo> log_sample(util::Series gyro, util::Series accl,
                                   std::optional<std::vector<TimeQuaternion>> quats, const InputOptions& options) {
    using util::ImuSensor;
    GroupedTagMap tags;
    insert_tag(tags, util::imu_data_tag(ImuSensor::Accelerometer, std::move(accl)), options);
    insert_tag(tags, util::imu_data_tag(ImuSensor::Gyroscope, std::move(gyro)), options);
    // Tests whether a list was given, not whether it has elements: the binary reader passes one
    // even when it is empty.
    if (quats) {
        insert_tag(tags,
                   TagDescription{GroupId::Quaternion, TagId::Data, std::nullopt, "Quaternion data",
                                  TagValue::ready<TagKind::Vec_TimeQuaternion_f64>(std::move(*quats),
                                                                                   &format_time_quaternions)},
                   options);
    }
    insert_tag(tags, util::imu_unit_tag(ImuSensor::Accelerometer, util::kUnitMetresPerSecond2), options);
    insert_tag(tags, util::imu_unit_tag(ImuSensor::Gyroscope, util::kUnitRadPerSecond), options);
    insert_tag(tags, util::imu_orientation_tag(ImuSensor::Accelerometer, "zyx"), options);
    insert_tag(tags, util::imu_orientation_tag(ImuSensor::Gyroscope, "zyx"), options);
    // One default SampleInfo, of which only the tag map is filled in.
    std::vector<SampleInfo> out(1);
    out.front().tag_map = std::move(tags);
    return out;
}

}  // namespace motion_meta::ardupilot::pvt
