/*
 * Supplies test input in two forms: CBOR bytes assembled by hand, and GyroFileData values filled
 * from a random generator. The byte helpers all return plain Bytes, so results nest: an encoded
 * text, real or array can be a value in a map, and a map can be an element of an array. They don't
 * check that a piece is one complete CBOR item, so malformed input can be built too. The record
 * builder advances the caller's generator: a fixed seed repeats the same record within one build,
 * while an added or moved draw changes the values after it.
 */
#pragma once
// Builders for the file-metadata tests: CBOR bytes from hex and small pieces, and
// random records that fill every field.

#include "src/core/gyro_source/gyro_file_data.h"
#include "support/cbor.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace file_metadata_test {

using Bytes = std::vector<std::uint8_t>;
using tarvelon_core::gyro_source::GyroFileData;

// "A1 61 61" -> {0xA1, 0x61, 0x61}; blanks between bytes are ignored.
inline Bytes hex(std::string_view text) {
    Bytes out;
    // Holds the first digit of a pair, or -1 when none is pending. For "A1", A stores 10, then 1
    // pushes 10 * 16 + 1 = 161.
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        // Every character that is not a hex digit is skipped without touching the pending digit,
        // so "A 1" gives the same byte as "A1". A last digit with no partner adds nothing.
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// Joins the parts with no header or count of its own, unlike array().
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes text(std::string_view s) {
    Bytes out;
    support::cbor::Writer(out).text(s);
    return out;
}

// A definite map of text keys and ready values, in the order given.
inline Bytes map(std::initializer_list<std::pair<std::string_view, Bytes>> entries) {
    Bytes out;
    // The header promises this many pairs, so each value must be exactly one CBOR item for the
    // result to be well formed. Keys are neither sorted nor checked for duplicates. For example,
    // {"a", hex("80")} gives a header for one pair, the key "a", then 80.
    support::cbor::Writer(out).map(entries.size());
    for (const auto& [key, value] : entries) {
        const Bytes k = text(key);
        out.insert(out.end(), k.begin(), k.end());
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

inline Bytes array(std::initializer_list<Bytes> elements) {
    Bytes out;
    // Counts elements, not bytes: two nested maps of ten bytes each still make an array of 2.
    support::cbor::Writer(out).array(elements.size());
    for (const Bytes& e : elements) out.insert(out.end(), e.begin(), e.end());
    return out;
}

inline Bytes real(double v) {
    Bytes out;
    support::cbor::Writer(out).real(v);
    return out;
}

// A record filled with `n` of everything, values drawn from `rng`: integer and real
// JSON numbers, negative keys, texts with multi-byte characters, 32-bit values exactly
// representable, optional fields set and unset.
inline GyroFileData random_record(std::mt19937_64& rng, std::size_t n) {
    using namespace tarvelon_core;
    using namespace tarvelon_core::gyro_source;
    // Finite values only. A NaN would make a record compare unequal to its own decoded copy.
    std::uniform_real_distribution<double> real_dist(-1000.0, 1000.0);
    auto r = [&] { return real_dist(rng); };
    // Rounded to float here, so a value stored in 32 bits loses nothing more on the way through.
    auto f = [&] { return static_cast<float>(r()); };
    auto u32 = [&] { return static_cast<std::uint32_t>(rng()); };
    auto coin = [&] { return (rng() & 1) != 0; };
    // The right shift by 0 to 39 bits keeps the sign, so keys of both signs come out at many
    // magnitudes, from the full 64-bit range down to about 25 bits.
    auto key = [&] { return static_cast<std::int64_t>(rng()) >> (rng() % 40); };
    auto vec = [&] { return Vec3{r(), r(), r()}; };
    auto word = [&] {
        // Each piece is a whole UTF-8 sequence of one to four bytes, so any concatenation is valid
        // UTF-8. A word has 0 to 11 pieces and may therefore be empty.
        static constexpr std::string_view kPieces[] = {"a", "Z", "\xc3\xbc", "\xe2\x82\xac", "\xf0\x9f\x8e\xa5", " ", "0"};
        std::string s;
        const std::size_t len = rng() % 12;
        for (std::size_t i = 0; i < len; ++i) s += kPieces[rng() % std::size(kPieces)];
        return s;
    };
    auto json_value = [&] {
        support::json::Value v = support::json::Value::object();
        v["name"] = word();
        v["count"] = static_cast<std::uint64_t>(rng() % 100000);
        // The extra -1 keeps this below zero even when the draw is 0; the range is -100000 to -1.
        v["delta"] = -static_cast<std::int64_t>(rng() % 100000) - 1;
        v["scale"] = r();
        // A real with no fractional part, as opposed to the integer in "count".
        v["whole"] = 2.0;
        v["flags"] = support::json::Value::array({true, false, nullptr});
        v["nested"] = support::json::Value::object({{"list", support::json::Value::array({1, -2, 0.5, word()})}});
        return v;
    };

    GyroFileData d;
    if (coin()) d.imu_orientation = "XYZ";
    for (std::size_t i = 0; i < n; ++i) {
        motion_meta::IMUData s;
        // The jitter stays within 1 ms either way, less than half the 2.5 ms step, so timestamps
        // keep rising: sample 1 falls in 1.5 to 3.5 and sample 2 in 4 to 6.
        s.timestamp_ms = static_cast<double>(i) * 2.5 + r() * 1e-3;
        if (coin()) s.gyro = vec();
        if (coin()) s.accl = vec();
        if (coin()) s.magn = vec();
        d.raw_imu.push_back(s);
        // Four independent draws, so the quaternion is not normalised. A repeated key would
        // overwrite its entry, leaving fewer than n.
        d.quaternions[key()] = Eigen::Quaterniond(r(), r(), r(), r());
        d.lens_positions[key()] = r();
        d.per_frame_time_offsets.push_back(r());
    }
    if (coin()) {
        // Set before the loop, so with n = 0 the field is present but empty, which is a different
        // state from unset.
        d.gravity_vectors.emplace();
        for (std::size_t i = 0; i < n; ++i) (*d.gravity_vectors)[key()] = vec();
    }
    if (coin()) {
        d.image_orientations.emplace();
        for (std::size_t i = 0; i < n; ++i) (*d.image_orientations)[key()] = Eigen::Quaterniond(r(), r(), r(), r());
    }
    if (coin()) d.detected_source = word();
    if (coin()) d.frame_readout_time = r();
    d.frame_readout_direction = static_cast<ReadoutDirection>(rng() % 4);
    if (coin()) d.frame_rate = 29.97;
    if (coin()) {
        CameraIdentifier id;
        id.brand = word();
        id.model = word();
        id.lens_model = word();
        id.lens_info = word();
        if (coin()) id.focal_length = r();
        id.camera_setting = word();
        id.fps = rng();
        id.video_width = rng() % 10000;
        id.video_height = rng() % 10000;
        id.additional = word();
        id.identifier = word();
        d.camera_identifier = id;
    }
    if (coin()) d.lens_profile = json_value();
    for (std::size_t i = 0; i < n; ++i) {
        LensParams p;
        if (coin()) p.focal_length = f();
        if (coin()) p.pixel_pitch = std::array<std::uint32_t, 2>{u32(), u32()};
        if (coin()) p.sensor_size_px = std::array<std::uint32_t, 2>{u32(), u32()};
        if (coin()) p.capture_area_origin = std::array<float, 2>{f(), f()};
        if (coin()) p.capture_area_size = std::array<float, 2>{f(), f()};
        if (coin()) p.pixel_focal_length = f();
        // The count is drawn once, in the loop's initialiser, giving 0 to 4 coefficients; empty
        // lists are part of the mix.
        for (std::size_t k = rng() % 5; k > 0; --k) p.distortion_coefficients.push_back(r());
        if (coin()) p.focus_distance = f();
        d.lens_params[key()] = p;
    }
    if (coin()) d.digital_zoom = r();
    d.has_accurate_timestamps = coin();
    // Assigned either way: the alternative to an object here is a default-constructed Value, not
    // an unset optional as with lens_profile.
    d.additional_data = coin() ? json_value() : support::json::Value();
    for (std::size_t i = 0; i < n; ++i) {
        CameraStabData s;
        s.offset = std::floor(r());
        s.sensor_size = {u32(), u32()};
        s.crop_area = {f(), f(), f(), f()};
        s.pixel_pitch = {u32(), u32()};
        for (std::size_t k = rng() % 4; k > 0; --k) s.ibis_spline.points.push_back({r(), vec()});
        for (std::size_t k = rng() % 4; k > 0; --k) s.ois_spline.points.push_back({r(), vec()});
        d.camera_stab_data.push_back(s);
        MeshCorrection m;
        // The two halves get separate lengths of 0 to 5, so one can be empty while the other is
        // not. The second is drawn through f() and holds only values exact in 32 bits.
        for (std::size_t k = rng() % 6; k > 0; --k) m.first.push_back(r());
        for (std::size_t k = rng() % 6; k > 0; --k) m.second.push_back(f());
        d.mesh_correction.push_back(m);
    }
    return d;
}

}  // namespace file_metadata_test
