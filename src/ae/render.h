#pragma once
// The compositing host's smart render on the CPU and the GPU, and the mapping of its
// render time to the moment of the source clip.

#include "src/ae/handoff.h"
#include "src/lib/command.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvelon_adobe {

// The name a world's pixel format is logged under; none outside the host's table.
std::optional<std::string_view> pixel_format_name(adobe::PixelFormat format);

// 0 (success) or the host's code.
Err smart_render(const ParamAccess& params, adobe::InData* in, adobe::SmartRenderExtra* extra, bool gpu);

// Follows the layer's time remapping and snaps other times to the clip's frames unless
// the layer blends frames. Never fails: a host call that fails leaves the timestamp.
void layer_source_timestamp(adobe::InData* in, std::int64_t& timestamp_us, const RenderHandoff& handoff);

// The layer's time remapping sampled once per frame as speeds in percent, frame 0
// giving 100. At most `max_frames` samples are read (and never more than 5,000,000), so
// failing reads or a remap that never holds still end.
void time_remap_speed_list(adobe::InData* in, double fps, std::vector<double>& list, std::uint64_t max_frames);

}  // namespace tarvelon_adobe
