#pragma once
// The non-smart Render command of both hosts: the frame rendered with the handoff that
// FrameSetup left, the input cropped to the clip's aspect ratio; a plain copy without
// one.

#include "src/lib/command.h"

#include <array>
#include <cstdint>

namespace tarvelon_adobe {

// 0 (success) or the host's code.
Err render_legacy(adobe::InData* in, adobe::World* input, adobe::World* output);

// The part of an input frame with the clip's aspect ratio (x, y, width, height): the
// whole frame when the two ratios are within 0.1.
std::array<std::uint64_t, 4> aspect_fitted_rect(std::uint64_t clip_w, std::uint64_t clip_h, std::uint64_t in_w,
                                                std::uint64_t in_h);

}  // namespace tarvelon_adobe
