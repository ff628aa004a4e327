#pragma once
// Preparing orientations for methods that smooth only inside the trim ranges.

#include "src/core/smoothing/smoothing_method.h"

#include <span>
#include <utility>
#include <vector>

namespace tarvelon_core::smoothing {

// The orientations a method works on: the caller's map itself, or a replacement.
// Holds no pointer into itself, so it may be moved.
class WorkingMap {
public:
    static WorkingMap borrowed(const QuaternionMap& map) { return WorkingMap(&map, {}); }
    static WorkingMap owned(QuaternionMap map) { return WorkingMap(nullptr, std::move(map)); }

    const QuaternionMap& map() const& noexcept { return borrowed_ ? *borrowed_ : owned_; }
    const QuaternionMap& map() const&& = delete;  // would dangle
    bool is_borrowed() const noexcept { return borrowed_ != nullptr; }

private:
    WorkingMap(const QuaternionMap* b, QuaternionMap o) : borrowed_(b), owned_(std::move(o)) {}
    const QuaternionMap* borrowed_;
    QuaternionMap owned_;
};

// Without trimming (flag off or no ranges) the map itself, uncopied. Otherwise a copy
// in which samples before the first range hold the first in-range orientation, samples
// in a gap between ranges move along a slerp from the first sample after the earlier
// range to the first sample of the later one, and samples after the last range hold
// the last orientation at or before its end. Ranges are fractions of `duration_ms`,
// used in their stored order.
WorkingMap fill_outside_trim_ranges(const QuaternionMap& orientations, bool trim_range_only,
                                    std::span<const std::pair<double, double>> trim_ranges, double duration_ms);

// A map with the timestamps of `keys` and the orientations of `values`, in order
// (values.size() == keys.size()). Copying the tree and then assigning is much cheaper
// than inserting millions of nodes one by one.
QuaternionMap with_values(const QuaternionMap& keys, const std::vector<Eigen::Quaterniond>& values);

}  // namespace tarvelon_core::smoothing
