#pragma once
// "Default": an adaptive first-order filter in orientation space. It follows the
// measurement slowly while the camera turns slowly and quickly while it turns fast;
// each pass runs forward then backward, so the result has no lag, and a second pass
// refines the first where it strayed far from the measurement.

#include "src/core/smoothing/smoothing_method.h"

namespace tarvelon_core::smoothing {

class DefaultSmoothing final : public SmoothingMethod {
public:
    double smoothness = 0.5;        // reference speed scale, joint mode
    double smoothness_pitch = 0.5;  // the same per Euler angle, per-axis mode
    double smoothness_yaw = 0.5;
    double smoothness_roll = 0.5;
    double max_smoothness = 1.0;  // seconds: time constant at rest
    double alpha_0_1s = 0.1;      // seconds: time constant at the reference speed
    bool per_axis = false;
    bool second_pass = true;      // fixed at construction; not a parameter
    bool trim_range_only = true;  // not hashed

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

}  // namespace tarvelon_core::smoothing
