#pragma once
// The WebGPU device choice of set_device on the process-wide context: an adapter by its
// position in the context's list. Installed in the back-end factory by
// install_wgpu_backend.

#include <cstddef>

namespace tarvelon_core::gpu {

// Makes adapter `index` of the WebGPU context's list current; false when there is none.
bool select_wgpu_adapter(std::size_t index);

}  // namespace tarvelon_core::gpu
