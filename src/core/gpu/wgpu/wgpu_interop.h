#pragma once
// The read-back of a host-memory output: staging rows one padded stride apart copied
// into host rows one stride apart.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvelon_core::gpu {

// Texture-to-buffer copies need rows a multiple of this many bytes apart.
inline constexpr std::uint64_t kCopyRowAlignment = 256;

inline constexpr std::uint64_t padded_stride(std::uint64_t stride) noexcept {
    return (stride + kCopyRowAlignment - 1) / kCopyRowAlignment * kCopyRowAlignment;
}

// How a read-back went: the number of copies made and the bytes of each.
struct ReadBack {
    std::size_t copies = 0;
    std::size_t bytes_per_copy = 0;
    bool operator==(const ReadBack&) const = default;
};

// Copies `height` rows of `stride` bytes from `staging` (rows `padded` apart) into
// `host` (rows `stride` apart): one copy when the strides agree, else the rows in runs
// on the data-parallel pool, for as many rows as both hold. Bytes of `host` past the
// rows stay as they were.
ReadBack copy_rows(std::span<const std::uint8_t> staging, std::uint64_t padded, std::span<std::uint8_t> host,
                   std::uint64_t stride, std::uint64_t height);

}  // namespace tarvelon_core::gpu
