#pragma once
// The per-track settings that turn raw sample vectors into the camera's frame of
// reference: bias, axis order and rotation.

#include "motion-meta/src/tags_impl/imu_data.h"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <string_view>

namespace tarvelon_core::gyro_source {

using Vec3 = motion_meta::Vec3;

// A plain value, guarded by the lock of the track that holds it. The angle triples and
// matrices are set together; projects store the angles, never the matrices.
struct ImuTransforms {
    std::optional<Vec3> imu_rotation_angles;  // degrees, as given
    std::optional<Eigen::Matrix3d> imu_rotation;
    std::optional<Vec3> acc_rotation_angles;  // degrees, as given
    std::optional<Eigen::Matrix3d> acc_rotation;  // accelerometer vectors only
    std::optional<Vec3> gyro_bias;  // added to every vector first
    std::optional<std::string> imu_orientation;  // axis order such as "XYZ" or "YxZ"
};

// Rz(a2) * Ry(a1) * Rx(a3), angles in degrees in the order they are given and stored.
Eigen::Matrix3d rotation_from_angles(double a1, double a2, double a3) noexcept;

// All three zero clears both the angles and the matrix.
void set_imu_rotation(ImuTransforms& t, double a1, double a2, double a3);
void set_acc_rotation(ImuTransforms& t, double a1, double a2, double a3);

// The offending character of an axis-order text, or the whole text when it is shorter
// than three characters; nothing for a usable text.
std::optional<std::string> invalid_axis_order(std::string_view axes);

// Bias, then axis order, then rotation, in place. An axis order that is not usable is
// skipped (logged once per thread and text) and the rest still applies.
void apply_imu_orientation(const ImuTransforms& t, Vec3& v, bool is_accelerometer);

}  // namespace tarvelon_core::gyro_source
