#pragma once
// A hint that a large buffer about to be written the first time should be backed by
// 2 MiB pages: touching hundreds of megabytes 4 KiB at a time costs a fault per page.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace support {

inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// The whole large pages inside [p, p + bytes) as (first, last) addresses; first == last
// when there are none or the range would wrap around the address space.
std::pair<std::uintptr_t, std::uintptr_t> large_page_span(const void* p, std::size_t bytes) noexcept;

// Smaller blocks get no hint. glibc gives a block of at least this size a mapping of its
// own (its mmap threshold never grows past 32 MiB on 64-bit systems) and unmaps it on
// release, so the hint ends with the block; a smaller one may sit in the heap, whose pages
// would keep the hint for whatever reuses them.
inline constexpr std::size_t kLargePageMinBlockBytes = std::size_t{32} << 20;

// What advise_large_pages asks for: large_page_span(p, bytes) for a block of at least
// kLargePageMinBlockBytes, none (first == last) for a smaller one.
std::pair<std::uintptr_t, std::uintptr_t> large_page_advice_span(const void* p, std::size_t bytes) noexcept;

// The one large-page policy: every caller hands it a whole block it has just allocated
// and not yet written, and this decides whether and where to ask for large pages. Only a
// hint: the contents are kept, and where the system refuses or has no such request
// nothing changes.
void advise_large_pages(void* p, std::size_t bytes) noexcept;

}  // namespace support
