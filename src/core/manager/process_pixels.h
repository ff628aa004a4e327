#pragma once
// The render entry: one host frame stabilized. Runs the recomputations the manager's
// flags ask for, turns the host time into clip time, sets the back end up when the
// configuration changed, computes the frame's data and warps it on the GPU back end of
// this thread's configuration, or on the CPU.

#include "src/core/error/core_error.h"
#include "src/core/manager/stab_manager.h"
#include "src/core/stabilization/render/backends.h"
#include "src/core/stabilization/render/buffer_desc.h"
#include "src/core/stabilization/sampling/pixel_types.h"
#include "support/expected.h"

#include <cstdint>

namespace tarvelon_core::stabilization {

// One copy per pixel type (U8x4, U16x4, F16x4, F32x4). `time_us` is the host's frame
// time; the output buffer is written only when a RenderInfo is returned.
template <PixelType Type>
support::Expected<RenderInfo, CoreError> process_pixels(const StabManager& manager, std::int64_t time_us,
                                                        FrameBuffers& buffers);

extern template support::Expected<RenderInfo, CoreError> process_pixels<PixelType::U8x4>(const StabManager&, std::int64_t, FrameBuffers&);
extern template support::Expected<RenderInfo, CoreError> process_pixels<PixelType::U16x4>(const StabManager&, std::int64_t, FrameBuffers&);
extern template support::Expected<RenderInfo, CoreError> process_pixels<PixelType::F16x4>(const StabManager&, std::int64_t, FrameBuffers&);
extern template support::Expected<RenderInfo, CoreError> process_pixels<PixelType::F32x4>(const StabManager&, std::int64_t, FrameBuffers&);

// The host time moved by the frame offset and the frame-rate scale, in microseconds.
std::int64_t clip_time(const StabManager& manager, std::int64_t time_us);

}  // namespace tarvelon_core::stabilization
