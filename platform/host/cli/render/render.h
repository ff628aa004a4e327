#pragma once
// Renders a clip through the effect module as a user of a host would: the effect applied
// to a layer whose footage is the clip, its project chosen with "Browse", then every
// frame rendered. One row per process: the module's process-wide state belongs to one
// host, so a caller renders each row in a process of its own.

#include "platform/host/cli/render/frames.h"
#include "support/expected.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host::render {

enum class Row {
    Cpu,          // compositing host, 8-bit argb worlds, GPU back ends switched off
    OpenCl,       // compositing host, SmartRenderGpu on GpuBgra128 cl_mem worlds (PoCL)
    PremiereGpu,  // editing host's GPU filter on GpuBgra4444_32f frames (PoCL)
};

std::optional<Row> row_from_name(std::string_view name);  // "cpu", "opencl", "premiere-gpu"
std::string_view row_label(Row row);                      // "CPU", "OpenCL", "Premiere GPU"

struct ClipSource {
    std::uint32_t width = 0, height = 0, frames = 0;
    std::uint32_t fps = 30;      // whole frames per second
    std::string footage_path;    // the layer's footage, the first frame of the sequence
    std::string project_path;    // what the open panel answers for "Browse"
    // Frame `index` of the clip, of the clip's size.
    std::function<support::Expected<RgbFrame, std::string>(std::uint32_t index)> frame;
};

// Takes each rendered frame; an error stops the render.
using FrameSink = std::function<support::Expected<void, std::string>(std::uint32_t index, const RgbFrame& frame)>;

struct RenderSummary {
    std::uint32_t frames = 0;
    double ms_per_frame = 0.0;             // the host's render calls alone
    std::optional<std::string> skipped;    // "no OpenCL platform" when a GPU row cannot run
};

// Loads the module at `module_path` and renders every frame of `clip` as `row`. The
// environment switches the row needs (NO_OPENCL, NO_WGPU, TARVELON_OPENCL_CPU,
// TARVELON_DIALOG_ANSWERS) are set in this process. An error names the step that failed
// ("GlobalSetup: error 7", "frame 12: SmartRender: error 512").
support::Expected<RenderSummary, std::string> render_clip(const std::string& module_path, Row row,
                                                          const ClipSource& clip, const FrameSink& sink);

}  // namespace platform::host::render
