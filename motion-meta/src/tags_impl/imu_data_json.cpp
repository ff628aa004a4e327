/*
 * Turns serialised samples into IMUData along two separate paths: one walks a finished value tree,
 * the other pulls tokens from a reader in stream order. Both find the vector for a key through the
 * same lookup and fail when no time was read. The first failure ends either path, so a partly
 * filled sample is not returned. The pull path also has to consume the values it does not want and
 * watch for repeated keys itself.
 */
#include "motion-meta/src/tags_impl/imu_data_json.h"

#include <array>
#include <optional>
#include <string_view>

namespace motion_meta {

namespace json = support::json;

namespace {

constexpr std::string_view kRecord = "struct IMUData";
constexpr std::string_view kVector = "an array of length 3";

// Zeros stand in for the position, which a value tree does not supply here.
json::Error plain(std::string message) { return json::Error{std::move(message), 0, 0}; }

// The result points into d, so it is valid only while d lives. Null means the key names no vector.
std::optional<Vec3>* vector_field(IMUData& d, std::string_view key) {
    if (key == "gyro") return &d.gyro;
    if (key == "accl") return &d.accl;
    if (key == "magn") return &d.magn;
    return nullptr;
}

// Two layers of result: the outer one carries failure, the inner one is empty for a JSON null,
// which counts as success.
support::Expected<std::optional<Vec3>, json::Error> vector_from_json(const json::Value& v) {
    if (v.is_null()) return std::optional<Vec3>{};
    if (!v.is_array()) return support::unexpected(plain(json::msg::invalid_type(json::describe(v), kVector)));
    // Checked before any element is converted, so [1, "a"] is reported for its length 2 and not
    // for the text.
    if (v.size() != 3) return support::unexpected(plain(json::msg::invalid_length(v.size(), kVector)));
    Vec3 out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto c = json::as_f64(v[i]);
        if (!c) return support::unexpected(c.error());
        out[i] = *c;
    }
    return std::optional<Vec3>(out);
}

support::Expected<std::optional<Vec3>, json::Error> read_vector(json::Reader& r) {
    // Null has to be tried first, because the next step insists on an array.
    auto null = r.take_null();
    if (!null) return support::unexpected(null.error());
    if (*null) return std::optional<Vec3>{};
    if (auto b = r.begin_array(kVector); !b) return support::unexpected(b.error());
    Vec3 out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto more = r.next_element();
        if (!more) return support::unexpected(more.error());
        // For [1, 2] the elements run out when i is 2, so i is also the length to report.
        if (!*more) return support::unexpected(r.error(json::msg::invalid_length(i, kVector)));
        auto c = r.f64();
        if (!c) return support::unexpected(c.error());
        out[i] = *c;
    }
    if (auto e = r.end_array(); !e) return support::unexpected(e.error());
    return std::optional<Vec3>(out);
}

// The sequence shape: [timestamp_ms, gyro, accl, magn], exactly four elements.
support::Expected<IMUData, json::Error> imu_data_from_array(const json::Value& v) {
    // A wrong length is reported as a wrong type, unlike in the vectors, since such a sequence is
    // not taken for a sample at all.
    if (v.size() != 4) return support::unexpected(plain(json::msg::invalid_type(json::describe(v), kRecord)));
    IMUData d;
    auto t = json::as_f64(v[0]);
    if (!t) return support::unexpected(t.error());
    d.timestamp_ms = *t;
    // This order fixes the meaning of elements 1, 2 and 3; changing it would silently swap
    // sensors.
    std::optional<Vec3>* fields[] = {&d.gyro, &d.accl, &d.magn};
    for (std::size_t i = 0; i < 3; ++i) {
        auto vec = vector_from_json(v[i + 1]);
        if (!vec) return support::unexpected(vec.error());
        *fields[i] = *vec;
    }
    return d;
}

}  // namespace

support::Expected<IMUData, json::Error> imu_data_from_json(const json::Value& v) {
    if (v.is_array()) return imu_data_from_array(v);
    if (!v.is_object()) return support::unexpected(plain(json::msg::invalid_type(json::describe(v), kRecord)));
    IMUData d;
    bool have_time = false;
    for (const auto& [key, value] : v.items()) {
        if (key == "timestamp_ms") {
            auto t = json::as_f64(value);
            if (!t) return support::unexpected(t.error());
            d.timestamp_ms = *t;
            have_time = true;
        } else if (auto* field = vector_field(d, key)) {
            auto vec = vector_from_json(value);
            if (!vec) return support::unexpected(vec.error());
            *field = *vec;
        }
    }
    // Tested after the loop because the keys may come in any order.
    if (!have_time) return support::unexpected(plain(json::msg::missing_field("timestamp_ms")));
    return d;
}

support::Expected<IMUData, json::Error> read_imu_data(json::Reader& r) {
    // Only the map form is handled here; there is no branch for the sequence.
    if (auto b = r.begin_object(kRecord); !b) return support::unexpected(b.error());
    IMUData d;
    bool have_time = false;
    // Separate flags are needed because a null vector leaves its field empty, so the field cannot
    // show that its key already came.
    bool seen[3] = {false, false, false};
    for (;;) {
        auto key = r.next_key();
        if (!key) return support::unexpected(key.error());
        if (!*key) break;
        const std::string& k = **key;
        if (k == "timestamp_ms") {
            if (have_time) return support::unexpected(r.error(json::msg::duplicate_field(k)));
            auto t = r.f64();
            if (!t) return support::unexpected(t.error());
            d.timestamp_ms = *t;
            have_time = true;
        } else if (auto* field = vector_field(d, k)) {
            // The field's address gives its flag: 0 for gyro, 1 for accl, 2 for magn.
            bool& was_seen = seen[field == &d.gyro ? 0 : field == &d.accl ? 1 : 2];
            if (was_seen) return support::unexpected(r.error(json::msg::duplicate_field(k)));
            was_seen = true;
            auto vec = read_vector(r);
            if (!vec) return support::unexpected(vec.error());
            *field = *vec;
        } else {
            // The value must be consumed even though it is unused, or the next key could not be
            // read.
            if (auto s = r.skip_value(); !s) return support::unexpected(s.error());
        }
    }
    if (!have_time) return support::unexpected(r.error(json::msg::missing_field("timestamp_ms")));
    return d;
}

}  // namespace motion_meta
