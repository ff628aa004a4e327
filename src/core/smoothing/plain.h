#pragma once
// "Plain 3D": forward-then-backward exponential smoothing by slerp with one time
// constant for all axes.

#include "src/core/smoothing/smoothing_method.h"

namespace tarvelon_core::smoothing {

class Plain3d final : public SmoothingMethod {
public:
    double time_constant = 0.25;  // seconds
    bool trim_range_only = true;  // smooth only inside the trim ranges; not hashed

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
