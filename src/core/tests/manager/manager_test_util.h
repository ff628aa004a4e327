#pragma once
// A manager holding a short clip with a plain lens and a shaking camera, so that the
// smoothing has something to correct and the adaptive zoom something to zoom; and the
// host buffers of an 8-bit frame to render it into.

#include "src/core/manager/stab_manager.h"
#include "src/core/stabilization/render/buffer_desc.h"
#include "src/core/tests/stabilization/clip_test_util.h"

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <numeric>
#include <vector>

namespace tarvelon_core::testing {

// `amplitude_deg` of shake about the vertical axis at 3 Hz, samples every 10 ms.
inline std::shared_ptr<StabManager> shaking_clip(double amplitude_deg = 4.0, std::uint64_t frames = 90,
                                                 std::uint64_t w = 1280, std::uint64_t h = 720) {
    auto m = std::make_shared<StabManager>();
    const double fps = 30.0;
    const double duration_ms = static_cast<double>(frames) * 1000.0 / fps;
    auto& s = m->settings->value;
    s.video_size = {w, h};
    s.output_size = {w, h};
    s.fps = fps;
    s.num_frames = frames;
    s.duration_ms = duration_ms;
    m->lens->value = zooming::testing::plain_lens(w, h);
    auto& track = m->gyro->track;
    track.duration_ms = duration_ms;
    for (double t = 0.0; t <= duration_ms; t += 10.0) {
        const double a = amplitude_deg * std::sin(2.0 * std::numbers::pi * 3.0 * t / 1000.0) * std::numbers::pi / 180.0;
        track.quaternions[static_cast<std::int64_t>(t * 1000.0)] =
            Eigen::Quaterniond(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()));
    }
    return m;
}

// 8-bit frames on the CPU: the input a byte ramp; rows `stride_pixels` wide (0: the width).
struct CpuFrame {
    std::vector<std::uint8_t> in, out;
    stabilization::FrameBuffers buffers;
    CpuFrame(std::uint64_t w, std::uint64_t h, std::uint64_t stride_pixels = 0) {
        const std::uint64_t stride = (stride_pixels ? stride_pixels : w) * 4;
        in.resize(stride * h);
        out.resize(stride * h);
        std::iota(in.begin(), in.end(), std::uint8_t{0});
        buffers.input.size = {w, h, stride};
        buffers.output.size = {w, h, stride};
        buffers.input.handle = gpu::CpuBuffer{in};
        buffers.output.handle = gpu::CpuBuffer{out};
    }
};

}  // namespace tarvelon_core::testing
