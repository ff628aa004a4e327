#pragma once
// Errors of one filter update. They never leave the integrators: a failed sample is
// logged and left out of the result.

#include <string_view>

namespace tarvelon_core::imu_integration {

enum class IntegratorError { AccelerometerNormZero, MagnetometerNormZero };

// The variant's name, as the warnings print it.
constexpr std::string_view name(IntegratorError e) {
    switch (e) {
    case IntegratorError::AccelerometerNormZero: return "AccelerometerNormZero";
    case IntegratorError::MagnetometerNormZero: return "MagnetometerNormZero";
    }
    return "unknown";  // unreachable
}

constexpr std::string_view message(IntegratorError e) {
    switch (e) {
    case IntegratorError::AccelerometerNormZero: return "the accelerometer vector has zero length";
    case IntegratorError::MagnetometerNormZero: return "the magnetometer vector has zero length";
    }
    return "unknown";  // unreachable
}

}  // namespace tarvelon_core::imu_integration
