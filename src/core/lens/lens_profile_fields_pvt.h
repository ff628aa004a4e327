#pragma once
// The field lists of the lens-profile records, in declaration order: the JSON codec and
// the size estimate of a profile walk them, and every count is taken from them.

#include "src/core/lens/lens_profile.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tarvelon_core::detail {

// A record field: its JSON key and its member.
template <class R, class M>
struct Field {
    std::string_view key;
    M R::*member;
};
// Spelt out for compilers without deduction for aggregates (clang before 17).
template <class R, class M>
Field(std::string_view, M R::*) -> Field<R, M>;

// The one list of fields per record, with what the codec needs to describe it.
template <class R>
struct RecordTraits;
template <>
struct RecordTraits<LensProfile> {
    using P = LensProfile;
    static constexpr std::tuple kFields{
        Field{"name", &P::name},
        Field{"note", &P::note},
        Field{"calibrated_by", &P::calibrated_by},
        Field{"camera_brand", &P::camera_brand},
        Field{"camera_model", &P::camera_model},
        Field{"lens_model", &P::lens_model},
        Field{"camera_setting", &P::camera_setting},
        Field{"calib_dimension", &P::calib_dimension},
        Field{"orig_dimension", &P::orig_dimension},
        Field{"output_dimension", &P::output_dimension},
        Field{"frame_readout_time", &P::frame_readout_time},
        Field{"frame_readout_direction", &P::frame_readout_direction},
        Field{"gyro_lpf", &P::gyro_lpf},
        Field{"input_horizontal_stretch", &P::input_horizontal_stretch},
        Field{"input_vertical_stretch", &P::input_vertical_stretch},
        Field{"num_images", &P::num_images},
        Field{"fps", &P::fps},
        Field{"crop", &P::crop},
        Field{"official", &P::official},
        Field{"asymmetrical", &P::asymmetrical},
        Field{"fisheye_params", &P::fisheye_params},
        Field{"identifier", &P::identifier},
        Field{"calibrator_version", &P::calibrator_version},
        Field{"date", &P::date},
        Field{"compatible_settings", &P::compatible_settings},
        Field{"sync_settings", &P::sync_settings},
        Field{"distortion_model", &P::distortion_model},
        Field{"digital_lens", &P::digital_lens},
        Field{"digital_lens_params", &P::digital_lens_params},
        Field{"interpolations", &P::interpolations},
        Field{"focal_length", &P::focal_length},
        Field{"crop_factor", &P::crop_factor},
        Field{"global_shutter", &P::global_shutter},
        Field{"path_to_file", &P::path_to_file},
        Field{"optimal_fov", &P::optimal_fov},
        Field{"is_copy", &P::is_copy},
        Field{"rating", &P::rating},
        Field{"checksum", &P::checksum},
        Field{"parsed_interpolations", &P::parsed_interpolations},
    };
    static constexpr std::string_view kExpected = "struct LensProfile";
    static constexpr bool kAllRequired = false;
    static constexpr std::string_view kShortExpected = "";
};
template <>
struct RecordTraits<Dimensions> {
    static constexpr std::tuple kFields{Field{"w", &Dimensions::w}, Field{"h", &Dimensions::h}};
    static constexpr std::string_view kExpected = "struct Dimensions";
    static constexpr bool kAllRequired = true;
    static constexpr std::string_view kShortExpected = "struct Dimensions with 2 elements";
};
template <>
struct RecordTraits<CameraParams> {
    using C = CameraParams;
    static constexpr std::tuple kFields{
        Field{"RMS_error", &C::RMS_error},
        Field{"camera_matrix", &C::camera_matrix},
        Field{"distortion_coeffs", &C::distortion_coeffs},
        Field{"radial_distortion_limit", &C::radial_distortion_limit},
    };
    static constexpr std::string_view kExpected = "struct CameraParams";
    static constexpr bool kAllRequired = false;
    static constexpr std::string_view kShortExpected = "";
};

template <class R>
concept Record = requires { RecordTraits<R>::kFields; };

template <Record R>
constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_const_t<decltype(RecordTraits<R>::kFields)>>;

// Converts to the type of any member, to count the members of an aggregate.
struct AnyMember {
    template <class T>
    operator T() const;  // never called: only used in unevaluated checks
};

template <class R, std::size_t... I>
constexpr bool initializable_from(std::index_sequence<I...>) {
    return requires { R{(static_cast<void>(I), AnyMember{})...}; };
}

// Number of members of the aggregate R: the most initializers it takes.
template <class R, std::size_t N = 0>
constexpr std::size_t member_count() {
    if constexpr (initializable_from<R>(std::make_index_sequence<N + 1>{})) {
        return member_count<R, N + 1>();
    } else {
        return N;
    }
}

// A member added to a record but not to its field list would be dropped by the codec.
static_assert(kFieldCount<LensProfile> == member_count<LensProfile>());
static_assert(kFieldCount<Dimensions> == member_count<Dimensions>());
static_assert(kFieldCount<CameraParams> == member_count<CameraParams>());

// Calls f(key, member) for each field in order until it returns true; true when it did.
template <class P, class F>
    requires Record<std::remove_const_t<P>>
bool for_each_field(P& p, F&& f) {
    return std::apply([&](const auto&... field) { return (f(field.key, p.*field.member) || ...); },
                      RecordTraits<std::remove_const_t<P>>::kFields);
}

template <Record R>
constexpr std::array<std::string_view, kFieldCount<R>> field_names() {
    return std::apply([](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.key...}; },
                      RecordTraits<R>::kFields);
}

}  // namespace tarvelon_core::detail
