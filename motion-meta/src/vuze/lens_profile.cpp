/*
 * Builds a lens profile as JSON from the CAM_0 entry of a calibration node, and gives none when
 * the model, the matrix or the distortion coefficients are missing or too short.
 */
#include "motion-meta/src/vuze/mod.h"

#include "motion-meta/src/lens_profile/profile_json.h"

#include <utility>

namespace motion_meta::vuze {

namespace {

using support::json::member;

// The numbers of a JSON array, as doubles; every other element is passed over.
std::vector<double> numbers_of(const Json& array) {
    std::vector<double> out;
    for (const Json& v : array) {
        if (v.is_number()) out.push_back(v.get<double>());
    }
    return out;
}

}  // namespace

std::optional<Json> lens_profile_json(const std::optional<std::string>& model, const Json& node, std::int32_t width,
                                      std::int32_t height) {
    if (!model) return std::nullopt;
    // Each lookup hands a null on to the next, so one test after the chain covers every missing
    // level.
    const Json* cam = member(node, "CAM_0");
    const Json* k = cam ? member(*cam, "K") : nullptr;
    const Json* data = k ? member(*k, "data") : nullptr;
    if (data == nullptr || !data->is_array()) return std::nullopt;
    const std::vector<double> matrix = numbers_of(*data);
    // cam cannot be null here, since data was found through it.
    const Json* coeffs = member(*cam, "DistortionCoeffs");
    if (coeffs == nullptr || !coeffs->is_array()) return std::nullopt;
    const std::vector<double> distortion = numbers_of(*coeffs);
    // Elements that are no numbers were passed over before, so these sizes count numbers alone.
    // The matrix needs exactly nine; coefficients beyond the fourth are kept and written out.
    if (matrix.size() != 9 || distortion.size() < 4) return std::nullopt;

    Json rows = Json::array();
    // The matrix is stored row by row: row 1 takes the elements 3, 4 and 5.
    for (std::size_t r = 0; r < 3; ++r) {
        // Reals even where the YAML held integers.
        rows.push_back(Json::array({Json(matrix[3 * r]), Json(matrix[3 * r + 1]), Json(matrix[3 * r + 2])}));
    }
    Json fisheye = Json::object();
    fisheye["camera_matrix"] = std::move(rows);
    fisheye["distortion_coeffs"] = Json(distortion);

    Json p = Json::object();
    p["calibrated_by"] = "Vuze";
    p["camera_brand"] = "Vuze";
    p["camera_model"] = *model;
    // Both dimensions take the same width and height, which stay 0 when the caller found no crop.
    p["calib_dimension"] = lens_profile::dimension(width, height);
    p["orig_dimension"] = lens_profile::dimension(width, height);
    p["frame_readout_time"] = 0.0;
    p["official"] = true;
    p["fisheye_params"] = std::move(fisheye);
    lens_profile::close_profile(p, lens_profile::sync_settings(0.5, 0.6));
    return p;
}

}  // namespace motion_meta::vuze
