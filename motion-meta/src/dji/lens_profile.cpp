/*
 * Builds the JSON lens profile of a clip from its frame size, focal length and distortion
 * coefficients. Calibration and original size are the frame itself; only the output height may
 * differ, and it is derived from the aspect ratio through a saturating conversion.
 */
#include "motion-meta/src/dji/dji.h"

#include "motion-meta/src/lens_profile/profile_json.h"
#include "support/json.h"

#include <cmath>

namespace motion_meta::dji {

namespace {

using Json = support::json::Value;

// A float to 0 ... 2^32-1, NaN as 0, the way a saturating cast treats it.
std::uint32_t saturate_u32(double v) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0. The bounds
    // come before the cast because converting an out-of-range double is undefined.
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

Json lens_profile_json(const DjiRecord& record, std::uint16_t width, std::uint16_t height,
                       std::span<const float> coefficients, double focal_length) {
    const double w = width;
    const double h = height;
    // Every ratio from 133 to below 134 is a 4:3 frame, shown as a 16:9 output.
    const std::uint32_t ratio = saturate_u32(w / h * 100.0);
    // 4000 x 3000 gives 133 and an output height of 2250; 3840 x 2160 gives 177 and keeps 2160. A
    // zero height makes the ratio 0 or the maximum, so it stays 0.
    const std::uint32_t output_height = ratio == 133 ? saturate_u32(std::round(w / 1.7777777777777)) : height;

    Json p = Json::object();
    p["calibrated_by"] = "DJI";
    p["camera_brand"] = "DJI";
    p["camera_model"] = record.model.value_or(std::string());
    p["calib_dimension"] = lens_profile::dimension(width, height);
    p["orig_dimension"] = lens_profile::dimension(width, height);
    p["output_dimension"] = lens_profile::dimension<std::uint32_t>(width, output_height);
    p["frame_readout_time"] =
        record.frame_readout_time ? support::json::real(*record.frame_readout_time) : Json(nullptr);
    p["official"] = true;

    Json matrix = Json::array();
    matrix.push_back(Json::array({support::json::real(focal_length), 0.0, w * 0.5}));
    matrix.push_back(Json::array({0.0, support::json::real(focal_length), h * 0.5}));
    matrix.push_back(Json::array({0.0, 0.0, 1.0}));
    Json coeffs = Json::array();
    for (const float c : coefficients) coeffs.push_back(support::json::real(static_cast<double>(c)));
    Json fisheye = Json::object();
    fisheye["camera_matrix"] = std::move(matrix);
    fisheye["distortion_coeffs"] = std::move(coeffs);
    p["fisheye_params"] = std::move(fisheye);

    lens_profile::close_profile(p, lens_profile::sync_settings(0.5, 0.6, "offset_inv"));
    return p;
}

}  // namespace motion_meta::dji
