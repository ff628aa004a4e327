/*
 * Implements the method that has nothing to tune: smooth returns a copy of its input whatever the
 * duration or snapshot, and the parameter calls are empty or constant.
 */
#include "src/core/smoothing/no_smoothing.h"

namespace tarvelon_core::smoothing {

std::unique_ptr<SmoothingMethod> NoSmoothing::clone_boxed() const { return std::make_unique<NoSmoothing>(); }
std::string NoSmoothing::display_name() const { return "No smoothing"; }
support::json::Value NoSmoothing::parameters_json() const { return support::json::Value::array(); }
support::json::Value NoSmoothing::status_json() const { return support::json::Value::array(); }
// Any name is dropped here without a log entry.
void NoSmoothing::set_parameter(std::string_view, double) {}
double NoSmoothing::get_parameter(std::string_view) const { return 0.0; }
// A constant is enough, as no parameter can change the result.
std::uint64_t NoSmoothing::parameters_hash() const { return 0; }

QuaternionMap NoSmoothing::smooth(const QuaternionMap& orientations, double, const stabilization::ParamsSnapshot&) const {
    return orientations;
}

}  // namespace tarvelon_core::smoothing
