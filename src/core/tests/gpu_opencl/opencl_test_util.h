#pragma once
// What the OpenCL tests share: frames and records made in code (the CPU warp tests'
// builders), the lens and row transforms of a test camera, the render buffers of host
// frames, and back ends built on the process's PoCL device.

#include "src/core/gpu/opencl/opencl_context.h"
#include "src/core/gpu/opencl/opencl_undistort.h"
#include "src/core/tests/warp/warp_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace opencl_test {

using namespace warp_test;
using tarvelon_core::gpu::OpenClUndistort;

// Sets (or, with nullptr, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// An opencv_fisheye lens of focal length 40 centred in a 64 x 48 frame, as the CPU warp
// tests use, with a background of distinct channels.
inline void set_fisheye_lens(KernelParams& p, float f, float cx, float cy) {
    p.f = {f, f};
    p.c = {cx, cy};
    p.k = {0.05f, 0.01f, -0.002f, 0.0005f};
    p.background = {0.25f, 0.5f, 0.75f, 1.0f};
}

// The whole output as the safe area: nothing dimmed, as on the CPU.
inline void whole_safe_area(KernelParams& p) {
    p.safe_area_rect = {0.0f, 0.0f, static_cast<float>(p.output_width), static_cast<float>(p.output_height)};
}

// Row transforms R(row) · K⁻¹ of a camera rolled by `roll0` at the first row and by
// `per_row` more on each following one; `per_row` 0 is a global shutter.
inline std::vector<float> rolling_rows(std::size_t count, float f, float cx, float cy, double roll0, double per_row) {
    std::vector<float> m(count * kRowTransformSize, 0.0f);
    for (std::size_t r = 0; r < count; ++r) {
        const double a = roll0 + per_row * static_cast<double>(r);
        const double ca = std::cos(a), sa = std::sin(a);
        float* e = m.data() + r * kRowTransformSize;
        e[0] = float(ca / f), e[1] = float(-sa / f), e[2] = float((-ca * cx + sa * cy) / f);
        e[3] = float(sa / f), e[4] = float(ca / f), e[5] = float((-sa * cx - ca * cy) / f);
        e[8] = 1.0f;
    }
    return m;
}

// A smooth picture in each type's range: at most about 1/100 of full scale from one
// pixel to the next, so that a source position one 1/32 phase off (the last bit of a
// transcendental function can do that) changes a sample by well under 1/1024, while a
// position a pixel off shows clearly.
template <class Px>
Frame<Px> test_picture(std::int32_t w, std::int32_t h) {
    Frame<Px> f(w, h);
    const float full = Px::cpu_max_pixel_value;
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(w);
            const float v = static_cast<float>(y) / static_cast<float>(h);
            const float wave = 0.2f * std::sin(0.05f * static_cast<float>(x + 2 * y));
            f.set(x, y, {full * (0.1f + 0.7f * u), full * (0.9f - 0.6f * v), full * (0.5f + wave),
                         full * (0.3f + 0.5f * u * v)});
        }
    }
    return f;
}

// The render buffers of two host frames.
template <class In, class Out>
tarvelon_core::stabilization::FrameBuffers host_buffers(Frame<In>& in, Frame<Out>& out) {
    using namespace tarvelon_core;
    stabilization::FrameBuffers b;
    b.input.size = {static_cast<std::uint64_t>(in.w), static_cast<std::uint64_t>(in.h), in.stride};
    b.input.handle = gpu::CpuBuffer{std::span(reinterpret_cast<std::uint8_t*>(in.bytes.data()), in.bytes.size())};
    b.output.size = {static_cast<std::uint64_t>(out.w), static_cast<std::uint64_t>(out.h), out.stride};
    b.output.handle = gpu::CpuBuffer{std::span(reinterpret_cast<std::uint8_t*>(out.bytes.data()), out.bytes.size())};
    return b;
}

inline tarvelon_core::stabilization::StabData stab_data(const KernelParams& p, std::vector<float> matrices,
                                                        std::vector<float> mesh = {}) {
    tarvelon_core::stabilization::StabData d;
    d.kernel_params = p;
    d.matrices = std::move(matrices);
    d.mesh_data = std::move(mesh);
    return d;
}

// A back end for `p` and `buffers`, failing the test when it cannot be made.
inline std::unique_ptr<OpenClUndistort> make_backend(PixelType type, const KernelParams& p,
                                                     const tarvelon_core::stabilization::FrameBuffers& buffers,
                                                     std::uint8_t model = 0, std::uint8_t digital_lens = 11,
                                                     std::size_t canvas_length = 0) {
    auto made = OpenClUndistort::create(p, tarvelon_core::stabilization::opencl_type_texts(type), model, digital_lens,
                                        buffers, canvas_length);
    EXPECT_TRUE(made) << (made ? "" : made.error().text);
    return made ? std::move(*made) : nullptr;
}

// A program built on the process's PoCL device (the context made when there is none),
// failing the test with the build log when it does not build.
inline cl::Program build_on_pocl(const std::string& text) {
    using namespace tarvelon_core::gpu;
    ScopedEnv policy("TARVELON_OPENCL_CPU", "1");
    {
        std::shared_lock lock(opencl_context().lock);
        if (!opencl_context().value) {
            lock.unlock();
            EXPECT_TRUE(init_opencl_context(nullptr));
        }
    }
    std::shared_lock lock(opencl_context().lock);
    const OpenClContext& ctx = *opencl_context().value;
    cl::Program program(ctx.context, text);
    const cl_int err = program.build(std::vector<cl::Device>{ctx.device}, nullptr);
    EXPECT_EQ(err, CL_SUCCESS) << program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(ctx.device);
    return program;
}

}  // namespace opencl_test
