#pragma once
// The per-track settings that turn raw sample vectors into the camera's frame of
// reference: bias, axis order and rotation.

#include "motion-meta/src/tags_impl/imu_data.h"

#include <Eigen/Core>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The axis-order texts already warned about in one run over a clip's samples. The run
// owns it, so a run warns once per bad text and the next clip with the same text warns
// again. Not shareable.
class AxisOrderWarnings {
public:
    // True the first time `axes` is seen; remembers it.
    bool first(std::string_view axes);

private:
    std::vector<std::string> warned_;  // a run has one text or a few: a list suffices
};

// Bias, then axis order, then rotation, in place. An axis order that is not usable is
// skipped (logged once per text of the run `warned` belongs to) and the rest still
// applies.
void apply_imu_orientation(const ImuTransforms& t, Vec3& v, bool is_accelerometer, AxisOrderWarnings& warned);
// A run of one vector: an unusable axis order is logged on every call.
void apply_imu_orientation(const ImuTransforms& t, Vec3& v, bool is_accelerometer);

// The transforms checked once for a run over many vectors (the axis-order text is not
// compared per vector); apply() gives exactly what apply_imu_orientation gives. `t` must
// outlive it unchanged. One per run: it keeps the run's warnings, so it is not shareable.
class PreparedImuTransforms {
public:
    explicit PreparedImuTransforms(const ImuTransforms& t);

    void apply(Vec3& v, bool is_accelerometer) {
        if (unusable_order_) {  // the slow path warns, once for the run
            apply_imu_orientation(*t_, v, is_accelerometer, warned_);
            return;
        }
        if (bias_)
            for (int i = 0; i < 3; ++i) v[i] += (*bias_)[i];
        if (reorder_) {
            const Vec3 old = v;
            for (int i = 0; i < 3; ++i) v[i] = negate_[i] ? -old[from_[i]] : old[from_[i]];
        }
        const Eigen::Matrix3d* r = is_accelerometer && acc_rotation_ ? acc_rotation_ : rotation_;
        if (r) {
            const Eigen::Vector3d x = *r * Eigen::Vector3d(v[0], v[1], v[2]);
            v = {x.x(), x.y(), x.z()};
        }
    }

private:
    const ImuTransforms* t_;
    AxisOrderWarnings warned_;
    bool unusable_order_ = false;
    bool reorder_ = false;
    std::array<int, 3> from_{0, 1, 2};
    std::array<bool, 3> negate_{false, false, false};
    const Vec3* bias_ = nullptr;
    const Eigen::Matrix3d* rotation_ = nullptr;
    const Eigen::Matrix3d* acc_rotation_ = nullptr;
};

}  // namespace tarvelon_core::gyro_source
