/*
 * Rounds a block inward to whole 2 MiB pages and passes that span to madvise on Linux; elsewhere
 * the request compiles to nothing.
 */
#include "support/large_pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace support {

std::pair<std::uintptr_t, std::uintptr_t> large_page_span(const void* p, std::size_t bytes) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    constexpr std::uintptr_t mask = kLargePageBytes - 1;
    // The two address checks keep the sums below from wrapping.
    if (p == nullptr || bytes < kLargePageBytes || at > UINTPTR_MAX - bytes || at > UINTPTR_MAX - mask)
        return {0, 0};
    // The start rounds up and the end down: 0x400000 bytes at 0x101000 give 0x200000 and 0x400000,
    // one whole page.
    const std::uintptr_t first = (at + mask) & ~mask;
    const std::uintptr_t last = (at + bytes) & ~mask;
    return last > first ? std::pair{first, last} : std::pair<std::uintptr_t, std::uintptr_t>{0, 0};
}

std::pair<std::uintptr_t, std::uintptr_t> large_page_advice_span(const void* p, std::size_t bytes) noexcept {
    if (bytes < kLargePageMinBlockBytes) return {0, 0};
    return large_page_span(p, bytes);
}

void advise_large_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto [first, last] = large_page_advice_span(p, bytes);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace support
