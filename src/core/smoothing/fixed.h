#pragma once
// "Fixed camera": every sample looks in one direction given by three angles, which may
// follow keyframes.

#include "src/core/smoothing/smoothing_method.h"

namespace tarvelon_core::smoothing {

class FixedCamera final : public SmoothingMethod {
public:
    double roll = 0.0;   // degrees
    double pitch = 0.0;  // degrees
    double yaw = 0.0;    // degrees

    std::unique_ptr<SmoothingMethod> clone_boxed() const override;
    std::string display_name() const override;
    support::json::Value parameters_json() const override;
    support::json::Value status_json() const override;
    void set_parameter(std::string_view name, double value) override;
    double get_parameter(std::string_view name) const override;
    std::uint64_t parameters_hash() const override;
    QuaternionMap smooth(const QuaternionMap& orientations, double duration_ms,
                         const stabilization::ParamsSnapshot& snapshot) const override;
};

// Rx(-90°) * Ry(-yaw) * Rx(pitch) * Rz(roll + 180°) as a unit quaternion; degrees.
Eigen::Quaterniond fixed_orientation(double roll, double pitch, double yaw);

}  // namespace tarvelon_core::smoothing
