#pragma once
// Errors of the integrators. They never leave them: a failed filter update is logged and
// its sample left out of the result; a run that cannot get its memory is logged and gives
// an empty map.

#include <string_view>

namespace tarvelon_core::imu_integration {

enum class IntegratorError { AccelerometerNormZero, MagnetometerNormZero, AllocationFailed };

// The variant's name, as the warnings print it.
constexpr std::string_view name(IntegratorError e) {
    switch (e) {
    case IntegratorError::AccelerometerNormZero: return "AccelerometerNormZero";
    case IntegratorError::MagnetometerNormZero: return "MagnetometerNormZero";
    case IntegratorError::AllocationFailed: return "AllocationFailed";
    }
    return "unknown";  // unreachable
}

constexpr std::string_view message(IntegratorError e) {
    switch (e) {
    case IntegratorError::AccelerometerNormZero: return "the accelerometer vector has zero length";
    case IntegratorError::MagnetometerNormZero: return "the magnetometer vector has zero length";
    case IntegratorError::AllocationFailed: return "the memory for the run could not be allocated";
    }
    return "unknown";  // unreachable
}

}  // namespace tarvelon_core::imu_integration
