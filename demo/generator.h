#pragma once
// What the demo hands the effect besides the frames: the IMU samples the shake produces,
// the lens profile, and the clip's project, made through the engine's own manager and
// project writer as the desktop application would.

#include "demo/scene.h"
#include "motion-meta/src/tags_impl/imu_data.h"
#include "src/core/error/core_error.h"
#include "src/core/lens/lens_profile.h"
#include "src/core/manager/stab_manager.h"
#include "support/expected.h"

#include <string>
#include <vector>

namespace demo {

// How far the shake moves the picture: peak to peak, in pixels, of the frame centre's
// view direction across the frames (each at its own row time).
struct ShakeExtent {
    double x_px = 0.0, y_px = 0.0;
};
ShakeExtent shake_extent(const Clip& clip);

// 1 kHz gyroscope and accelerometer samples over the clip and a margin on both sides, in
// the IMU axes the engine integrates: (sx, sy, sz) = (-wy, -wx, -wz) for the camera-frame
// angular velocity w (the engine's filter frame mirrors x), degrees per second; each
// sample holds the exact mean rate since the previous one, the step the integrators take.
// The accelerometer reads gravity's reaction in the same axes, m/s².
std::vector<motion_meta::IMUData> imu_samples(const Clip& clip);

// The clip's lens as an opencv_fisheye profile of the engine.
tarvelon_core::LensProfile lens_profile(const Clip& clip);

// The lens profile's JSON text, through the profile writer.
support::Expected<std::string, tarvelon_core::CoreError> lens_json(const Clip& clip);

// A manager holding the samples (integrated by its default method), the video facts, the
// readout time, the lens and a constant zoom, as the desktop application leaves it.
// `video_url` names the first frame.
tarvelon_core::StabManager make_manager(const Clip& clip, const std::string& video_url);

// The clip's project text: make_manager's manager written by the project writer with a
// fixed date, so that two generations give the same bytes.
support::Expected<std::string, tarvelon_core::CoreError> project_text(const Clip& clip, const std::string& video_url);

}  // namespace demo
