#include "src/core/stabilization/distortion_models/distortion_model.h"

#include <cmath>
#include <numbers>

namespace tarvelon_core::stabilization::distortion_models {

namespace {

// Identifier order; the GPU kernel sources and the render cache key rely on it.
constexpr std::array<std::string_view, kDistortionModelCount> kNames = {
    "opencv_fisheye", "opencv_standard", "poly3",            "poly5",
    "ptlens",         "insta360",        "sony",             "gopro_superview",
    "gopro6_superview", "gopro_hyperview", "digital_stretch",
};

// Sign of the slope of the model's radial mapping at t (for opencv_standard the sign
// of its denominator/numerator ratio). Not a number counts as "not positive".
double slope_sign_function(DistortionModel model, const Coefficients& k, double t) {
    const double s = t * t;
    switch (model) {
    case DistortionModel::OpencvFisheye:
        return 1.0 + 3.0 * k[0] * s + 5.0 * k[1] * s * s + 7.0 * k[2] * s * s * s +
               9.0 * k[3] * s * s * s * s;
    case DistortionModel::OpencvStandard: {
        const double den = 1.0 + s * (k[5] + s * (k[6] + s * k[7]));
        const double num = 1.0 + s * (k[0] + s * (k[1] + s * k[4]));
        return den / num;
    }
    case DistortionModel::Poly3:
        return 1.0 + 3.0 * k[0] * s;
    case DistortionModel::Poly5:
        return 1.0 + 3.0 * k[0] * s + 5.0 * k[1] * s * s;
    case DistortionModel::Ptlens:
        return 1.0 + 2.0 * k[2] * t + 3.0 * k[1] * s + 4.0 * k[0] * t * s;
    case DistortionModel::Sony:
        return k[0] + 2.0 * k[1] * t + 3.0 * k[2] * s + 4.0 * k[3] * t * s +
               5.0 * k[4] * s * s + 6.0 * k[5] * t * s * s;
    case DistortionModel::Insta360:
    case DistortionModel::GoproSuperview:
    case DistortionModel::Gopro6Superview:
    case DistortionModel::GoproHyperview:
    case DistortionModel::DigitalStretch:
        return 0.0;  // never evaluated: these models have no limit
    }
    return 0.0;  // unreachable
}

}  // namespace

DistortionModel from_name(std::string_view text) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == text) return static_cast<DistortionModel>(i);
    }
    return DistortionModel::OpencvFisheye;
}

std::string_view name(DistortionModel model) {
    const auto i = static_cast<std::size_t>(model);
    return i < kNames.size() ? kNames[i] : kNames[0];
}

Coefficients coefficients_from(std::span<const double> list) {
    Coefficients k{};
    for (std::size_t i = 0; i < k.size() && i < list.size(); ++i) k[i] = list[i];
    return k;
}

std::optional<double> radial_distortion_limit(DistortionModel model, const Coefficients& k) {
    switch (model) {
    case DistortionModel::Insta360:
    case DistortionModel::GoproSuperview:
    case DistortionModel::Gopro6Superview:
    case DistortionModel::GoproHyperview:
    case DistortionModel::DigitalStretch:
        return std::nullopt;
    case DistortionModel::OpencvFisheye:
    case DistortionModel::OpencvStandard:
    case DistortionModel::Poly3:
    case DistortionModel::Poly5:
    case DistortionModel::Ptlens:
    case DistortionModel::Sony:
        break;
    }
    constexpr double kHalfPi = std::numbers::pi / 2.0;
    double lo = 0.0;
    double hi = kHalfPi;
    // Halving pi/2 down to a width of 1e-4 takes exactly 14 steps.
    while (hi - lo > 0.0001) {
        const double mid = (lo + hi) / 2.0;
        if (slope_sign_function(model, k, mid) > 0.0) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const double angle = (lo + hi) / 2.0;
    if (std::abs(angle - kHalfPi) > 0.001) return std::tan(angle);
    return std::nullopt;  // the mapping keeps increasing up to the horizon
}

}  // namespace tarvelon_core::stabilization::distortion_models
