#pragma once
// One frame's complete warp data (the per-row transforms with the kernel parameters that
// depend on the pixel type, the buffers and the overlays), and the bounded cache of such
// data kept per time.

#include "src/core/stabilization/compute_params.h"
#include "src/core/stabilization/frame_transform.h"
#include "src/core/stabilization/kernel_params.h"
#include "src/core/stabilization/sampling/pixel_types.h"
#include "src/core/stabilization/stabilization_params.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace tarvelon_core::stabilization {

// The geometry of one render buffer: width, height (pixels) and stride (bytes per row);
// the part of the buffer holding the picture (x, y, width, height; none: all of it); its
// rotation in degrees (none: 0).
struct BufferGeometry {
    std::array<std::uint64_t, 3> size{};
    std::optional<std::array<std::uint64_t, 4>> rect;
    std::optional<float> rotation;
};

struct FrameGeometry {
    BufferGeometry input;
    BufferGeometry output;
};

// What the per-frame data reads of the stabilizer besides its snapshot. The snapshot is
// borrowed for the call; `kernel_flags` gives the flag set of a frame (empty: none set).
struct StabDataSource {
    const ParamsSnapshot& snapshot;
    InterpolationKind interpolation = InterpolationKind::Bilinear;
    std::array<std::uint64_t, 2> input_size{};   // width, height
    std::array<std::uint64_t, 2> output_size{};  // width, height
    std::uint64_t canvas_scale = 0;
    bool backend_is_wgpu = false;  // the frame goes to the WebGPU back end
    std::function<std::int32_t(std::int64_t frame)> kernel_flags;
};

// A buffer's picture rectangle as the kernel parameters hold it: the low 32 bits of each
// value; absent is the whole buffer.
std::array<std::int32_t, 4> rect_of(const BufferGeometry& buffer) noexcept;

// The frame number of a time in microseconds at `fps`: nearest integer of fps / 1000 ×
// t / 1000, halves away from zero, saturating at the signed 32-bit range, NaN 0.
std::int64_t frame_index_at(double fps, std::int64_t t_us) noexcept;

// The complete warp data of the frame at `t_us` for pixel type `type`. Reads the snapshot
// (and, through frame_transform_rows, its gyro track under read locks); never fails.
StabData compute_stab_data(PixelType type, const StabDataSource& source, std::int64_t t_us,
                           const FrameGeometry& buffers);

// Per-time warp data kept between renders, bounded: beyond `capacity` entries the ones
// farthest in time from the newest insertion are dropped, so that a clip rendered from
// start to end keeps only the frames around the one being rendered. Not thread safe: it
// lives behind its owner's lock.
class StabDataCache {
public:
    static constexpr std::size_t kDefaultCapacity = 64;

    explicit StabDataCache(std::size_t capacity = kDefaultCapacity) noexcept
        : capacity_(capacity == 0 ? 1 : capacity) {}

    const StabData* find(std::int64_t t_us) const noexcept;
    // Stores `data` under `t_us`, replacing an entry of that time; returns the stored one.
    StabData& insert(std::int64_t t_us, StabData data);
    void clear() noexcept { entries_.clear(); }
    std::size_t size() const noexcept { return entries_.size(); }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    std::size_t capacity_;
    std::map<std::int64_t, StabData> entries_;
};

}  // namespace tarvelon_core::stabilization
