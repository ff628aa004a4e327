/*
 * Builds an orientation from three angles in degrees and gives it to each timestamp of the input,
 * so the measured rotations have no influence on the result. The axis matrices are multiplied in
 * fixed_orientation; smooth uses one such product for the whole map, or a new one per sample once
 * an angle is keyframed. Empty input and a duration that is not positive return before any of
 * this.
 */
#include "src/core/smoothing/fixed.h"

#include "src/core/smoothing/quaternion_math_pvt.h"

#include <cmath>

namespace tarvelon_core::smoothing {
namespace {

constexpr std::string_view kTarget = "tarvelon_core::smoothing::fixed";
using keyframes::KeyframeType;

// Counter-clockwise for a positive angle; an angle of exactly 0 is the identity.
Eigen::Matrix3d rx(double deg) {
    const double r = deg * detail::kDegToRad, c = std::cos(r), s = std::sin(r);
    Eigen::Matrix3d m;
    m << 1, 0, 0, 0, c, -s, 0, s, c;
    return m;
}
// The minus sign sits in the bottom row here, unlike in rx and rz, to keep the same turning sense:
// ry(90) takes z to x, as rx(90) takes y to z.
Eigen::Matrix3d ry(double deg) {
    const double r = deg * detail::kDegToRad, c = std::cos(r), s = std::sin(r);
    Eigen::Matrix3d m;
    m << c, 0, s, 0, 1, 0, -s, 0, c;
    return m;
}
Eigen::Matrix3d rz(double deg) {
    const double r = deg * detail::kDegToRad, c = std::cos(r), s = std::sin(r);
    Eigen::Matrix3d m;
    m << c, -s, 0, s, c, 0, 0, 0, 1;
    return m;
}

support::json::Value angle_descriptor(const char* name, const char* description, int from, int to, double value,
                                      const char* keyframe) {
    support::json::Value d = support::json::Value::object();
    d["name"] = name;
    d["description"] = description;
    d["type"] = "SliderWithField";
    d["from"] = from;
    d["to"] = to;
    d["value"] = detail::finite_or_null(value);
    d["default"] = 0;
    d["unit"] = "°";
    d["keyframe"] = keyframe;
    return d;
}

}  // namespace

// The rightmost factor acts first: roll, then pitch, then yaw, then the constant tilt. With all
// angles 0 this is Rx(-90°) * Rz(180°), not the identity: x goes to -x, y to z and z to y.
Eigen::Quaterniond fixed_orientation(double roll, double pitch, double yaw) {
    return detail::quat_of(rx(-90.0) * ry(-yaw) * rx(pitch) * rz(roll + 180.0));
}

std::unique_ptr<SmoothingMethod> FixedCamera::clone_boxed() const { return std::make_unique<FixedCamera>(*this); }
std::string FixedCamera::display_name() const { return "Fixed camera"; }

support::json::Value FixedCamera::parameters_json() const {
    return support::json::Value::array({
        angle_descriptor("roll", "Roll angle", -180, 180, roll, "SmoothingParamRoll"),
        angle_descriptor("pitch", "Pitch angle", -90, 90, pitch, "SmoothingParamPitch"),
        angle_descriptor("yaw", "Yaw angle", -180, 180, yaw, "SmoothingParamYaw"),
    });
}

support::json::Value FixedCamera::status_json() const { return support::json::Value::array(); }

// Values are stored as given; the slider limits in parameters_json are not applied, so a roll of
// 270 stays 270.
void FixedCamera::set_parameter(std::string_view name, double value) {
    if (name == "roll") {
        roll = value;
    } else if (name == "pitch") {
        pitch = value;
    } else if (name == "yaw") {
        yaw = value;
    } else {
        detail::log_invalid_parameter(kTarget, name);
    }
}

double FixedCamera::get_parameter(std::string_view name) const {
    if (name == "roll") return roll;
    if (name == "pitch") return pitch;
    if (name == "yaw") return yaw;
    return 0.0;
}

std::uint64_t FixedCamera::parameters_hash() const {
    return detail::HashBytes().real(roll).real(pitch).real(yaw).siphash13();
}

QuaternionMap FixedCamera::smooth(const QuaternionMap& orientations, double duration_ms,
                                  const stabilization::ParamsSnapshot& in) const {
    if (orientations.empty()) return {};
    // The negated comparison sends NaN this way too.
    if (!(duration_ms > 0.0)) return orientations;

    const auto& kf = in.keyframes;
    // One keyframed angle switches the whole run to per-sample work; an angle without a keyframe
    // value then falls back to its field through value_or.
    const bool keyframed = kf.is_keyframed(KeyframeType::SmoothingParamRoll) ||
                           kf.is_keyframed(KeyframeType::SmoothingParamPitch) ||
                           kf.is_keyframed(KeyframeType::SmoothingParamYaw);
    const Eigen::Quaterniond fixed = fixed_orientation(roll, pitch, yaw);
    QuaternionMap out;
    for (const auto& [ts, q] : orientations) {
        if (!keyframed) {
            out.emplace_hint(out.end(), ts, fixed);
            continue;
        }
        // The shifted time k only selects the keyframe values; the result stays under the sample's
        // own timestamp.
        const double k = detail::keyframe_time_ms(in, ts);
        out.emplace_hint(out.end(), ts,
                         fixed_orientation(kf.keyframe_value(KeyframeType::SmoothingParamRoll, k).value_or(roll),
                                           kf.keyframe_value(KeyframeType::SmoothingParamPitch, k).value_or(pitch),
                                           kf.keyframe_value(KeyframeType::SmoothingParamYaw, k).value_or(yaw)));
    }
    return out;
}

}  // namespace tarvelon_core::smoothing
