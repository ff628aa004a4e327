/*
 * Replaces orientations outside the trim ranges so that a smoothing method sees steady or evenly
 * moving input there. A single forward pass over a copy keeps the active range and two anchor
 * samples, `ref` and `next`, and blends between them for samples before that range. Anchors for
 * coming ranges are read from the untouched input.
 */
#include "src/core/smoothing/trim_ranges.h"

#include "src/core/smoothing/bulk_memory.h"
#include "src/core/smoothing/quaternion_math_pvt.h"
#include "support/cast.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace tarvelon_core::smoothing {
namespace {

using detail::Quat;
// A sample of the input, or none.
struct Sample {
    bool present = false;
    std::int64_t ts = 0;
    Quat q = Quat::Identity();
};

Sample first_at_or_after(const QuaternionMap& m, std::int64_t t) {
    auto it = m.lower_bound(t);
    if (it == m.end()) return {};
    return {true, it->first, it->second};
}

// Steps back from the first key beyond `t`; if that is already the first entry, no sample
// qualifies and `present` stays false.
Sample last_at_or_before(const QuaternionMap& m, std::int64_t t) {
    auto it = m.upper_bound(t);
    if (it == m.begin()) return {};
    --it;
    return {true, it->first, it->second};
}

}  // namespace

WorkingMap fill_outside_trim_ranges(const QuaternionMap& orientations, bool trim_range_only,
                                    std::span<const std::pair<double, double>> trim_ranges, double duration_ms) {
    if (!trim_range_only || trim_ranges.empty()) return WorkingMap::borrowed(orientations);

    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    ranges.reserve(trim_ranges.size());
    for (const auto& [start, end] : trim_ranges) {
        ranges.emplace_back(support::round_cast<std::int64_t>(start * duration_ms * 1000.0),
                            support::round_cast<std::int64_t>(end * duration_ms * 1000.0));
    }

    QuaternionMap out = detail::copy_map(orientations);
    std::size_t current = 0;
    std::pair<std::int64_t, std::int64_t> range = ranges[0];
    Sample next = first_at_or_after(orientations, range.first);
    // Equal anchors make samples before the first range a constant hold instead of a blend.
    Sample ref = next;

    for (auto& [ts, q] : out) {
        // A loop, not a single test, because one step in time may pass several short ranges.
        while (ts > range.second) {
            if (current + 1 < ranges.size()) {
                // `q` is still the input's value here: samples after the range are only
                // rewritten below.
                ref = {true, ts, q};
                range = ranges[++current];
                next = first_at_or_after(orientations, range.first);
            } else {
                next = last_at_or_before(orientations, ranges.back().second);
                ref = next;
                // No timestamp exceeds this end, so the loop stops, and later samples count as
                // before the range and take the held orientation.
                range = {kMax, kMax};
            }
        }
        if (ts < range.first && next.present && ref.present) {
            // Differences as reals: timestamps from files may span more than 64 bits.
            const double span = static_cast<double>(next.ts) - static_cast<double>(ref.ts);
            // With anchors at 1000 and 5000, a sample at 2000 gets 0.25.
            const double f = span == 0.0 ? 0.0 : (static_cast<double>(ts) - static_cast<double>(ref.ts)) / span;
            if (next.ts == ref.ts || f == 0.0) {
                q = ref.q;
            } else {
                q = detail::slerp_shortest(ref.q, next.q, f);
            }
        }
    }
    return WorkingMap::owned(std::move(out));
}

QuaternionMap with_values(const QuaternionMap& keys, const std::vector<Eigen::Quaterniond>& values) {
    QuaternionMap out = detail::copy_map(keys);
    auto v = values.begin();
    // Stops at the shorter sequence; keys left over keep their own orientations.
    for (auto it = out.begin(); it != out.end() && v != values.end(); ++it, ++v) it->second = *v;
    return out;
}

}  // namespace tarvelon_core::smoothing
