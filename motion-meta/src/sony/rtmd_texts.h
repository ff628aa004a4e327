#pragma once
// The format functions of RTMD item values: units and precisions of the lens and
// exposure values, names of the enumerated settings and of the SMPTE labels, and the
// plain forms. Each takes the parsed value and never fails.

#include "motion-meta/src/tags_impl/tag_value.h"
#include "motion-meta/src/tags_impl/value_records.h"
#include "support/number_text.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace motion_meta::sony {

std::string rtmd_format_f_number(const float& v);     // f/2.8
std::string rtmd_format_t_number(const float& v);     // T/3.0
std::string rtmd_format_metres(const float& v);       // 0.04m
std::string rtmd_format_percent(const std::uint16_t& v);
std::string rtmd_format_percent_2dp(const float& v);  // 100.00%
std::string rtmd_format_fps(const double& v);         // 25.000fps
std::string rtmd_format_degrees(const float& v);      // 180.0°
std::string rtmd_format_shutter_speed(const U32x2& v);  // 1/50s
std::string rtmd_format_dimensions(const U32x2& v);     // 16 x 9
std::string rtmd_format_kelvin(const std::uint16_t& v);
std::string rtmd_format_ms(const double& v);  // 4 decimals, " ms"
std::string rtmd_format_hz(const std::int32_t& v);
std::string rtmd_format_sexagesimal(const F64x3& v);  // 35:41:12.5
std::string rtmd_format_utc(const std::uint64_t& v);  // "2024-01-15 12:30:45 UTC"
std::string rtmd_format_ul(const Uuid& v);            // {060e2b34-04010101-04010101-01020000}
std::string rtmd_format_gps_version(const std::uint32_t& v);  // 2.2.0.0
std::string rtmd_format_empty(const UnknownValue& v);

// Label names, the generic label text where none applies.
std::string rtmd_format_color_primaries(const Uuid& v);
std::string rtmd_format_coding_equations(const Uuid& v);
std::string rtmd_format_gamma_equation(const Uuid& v);
std::string rtmd_format_exposure_mode(const Uuid& v);

// Setting codes; a code without a name is written as its number.
std::string rtmd_format_focus_area(const std::uint8_t& v);
std::string rtmd_format_cc_filter(const std::uint8_t& v);
std::string rtmd_format_readout_mode(const std::uint8_t& v);
std::string rtmd_format_wb_mode(const std::uint8_t& v);
std::string rtmd_format_cdl_gamma(const std::uint8_t& v);
std::string rtmd_format_lens_units(const std::uint8_t& v);
std::string rtmd_format_measure_mode(const std::uint8_t& v);
std::string rtmd_format_nd_filter(const std::uint16_t& v);
std::string rtmd_format_process_code(const std::uint16_t& v);

// GPS reference letters; a letter without a name is written as that character.
std::string rtmd_format_latitude_ref(const std::uint8_t& v);
std::string rtmd_format_longitude_ref(const std::uint8_t& v);
std::string rtmd_format_gps_status(const std::uint8_t& v);
std::string rtmd_format_speed_ref(const std::uint8_t& v);
std::string rtmd_format_track_ref(const std::uint8_t& v);

// Numbers in their plain form, "true"/"false", a text as it is.
template <class T>
std::string rtmd_format_plain(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return v;
    } else if constexpr (std::is_floating_point_v<T>) {
        return support::plain_decimal(v);
    } else {
        static_assert(std::is_integral_v<T>);
        if constexpr (std::is_signed_v<T>) {
            return std::to_string(static_cast<long long>(v));
        } else {
            return std::to_string(static_cast<unsigned long long>(v));
        }
    }
}

// Two decimals, rounded from the exact value.
template <class T>
    requires std::is_floating_point_v<T>
std::string rtmd_format_2dp(const T& v) {
    return support::fixed_decimal(static_cast<double>(v), 2);
}

// "x y z" as integers.
template <class T>
std::string rtmd_format_triple(const Vector3<T>& v) {
    return std::to_string(v.x) + ' ' + std::to_string(v.y) + ' ' + std::to_string(v.z);
}

}  // namespace motion_meta::sony
