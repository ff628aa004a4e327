#pragma once
// Renders and parameter changes that ran at once, by their spans on the steady clock:
// how many renders overlapped no change or one, and how many of those have a frame of
// neither the set of values before that change nor the one after it.

#include <chrono>
#include <vector>

namespace tarvelon_core::testing {

using Clock = std::chrono::steady_clock;

struct Span {
    Clock::time_point begin, end;
    bool overlaps(const Span& o) const { return begin <= o.end && o.begin <= end; }
};

// A set of values is a bit per parameter.
struct TimedChange {
    Span span;
    unsigned before = 0, after = 0;
};

template <class Frame>
struct TimedRender {
    Span span;
    Frame frame{};
};

struct OverlapCount {
    int settled = 0, across_one = 0;              // renders overlapping no change, one change
    int mixed_settled = 0, mixed_across_one = 0;  // of those, frames of no set they may show
};

// `reference(set)`: the frame of a fresh instance given that set. `changes` in the order
// they were made, from set 0.
template <class Frame, class Reference>
OverlapCount count_overlaps(const std::vector<std::vector<TimedRender<Frame>>>& rendered,
                            const std::vector<TimedChange>& changes, Reference&& reference) {
    OverlapCount n;
    for (const auto& list : rendered) {
        for (const TimedRender<Frame>& r : list) {
            std::vector<const TimedChange*> overlapping;
            unsigned current = 0;  // the set of the last change finished before the render began
            for (const TimedChange& c : changes) {
                if (c.span.overlaps(r.span)) {
                    overlapping.push_back(&c);
                } else if (c.span.end < r.span.begin) {
                    current = c.after;
                }
            }
            if (overlapping.empty()) {
                ++n.settled;
                n.mixed_settled += r.frame != reference(current);
            } else if (overlapping.size() == 1) {
                ++n.across_one;
                const TimedChange& c = *overlapping.front();
                n.mixed_across_one += r.frame != reference(c.before) && r.frame != reference(c.after);
            }
        }
    }
    return n;
}

}  // namespace tarvelon_core::testing
