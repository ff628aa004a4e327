#pragma once
// The motion samples a project may carry beside its file-metadata record: raw IMU
// samples, orientation quaternions, image orientations and gravity vectors, either as
// JSON or as compact texts (basE91 over one zlib stream over fixed-width little-endian
// records). Pure functions of their arguments.

#include "motion-meta/src/tags_impl/imu_data.h"
#include "src/core/gyro_source/gyro_file_data.h"
#include "support/expected.h"
#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelon_core::project {

using gyro_source::QuaternionMap;
using GravityVectorMap = std::map<std::int64_t, motion_meta::Vec3>;
using ImuList = std::vector<motion_meta::IMUData>;

enum class SampleArrayError : std::uint8_t { Truncated, BadVectorTag };

constexpr std::string_view message(SampleArrayError e) {
    switch (e) {
    case SampleArrayError::Truncated: return "sample array ends inside an entry";
    case SampleArrayError::BadVectorTag: return "vector tag is neither 0 nor 1";
    }
    return "unknown";  // unreachable
}

// A decoded value and the bytes it took; bytes after the last entry are not looked at.
template <class T>
struct Decoded {
    T value;
    std::size_t used = 0;
};

// Layout A: u64 count, then per sample f64 timestamp_ms and, for gyro, accl and magn,
// a u8 tag (0 absent, 1 present) followed by three f64 when present. The list takes room
// for the samples once they are all found there, so a corrupt count costs nothing.
support::Expected<Decoded<ImuList>, SampleArrayError> imu_list_from_compact(std::span<const std::uint8_t> bytes);
// The number of samples imu_list_from_compact would give, or its error, without the list.
support::Expected<std::uint64_t, SampleArrayError> imu_count_from_compact(std::span<const std::uint8_t> bytes);
// Layout B: u64 count, then per entry i64 timestamp_us and f64 x, y, z, w, kept as read.
support::Expected<Decoded<QuaternionMap>, SampleArrayError> quaternion_map_from_compact(
    std::span<const std::uint8_t> bytes);
// Layout C: u64 count, then per entry i64 timestamp_us and f64 x, y, z.
support::Expected<Decoded<GravityVectorMap>, SampleArrayError> vector_map_from_compact(
    std::span<const std::uint8_t> bytes);

// A JSON array of samples, each an object or a four-element array; any bad element
// fails the whole list.
support::Expected<ImuList, support::json::Error> imu_list_from_json(const support::json::Value& array);

// Members keyed by decimal microsecond texts, each an array whose numbers (other
// elements passed over) must be exactly four: x, y, z, w, normalised. Bad members, and
// quaternions with no finite non-zero length, are skipped. `object` must be an object.
QuaternionMap quaternion_map_from_json(const support::json::Value& object);

// The four sample members of a `gyro_source` object, read in the form that `raw_imu`'s
// type selects; unreadable members read empty or absent.
struct SampleArrays {
    ImuList raw_imu;
    QuaternionMap quaternions;
    std::optional<QuaternionMap> image_orientations;
    std::optional<GravityVectorMap> gravity_vectors;
};

// True when `raw_imu` is a JSON string, which selects the compact forms.
bool compact_mode(const support::json::Value& gyro_source);

// Compact members a caller has read already (as read_sample_arrays reads them: empty
// when unreadable), handed on so that no member is inflated twice.
struct DecodedCompact {
    std::optional<ImuList> raw_imu;
    std::optional<QuaternionMap> quaternions;
};

// `max_inflated` bounds each compact member's inflated bytes; beyond it the member is
// unreadable. Members present in `decoded` are taken from it in compact mode.
SampleArrays read_sample_arrays(const support::json::Value& gyro_source, std::size_t max_inflated,
                                DecodedCompact decoded = {});

// The member's compact text as bytes: nothing when absent, not a string, empty, or not
// decodable within `max_inflated` bytes.
std::optional<std::vector<std::uint8_t>> compact_bytes(const support::json::Value& gyro_source, std::string_view key,
                                                       std::size_t max_inflated);

namespace detail {
// How many compact members compact_bytes has inflated on the calling thread: an import
// inflates each member once, which nothing else can observe.
std::uint64_t compact_inflations() noexcept;
}  // namespace detail

}  // namespace tarvelon_core::project
