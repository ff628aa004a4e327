#include "demo/scene.h"

#include "support/wyrand.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace demo {

namespace {

double sum_of_sines(const std::vector<Sine>& terms, double t_s) {
    double v = 0.0;
    for (const Sine& s : terms) v += s.amplitude * std::sin(2.0 * std::numbers::pi * s.hz * t_s + s.phase);
    return v;
}

double theta_d_of(const std::array<double, 4>& k, double theta) {
    const double t2 = theta * theta;
    return theta * (1.0 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
}

// World direction of grid yaw and pitch: forward turned by pitch about x, then yaw about y.
Eigen::Vector3d grid_direction(double yaw, double pitch) {
    return {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
}

double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

double phase(support::WyRand& rng) {
    return static_cast<double>(rng.next() >> 11) * 0x1.0p-53 * 2.0 * std::numbers::pi;
}

constexpr float kDark = 0.04f;  // the flat ground around each dot, so its centroid is its own

}  // namespace

std::optional<Eigen::Vector2d> FisheyeLens::project(const Eigen::Vector3d& ray) const {
    if (!(ray.z() > 0.0)) return std::nullopt;
    const double a = ray.x() / ray.z();
    const double b = ray.y() / ray.z();
    const double r = std::hypot(a, b);
    const double scale = r > 0.0 ? theta_d_of(k, std::atan(r)) / r : 1.0;
    return Eigen::Vector2d(fx * a * scale + cx, fy * b * scale + cy);
}

std::optional<Eigen::Vector3d> FisheyeLens::unproject(double x, double y) const {
    const double mx = (x - cx) / fx;
    const double my = (y - cy) / fy;
    const double td = std::hypot(mx, my);
    if (td == 0.0) return Eigen::Vector3d(0.0, 0.0, 1.0);
    // Started from the first-order inverse, Newton needs three or four steps.
    double theta = td / (1.0 + k[0] * td * td);
    for (int i = 0; i < 20; ++i) {
        const double t2 = theta * theta;
        const double d = 1.0 + t2 * (3.0 * k[0] + t2 * (5.0 * k[1] + t2 * (7.0 * k[2] + t2 * 9.0 * k[3])));
        const double step = (theta_d_of(k, theta) - td) / d;
        theta -= step;
        if (std::fabs(step) < 1e-13) break;
    }
    if (!(theta > 0.0 && theta < std::numbers::pi / 2)) return std::nullopt;
    const double s = std::sin(theta) / td;
    return Eigen::Vector3d(mx * s, my * s, std::cos(theta));
}

Eigen::Matrix3d Shake::orientation(double t_s) const {
    using Eigen::AngleAxisd;
    using Eigen::Vector3d;
    return (AngleAxisd(sum_of_sines(yaw, t_s), Vector3d::UnitY()) *
            AngleAxisd(sum_of_sines(pitch, t_s), Vector3d::UnitX()) *
            AngleAxisd(sum_of_sines(roll, t_s), Vector3d::UnitZ()))
        .toRotationMatrix();
}

std::array<float, 3> Scene::colour(const Eigen::Vector3d& d) const {
    // The texture needs no more than single precision; the dots below use double.
    const float x = static_cast<float>(d.x()), y = static_cast<float>(d.y()), z = static_cast<float>(d.z());
    const float v1 = std::sin(23.0f * x + 5.0f * std::sin(17.0f * y));
    const float v2 = std::sin(31.0f * y + 4.0f * std::sin(13.0f * z));
    const float v3 = std::sin(97.0f * x + 61.0f * y) * std::sin(83.0f * z - 53.0f * y);
    std::array<float, 3> c{0.35f + 0.12f * v1 + 0.08f * v3, 0.33f + 0.12f * v2 + 0.08f * v3,
                           0.30f + 0.10f * v1 * v2 + 0.06f * v3};

    const double yaw = std::atan2(d.x(), d.z());
    const double pitch = std::asin(std::clamp(-d.y(), -1.0, 1.0));
    const long i = std::lround(yaw / yaw_step);
    const long j = std::lround(pitch / pitch_step);
    if (std::labs(i) > yaw_half || std::labs(j) > pitch_half) return c;
    const Eigen::Vector3d& centre = dots[static_cast<std::size_t>((j + pitch_half) * (2 * yaw_half + 1) + i + yaw_half)].direction;
    const double chord = (d - centre).norm();
    if (chord > 7.0 * dot_sigma_rad) return c;  // the chord is shorter than the angle
    const double angle = 2.0 * std::asin(chord / 2.0);
    const float ground = static_cast<float>(smoothstep(5.0 * dot_sigma_rad, 7.0 * dot_sigma_rad, angle));
    const float spot = static_cast<float>(std::exp(-angle * angle / (2.0 * dot_sigma_rad * dot_sigma_rad)));
    for (float& x : c) x = x * ground + kDark * (1.0f - ground) + (1.0f - kDark) * spot;
    return c;
}

Clip::Clip(const ClipConfig& c) : config(c) {
    // The lens is set for 1920 x 1080 and scaled with the frame, so a smaller test clip
    // sees the same world.
    const double s = static_cast<double>(c.width) / 1920.0;
    lens.fx = lens.fy = 950.0 * s;
    lens.cx = (static_cast<double>(c.width) - 1.0) / 2.0;
    lens.cy = (static_cast<double>(c.height) - 1.0) / 2.0;
    lens.k = {0.04, 0.012, -0.006, 0.0015};

    // Image motion at the centre is about f px per radian: 950 px. The terms move the
    // picture some 40 px peak to peak in yaw and 30 px in pitch, up to 30 px from one
    // frame to the next; roll turns about 1 degree.
    support::WyRand rng(c.seed);
    shake.yaw = {{0.0100, 2.3, phase(rng)}, {0.0080, 4.9, phase(rng)}, {0.0070, 8.3, phase(rng)}};
    shake.pitch = {{0.0070, 3.1, phase(rng)}, {0.0060, 5.7, phase(rng)}, {0.0060, 8.9, phase(rng)}};
    shake.roll = {{0.0060, 2.7, phase(rng)}, {0.0030, 6.1, phase(rng)}};

    // 2.2 px at any size: smaller dots would leave the tracker's centroids, not the
    // stabilization, as the residual of a half-size clip.
    scene.dot_sigma_rad = 2.2 / lens.fx;
    scene.yaw_step = 0.2;
    scene.pitch_step = 0.18;
    scene.yaw_half = 5;
    scene.pitch_half = 3;
    for (int j = -scene.pitch_half; j <= scene.pitch_half; ++j)
        for (int i = -scene.yaw_half; i <= scene.yaw_half; ++i)
            scene.dots.push_back({grid_direction(i * scene.yaw_step, j * scene.pitch_step)});
}

double Clip::row_time_s(std::uint32_t frame, double y) const {
    const double frame_s = static_cast<double>(frame) / config.fps;
    const double readout_s = config.readout_ms / 1000.0;
    return frame_s - readout_s / 2.0 + y * readout_s / static_cast<double>(config.height);
}

std::optional<Eigen::Vector2d> Clip::image_of(const Eigen::Vector3d& d, std::uint32_t frame) const {
    // The row time depends on the row found: a fixed point, reached in a few steps since
    // the picture moves far less than a row per row of readout.
    double y = lens.cy;
    std::optional<Eigen::Vector2d> p;
    for (int i = 0; i < 8; ++i) {
        p = lens.project(shake.orientation(row_time_s(frame, y)).transpose() * d);
        if (!p) return std::nullopt;
        y = p->y();
    }
    if (p->x() < 0.0 || p->y() < 0.0 || p->x() > config.width - 1.0 || p->y() > config.height - 1.0)
        return std::nullopt;
    return p;
}

namespace {

void render_rows(const Clip& clip, std::uint32_t frame, std::uint32_t y0, std::uint32_t y1, RgbImage& out) {
    const std::uint32_t w = clip.config.width;
    for (std::uint32_t y = y0; y != y1; ++y) {
        const double ys[2] = {y - 0.25, y + 0.25};
        const Eigen::Matrix3d r[2] = {clip.shake.orientation(clip.row_time_s(frame, ys[0])),
                                      clip.shake.orientation(clip.row_time_s(frame, ys[1]))};
        std::uint8_t* px = out.rgb.data() + static_cast<std::size_t>(y) * w * 3;
        for (std::uint32_t x = 0; x < w; ++x, px += 3) {
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (int sy = 0; sy < 2; ++sy) {
                for (int sx = 0; sx < 2; ++sx) {
                    const auto ray = clip.lens.unproject(x - 0.25 + 0.5 * sx, ys[sy]);
                    if (!ray) continue;  // black beyond the lens
                    const auto c = clip.scene.colour(r[sy] * *ray);
                    for (int i = 0; i < 3; ++i) sum[i] += c[i];
                }
            }
            for (int i = 0; i < 3; ++i)
                px[i] = static_cast<std::uint8_t>(std::lround(std::clamp(sum[i] / 4.0f, 0.0f, 1.0f) * 255.0f));
        }
    }
}

RgbImage blank_frame(const Clip& clip) {
    const std::uint32_t w = clip.config.width, h = clip.config.height;
    return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
}

}  // namespace

RgbImage render_frame(const Clip& clip, std::uint32_t frame) {
    RgbImage out = blank_frame(clip);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, clip.config.height, 4),
                      [&](const tbb::blocked_range<std::uint32_t>& rows) {
                          render_rows(clip, frame, rows.begin(), rows.end(), out);
                      });
    return out;
}

RgbImage render_frame_serial(const Clip& clip, std::uint32_t frame) {
    RgbImage out = blank_frame(clip);
    render_rows(clip, frame, 0, clip.config.height, out);
    return out;
}

}  // namespace demo
