#pragma once
// Per-sample loops of the smoothing algorithms, run side by side.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>

namespace tarvelon_core::smoothing::detail {

// f(i) for every i in [begin, end); the iterations must be independent. The grain is
// large enough to amortise the tasks.
template <class F>
void for_each_index(std::size_t begin, std::size_t end, F&& f) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 4096), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
    });
}

}  // namespace tarvelon_core::smoothing::detail
