#pragma once
// The parse functions of RTMD item values. Each reads the item's value bytes (the item
// without its 4-byte header) from a cursor at position 0, big-endian throughout, and
// fails like the reads of an I/O stream: too few bytes give the unexpected-end error
// "failed to fill whole buffer" with the cursor at the end; other failures are kind
// Other with a fixed message. Lists are filled only once their bytes are known to be
// there, so a count that the value cannot hold never reserves memory.

#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/value_records.h"
#include "motion-meta/src/tags_impl/value_type.h"
#include "support/byte_cursor.h"
#include "support/expected.h"

#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace motion_meta::sony {

template <class T>
using Parsed = support::Expected<T, ParseError>;

// One big-endian integer of T's width: u8, u16 (u16 or i16 kinds) and u32 (u32, i32,
// and f32 as the bits of an IEEE single).
Parsed<std::uint8_t> rtmd_read_u8(support::ByteCursor& c);
template <class T>
    requires(sizeof(T) == 2 && std::is_integral_v<T>)
Parsed<T> rtmd_read_u16(support::ByteCursor& c) {
    auto v = c.u16_be();
    if (!v) return support::unexpected(short_parse(c));
    return static_cast<T>(*v);
}
template <class T>
    requires(sizeof(T) == 4 && std::is_arithmetic_v<T>)
Parsed<T> rtmd_read_u32(support::ByteCursor& c) {
    auto v = c.u32_be();
    if (!v) return support::unexpected(short_parse(c));
    if constexpr (std::is_floating_point_v<T>) {
        return std::bit_cast<float>(*v);
    } else {
        return static_cast<T>(*v);
    }
}

Parsed<bool> rtmd_read_bool(support::ByteCursor& c);         // not 0
Parsed<bool> rtmd_read_macro(support::ByteCursor& c);        // exactly 1
Parsed<bool> rtmd_read_stabilizer(support::ByteCursor& c);   // exactly 0 (on)
Parsed<float> rtmd_read_iris(support::ByteCursor& c);
Parsed<float> rtmd_read_focus_position(support::ByteCursor& c);
Parsed<float> rtmd_read_lens_zoom(support::ByteCursor& c);
Parsed<float> rtmd_read_ring_position(support::ByteCursor& c);
Parsed<float> rtmd_read_imager_dimension(support::ByteCursor& c);
Parsed<float> rtmd_read_hundredths(support::ByteCursor& c);
Parsed<float> rtmd_read_tenths(support::ByteCursor& c);
Parsed<float> rtmd_read_shutter_angle(support::ByteCursor& c);
Parsed<double> rtmd_read_millis(support::ByteCursor& c);
Parsed<U32x2> rtmd_read_u32_pair(support::ByteCursor& c);
Parsed<U32x2> rtmd_read_pixel_size(support::ByteCursor& c);
Parsed<U32x2> rtmd_read_pixel_pitch(support::ByteCursor& c);
Parsed<F32x2> rtmd_read_crop_area(support::ByteCursor& c);
Parsed<Vector3<std::int16_t>> rtmd_read_vector3_i16(support::ByteCursor& c);
Parsed<Vector3<std::int32_t>> rtmd_read_vector3_i32(support::ByteCursor& c);
Parsed<std::string> rtmd_read_vector3_i16_text(support::ByteCursor& c);
Parsed<std::string> rtmd_read_vector3_i32_text(support::ByteCursor& c);
Parsed<Uuid> rtmd_read_ul(support::ByteCursor& c);
Parsed<double> rtmd_read_rational(support::ByteCursor& c);
Parsed<F64x3> rtmd_read_rational3(support::ByteCursor& c);
Parsed<std::string> rtmd_read_utf8(support::ByteCursor& c);
Parsed<std::string> rtmd_read_gain_type(support::ByteCursor& c);
// Reads nothing: the Unknown kind keeps only its bytes.
Parsed<void> rtmd_read_nothing(support::ByteCursor& c);

// Three axis letters of X x Y y Z z from the low three nibbles, lowest first.
Parsed<std::string> rtmd_read_imu_orientation(support::ByteCursor& c);
// Seconds since 1970-01-01 00:00:00 UTC, as the two's-complement bits of the signed
// count; 0 for a date or time that does not exist.
Parsed<std::uint64_t> rtmd_read_bcd_datetime(support::ByteCursor& c);

Parsed<std::vector<Vector3<std::int16_t>>> rtmd_read_gyro_block(support::ByteCursor& c);
Parsed<std::vector<Vector3<std::int16_t>>> rtmd_read_accel_block(support::ByteCursor& c);
Parsed<std::vector<TimeVector3<std::int32_t>>> rtmd_read_ibis_table(support::ByteCursor& c);
Parsed<std::vector<TimeVector3<std::int32_t>>> rtmd_read_ibis_table_short(support::ByteCursor& c);
Parsed<std::vector<TimeVector3<std::int32_t>>> rtmd_read_oss_table(support::ByteCursor& c);

// One big-endian half float; zero, subnormal, infinite and NaN values fail "Invalid f16".
Parsed<float> read_f16_be(support::ByteCursor& c);

Parsed<Json> rtmd_read_asc_cdl(support::ByteCursor& c);
Parsed<Json> rtmd_read_color_matrix(support::ByteCursor& c);
Parsed<Json> rtmd_read_lens_distortion(support::ByteCursor& c);
Parsed<Json> rtmd_read_focal_plane_distortion(support::ByteCursor& c);
Parsed<Json> rtmd_read_mesh_correction(support::ByteCursor& c);
// The Cooke /i records of the whole value as an array; InvalidData when none decode.
Parsed<Json> rtmd_read_cooke_binary(support::ByteCursor& c);

}  // namespace motion_meta::sony
