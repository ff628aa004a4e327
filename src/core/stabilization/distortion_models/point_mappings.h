#pragma once
// The two point mappings of every distortion model, selected by the model id.
//
// Lens models (0 to 6) work in normalised image coordinates, digital models (7 to 10)
// in pixels. Both take their parameters from the warp's per-frame record, read in
// place: any type with the fields below under these names (the record itself, or
// ModelParams where there is none) can be passed.

#include "src/core/stabilization/distortion_models/digital_stretch.h"
#include "src/core/stabilization/distortion_models/distortion_model.h"
#include "src/core/stabilization/distortion_models/gopro.h"
#include "src/core/stabilization/distortion_models/insta360.h"
#include "src/core/stabilization/distortion_models/opencv_fisheye.h"
#include "src/core/stabilization/distortion_models/opencv_standard.h"
#include "src/core/stabilization/distortion_models/point2.h"
#include "src/core/stabilization/distortion_models/radial_polynomial.h"
#include "src/core/stabilization/distortion_models/sony.h"
#include "src/core/stabilization/distortion_models/warn_once.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvelon_core::stabilization::distortion_models {

// The fields the mappings read: `k` (twelve singles, models 0 to 6), `width` and
// `height` (source frame, models 7 to 9 distort), `output_width` and `output_height`
// (output frame, models 7 to 9 undistort), `digital_lens_params` (four singles, the
// first two are model 10's factors).
template <class P>
concept ModelParamsSource = requires(const P& p) {
    { ModelCoefficients(p.k) };
    { std::span<const float, 4>(p.digital_lens_params) };
    { p.width } -> std::convertible_to<std::int32_t>;
    { p.height } -> std::convertible_to<std::int32_t>;
    { p.output_width } -> std::convertible_to<std::int32_t>;
    { p.output_height } -> std::convertible_to<std::int32_t>;
};

// The mapping fields alone, for callers that map points without a frame record.
struct ModelParams {
    std::array<float, 12> k{};
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t output_width = 0;
    std::int32_t output_height = 0;
    std::array<float, 4> digital_lens_params{};
};

// From a recorded (distorted) point to the ideal one; nothing where the model's inverse
// fails (see each model). `once` limits the opencv_standard warning to one per frame or
// list; without it each call that hits the fault warns once. An id past the table gives
// nothing.
template <ModelParamsSource P>
std::optional<Point2> undistort_point(DistortionModel model, const P& p, float x, float y,
                                      WarnOnce* once = nullptr) noexcept {
    const ModelCoefficients k(p.k);
    const auto ow = static_cast<float>(static_cast<std::int32_t>(p.output_width));
    const auto oh = static_cast<float>(static_cast<std::int32_t>(p.output_height));
    switch (model) {
    case DistortionModel::OpencvFisheye: return opencv_fisheye::undistort_point(k, x, y);
    case DistortionModel::OpencvStandard: return opencv_standard::undistort_point(k, x, y, once);
    case DistortionModel::Poly3: return poly3::undistort_point(k, x, y);
    case DistortionModel::Poly5: return poly5::undistort_point(k, x, y);
    case DistortionModel::Ptlens: return ptlens::undistort_point(k, x, y);
    case DistortionModel::Insta360: return insta360::undistort_point(k, x, y);
    case DistortionModel::Sony: return sony::undistort_point(k, x, y);
    case DistortionModel::GoproSuperview: return gopro_superview::undistort_point(ow, oh, x, y);
    case DistortionModel::Gopro6Superview: return gopro6_superview::undistort_point(ow, oh, x, y);
    case DistortionModel::GoproHyperview: return gopro_hyperview::undistort_point(ow, oh, x, y);
    case DistortionModel::DigitalStretch:
        return digital_stretch::undistort_point(std::span<const float, 4>(p.digital_lens_params), x, y);
    }
    return std::nullopt;
}

// From an undistorted direction (x, y, z) or, for the digital models, a source pixel
// (z ignored; callers pass 1) to the recorded point. Always a point; an id past the
// table returns (x, y).
template <ModelParamsSource P>
Point2 distort_point(DistortionModel model, const P& p, float x, float y, float z) noexcept {
    const ModelCoefficients k(p.k);
    const auto w = static_cast<float>(static_cast<std::int32_t>(p.width));
    const auto h = static_cast<float>(static_cast<std::int32_t>(p.height));
    switch (model) {
    case DistortionModel::OpencvFisheye: return opencv_fisheye::distort_point(k, x, y, z);
    case DistortionModel::OpencvStandard: return opencv_standard::distort_point(k, x, y, z);
    case DistortionModel::Poly3: return poly3::distort_point(k, x, y, z);
    case DistortionModel::Poly5: return poly5::distort_point(k, x, y, z);
    case DistortionModel::Ptlens: return ptlens::distort_point(k, x, y, z);
    case DistortionModel::Insta360: return insta360::distort_point(k, x, y, z);
    case DistortionModel::Sony: return sony::distort_point(k, x, y, z);
    case DistortionModel::GoproSuperview: return gopro_superview::distort_point(w, h, x, y);
    case DistortionModel::Gopro6Superview: return gopro6_superview::distort_point(w, h, x, y);
    case DistortionModel::GoproHyperview: return gopro_hyperview::distort_point(w, h, x, y);
    case DistortionModel::DigitalStretch:
        return digital_stretch::distort_point(std::span<const float, 4>(p.digital_lens_params), x, y);
    }
    return Point2{x, y};
}

}  // namespace tarvelon_core::stabilization::distortion_models
