/*
 * Turns the motion members of a gyro source object into typed lists and maps. read_sample_arrays
 * is the entry point: the type of `raw_imu` decides whether the members are read as compact texts
 * or as JSON, and the two forms are not mixed. A compact text goes through compact_bytes, which
 * decodes and inflates it, and then to a decoder that walks the bytes with a cursor. The compact
 * decoders stop at the first error and give no partial result; read_sample_arrays then leaves that
 * member empty or unset.
 */
#include "src/core/manager/project/sample_arrays.h"

#include "motion-meta/src/tags_impl/imu_data_json.h"
#include "src/core/settings/settings.h"
#include "support/base91.h"
#include "support/byte_cursor.h"
#include "support/number_text.h"

#include <cmath>

namespace tarvelon_core::project {

namespace json = support::json;
using support::unexpected;

namespace {

template <class T>
support::Expected<T, SampleArrayError> field(support::Expected<T, support::CursorError> r) {
    if (!r) return unexpected(SampleArrayError::Truncated);
    return *r;
}

// Takes 1 byte for an absent vector and 25 for a present one (the tag and 3 * 8). The outer result
// tells a failed read, the inner optional an absent vector, so the two must be tested separately.
support::Expected<std::optional<motion_meta::Vec3>, SampleArrayError> tagged_vector(support::ByteCursor& c) {
    auto tag = field(c.u8());
    if (!tag) return unexpected(tag.error());
    if (*tag == 0) return std::optional<motion_meta::Vec3>{};
    if (*tag != 1) return unexpected(SampleArrayError::BadVectorTag);
    motion_meta::Vec3 v{};
    for (double& x : v) {
        auto d = field(c.f64_le());
        if (!d) return unexpected(d.error());
        x = *d;
    }
    return std::optional<motion_meta::Vec3>(v);
}

// An entry of `size` bytes per count: a count beyond the bytes left fails before any
// entry is read, so a corrupt count costs nothing.
support::Expected<std::uint64_t, SampleArrayError> entry_count(support::ByteCursor& c, std::size_t min_entry_size) {
    auto count = field(c.u64_le());
    if (!count) return unexpected(count.error());
    // The division rounds down and cannot overflow, as count * size could for a huge count. With
    // 100 bytes left and entries of 40, 100 / 40 gives 2, so a count of 3 fails.
    if (*count > c.remaining() / min_entry_size) return unexpected(SampleArrayError::Truncated);
    return *count;
}

// Entries in the order read into a map where a later entry for a key replaces the
// earlier one; sorted once, so entries out of order cost no tail moves.
QuaternionMap map_of(QuaternionMap::container_type entries) {
    // Stability matters: entries with equal keys keep the order they were read in, so the last one
    // read is the one that stays. Keys 5a, 3b, 5c sort to 3b, 5a, 5c and leave 3b, 5c.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QuaternionMap::container_type unique;
    unique.reserve(entries.size());
    for (auto& e : entries) {
        if (!unique.empty() && unique.back().first == e.first) {
            unique.back().second = e.second;
        } else {
            unique.push_back(std::move(e));
        }
    }
    return QuaternionMap::from_sorted_unique(std::move(unique));
}

}  // namespace

namespace {

// Layout A's samples after the count: read into `out`, or with a null `out` only walked
// over, field by field and failing alike either way.
support::Expected<void, SampleArrayError> imu_samples(support::ByteCursor& c, std::uint64_t count, ImuList* out) {
    for (std::uint64_t i = 0; i < count; ++i) {
        motion_meta::IMUData d;
        auto t = field(c.f64_le());
        if (!t) return unexpected(t.error());
        d.timestamp_ms = *t;
        // The order of this list is the order of the vectors in the bytes; changing it would swap
        // the sensors without any error.
        for (std::optional<motion_meta::Vec3>* v : {&d.gyro, &d.accl, &d.magn}) {
            auto read = tagged_vector(c);
            if (!read) return unexpected(read.error());
            *v = *read;
        }
        if (out) out->push_back(d);
    }
    return {};
}

// A timestamp and three tags of absent vectors, 11 bytes; a sample with all three present takes
// 83. The count check made with it is therefore only an upper bound, and the walk finds the
// samples that are really cut short.
constexpr std::size_t kSmallestSample = 8 + 3;

}  // namespace

support::Expected<std::uint64_t, SampleArrayError> imu_count_from_compact(std::span<const std::uint8_t> bytes) {
    support::ByteCursor c(bytes);
    auto count = entry_count(c, kSmallestSample);
    if (!count) return unexpected(count.error());
    if (auto read = imu_samples(c, *count, nullptr); !read) return unexpected(read.error());
    return *count;
}

support::Expected<Decoded<ImuList>, SampleArrayError> imu_list_from_compact(std::span<const std::uint8_t> bytes) {
    // The samples are walked over first: room is taken only for samples that are there,
    // and exactly once, where growing as they are read would copy the list and leave up
    // to as much again unused.
    auto count = imu_count_from_compact(bytes);
    if (!count) return unexpected(count.error());
    support::ByteCursor c(bytes);
    (void)c.skip(8);  // the count, read above
    Decoded<ImuList> out;
    out.value.reserve(static_cast<std::size_t>(*count));
    if (auto read = imu_samples(c, *count, &out.value); !read) return unexpected(read.error());
    out.used = c.position();
    return out;
}

support::Expected<Decoded<QuaternionMap>, SampleArrayError> quaternion_map_from_compact(
    std::span<const std::uint8_t> bytes) {
    support::ByteCursor c(bytes);
    // Must equal the bytes the loop reads per entry. The reads below are dereferenced unchecked,
    // which holds only because entry_count has found room for count * 40 bytes.
    constexpr std::size_t kEntry = 8 + 4 * 8;
    auto count = entry_count(c, kEntry);
    if (!count) return unexpected(count.error());
    QuaternionMap::container_type entries;
    entries.reserve(static_cast<std::size_t>(*count));  // within the bytes, checked above
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::int64_t t = *c.i64_le();
        const double x = *c.f64_le();
        const double y = *c.f64_le();
        const double z = *c.f64_le();
        const double w = *c.f64_le();
        // Eigen's constructor takes w first, while the bytes hold it last.
        entries.emplace_back(t, Eigen::Quaterniond(w, x, y, z));
    }
    Decoded<QuaternionMap> out;
    out.value = map_of(std::move(entries));
    out.used = c.position();
    return out;
}

support::Expected<Decoded<GravityVectorMap>, SampleArrayError> vector_map_from_compact(
    std::span<const std::uint8_t> bytes) {
    support::ByteCursor c(bytes);
    // 32 bytes, and as for the quaternions the unchecked reads in the loop depend on it.
    constexpr std::size_t kEntry = 8 + 3 * 8;
    auto count = entry_count(c, kEntry);
    if (!count) return unexpected(count.error());
    Decoded<GravityVectorMap> out;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::int64_t t = *c.i64_le();
        motion_meta::Vec3 v{*c.f64_le(), 0.0, 0.0};
        v[1] = *c.f64_le();
        v[2] = *c.f64_le();
        out.value.insert_or_assign(t, v);
    }
    out.used = c.position();
    return out;
}

support::Expected<ImuList, json::Error> imu_list_from_json(const json::Value& array) {
    if (!array.is_array()) {
        return unexpected(json::Error{json::msg::invalid_type(json::describe(array), "a sequence"), 0, 0});
    }
    ImuList out;
    out.reserve(array.size());
    for (const json::Value& element : array) {
        auto sample = motion_meta::imu_data_from_json(element);
        if (!sample) return unexpected(std::move(sample.error()));
        out.push_back(*sample);
    }
    return out;
}

QuaternionMap quaternion_map_from_json(const json::Value& object) {
    QuaternionMap::container_type entries;
    if (!object.is_object()) return {};
    for (const auto& [key, value] : object.items()) {
        const auto t = support::parse_i64(key, /*allow_plus=*/true);  // "+12", "-3", "7"
        // Different texts can give the same time, such as "7" and "+7"; map_of then keeps the one
        // that comes later in the iteration.
        if (!t || !value.is_array()) continue;
        std::array<double, 4> q{};
        std::size_t n = 0;
        for (const json::Value& e : value) {
            if (!e.is_number()) continue;
            if (n == 4) {
                // 5 marks too many numbers: leaving here keeps a fifth from being written past the
                // end of `q`, and the test for exactly 4 then skips the member.
                n = 5;
                break;
            }
            q[n++] = e.get<double>();
        }
        if (n != 4) continue;
        const auto [x, y, z, w] = q;
        const double len = std::sqrt((x * x + z * z) + (y * y + w * w));
        // All zeros has no direction; huge components overflow the length.
        if (!(len > 0.0) || !std::isfinite(len)) continue;
        entries.emplace_back(*t, Eigen::Quaterniond(w / len, x / len, y / len, z / len));
    }
    return map_of(std::move(entries));
}

// An absent `raw_imu` selects the JSON form too, even when other members are strings; those are
// then not read.
bool compact_mode(const json::Value& gyro_source) {
    const auto it = gyro_source.find("raw_imu");
    return it != gyro_source.end() && it->is_string();
}

namespace {
thread_local std::uint64_t inflations = 0;
}  // namespace

std::uint64_t detail::compact_inflations() noexcept { return inflations; }

std::optional<std::vector<std::uint8_t>> compact_bytes(const json::Value& gyro_source, std::string_view key,
                                                       std::size_t max_inflated) {
    const auto it = gyro_source.find(key);
    if (it == gyro_source.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    // Counted before the work, so texts that fail to inflate count as well.
    ++inflations;
    auto inflated = settings::inflate_zlib(support::base91::decode(text), max_inflated);
    if (!inflated) return std::nullopt;
    return std::move(*inflated);
}

SampleArrays read_sample_arrays(const json::Value& gyro_source, std::size_t max_inflated, DecodedCompact decoded) {
    SampleArrays out;
    if (!gyro_source.is_object()) return out;
    if (compact_mode(gyro_source)) {
        // A value handed in is used even when empty, since empty can mean the member was already
        // found unreadable; only an unset optional leads to a read here.
        if (decoded.raw_imu) {
            out.raw_imu = std::move(*decoded.raw_imu);
        } else if (auto b = compact_bytes(gyro_source, "raw_imu", max_inflated)) {
            if (auto d = imu_list_from_compact(*b)) out.raw_imu = std::move(d->value);
        }
        if (decoded.quaternions) {
            out.quaternions = std::move(*decoded.quaternions);
        } else if (auto b = compact_bytes(gyro_source, "quaternions", max_inflated)) {
            if (auto d = quaternion_map_from_compact(*b)) out.quaternions = std::move(d->value);
        }
        // Left unset on failure, so a caller can tell a member that was absent or unreadable from
        // one that held no entries.
        if (auto b = compact_bytes(gyro_source, "image_orientations", max_inflated)) {
            if (auto d = quaternion_map_from_compact(*b)) out.image_orientations = std::move(d->value);
        }
        if (auto b = compact_bytes(gyro_source, "gravity_vectors", max_inflated)) {
            if (auto d = vector_map_from_compact(*b)) out.gravity_vectors = std::move(d->value);
        }
        return out;
    }
    // In the JSON form image orientations and gravity vectors stay unset and `decoded` is not
    // looked at. One bad sample leaves the whole `raw_imu` list empty.
    if (const auto it = gyro_source.find("raw_imu"); it != gyro_source.end() && it->is_array()) {
        if (auto list = imu_list_from_json(*it)) out.raw_imu = std::move(*list);
    }
    if (const auto it = gyro_source.find("quaternions"); it != gyro_source.end() && it->is_object()) {
        out.quaternions = quaternion_map_from_json(*it);
    }
    return out;
}

}  // namespace tarvelon_core::project
