#pragma once
// The interface every smoothing method implements, and the helpers the methods share
// for their parameters.

#include "src/core/gyro_source/gyro_file_data.h"
#include "src/core/keyframes/keyframes.h"
#include "src/core/stabilization/compute_params.h"
#include "support/json.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelon_core::smoothing {

using QuaternionMap = gyro_source::QuaternionMap;

// One smoothing method: its parameters and the operation that turns measured
// orientations into smoothed ones. Not shareable on its own: the set that holds it is
// reached through the manager's lock on the SmoothingSet.
class SmoothingMethod {
public:
    virtual ~SmoothingMethod() = default;

    virtual std::unique_ptr<SmoothingMethod> clone_boxed() const = 0;
    virtual std::string display_name() const = 0;
    // One descriptor object per parameter, telling a settings interface how to show it.
    virtual support::json::Value parameters_json() const = 0;
    virtual support::json::Value status_json() const = 0;
    // Exact names; a flag becomes value > 0.1. An unknown name is logged and ignored.
    virtual void set_parameter(std::string_view name, double value) = 0;
    // A flag reads 1.0 or 0.0; an unknown name reads 0.0.
    virtual double get_parameter(std::string_view name) const = 0;
    // SipHash-1-3 (zero keys) of the parameters that change the result.
    virtual std::uint64_t parameters_hash() const = 0;
    // A new map with exactly the timestamps of `orientations`.
    virtual QuaternionMap smooth(const QuaternionMap& orientations, double duration_ms,
                                 const stabilization::ParamsSnapshot& snapshot) const = 0;

protected:
    SmoothingMethod() = default;
    SmoothingMethod(const SmoothingMethod&) = default;
    SmoothingMethod& operator=(const SmoothingMethod&) = default;
};

namespace detail {

// The keyframe time of a sample: its time in milliseconds plus the synchronisation
// offset there, from the offsets the snapshot's keyframe store carries.
double keyframe_time_ms(const stabilization::ParamsSnapshot& snapshot, std::int64_t timestamp_us);

// A slider's "value": the number, or null when it is not finite.
support::json::Value finite_or_null(double v);

// Parameter bytes for parameters_hash: reals as the little-endian bytes of their bit
// pattern, flags as one byte.
class HashBytes {
public:
    HashBytes& real(double v);
    HashBytes& flag(bool v);
    std::uint64_t siphash13() const;

private:
    std::vector<std::uint8_t> bytes_;
};

// The shared reaction to a name no method knows.
void log_invalid_parameter(std::string_view target, std::string_view name);

}  // namespace detail
}  // namespace tarvelon_core::smoothing
