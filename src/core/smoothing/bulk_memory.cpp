#include "src/core/smoothing/bulk_memory.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace tarvelon_core::smoothing::detail {
namespace {

constexpr std::size_t kTouchInParallelBytes = std::size_t{4} << 20;

void touch_pages(void* p, std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    auto* b = static_cast<volatile unsigned char*>(p);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (bytes + kPage - 1) / kPage, 256), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) b[i * kPage] = 0;
    });
}

}  // namespace

QuaternionMap copy_map(const QuaternionMap& m) {
    const auto& src = m.entries();
    const std::size_t bytes = src.size() * sizeof(QuaternionMap::value_type);
    std::vector<QuaternionMap::value_type> v;
    v.reserve(src.size());
    // The reserved storage is raw memory until resize() builds the entries in it; faulting
    // its pages in from all threads first leaves resize() and the copy only the writes.
    support::advise_large_pages(v.data(), bytes);
    if (bytes >= kTouchInParallelBytes) touch_pages(v.data(), bytes);
    v.resize(src.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, src.size(), 16384), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) v[i] = src[i];
    });
    return QuaternionMap::from_sorted_unique(std::move(v));
}

}  // namespace tarvelon_core::smoothing::detail
