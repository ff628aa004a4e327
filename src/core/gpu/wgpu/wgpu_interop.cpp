/*
 * Moves image rows out of padded staging memory into host memory, never past the end of either
 * span, and reports the copies made.
 */
#include "src/core/gpu/wgpu/wgpu_interop.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

namespace tarvelon_core::gpu {

ReadBack copy_rows(std::span<const std::uint8_t> staging, std::uint64_t padded, std::span<std::uint8_t> host,
                   std::uint64_t stride, std::uint64_t height) {
    if (stride == 0 || padded < stride) return {};
    // With no padding the image is one contiguous block; a short span may end this copy inside a
    // row.
    if (padded == stride) {
        const std::size_t n = std::min<std::uint64_t>({stride * height, staging.size(), host.size()});
        if (n != 0) std::memcpy(host.data(), staging.data(), n);
        return {n != 0 ? 1u : 0u, n};
    }
    // Staging rows hold `stride` bytes of the image within each padded row; the last
    // staging row needs only those.
    const std::uint64_t staging_rows = staging.size() < stride ? 0 : (staging.size() - stride) / padded + 1;
    // Whole rows only: stride 100, padded 256 and 612 staging bytes give (612 - 100) / 256 + 1 = 3
    // rows. Each row writes its own host range, so the parallel runs need no lock.
    const std::uint64_t rows = std::min({height, staging_rows, host.size() / stride});
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, rows, 64), [&](const auto& r) {
        for (std::uint64_t i = r.begin(); i != r.end(); ++i) {
            std::memcpy(host.data() + i * stride, staging.data() + i * padded, stride);
        }
    });
    return {static_cast<std::size_t>(rows), static_cast<std::size_t>(stride)};
}

}  // namespace tarvelon_core::gpu
