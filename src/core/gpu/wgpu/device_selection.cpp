/*
 * Switches the process-wide WebGPU context to another listed adapter. The shared list lock keeps
 * the list unchanged between the range check and the store; an index past the end changes nothing.
 */
#include "src/core/gpu/wgpu/device_selection.h"

#include "src/core/gpu/wgpu/webgpu.h"
#include "support/log.h"

#include <shared_mutex>

namespace tarvelon_core::gpu {

namespace {
constexpr std::string_view kWgpuTarget = "tarvelon_core::gpu::wgpu";
}  // namespace

bool select_wgpu_adapter(std::size_t index) {
    WgpuContext& c = wgpu_context();
    std::shared_lock list(c.adapters_lock);
    if (index >= c.adapters.size()) return false;
    support::log_debug(kWgpuTarget, "WGPU adapter ({}): {}", index, wgpu::debug_text(c.adapters[index]->info()));
    c.adapter_index.store(index);
    return true;
}

}  // namespace tarvelon_core::gpu
