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

// Asks for large pages over large_page_span(p, bytes). Only a hint: the contents are
// kept, and where the system refuses or has no such request nothing changes.
void advise_large_pages(void* p, std::size_t bytes) noexcept;

}  // namespace support
