#pragma once
// One frame's per-row camera transforms with rolling-shutter correction, and the parts
// of its kernel parameters that depend on time.

#include "src/core/gyro_source/gyro_file_data.h"
#include "src/core/gyro_source/gyro_track.h"
#include "src/core/stabilization/compute_params.h"
#include "src/core/stabilization/kernel_params.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvelon_core::stabilization {

// Most per-row matrices a frame gets: above any real sensor's line count (16K video has
// 15360 columns). A larger claimed size gets one matrix for the whole frame.
inline constexpr std::uint64_t kMaxRowTransforms = 65536;

// One frame's warp data. The GPU back ends copy matrices, mesh_data and kernel_params
// byte for byte.
struct StabData {
    std::optional<double> focal_length;  // millimetres
    std::vector<float> matrices;         // matrix_count rows of kRowTransformSize
    std::vector<float> mesh_data;        // empty when the frame has none
    KernelParams kernel_params;
    double fov = 1.0;          // without the overview term
    double minimal_fov = 1.0;  // of the zoom search
};

// What every row of one frame shares; the references stay valid while the caller holds
// the gyro track's and its file data's read locks. The point mapping of the zoom search
// (undistort_points) uses the same values for the line of each point.
struct FrameRowInputs {
    const gyro_source::GyroTrack* track = nullptr;
    const gyro_source::CameraStabData* stab = nullptr;  // null without in-camera data
    Eigen::Matrix3d camera_matrix = Eigen::Matrix3d::Identity();  // K, output pixels
    Eigen::Matrix3d video_rotation = Eigen::Matrix3d::Identity();  // Rv
    Eigen::Quaterniond frame_rotation = Eigen::Quaterniond::Identity();  // A = S(t') conj(O(t'))
    double first_line_ms = 0.0;  // t0
    double line_time_ms = 0.0;   // 0 for a global shutter
    double readout_ms = 0.0;     // signed r
    double frame_readout_time = 0.0;  // of the snapshot, for the skip-rotation rule
    double video_height = 1.0;
    double shift_scale_x = 1.0;  // sensor to output pixels
    double shift_scale_y = 1.0;
    bool framebuffer_inverted = false;  // the shifts' sensor line counts from the bottom
    bool bottom_up_axis_flip = false;   // D = diag(1, 1, −1) instead of diag(−1, 1, 1)
    bool skip_rotation = false;
};

// Fills the values of `in` that come from the snapshot and the clip's motion data for
// frame `frame` at `timestamp_ms`: the share of the sensor the recorded area covers, the
// signed readout time and line time, the frame time and first line, the in-camera data
// and its sensor-to-output scale, Rv (`rotation_deg`) and the frame rotation A. A frame
// stored bottom-up (`framebuffer_inverted`) always mirrors the shifts' sensor line; only
// with `rows_follow_inversion` does it also negate the readout time and use the
// bottom-up axis flip (the row transforms do, the point mapping does not). Leaves
// `camera_matrix` alone.
void set_frame_motion(FrameRowInputs& in, const ParamsSnapshot& snapshot, const gyro_source::GyroTrack& track,
                      const gyro_source::GyroFileData& file, std::uint64_t frame, double timestamp_ms,
                      double rotation_deg, bool rows_follow_inversion);

// M of sensor line `line` (a row index, or the line of a point): the axis-flipped camera
// rotation at the line's exposure time, or the identity when the rotation is skipped.
Eigen::Matrix3d line_rotation(const FrameRowInputs& in, double line);

// Whether the lines get in-camera stabilization shifts: the frame has in-camera data, and
// a skipped rotation keeps them only with a readout time.
bool has_line_shifts(const FrameRowInputs& in);

// The five shifts of sensor line `line` (row entries 9 to 13); call only where
// has_line_shifts holds.
std::array<float, 5> line_shifts(const FrameRowInputs& in, double line);

// Rotation of a unit quaternion in the homogeneous form (w² + x² − y² − z² on the
// diagonal), so that a slightly denormalised interpolation result scales uniformly.
Eigen::Matrix3d rotation_of(const Eigen::Quaterniond& q);

// Whether the sensor reads out row by row (else column by column).
bool is_vertical(ReadoutDirection d);

// Row `row`'s 14 values: the pseudo-inverse of K · M at the row's exposure time, then the
// in-camera stabilization shifts. A product without a pseudo-inverse gives zero matrix
// entries and one error line.
RowTransform compute_row_transform(const FrameRowInputs& in, std::uint64_t row);

// The frame's StabData at `timestamp_ms`; `frame` is the nearest integer to
// timestamp · fps / 1000. Rows are computed on the data-parallel pool under read locks of
// the gyro track and its file data. Never fails.
StabData frame_transform_rows(const ParamsSnapshot& snapshot, std::uint64_t frame, double timestamp_ms);

}  // namespace tarvelon_core::stabilization
