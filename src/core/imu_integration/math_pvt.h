#pragma once
// Small fixed-size quaternion and vector arithmetic shared by the integrators. Written
// out by hand so that each filter evaluates its formulas in the order it states them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

#include "motion-meta/src/tags_impl/imu_data.h"
#include "support/large_pages.h"
#include "src/core/imu_integration/quaternion_map.h"

namespace tarvelon_core::imu_integration::pvt {

using V3 = std::array<double, 3>;

// pi/180 as one double.
inline constexpr double deg_to_rad = 0.017453292519943295;

struct Quat {
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};

// Hamilton product.
inline Quat mul(const Quat& p, const Quat& q) {
    return {p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z,
            p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
            p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
            p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

inline Quat conj(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

inline double norm(const Quat& q) { return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z); }
inline double norm(const V3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Divides by the norm when it is finite and not zero; otherwise leaves the value.
inline Quat normalized(const Quat& q) {
    const double n = norm(q);
    if (n == 0.0 || !std::isfinite(n)) return q;
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}
inline V3 normalized(const V3& v) {
    const double n = norm(v);
    if (n == 0.0 || !std::isfinite(n)) return v;
    return {v[0] / n, v[1] / n, v[2] / n};
}

inline V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Vector part of q (0, v) q*.
inline V3 rotate(const Quat& q, const V3& v) {
    const Quat r = mul(mul(q, Quat{0.0, v[0], v[1], v[2]}), conj(q));
    return {r.x, r.y, r.z};
}

// A sample vector (sx, sy, sz) in the integration frame: (-sy, sx, sz).
inline V3 to_filter_axes(const motion_meta::Vec3& s) { return {-s[1], s[0], s[2]}; }

inline V3 gyro_rad(const motion_meta::Vec3& s) {
    const V3 v = to_filter_axes(s);
    return {v[0] * deg_to_rad, v[1] * deg_to_rad, v[2] * deg_to_rad};
}

// Accelerometer as the filters of one family read it: absent reads zero, and an
// all-zero reading is nudged so that it can still be normalised.
inline V3 accel_or_substitute(const std::optional<motion_meta::Vec3>& accl) {
    motion_meta::Vec3 raw = accl.value_or(motion_meta::Vec3{0.0, 0.0, 0.0});
    if (raw[0] == 0.0 && raw[1] == 0.0 && raw[2] == 0.0) raw[0] += 1e-7;
    return to_filter_axes(raw);
}

inline Eigen::Quaterniond to_eigen(const Quat& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }

// Fills an integrator's map, one entry per sample in sample order; a later sample with an
// equal key replaces the earlier one. The entries are gathered in one block on huge pages
// (an hour-long track is some 170 MB, a page fault per 4 KiB otherwise) and the map adopts
// it. Samples in time order are appended; a key below the last one would have to move the
// whole tail per entry, hours for a disordered hour-long log, so from the first such key on
// the entries are sorted once in finish().
class MapBuilder {
public:
    // `out` must be empty; finish() fills it.
    MapBuilder(QuaternionMap& out, std::size_t n) : out_(out) {
        entries_.reserve(n);
        support::advise_large_pages(entries_.data(), n * sizeof(QuaternionMap::value_type));
    }

    void put(double timestamp_ms, const Quat& q) {
        const std::int64_t key = key_from_ms(timestamp_ms);
        if (!disordered_ && !entries_.empty()) {
            if (key == entries_.back().first) {
                entries_.back().second = to_eigen(q);
                return;
            }
            if (key < entries_.back().first) disordered_ = true;
        }
        entries_.emplace_back(key, to_eigen(q));
    }

    // Must run once after the last put.
    void finish() {
        if (disordered_) {
            std::stable_sort(entries_.begin(), entries_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::size_t kept = 0;
            for (std::size_t i = 0; i < entries_.size(); ++i)  // the last of each run of equal keys
                if (i + 1 == entries_.size() || entries_[i + 1].first != entries_[i].first)
                    entries_[kept++] = entries_[i];
            entries_.resize(kept);
        }
        out_ = QuaternionMap::from_sorted_unique(std::move(entries_));
    }

private:
    QuaternionMap& out_;
    QuaternionMap::container_type entries_;
    bool disordered_ = false;
};

}  // namespace tarvelon_core::imu_integration::pvt
