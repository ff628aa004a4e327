#pragma once
// The distortion model identifiers, their names and the radial distortion limit.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarvelon_core::stabilization::distortion_models {

// One-byte identifiers in table order; the warp kernels select their code by them.
enum class DistortionModel : std::uint8_t {
    OpencvFisheye = 0,
    OpencvStandard = 1,
    Poly3 = 2,
    Poly5 = 3,
    Ptlens = 4,
    Insta360 = 5,
    Sony = 6,
    GoproSuperview = 7,
    Gopro6Superview = 8,
    GoproHyperview = 9,
    DigitalStretch = 10,
};

inline constexpr int kDistortionModelCount = 11;
// Numeric digital lens of a profile without one (one past the last identifier).
inline constexpr std::uint8_t kNoDigitalLens = 11;

using Coefficients = std::array<double, 12>;  // k0 to k11

// The first twelve entries of a coefficient list, the rest 0.0; entries past the
// twelfth are ignored.
Coefficients coefficients_from(std::span<const double> list);

// Whole, case-sensitive match; anything else is OpencvFisheye. Never fails.
DistortionModel from_name(std::string_view name);
std::string_view name(DistortionModel model);

// Undistorted normalised radius up to which the model's radial mapping is used, or
// nothing when the model has no limit.
std::optional<double> radial_distortion_limit(DistortionModel model, const Coefficients& k);

}  // namespace tarvelon_core::stabilization::distortion_models
