#pragma once
// Memory for the per-sample tables of a smoothing run. An hour of a 1 kHz track is
// millions of samples and hundreds of megabytes per map; taking that memory in 4 KiB
// page faults, one thread after the other, cost more than the math done in it.

#include "src/core/smoothing/smoothing_method.h"
#include "support/large_pages.h"

#include <cstddef>
#include <memory>

namespace tarvelon_core::smoothing::detail {

// Large pages only for blocks glibc maps for themselves, so the hint ends with them.
inline void advise_large_pages(void* p, std::size_t bytes) noexcept {
    constexpr std::size_t kMinBytes = std::size_t{32} << 20;
    if (bytes >= kMinBytes) support::advise_large_pages(p, bytes);
}

// A copy of `m`, filled in parallel.
QuaternionMap copy_map(const QuaternionMap& m);

// n uninitialised elements, so that the loops that fill them touch the pages first.
template <class T>
std::unique_ptr<T[]> scratch(std::size_t n) {
    auto p = std::make_unique_for_overwrite<T[]>(n);
    advise_large_pages(p.get(), n * sizeof(T));
    return p;
}

}  // namespace tarvelon_core::smoothing::detail
