#pragma once
// The OpenCL device choice of set_device on the process-wide context: a device by its
// position among every platform's devices. Installed in the back-end factory by
// install_opencl_backend.

#include "src/core/stabilization/render/buffer_desc.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tarvelon_core::gpu {

// Makes device `index` (counted over every platform's devices but Microsoft's basic
// render driver) the process's OpenCL context, sharing the GL context's group for an
// OpenGL input. Nothing on success, else the OpenCL error's text; the previous
// context then stays.
std::optional<std::string> select_opencl_device(std::size_t index, const stabilization::FrameBuffers& buffers);

}  // namespace tarvelon_core::gpu
