#pragma once
// How the integrators read a sample's vectors, and the builder of their maps. Their
// arithmetic is the kit's (quaternion_math.h).

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "motion-meta/src/tags_impl/imu_data.h"
#include "support/large_pages.h"
#include "src/core/imu_integration/quaternion_map.h"
#include "src/core/imu_integration/quaternion_math.h"

namespace tarvelon_core::imu_integration::pvt {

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
