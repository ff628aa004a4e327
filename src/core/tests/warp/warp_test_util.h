#pragma once
// Small frame builders for the warp tests: frames whose pixels are made in code and the
// frame record of a warp through given row transforms.

#include "src/core/stabilization/warp/cpu_undistort.h"
#include "src/core/stabilization/kernel_params.h"
#include "src/core/stabilization/sampling/pixel_types.h"
#include "src/core/stabilization/stabilization_params.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace warp_test {

using namespace tarvelon_core::stabilization;

// A frame of w x h pixels of Px with `stride` bytes per row (0: tight).
template <class Px>
struct Frame {
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::size_t stride = 0;
    std::vector<std::byte> bytes;

    Frame(std::int32_t width, std::int32_t height, std::size_t row_bytes = 0, std::byte fill = std::byte{0})
        : w(width), h(height), stride(row_bytes ? row_bytes : static_cast<std::size_t>(width) * Px::bytes),
          bytes(stride * static_cast<std::size_t>(height), fill) {}

    void set(std::int32_t x, std::int32_t y, const WorkingColor& c) {
        Px::from_working(c).store(bytes.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * Px::bytes);
    }
    Px at(std::int32_t x, std::int32_t y) const {
        return Px::load(bytes.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * Px::bytes);
    }
    WorkingColor color(std::int32_t x, std::int32_t y) const { return at(x, y).to_working(); }
};

// The identity row transform: output position (x, y) is input position (x, y) for a
// lens with f = 1 and c = 0.
inline std::vector<float> identity_rows(std::size_t count = 1) {
    std::vector<float> m(count * kRowTransformSize, 0.0f);
    for (std::size_t r = 0; r < count; ++r) {
        m[r * kRowTransformSize + 0] = 1.0f;
        m[r * kRowTransformSize + 4] = 1.0f;
        m[r * kRowTransformSize + 8] = 1.0f;
    }
    return m;
}

// The record of an identity warp from an input of iw x ih to an output of ow x oh,
// for pixel type Px and `kind`.
template <class Px>
KernelParams identity_params(std::int32_t iw, std::int32_t ih, std::int32_t ow, std::int32_t oh,
                             InterpolationKind kind = InterpolationKind::Bilinear) {
    KernelParams p;
    p.width = iw;
    p.height = ih;
    p.stride = iw * static_cast<std::int32_t>(Px::bytes);
    p.output_width = ow;
    p.output_height = oh;
    p.output_stride = ow * static_cast<std::int32_t>(Px::bytes);
    p.matrix_count = 1;
    p.interpolation = static_cast<std::int32_t>(kind);
    p.bytes_per_pixel = static_cast<std::int32_t>(Px::bytes);
    p.pix_element_count = 4;
    p.f = {1.0f, 1.0f};
    p.fov = 1.0f;
    p.lens_correction_amount = 1.0f;
    p.light_refraction_coefficient = 1.0f;
    p.source_rect = {0, 0, iw, ih};
    p.output_rect = {0, 0, ow, oh};
    p.max_pixel_value = Px::cpu_max_pixel_value;
    p.pixel_value_limit = Px::cpu_pixel_value_limit;
    return p;
}

template <class In, class Out>
cpu_undistort::CpuFrameBuffers buffers_of(const Frame<In>& in, Frame<Out>& out) {
    cpu_undistort::CpuFrameBuffers b;
    b.input.bytes = std::span<const std::byte>(in.bytes);
    b.input.width = static_cast<std::uint64_t>(in.w);
    b.input.height = static_cast<std::uint64_t>(in.h);
    b.input.stride = in.stride;
    b.output.bytes = std::span<std::byte>(out.bytes);
    b.output.width = static_cast<std::uint64_t>(out.w);
    b.output.height = static_cast<std::uint64_t>(out.h);
    b.output.stride = out.stride;
    return b;
}

}  // namespace warp_test
