/*
 * Turns a profile's stored model names into distortion models and derives its radial limit from
 * the main one; a missing main name has a default, a missing digital lens stays empty.
 */
#include "src/core/lens/lens_profile.h"

namespace tarvelon_core {

namespace dm = stabilization::distortion_models;

void LensProfile::update_radial_distortion_limit() {
    // Without coefficients, a limit already stored is kept.
    if (fisheye_params.distortion_coeffs.empty()) return;
    fisheye_params.radial_distortion_limit = dm::radial_distortion_limit(
        distortion_model_id(), dm::coefficients_from(fisheye_params.distortion_coeffs));
}

dm::DistortionModel LensProfile::distortion_model_id() const {
    return dm::from_name(distortion_model ? std::string_view(*distortion_model) : "opencv_fisheye");
}

std::optional<dm::DistortionModel> LensProfile::digital_lens_id() const {
    if (!digital_lens) return std::nullopt;
    return dm::from_name(*digital_lens);
}

}  // namespace tarvelon_core
