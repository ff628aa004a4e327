#pragma once
// The method that keeps the measured orientations: only the additional rotation and the
// horizon lock then correct the picture.

#include "src/core/smoothing/smoothing_method.h"

namespace tarvelon_core::smoothing {

class NoSmoothing final : public SmoothingMethod {
public:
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
