#pragma once
// Memory for the per-sample tables of a smoothing run. An hour of a 1 kHz track is
// millions of samples and hundreds of megabytes per map; taking that memory in 4 KiB
// page faults, one thread after the other, cost more than the math done in it.

#include "src/core/smoothing/smoothing_method.h"
#include "support/large_pages.h"

#include <cstddef>
#include <memory>

namespace tarvelon_core::smoothing::detail {

// A copy of `m`, filled in parallel.
QuaternionMap copy_map(const QuaternionMap& m);

// n uninitialised elements, so that the loops that fill them touch the pages first.
template <class T>
std::unique_ptr<T[]> scratch(std::size_t n) {
    auto p = std::make_unique_for_overwrite<T[]>(n);
    support::advise_large_pages(p.get(), n * sizeof(T));
    return p;
}

}  // namespace tarvelon_core::smoothing::detail
