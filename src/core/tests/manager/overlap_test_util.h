#pragma once
// Renders and parameter changes that ran at once, by their spans on the steady clock:
// how many renders overlapped no change or one, and how many of those have a frame of
// neither the set of values before that change nor the one after it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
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

// Each render thread's start of its last finished render. The changing thread waits,
// after each change, until every thread has rendered wholly after it: then no render
// overlaps two changes and each change is followed by renders that overlap none,
// however slowly a loaded machine renders.
class RenderMarks {
public:
    explicit RenderMarks(std::size_t threads) : marks_(threads) {}
    void finished(std::size_t thread, Clock::time_point begin) {
        marks_[thread].store(begin.time_since_epoch().count());
    }
    // False when some thread had not done so within `limit`.
    bool wait_all_after(Clock::time_point t, Clock::duration limit) const {
        const auto deadline = Clock::now() + limit;
        for (const auto& m : marks_) {
            while (m.load() <= t.time_since_epoch().count()) {
                if (Clock::now() > deadline) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }

private:
    std::vector<std::atomic<Clock::rep>> marks_;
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
