#pragma once
// Small clips for the point-mapping and zoom tests: a plain lens at the frame centre, no
// motion unless a test adds it.

#include "src/core/gyro_source/gyro_file_data.h"
#include "src/core/lens/lens_profile.h"
#include "src/core/stabilization/compute_params.h"
#include "src/core/stabilization/frame_transform.h"

#include <Eigen/Geometry>

#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace tarvelon_core::zooming::testing {

inline LensProfile plain_lens(std::uint64_t w, std::uint64_t h, std::vector<double> k = {}) {
    LensProfile p;
    p.calib_dimension = {w, h};
    p.fisheye_params.camera_matrix = {{{1000, 0, w / 2.0}, {0, 1000, h / 2.0}, {0, 0, 1}}};
    p.fisheye_params.distortion_coeffs = std::move(k);
    return p;
}

inline stabilization::ParamsSnapshot plain_clip(std::uint64_t w = 1920, std::uint64_t h = 1080) {
    stabilization::ParamsSnapshot s;
    s.video_size = {w, h};
    s.output_size = {w, h};
    s.lens = plain_lens(w, h);
    s.fps = 30.0;
    return s;
}

inline void set_file(stabilization::ParamsSnapshot& s, gyro_source::GyroFileData data) {
    auto shared = gyro_source::new_shared_file_data();
    shared->data = std::move(data);
    s.gyro->track.file_data = shared;
}

// The stabilized view turning about the camera's y axis, `degrees_per_s` from 0 to
// `duration_ms`; the measured motion stays still, so each frame's view turns by that.
inline void turning_view(stabilization::ParamsSnapshot& s, double degrees_per_s, double duration_ms) {
    auto& track = s.gyro->track;
    track.duration_ms = duration_ms;
    const auto at = [&](double t_ms) {
        const double a = degrees_per_s * t_ms / 1000.0 * std::numbers::pi / 180.0;
        return Eigen::Quaterniond(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()));
    };
    for (double t = 0.0; t <= duration_ms; t += 100.0) {
        track.smoothed_quaternions[static_cast<std::int64_t>(t * 1000.0)] = at(t);
        track.quaternions[static_cast<std::int64_t>(t * 1000.0)] = Eigen::Quaterniond::Identity();
    }
}

// The frame's record completed as the render path does for an unrotated frame that
// fills both buffers.
inline stabilization::StabData render_frame(const stabilization::ParamsSnapshot& s, std::uint64_t frame,
                                            double t_ms) {
    stabilization::StabData d = stabilization::frame_transform_rows(s, frame, t_ms);
    auto& kp = d.kernel_params;
    kp.width = static_cast<std::int32_t>(s.video_size[0]);
    kp.height = static_cast<std::int32_t>(s.video_size[1]);
    kp.output_width = static_cast<std::int32_t>(s.output_size[0]);
    kp.output_height = static_cast<std::int32_t>(s.output_size[1]);
    kp.source_rect = {0, 0, kp.width, kp.height};
    kp.output_rect = {0, 0, kp.output_width, kp.output_height};
    return d;
}

}  // namespace tarvelon_core::zooming::testing
