#pragma once
// Memory of a warning already logged for one frame or one call.

#include <atomic>

namespace tarvelon_core::stabilization::distortion_models {

// A per-pixel fault such as a negative opencv_standard denominator is hit by thousands
// of pixels of one frame; the warp keeps one of these per frame (or per list of points)
// so that the warning is logged once. Shareable between the threads of one frame.
class WarnOnce {
public:
    // True for the first caller only.
    bool first() noexcept {
        return !fired_.load(std::memory_order_relaxed) &&
               !fired_.exchange(true, std::memory_order_relaxed);
    }
    bool fired() const noexcept { return fired_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> fired_{false};
};

}  // namespace tarvelon_core::stabilization::distortion_models
