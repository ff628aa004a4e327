#pragma once
// Transparent huge pages for the integrators' large working buffers.

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarvelon_core::imu_integration::pvt {

inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// Asks for huge pages over the whole 2 MiB pages inside [p, p + bytes), for a buffer of
// hundreds of megabytes about to be written the first time: touching it 4 KiB page by page
// costs one fault each, a tenth or more of an hour-long log's integration. Only a hint:
// the contents are kept and a refusal changes nothing.
inline void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t mask = huge_page_bytes - 1;
    if (p == nullptr || bytes < huge_page_bytes || at > UINTPTR_MAX - bytes) return;
    const std::uintptr_t begin = (at + mask) & ~mask;
    const std::uintptr_t end = (at + bytes) & ~mask;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace tarvelon_core::imu_integration::pvt
