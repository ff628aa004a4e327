#pragma once
// The most frames the per-frame computations visit. The count comes from file or project
// metadata and sizes every per-frame list, so a claimed count beyond it must not make
// the host wait or allocate for it.

#include <cstdint>

namespace tarvelon_core::stabilization {

// About 13 days at 60 fps.
inline constexpr std::uint64_t kMaxZoomFrames = std::uint64_t{1} << 26;

}  // namespace tarvelon_core::stabilization
