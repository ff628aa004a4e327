#pragma once
// The camera motion of a clip for outside consumers: one row per video frame (or per
// motion sample) with the original orientation, the corrective rotation, the raw IMU
// values, the lens and the zoom, rendered as CSV, JSON, an After Effects camera script
// or a USD camera layer. Only reads the manager and returns the text.

#include "src/core/error/core_error.h"
#include "src/core/manager/stab_manager.h"
#include "support/expected.h"

#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvelon_core::gyro_export {

enum class CameraExportFormat { Csv, Json, Jsx, Usd };

// By the text after the last "." (the whole name without one), case-sensitive: "json",
// "usd" and "jsx" pick their forms, anything else CSV.
CameraExportFormat format_from_file_name(std::string_view file_name);

// Which columns to export; every flag is off unless the request holds JSON true for it.
struct CameraExportRequest {
    bool export_all_samples = false;
    struct Original {
        bool accelerometer = false;
        bool euler_angles = false;
        bool gyroscope = false;
        bool quaternion = false;
        bool focus_distances = false;
    } original;
    struct Stabilized {
        bool euler_angles = false;
        bool quaternion = false;
    } stabilized;
    struct Zooming {
        bool focal_length = false;
        bool fovs = false;
        bool minimal_fovs = false;
    } zooming;
};

// JSONError for a text that is not JSON, not an object, or lacks one of the groups
// `original`, `stabilized`, `zooming` as an object.
support::Expected<CameraExportRequest, CoreError> parse_request(std::string_view text);

// Where a row's orientations are looked up: a video time (frame rows) or a key of the
// track's quaternions (sample rows).
struct VideoTimeMs {
    double value = 0.0;
};
struct SampleKeyUs {
    std::int64_t value = 0;
};

struct CameraExportRow {
    std::optional<std::uint64_t> sample_index;  // position in the quaternions (sample rows)
    std::variant<VideoTimeMs, SampleKeyUs> lookup;
    std::uint64_t frame = 0;
    double timestamp_ms = 0.0;  // the row's video time
};

// frames x 1000 / fps is the frame duration; fps is the frame rate scaled by the
// host's scale when there is one.
double effective_fps(const stabilization::StabilizationSettings& settings);

// One row per frame, at the middle of its readout, looked up through the file's
// per-frame time offsets. The caller bounds `num_frames`.
std::vector<CameraExportRow> frame_rows(std::uint64_t num_frames, double fps, double frame_readout_time_ms,
                                        const std::vector<double>& per_frame_time_offsets);

// One row per orientation sample, its video time through the synchronisation offsets;
// the frame advances by at most one per sample.
std::vector<CameraExportRow> sample_rows(const gyro_source::GyroTrack& track, double fps,
                                         const std::vector<double>& per_frame_time_offsets);

// Angles in degrees about X, Y and Z of a unit quaternion (column vectors, Z·Y·X order),
// with the two gimbal-lock branches.
std::array<double, 3> euler_angles_deg(const Eigen::Quaterniond& q);

// The values printed for one row.
struct RowValues {
    std::array<double, 3> accelerometer{};
    std::array<double, 3> gyroscope{};
    Eigen::Quaterniond original = Eigen::Quaterniond::Identity();
    Eigen::Quaterniond corrective = Eigen::Quaterniond::Identity();
    std::array<double, 3> original_angles{};
    std::array<double, 3> corrective_angles{};
    float focus_distance = 0.0f;
    double focal_length = 0.0;
    double fov_scale = 0.0;
    double minimal_fov_scale = 0.0;
};

// The focal length in millimetres of a diagonal field of view on a 35 mm wide back
// of the video's aspect, over 100 (USD's tenths of scene units).
double usd_focal_length(double fov_deg, double width, double height);

// The manager's camera motion in the form the file name picks. Read locks on the
// settings, the gyro track and its file record (in that order) while the rows are
// built and rendered, none while the zoom and lens series are computed. JSONError for
// a bad request; InvalidData for a frame count beyond the engine's frame limit.
support::Expected<std::string, CoreError> export_camera_data(const StabManager& manager, std::string_view request,
                                                             std::string_view file_name);

}  // namespace tarvelon_core::gyro_export
