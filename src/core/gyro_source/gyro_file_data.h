#pragma once
// Everything taken from one motion file: raw IMU samples, the camera's own orientations,
// lens and sensor data, timing facts and extra metadata. Built once per parse, then only
// read; project files store it whole.

#include "motion-meta/src/tags_impl/imu_data.h"
#include "src/core/gyro_source/camera_identifier.h"
#include "src/core/gyro_source/splines.h"
#include "src/core/imu_integration/quaternion_map.h"
#include "src/core/lens/readout_direction.h"
#include "support/json.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tarvelon_core::gyro_source {

using QuaternionMap = imu_integration::QuaternionMap;

// A curve evaluated by spline_at, points in ascending order of position.
struct CatmullRom {
    std::vector<SplinePoint> points;

    bool operator==(const CatmullRom&) const = default;
};

// Lens and sensor geometry of one sample.
struct LensParams {
    std::optional<float> focal_length;  // millimetres
    std::optional<std::array<std::uint32_t, 2>> pixel_pitch;     // horizontal, vertical
    std::optional<std::array<std::uint32_t, 2>> sensor_size_px;  // width, height
    std::optional<std::array<float, 2>> capture_area_origin;     // x, y on the sensor
    std::optional<std::array<float, 2>> capture_area_size;       // width, height on the sensor
    std::optional<float> pixel_focal_length;                     // pixels of the video frame
    std::vector<double> distortion_coefficients;                 // empty when the file gives none
    std::optional<float> focus_distance;

    bool operator==(const LensParams&) const = default;
};

// In-camera stabilisation of one frame.
struct CameraStabData {
    double offset = 0.0;  // a whole number of sensor lines
    std::array<std::uint32_t, 2> sensor_size{};  // pixels
    std::array<float, 4> crop_area{};            // origin x, origin y, width, height
    std::array<std::uint32_t, 2> pixel_pitch{};
    CatmullRom ibis_spline;
    CatmullRom ois_spline;

    bool operator==(const CameraStabData&) const = default;
};

// One frame's correction mesh, held twice: as 64-bit and as 32-bit reals.
using MeshCorrection = std::pair<std::vector<double>, std::vector<float>>;

// A plain value; copies are deep. Keys of the maps are microseconds.
struct GyroFileData {
    std::optional<std::string> imu_orientation;
    std::vector<motion_meta::IMUData> raw_imu;
    QuaternionMap quaternions;
    std::optional<std::map<std::int64_t, Vec3>> gravity_vectors;
    std::optional<QuaternionMap> image_orientations;
    std::optional<std::string> detected_source;
    std::optional<double> frame_readout_time;  // milliseconds, without sign
    ReadoutDirection frame_readout_direction = ReadoutDirection::TopToBottom;
    std::optional<double> frame_rate;  // frames per second
    std::optional<CameraIdentifier> camera_identifier;
    std::optional<support::json::Value> lens_profile;  // a profile object, or a database key text
    std::map<std::int64_t, double> lens_positions;
    std::map<std::int64_t, LensParams> lens_params;
    std::optional<double> digital_zoom;
    bool has_accurate_timestamps = false;
    support::json::Value additional_data;  // null only in the default record
    std::vector<double> per_frame_time_offsets;  // milliseconds
    std::vector<CameraStabData> camera_stab_data;
    std::vector<MeshCorrection> mesh_correction;
};

// Field by field; quaternions compare by their four coefficients.
bool operator==(const GyroFileData& a, const GyroFileData& b);

namespace detail {
template <class M>
struct FileDataField {
    std::string_view name;
    M GyroFileData::*member;
};
template <class M>
constexpr FileDataField<M> file_data_field(std::string_view name, M GyroFileData::*member) {
    return {name, member};
}
}  // namespace detail

// The one list of the record's fields, in their fixed order, under the names of the
// stored form. Writers, readers and the comparison walk it, so a new field is added here.
inline constexpr auto kGyroFileDataFields = std::make_tuple(
    detail::file_data_field("imu_orientation", &GyroFileData::imu_orientation),
    detail::file_data_field("raw_imu", &GyroFileData::raw_imu),
    detail::file_data_field("quaternions", &GyroFileData::quaternions),
    detail::file_data_field("gravity_vectors", &GyroFileData::gravity_vectors),
    detail::file_data_field("image_orientations", &GyroFileData::image_orientations),
    detail::file_data_field("detected_source", &GyroFileData::detected_source),
    detail::file_data_field("frame_readout_time", &GyroFileData::frame_readout_time),
    detail::file_data_field("frame_readout_direction", &GyroFileData::frame_readout_direction),
    detail::file_data_field("frame_rate", &GyroFileData::frame_rate),
    detail::file_data_field("camera_identifier", &GyroFileData::camera_identifier),
    detail::file_data_field("lens_profile", &GyroFileData::lens_profile),
    detail::file_data_field("lens_positions", &GyroFileData::lens_positions),
    detail::file_data_field("lens_params", &GyroFileData::lens_params),
    detail::file_data_field("digital_zoom", &GyroFileData::digital_zoom),
    detail::file_data_field("has_accurate_timestamps", &GyroFileData::has_accurate_timestamps),
    detail::file_data_field("additional_data", &GyroFileData::additional_data),
    detail::file_data_field("per_frame_time_offsets", &GyroFileData::per_frame_time_offsets),
    detail::file_data_field("camera_stab_data", &GyroFileData::camera_stab_data),
    detail::file_data_field("mesh_correction", &GyroFileData::mesh_correction));

inline constexpr std::size_t kGyroFileDataFieldCount = std::tuple_size_v<decltype(kGyroFileDataFields)>;

// Calls f(name, member pointer) for every field in order; use as `record.*member`.
template <class F>
constexpr void for_each_file_data_field(F&& f) {
    std::apply([&](const auto&... field) { (f(field.name, field.member), ...); }, kGyroFileDataFields);
}

// A record shared by the track and whoever read it last; it is never modified after
// installation, a new load installs a new one. Lock order: a track's lock before this.
struct LockedFileData {
    mutable std::shared_mutex lock;  // guards `data`
    GyroFileData data;
};
using SharedFileData = std::shared_ptr<LockedFileData>;

// A new default record behind its own lock.
SharedFileData new_shared_file_data();

// A deep copy of the shared record, taken under its read lock.
GyroFileData copy_file_data(const LockedFileData& shared);

}  // namespace tarvelon_core::gyro_source
