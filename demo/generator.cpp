/*
 * Derives from a Clip what a camera would deliver beside its pictures: motion samples taken from
 * the shake's orientation function, and a lens profile filled from the clip's own projection
 * parameters. make_manager puts both into a StabManager with the size, rate and readout values,
 * and project_text exports that manager as text. Apart from the video URL, these inputs come from
 * the clip and fixed constants, so samples, lens and settings describe the same camera.
 */
#include "demo/generator.h"

#include "src/core/gyro_source/integration.h"
#include "src/core/manager/project/project.h"
#include "src/core/manager/stab_manager.h"

#include <Eigen/Geometry>

#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>

namespace demo {

namespace {

constexpr double kRateHz = 1000.0;
constexpr double kMarginMs = 100.0;  // samples before the first row and after the last
constexpr double kGravity = 9.80665;

constexpr double rad_to_deg(double r) { return r * 180.0 / std::numbers::pi; }

double duration_ms(const ClipConfig& c) { return static_cast<double>(c.frames) * 1000.0 / c.fps; }

}  // namespace

// Tracks the image of world forward (0, 0, 1) through the frames and takes its bounding box.
// Frames where that direction is out of view are skipped.
ShakeExtent shake_extent(const Clip& clip) {
    Eigen::Vector2d lo(1e300, 1e300), hi(-1e300, -1e300);
    for (std::uint32_t f = 0; f < clip.config.frames; ++f) {
        const auto p = clip.image_of(Eigen::Vector3d::UnitZ(), f);
        if (!p) continue;
        lo = lo.cwiseMin(*p);
        hi = hi.cwiseMax(*p);
    }
    // The bounds start inverted, so they are still inverted only if no frame saw the point; the
    // extent is then zero.
    if (lo.x() > hi.x()) return {};
    return {hi.x() - lo.x(), hi.y() - lo.y()};
}

std::vector<motion_meta::IMUData> imu_samples(const Clip& clip) {
    const double end_ms = duration_ms(clip.config) + kMarginMs;
    const double step_ms = 1000.0 / kRateHz;
    // Both ends are included: 90 frames at 30 fps last 3000 ms, so samples run from -100 to 3100
    // ms, 3200 steps and 3201 samples. Rounding keeps a quotient just under a whole number from
    // losing one.
    const auto count = static_cast<std::size_t>(std::lround((end_ms + kMarginMs) / step_ms)) + 1;
    std::vector<motion_meta::IMUData> out;
    out.reserve(count);
    // Starts one step before the first sample, so that the first rate also covers a full step.
    Eigen::Matrix3d previous = clip.shake.orientation((-kMarginMs - step_ms) / 1000.0);
    for (std::size_t i = 0; i < count; ++i) {
        // Computed from the index rather than accumulated, so rounding errors do not add up.
        const double t_ms = -kMarginMs + static_cast<double>(i) * step_ms;
        const Eigen::Matrix3d now = clip.shake.orientation(t_ms / 1000.0);
        // The body-frame turn since the previous sample, as a mean rate.
        const Eigen::AngleAxisd turn(previous.transpose() * now);
        const Eigen::Vector3d w = turn.axis() * (turn.angle() / (step_ms / 1000.0));
        // Gravity's reaction points up, world -y; seen from the camera.
        const Eigen::Vector3d a = now.transpose() * Eigen::Vector3d(0.0, -kGravity, 0.0);
        motion_meta::IMUData s;
        s.timestamp_ms = t_ms;
        // Swapping x and y is a reflection. Angular velocity changes sign under one beyond the
        // swap itself, while an ordinary vector such as gravity's reaction does not, hence the
        // minus signs here and none below. A level camera reads accl = (-9.80665, 0, 0).
        s.gyro = motion_meta::Vec3{rad_to_deg(-w.y()), rad_to_deg(-w.x()), rad_to_deg(-w.z())};
        s.accl = motion_meta::Vec3{a.y(), a.x(), a.z()};
        out.push_back(s);
        previous = now;
    }
    return out;
}

tarvelon_core::LensProfile lens_profile(const Clip& clip) {
    const ClipConfig& c = clip.config;
    tarvelon_core::LensProfile p;
    p.name = "Tarvelon demo fisheye";
    p.camera_brand = "Tarvelon";
    p.camera_model = "Demo camera";
    p.lens_model = "Fisheye";
    p.calibrated_by = "tarvelon-demo";
    p.calib_dimension = {c.width, c.height};
    p.orig_dimension = {c.width, c.height};
    p.frame_readout_time = c.readout_ms;
    p.frame_readout_direction = tarvelon_core::ReadoutDirection::TopToBottom;
    p.fps = c.fps;
    p.fisheye_params.camera_matrix = {
        {clip.lens.fx, 0.0, clip.lens.cx}, {0.0, clip.lens.fy, clip.lens.cy}, {0.0, 0.0, 1.0}};
    p.fisheye_params.distortion_coeffs = {clip.lens.k[0], clip.lens.k[1], clip.lens.k[2], clip.lens.k[3]};
    p.distortion_model = "opencv_fisheye";
    p.update_radial_distortion_limit();
    return p;
}

support::Expected<std::string, tarvelon_core::CoreError> lens_json(const Clip& clip) {
    auto value = lens_profile(clip).serialize();
    if (!value) return support::unexpected(tarvelon_core::to_core_error(std::move(value.error())));
    return support::json::write_pretty(*value);
}

tarvelon_core::StabManager make_manager(const Clip& clip, const std::string& video_url) {
    const ClipConfig& c = clip.config;
    // Each part has its own lock, taken in its own scope and released before the next, so no two
    // are held together and none is held at the return.
    tarvelon_core::StabManager manager;
    {
        std::unique_lock lock(manager.settings->lock);
        auto& s = manager.settings->value;
        s.video_size = {c.width, c.height};
        s.output_size = {c.width, c.height};
        s.fps = c.fps;
        s.num_frames = c.frames;
        s.duration_ms = duration_ms(c);
        s.frame_readout_time = c.readout_ms;
        s.frame_readout_direction = tarvelon_core::ReadoutDirection::TopToBottom;
        // A window below zero holds one zoom for the whole clip.
        s.adaptive_zoom_window = -1.0;
    }
    {
        std::unique_lock lock(manager.lens->lock);
        manager.lens->value = lens_profile(clip);
    }
    {
        std::unique_lock lock(manager.input_file->lock);
        manager.input_file->value.video_url = video_url;
    }
    {
        tarvelon_core::gyro_source::GyroFileData data;
        data.raw_imu = imu_samples(clip);
        data.detected_source = "Tarvelon demo";
        data.frame_readout_time = c.readout_ms;
        data.frame_rate = c.fps;
        // Taken only now, so the samples are computed without holding the lock.
        std::unique_lock lock(manager.gyro->lock);
        manager.gyro->track.duration_ms = duration_ms(c);
        tarvelon_core::gyro_source::apply_file_data(manager.gyro->track, std::move(data));
    }
    return manager;
}

support::Expected<std::string, tarvelon_core::CoreError> project_text(const Clip& clip, const std::string& video_url) {
    const tarvelon_core::StabManager manager = make_manager(clip, video_url);
    // 2026-01-01, UTC.
    static const tarvelon_core::project::ExportClock fixed{
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)); },
        [](std::chrono::system_clock::time_point) { return std::optional<std::chrono::seconds>(0); }};
    return tarvelon_core::project::export_project(manager, fixed);
}

}  // namespace demo
