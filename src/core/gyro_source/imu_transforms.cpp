/*
 * Turns raw sensor vectors into the camera's frame by adding a bias, reordering or negating axes,
 * then multiplying by a rotation matrix. The setters store angles and matrix as a pair, and the
 * apply functions read the matrix. PreparedImuTransforms resolves the same settings once, into
 * pointers, source indices and sign flags, and goes back to apply_imu_orientation when the axis
 * text is unusable, so that the warning still comes from one place.
 */
#include "src/core/gyro_source/imu_transforms.h"

#include "support/log.h"

#include <algorithm>
#include <cmath>

namespace tarvelon_core::gyro_source {

namespace {

constexpr std::string_view kTarget = "tarvelon_core::gyro_source";
constexpr double kDegToRad = 0.017453292519943295;

bool is_axis_letter(char c) {
    switch (c) {
    case 'X': case 'Y': case 'Z': case 'x': case 'y': case 'z': return true;
    default: return false;
    }
}

// A capital picks the component, a small letter its negative: "YxZ" turns {1, 2, 3} into {2, -1,
// 3}.
double axis_component(char c, const Vec3& v) {
    switch (c) {
    case 'X': return v[0];
    case 'Y': return v[1];
    case 'Z': return v[2];
    case 'x': return -v[0];
    case 'y': return -v[1];
    default: return -v[2];  // 'z'; the text was checked
    }
}

void set_rotation(std::optional<Vec3>& angles, std::optional<Eigen::Matrix3d>& matrix,
                  double a1, double a2, double a3) {
    if (a1 != 0.0 || a2 != 0.0 || a3 != 0.0) {
        angles = Vec3{a1, a2, a3};
        matrix = rotation_from_angles(a1, a2, a3);
    } else {
        // Empty optionals, unlike an identity matrix, let later steps skip the multiplication.
        angles.reset();
        matrix.reset();
    }
}

}  // namespace

// With a2 = 90 and the others 0 the matrix takes x to y and y to -x.
Eigen::Matrix3d rotation_from_angles(double a1, double a2, double a3) noexcept {
    const double r1 = a1 * kDegToRad, r2 = a2 * kDegToRad, r3 = a3 * kDegToRad;
    const double s1 = std::sin(r1), c1 = std::cos(r1);
    const double s2 = std::sin(r2), c2 = std::cos(r2);
    const double s3 = std::sin(r3), c3 = std::cos(r3);
    Eigen::Matrix3d m;
    m << c1 * c2, c2 * s1 * s3 - s2 * c3, c2 * s1 * c3 + s2 * s3,
         c1 * s2, s2 * s1 * s3 + c2 * c3, s2 * s1 * c3 - c2 * s3,
         -s1,     c1 * s3,                c1 * c3;
    return m;
}

void set_imu_rotation(ImuTransforms& t, double a1, double a2, double a3) {
    set_rotation(t.imu_rotation_angles, t.imu_rotation, a1, a2, a3);
}

void set_acc_rotation(ImuTransforms& t, double a1, double a2, double a3) {
    set_rotation(t.acc_rotation_angles, t.acc_rotation, a1, a2, a3);
}

std::optional<std::string> invalid_axis_order(std::string_view axes) {
    if (axes.size() < 3) return std::string(axes);
    // Text after the third character is ignored, so "XYZW" is usable.
    for (char c : axes.substr(0, 3)) {
        if (!is_axis_letter(c)) return std::string(1, c);
    }
    return std::nullopt;
}

bool AxisOrderWarnings::first(std::string_view axes) {
    if (std::find(warned_.begin(), warned_.end(), axes) != warned_.end()) return false;
    warned_.emplace_back(axes);
    return true;
}

void apply_imu_orientation(const ImuTransforms& t, Vec3& v, bool is_accelerometer) {
    AxisOrderWarnings warned;
    apply_imu_orientation(t, v, is_accelerometer, warned);
}

void apply_imu_orientation(const ImuTransforms& t, Vec3& v, bool is_accelerometer, AxisOrderWarnings& warned) {
    if (t.gyro_bias) {
        for (int i = 0; i < 3; ++i) v[i] += (*t.gyro_bias)[i];
    }
    if (t.imu_orientation && *t.imu_orientation != "XYZ") {
        const std::string& axes = *t.imu_orientation;
        if (auto bad = invalid_axis_order(axes)) {
            // The sample loops get here for every vector.
            if (warned.first(axes)) support::log_warn(kTarget, "Invalid orientation {}", *bad);
        } else {
            // The copy is needed because v[0] is overwritten before a later axis may read it.
            const Vec3 old = v;
            for (int i = 0; i < 3; ++i) v[i] = axis_component(axes[i], old);
        }
    }
    const std::optional<Eigen::Matrix3d>* rotation = &t.imu_rotation;
    // The accelerometer's own rotation replaces the general one; the two are not chained.
    if (is_accelerometer && t.acc_rotation) rotation = &t.acc_rotation;
    if (*rotation) {
        const Eigen::Vector3d r = **rotation * Eigen::Vector3d(v[0], v[1], v[2]);
        v = {r.x(), r.y(), r.z()};
    }
}

PreparedImuTransforms::PreparedImuTransforms(const ImuTransforms& t) : t_(&t) {
    // These pointers reach into the optionals of `t`, so resetting one of them during a run would
    // leave a pointer dangling.
    if (t.gyro_bias) bias_ = &*t.gyro_bias;
    if (t.imu_orientation && *t.imu_orientation != "XYZ") {
        const std::string& axes = *t.imu_orientation;
        if (invalid_axis_order(axes)) {
            unusable_order_ = true;
        } else {
            reorder_ = true;
            for (int i = 0; i < 3; ++i) {
                const char c = axes[static_cast<std::size_t>(i)];
                // "YxZ" gives from_ = {1, 0, 2} and negate_ = {false, true, false}.
                from_[i] = c == 'X' || c == 'x' ? 0 : c == 'Y' || c == 'y' ? 1 : 2;
                negate_[i] = c == 'x' || c == 'y' || c == 'z';
            }
        }
    }
    if (t.imu_rotation) rotation_ = &*t.imu_rotation;
    if (t.acc_rotation) acc_rotation_ = &*t.acc_rotation;
}

}  // namespace tarvelon_core::gyro_source
