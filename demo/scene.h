#pragma once
// The demo's synthetic world and camera: a textured sphere of view directions with a grid
// of soft dots, seen through a known fisheye lens on a shaking camera with a rolling
// shutter. The projection here is our own, written apart from the engine's lens models,
// so that an error in those cannot cancel out of the measurement.
//
// Camera axes are the image's: x right, y down, z forward. An orientation maps camera
// coordinates to world coordinates.

#include "platform/host/cli/render/frames.h"

#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace demo {

// The opencv_fisheye model: θd = θ (1 + k1 θ² + k2 θ⁴ + k3 θ⁶ + k4 θ⁸), pixel =
// f · θd · (a, b) / r + c for the ray (a, b, 1). Pixel centres are at integer positions.
struct FisheyeLens {
    double fx = 0.0, fy = 0.0, cx = 0.0, cy = 0.0;
    std::array<double, 4> k{};

    // A camera-frame ray to its pixel; nothing behind the camera.
    std::optional<Eigen::Vector2d> project(const Eigen::Vector3d& ray) const;
    // A pixel to its unit camera-frame ray; nothing where the model does not invert.
    std::optional<Eigen::Vector3d> unproject(double x, double y) const;
};

// One sine term of a shake axis: radians, hertz, phase in radians.
struct Sine {
    double amplitude = 0.0, hz = 0.0, phase = 0.0;
};

// A camera shaking about a fixed direction: yaw about y, pitch about x, roll about z,
// each a sum of sines (no drift).
struct Shake {
    std::vector<Sine> yaw, pitch, roll;

    // Camera to world at `t_s` seconds.
    Eigen::Matrix3d orientation(double t_s) const;
};

struct ClipConfig {
    std::uint32_t width = 1920, height = 1080;
    double fps = 30.0;
    std::uint32_t frames = 90;
    double readout_ms = 20.0;  // top row to bottom row
    std::uint64_t seed = 0x7a2c'15e3'90d4'b6f1ULL;
};

// A dot of the tracking grid and the angular size of all of them.
struct Dot {
    Eigen::Vector3d direction;  // unit, world
};

struct Scene {
    std::vector<Dot> dots;
    double dot_sigma_rad = 0.0;  // Gaussian spread of a dot
    double yaw_step = 0.0, pitch_step = 0.0;
    int yaw_half = 0, pitch_half = 0;  // grid indices run -half..half

    // Linear RGB in [0, 1] seen in world direction `d` (unit).
    std::array<float, 3> colour(const Eigen::Vector3d& d) const;
};

// Everything the generator derives from a config: lens, shake, scene.
struct Clip {
    ClipConfig config;
    FisheyeLens lens;
    Shake shake;
    Scene scene;

    explicit Clip(const ClipConfig& c);

    // The exposure time of image row position `y` (pixel rows, centre of row 0 at 0) of
    // frame `frame`, in seconds: rows are read from top to bottom over the readout time,
    // centred on the frame's time.
    double row_time_s(std::uint32_t frame, double y) const;
    // Where the rolling-shutter camera sees world direction `d` in frame `frame`: the
    // pixel whose own row time gives back that pixel. Nothing when it is not in view.
    std::optional<Eigen::Vector2d> image_of(const Eigen::Vector3d& d, std::uint32_t frame) const;
};

// An 8-bit RGB image, rows top to bottom, no padding: the render command's frame.
using RgbImage = platform::host::render::RgbFrame;

// Frame `frame` of the clip, each pixel the mean of 2 x 2 samples taken at their own
// row times. Multi-threaded; the result does not depend on the thread count.
RgbImage render_frame(const Clip& clip, std::uint32_t frame);

// The same on the calling thread alone, for a process that must not start the task
// scheduler (one that forks afterwards).
RgbImage render_frame_serial(const Clip& clip, std::uint32_t frame);

}  // namespace demo
