#include "src/core/smoothing/bulk_memory.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

void advise_large_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
    // With glibc, blocks this large are mapped for themselves, so the hint ends with them.
    constexpr std::size_t kMinBytes = std::size_t{32} << 20;
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    if (bytes < kMinBytes) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1), last = (begin + bytes) & ~(kLarge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a refusal is harmless
#endif
}

QuaternionMap copy_map(const QuaternionMap& m) {
    const auto& src = m.entries();
    const std::size_t bytes = src.size() * sizeof(QuaternionMap::value_type);
    std::vector<QuaternionMap::value_type> v;
    v.reserve(src.size());
    // The reserved storage is raw memory until resize() builds the entries in it; faulting
    // its pages in from all threads first leaves resize() and the copy only the writes.
    advise_large_pages(v.data(), bytes);
    if (bytes >= kTouchInParallelBytes) touch_pages(v.data(), bytes);
    v.resize(src.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, src.size(), 16384), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) v[i] = src[i];
    });
    return QuaternionMap::from_sorted_unique(std::move(v));
}

}  // namespace tarvelon_core::smoothing::detail
