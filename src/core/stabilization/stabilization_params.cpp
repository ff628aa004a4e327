/*
 * Converts a clip timestamp through the speed ramp by finding the segment around a clamped copy of
 * it, then evaluating that segment's line at the original timestamp.
 */
#include "src/core/stabilization/stabilization_params.h"

#include "support/cast.h"

#include <algorithm>
#include <iterator>

namespace tarvelon_core::stabilization {

std::int64_t map_timestamp(const StabilizationSettings& settings, std::int64_t timestamp_us) {
    if (!settings.timestamp_map || settings.timestamp_map->empty()) return timestamp_us;
    const TimestampMap& map = *settings.timestamp_map;
    // A single entry gives no slope, and the search below needs two distinct keys.
    if (map.size() == 1) return map.begin()->second;

    const std::int64_t first = map.begin()->first;
    const std::int64_t last = map.rbegin()->first;
    // The neighbour search stays strictly inside the map so that a timestamp on or past
    // an end still finds a whole segment to extend.
    const std::int64_t clamped = std::max(support::saturating_add<std::int64_t>(first, 1),
                                          std::min(support::saturating_sub<std::int64_t>(last, 1),
                                                   timestamp_us));
    if (auto hit = map.find(clamped); hit != map.end()) return hit->second;

    auto next = map.upper_bound(clamped);
    // The clamped value lies above the first key and, after the failed find, below the last, so
    // both neighbours exist for std::prev and the dereferences.
    if (next == map.end() || next == map.begin()) return timestamp_us;
    auto prev = std::prev(next);

    // Converting before subtracting keeps the differences from overflowing 64-bit integers.
    const double ka = static_cast<double>(prev->first);
    const double va = static_cast<double>(prev->second);
    const double kb = static_cast<double>(next->first);
    const double vb = static_cast<double>(next->second);
    // Unclamped on purpose: with entries 0 to 0 and 1000 to 2000, 1500 searches as 999 but yields
    // 0 + 2000 * 1500 / 1000 = 3000.
    const double ts = static_cast<double>(timestamp_us);
    return support::round_cast<std::int64_t>(va + (vb - va) * (ts - ka) / (kb - ka));
}

}  // namespace tarvelon_core::stabilization
