#pragma once
// Builders shared by the smoothing tests.

#include "src/core/smoothing/smoothing_set.h"
#include "src/core/stabilization/compute_params.h"

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <functional>

namespace smoothing_test {

using Quat = Eigen::Quaterniond;
using tarvelon_core::smoothing::QuaternionMap;
using tarvelon_core::stabilization::ParamsSnapshot;

inline constexpr double kDeg = 0.017453292519943295;

inline Quat axis_angle(double deg, const Eigen::Vector3d& axis) {
    return Quat(Eigen::AngleAxisd(deg * kDeg, axis.normalized()));
}
inline Quat rot_z(double deg) { return axis_angle(deg, Eigen::Vector3d::UnitZ()); }
inline Quat rot_y(double deg) { return axis_angle(deg, Eigen::Vector3d::UnitY()); }

// `count` samples `step_us` apart from `first_us`, orientation given per index.
inline QuaternionMap samples(int count, std::int64_t step_us, const std::function<Quat(int)>& at,
                             std::int64_t first_us = 0) {
    QuaternionMap m;
    for (int i = 0; i < count; ++i) m.emplace(first_us + i * step_us, at(i));
    return m;
}

// A slow pan with shake on two axes; deterministic.
inline Quat shaky(int i) {
    return rot_y(i * 0.02) * axis_angle(std::sin(i * 0.37) * 2.0, Eigen::Vector3d::UnitZ()) *
           axis_angle(std::cos(i * 0.91) * 1.5, Eigen::Vector3d::UnitX());
}

inline ParamsSnapshot snapshot(double duration_ms, double fps = 30.0) {
    ParamsSnapshot s;
    s.duration_ms = duration_ms;
    s.fps = fps;
    return s;
}

// Same rotation, either sign.
inline bool same_rotation(const Quat& a, const Quat& b, double tol = 1e-12) {
    return std::abs(std::abs(a.coeffs().dot(b.coeffs())) - 1.0) < tol &&
           ((a.coeffs() - b.coeffs()).norm() < 1e-6 || (a.coeffs() + b.coeffs()).norm() < 1e-6);
}

// Largest angle between neighbouring samples, degrees: how shaky a sequence is.
inline double max_step_deg(const QuaternionMap& m) {
    double worst = 0.0;
    const Quat* prev = nullptr;
    for (const auto& [ts, q] : m) {
        if (prev) worst = std::max(worst, prev->angularDistance(q) / kDeg);
        prev = &q;
    }
    return worst;
}

}  // namespace smoothing_test
