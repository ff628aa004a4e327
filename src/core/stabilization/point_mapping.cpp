/*
 * Maps positions on the CPU in both directions between the stabilized output and the recorded
 * frame. undistort_pixel scales an output position, blends in partial lens correction, predicts
 * which sensor line exposed it and passes it through that line's transform in rotate_and_distort,
 * then applies the edge mode and the source rectangle. undistort_points takes recorded points
 * through the steps of rotate_and_distort in the opposite order, so moving a step in one means
 * moving its counterpart in the other. The lens mesh travels as a flat list of doubles whose
 * header decides which mesh steps run. Nothing is remembered between calls apart from the caller's
 * warning memory.
 */
#include "src/core/stabilization/point_mapping.h"

#include "src/core/gyro_source/gyro_track.h"
#include "src/core/gyro_source/splines.h"
#include "src/core/lens/lens_profile_interpolation.h"
#include "src/core/stabilization/lens_at_timestamp.h"
#include "src/core/stabilization/distortion_models/point_mappings.h"
#include "src/core/stabilization/frame_transform.h"
#include "support/cast.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <shared_mutex>

namespace tarvelon_core::stabilization {

namespace {

using keyframes::KeyframeType;
namespace dm = distortion_models;

using support::to_f32;

// A sensor line: nearest integer (halves away from zero, NaN 0, saturating), clamped to
// 0 .. limit.
std::int64_t line_of(float v, std::int32_t limit) noexcept {
    const std::int64_t line = support::round_cast<std::int64_t>(static_cast<double>(v));
    // std::clamp needs a lower bound that is not above the upper one, so a negative limit counts
    // as 0. The result can equal the limit, one past the last line: 2000 with limit 1080 gives
    // 1080. undistort_pixel therefore caps it again by the number of matrices.
    return std::clamp<std::int64_t>(line, 0, std::max<std::int32_t>(limit, 0));
}

// floor(v) limited to lo .. hi; NaN gives lo.
std::size_t floor_index(double v, std::size_t lo, std::size_t hi) noexcept {
    const double f = std::floor(v);
    // The negated test also catches NaN. Both tests come before the cast, because converting a
    // NaN, negative or too large double to an unsigned integer is undefined.
    if (!(f > static_cast<double>(lo))) return lo;
    if (f >= static_cast<double>(hi)) return hi;
    return static_cast<std::size_t>(f);
}

// The mesh list's crop: positions of the frame (0 .. width, 0 .. height) to sensor
// pixels of the recorded area, and back. `flip` counts rows from the bottom.
struct MeshCrop {
    // The frame's size in its own pixels, then the crop's origin and size in sensor pixels. Each
    // direction divides by one of the two sizes, so none of them may be 0.
    double width, height, ox, oy, cw, ch;
    bool flip;

    void to_sensor(double& x, double& y) const noexcept {
        // The row flip comes first here and last in to_frame, which makes the two exact opposites.
        // With height 1080, oy 10 and ch 2160, a flipped y of 100 becomes 980 and then 10 + 980 *
        // 2160 / 1080 = 1970; to_frame turns 1970 into 980 and then 100.
        if (flip) y = height - y;
        x = ox + x * cw / width;
        y = oy + y * ch / height;
    }
    void to_frame(double& x, double& y) const noexcept {
        x = (x - ox) * width / cw;
        y = (y - oy) * height / ch;
        if (flip) y = height - y;
    }
};

// Reads header entries without a length check, so callers first make sure that the list holds at
// least kMeshHeaderSize values.
MeshCrop mesh_crop(std::span<const double> m, double width, double height, bool flip) noexcept {
    return MeshCrop{width, height, m[kMeshCropOrigin], m[kMeshCropOrigin + 1], m[kMeshCropSize],
                    m[kMeshCropSize + 1], flip};
}

// Index of the focal-plane block when the list marks one and holds all its band rates.
std::optional<std::size_t> focal_plane_block(std::span<const double> m) noexcept {
    // The header stores the block's position as a double. Written as a negated comparison, the
    // test rejects NaN along with 0 and negative values.
    if (m.size() < kMeshHeaderSize || !(m[kMeshFocalPlaneIndex] > 0.0)) return std::nullopt;
    const double first = m[kMeshFocalPlaneIndex];
    // Has to precede the cast below: an index past the end, or infinity, must not be converted and
    // then used to read the list.
    if (!(first < static_cast<double>(m.size()))) return std::nullopt;
    const auto block = static_cast<std::size_t>(first);
    if (!(m[block] > 0.0)) return std::nullopt;
    // Asked for the band after the last one, the function gives the place where the rates end.
    // Once this holds, focal_plane_shift can read every band without further checks.
    if (focal_plane_rate_index(block, kMeshFocalPlaneBands) > m.size()) return std::nullopt;
    return block;
}

// Decided by the focal-plane index alone and independently of focal_plane_block, so either step
// can run without the other. A true result does not promise a correction: interpolate_mesh may
// still return nothing, and callers then keep the point they had.
bool has_correction_mesh(std::span<const double> m) noexcept {
    return m.size() >= kMeshHeaderSize && m[kMeshFocalPlaneIndex] > 10.0;
}

// The band of a sensor row and the shift the focal-plane bands give it: the row's own
// band in part, every band above it whole.
std::array<double, 2> focal_plane_shift(std::span<const double> m, std::size_t block, double y) noexcept {
    // The sensor height is cut into equal bands. If a band is 100 rows high, y = 250 gives j = 2
    // and delta = 50, so the shift is 50 times the rates of band 2 plus 100 times the rates of
    // bands 0 and 1.
    const double band = m[kMeshSize + 1] / static_cast<double>(kMeshFocalPlaneBands);
    // The band is limited but delta is not: a row above the sensor gets a negative delta with the
    // first band's rates, and a row below it continues with the last band's rates.
    const std::size_t j = floor_index(y / band, 0, kMeshFocalPlaneBands - 1);
    const double delta = y - band * static_cast<double>(j);
    std::array<double, 2> shift{delta * m[focal_plane_rate_index(block, j)],
                                delta * m[focal_plane_rate_index(block, j) + 1]};
    for (std::size_t k = 0; k < j; ++k) {
        shift[0] += band * m[focal_plane_rate_index(block, k)];
        shift[1] += band * m[focal_plane_rate_index(block, k) + 1];
    }
    return shift;
}

// A coefficient of 1 bends nothing, so the work is skipped. Zero, negative values and NaN also
// count as no refraction, which keeps the divisions by the coefficient in the input-to-output
// direction away from 0.
bool refracts(double k) noexcept { return k != 1.0 && k > 0.0; }


}  // namespace

namespace detail {

std::optional<std::array<double, 2>> interpolate_mesh(std::span<const double> m, double x, double y) noexcept {
    // The length test must come before the extent entries are read below; those two entries are
    // the ranges of x and y handed to the spline.
    if (m.size() < kMeshEnd) return std::nullopt;
    auto p = gyro_source::interpolate_mesh(m, x, y, m[kMeshSize], m[kMeshSize + 1]);
    if (!p) return std::nullopt;
    return *p;
}

}  // namespace detail

// Any id at or past the number of models turns the digital lens off, so an unknown id never
// becomes an enum value that names no model.
std::optional<DistortionModel> digital_lens_of(std::uint8_t id) noexcept {
    if (id < dm::kDistortionModelCount) return static_cast<DistortionModel>(id);
    return std::nullopt;
}

// Halved as floats, so an odd size keeps its half pixel: a width of 1921 gives 960.5.
Point2 output_center(const KernelParams& p) noexcept {
    return {static_cast<float>(p.output_width) / 2.0f, static_cast<float>(p.output_height) / 2.0f};
}

Point2 output_focal_length(const KernelParams& p) noexcept {
    // At full correction the divisor would be 0, and the floor keeps the result finite;
    // undistort_pixel uses it only for amounts below 1. With f 1000, fov 1.25 and amount 0.5 the
    // result is 1000 / 1.25 / 0.5 = 1600.
    const float factor = std::fmax(1.0f - p.lens_correction_amount, 0.001f);
    return {(p.f[0] / p.fov) / factor, (p.f[1] / p.fov) / factor};
}

std::optional<Point2> rotate_and_distort(std::size_t row, const KernelParams& p, std::span<const float> matrices,
                                         DistortionModel model, Point2 pos, float r_limit_squared,
                                         std::optional<DistortionModel> digital_lens,
                                         std::span<const double> mesh) noexcept {
    // The integer division ignores an incomplete transform at the end of the list, so all the
    // entries read below exist.
    if (row >= matrices.size() / kRowTransformSize) return std::nullopt;
    const float* e = matrices.data() + row * kRowTransformSize;

    // The first nine floats are a 3x3 matrix stored row by row, and w is the depth along the view
    // axis. x and y stay undivided, because the lens model takes w as a separate argument.
    float w = pos.x * e[6] + pos.y * e[7] + e[8] + p.translation3d[2];
    if (w <= 0.0f) return std::nullopt;
    const float x = pos.x * e[0] + pos.y * e[1] + e[2] + p.translation3d[0];
    const float y = pos.x * e[3] + pos.y * e[4] + e[5] + p.translation3d[1];
    if (r_limit_squared > 0.0f && (x * x + y * y) / (w * w) > r_limit_squared) return std::nullopt;

    const float k = p.light_refraction_coefficient;
    // x / w is the tangent of the ray's angle. It is turned into a sine, multiplied by the
    // coefficient as in Snell's law, and turned back. A tangent of 0.75 has sine 0.6; with k = 4/3
    // that becomes 0.8, whose tangent is 1.3333.
    if (refracts(k)) {
        const float r = std::sqrt(x * x + y * y) / w;
        const float s = (r / std::sqrt(1.0f + r * r)) * k;
        const float rd = s / std::sqrt(1.0f - s * s);
        // Scaling w by r / rd changes the radius to rd and keeps the direction; in the example w
        // shrinks to 0.5625 of itself. On the axis both radii are 0, and the test avoids 0 / 0.
        if (rd != 0.0f) w = w * r / rd;
    }

    const Point2 d = dm::distort_point(model, p, x, y, w);
    Point2 u{p.f[0] * d.x, p.f[1] * d.y};

    // The last five floats are the line's in-camera shifts: two offsets taken away, an angle, and
    // two offsets added. The turn is about the principal point, so it has to happen before c is
    // added. Lines without shifts skip the sine and cosine.
    if (e[9] != 0.0f || e[10] != 0.0f || e[11] != 0.0f || e[12] != 0.0f || e[13] != 0.0f) {
        const float ca = std::cos(e[11]);
        const float sa = std::sin(e[11]);
        u = Point2{ca * u.x + sa * u.y - e[9] + e[12], -sa * u.x + ca * u.y - e[10] + e[13]};
    }
    u.x += p.c[0];
    u.y += p.c[1];

    // The crop header is read only when the list is long enough to hold it. Both mesh steps work
    // in doubles on sensor pixels and return to frame pixels afterwards.
    if (mesh.size() >= kMeshHeaderSize) {
        const MeshCrop crop = mesh_crop(mesh, p.width, p.height, (p.flags & kFlagFramebufferInverted) != 0);
        if (has_correction_mesh(mesh)) {
            double mx = u.x, my = u.y;
            crop.to_sensor(mx, my);
            if (auto c = detail::interpolate_mesh(mesh, mx, my)) {
                mx = (*c)[0], my = (*c)[1];
                crop.to_frame(mx, my);
                u = Point2{to_f32(mx), to_f32(my)};
            }
        }
        // Starts from the position the correction mesh produced, so the band is chosen by the
        // corrected row. The shift is subtracted here and added in undistort_points.
        if (auto block = focal_plane_block(mesh)) {
            double mx = u.x, my = u.y;
            crop.to_sensor(mx, my);
            const auto shift = focal_plane_shift(mesh, *block, my);
            mx -= shift[0], my -= shift[1];
            crop.to_frame(mx, my);
            u = Point2{to_f32(mx), to_f32(my)};
        }
    }

    // Takes frame pixels rather than normalized coordinates, hence the depth of 1. A model alone
    // is not enough here: the flag in the record must be set too.
    if (digital_lens && (p.flags & kFlagDigitalLens) != 0) u = dm::distort_point(*digital_lens, p, u.x, u.y, 1.0f);
    // A factor of 0.001 or less counts as unset, which also rules out a division by 0.
    if (p.input_horizontal_stretch > 0.001f) u.x /= p.input_horizontal_stretch;
    if (p.input_vertical_stretch > 0.001f) u.y /= p.input_vertical_stretch;
    return u;
}

std::optional<Point2> undistort_pixel(Point2 pos, const KernelParams& p, std::span<const float> matrices,
                                      DistortionModel model, float r_limit_squared, Point2 oc, Point2 of,
                                      std::optional<DistortionModel> digital_lens,
                                      std::span<const double> mesh, dm::WarnOnce* once) noexcept {
    // Output rectangle to the output frame, then the zoom centre.
    {
        const auto& r = p.output_rect;
        // The far edge is added in 64 bits because origin plus size could overflow 32.
        const float dx = static_cast<float>(static_cast<std::int64_t>(r[0]) + r[2]) - static_cast<float>(r[0]);
        const float dy = static_cast<float>(static_cast<std::int64_t>(r[1]) + r[3]) - static_cast<float>(r[1]);
        // For an output rectangle starting at 100 and 1920 wide and an output 3840 wide, x = 1060
        // becomes 960 * 3840 / 1920 = 1920 before the zoom translation is added.
        pos.x = (pos.x - static_cast<float>(r[0])) * static_cast<float>(p.output_width) / dx + p.translation2d[0];
        pos.y = (pos.y - static_cast<float>(r[1])) * static_cast<float>(p.output_height) / dy + p.translation2d[1];
    }

    // Partial lens correction: blend with the position re-distorted at the output focal length.
    if (p.lens_correction_amount < 1.0f) {
        // Works on a copy, since the blend below still needs the uncorrected-for-lens position in
        // pos. When an undistort call yields nothing, the value from before that call is kept, so
        // this stage never rejects a pixel.
        Point2 q = pos;
        if (digital_lens && (p.flags & kFlagDigitalLens) != 0) {
            if (auto u = dm::undistort_point(*digital_lens, p, q.x, q.y, once)) q = *u;
        }
        Point2 n{(q.x - oc.x) / of.x, (q.y - oc.y) / of.y};
        if (auto u = dm::undistort_point(model, p, n.x, n.y, once)) n = *u;
        const float k = p.light_refraction_coefficient;
        const float r = std::sqrt(n.x * n.x + n.y * n.y);
        // Opposite of the refraction in rotate_and_distort: the sine is divided by k, so the
        // tangent 1.3333 returns to 0.75. The centre is left out because its radius of 0 would be
        // divided by.
        if (refracts(k) && r != 0.0f) {
            const float s = (r / std::sqrt(1.0f + r * r)) / k;
            const float scale = (s / std::sqrt(1.0f - s * s)) / r;
            n = Point2{n.x * scale, n.y * scale};
        }
        // The amount is the weight of the fully corrected position. With 0.25, a position of 100
        // and a re-projected one of 140 give 0.25 * 100 + 0.75 * 140 = 130.
        const float lca = p.lens_correction_amount;
        pos = Point2{lca * pos.x + (1.0f - lca) * (of.x * n.x + oc.x),
                     lca * pos.y + (1.0f - lca) * (of.y * n.y + oc.y)};
    }

    // Rolling shutter: the row whose exposure the pixel belongs to, predicted through the
    // middle row.
    const std::size_t available = matrices.size() / kRowTransformSize;
    // A negative count becomes 0 instead of wrapping to a huge unsigned number, and a count larger
    // than the list is cut to what the list holds.
    const std::size_t count = p.matrix_count > 0 ? std::min<std::size_t>(static_cast<std::size_t>(p.matrix_count), available) : 0;
    if (count == 0) return std::nullopt;
    const bool horizontal = (p.flags & kFlagHorizontalShutter) != 0;
    const std::int32_t limit = horizontal ? p.width : p.height;
    // First guess, taken from the output position itself. It stands when there is a single matrix
    // or when the middle row cannot map the pixel.
    std::int64_t line = line_of(horizontal ? pos.x : pos.y, limit);
    // The right transform depends on the input line, which is known only after a transform has
    // been applied. The middle one supplies the estimate: with 1080 matrices, row 540 may map the
    // pixel to y = 300.4, and row 300 then does the real mapping.
    if (p.matrix_count > 1) {
        const std::size_t middle = std::min(static_cast<std::size_t>(p.matrix_count) / 2, count - 1);
        if (auto m = rotate_and_distort(middle, p, matrices, model, pos, r_limit_squared, digital_lens, mesh)) {
            line = line_of(horizontal ? m->x : m->y, limit);
        }
    }
    // The line may equal the frame's height, and there may be fewer matrices than lines; both end
    // at the last usable matrix.
    const std::size_t row = std::min(static_cast<std::size_t>(line), count - 1);
    auto mapped = rotate_and_distort(row, p, matrices, model, pos, r_limit_squared, digital_lens, mesh);
    if (!mapped) return std::nullopt;
    Point2 uv = *mapped;

    const float w = static_cast<float>(p.width);
    const float h = static_cast<float>(p.height);
    Point2 frame{w, h};
    if (p.input_rotation != 0.0f) {
        const float a = p.input_rotation * std::numbers::pi_v<float> / 180.0f;
        const float ca = std::cos(a), sa = std::sin(a);
        // Size of the frame after the turn. For 1920x1080 and 90 degrees it is 1080x1920; the
        // rounding removes the small remainder left because the float cosine is not exactly 0. The
        // point is turned about the old centre and placed around the new one, so (0, 0) lands at
        // (1080, 0).
        frame = Point2{std::round(std::fabs(ca * w - sa * h)), std::round(std::fabs(sa * w + ca * h))};
        const float x = uv.x - w / 2.0f, y = uv.y - h / 2.0f;
        uv = Point2{ca * x - sa * y + frame.x / 2.0f, sa * x + ca * y + frame.y / 2.0f};
    }

    switch (background_mode_of(p)) {
    case BackgroundMode::SolidColor: break;
    case BackgroundMode::EdgeRepeat:  // fmin/fmax turn NaN into the bound
        uv.x = std::fmin(std::fmax(uv.x, 3.0f), w - 3.0f);
        uv.y = std::fmin(std::fmax(uv.y, 3.0f), h - 3.0f);
        if (std::isnan(uv.x)) uv.x = 3.0f;
        if (std::isnan(uv.y)) uv.y = 3.0f;
        break;
    case BackgroundMode::EdgeMirror: {  // every test on the values from before any change
        // With w = 1920 the right mirror line is 1917, so 1925 becomes 2 * 1917 - 1925 = 1909, and
        // -4 becomes 10. Reflected positions are whole numbers while inner ones keep their
        // fraction. There is one reflection per side, so a position far beyond the frame can still
        // end outside it.
        const float rx = std::round(uv.x), ry = std::round(uv.y);
        const float w3 = w - 3.0f, h3 = h - 3.0f;
        if (rx > w3) uv.x = 2.0f * w3 - rx;
        if (rx < 3.0f) uv.x = 6.0f - rx;
        if (ry > h3) uv.y = 2.0f * h3 - ry;
        if (ry < 3.0f) uv.y = 6.0f - ry;
        break;
    }
    case BackgroundMode::MarginWithFeather: return uv;  // the feather path maps into the source rectangle itself
    }

    const auto& s = p.source_rect;
    const float sw = static_cast<float>(static_cast<std::int64_t>(s[0]) + s[2]) - static_cast<float>(s[0]);
    const float sh = static_cast<float>(static_cast<std::int64_t>(s[1]) + s[3]) - static_cast<float>(s[1]);
    // Scales by the turned frame's size, not by w and h, because uv is in turned coordinates by
    // now. A 960 wide source rectangle at 0 and a 1920 wide frame take x = 1000 to 500.
    return Point2{static_cast<float>(s[0]) + uv.x * sw / frame.x, static_cast<float>(s[1]) + uv.y * sh / frame.y};
}

std::vector<Point2> undistort_points(std::span<const Point2> points, std::uint64_t frame, double t,
                                     const ParamsSnapshot& s, double lambda) {
    if (points.empty()) return {};

    const double rot = s.keyframes.keyframe_value(KeyframeType::VideoRotation, t).value_or(s.video_rotation);
    // Must stay ahead of the TrackReadLock below: this call takes the same read locks itself, and
    // locking them twice on one thread can deadlock.
    const FrameLensParams lens = lens_at_timestamp(s, s.framebuffer_inverted, t);
    const double lrc =
        s.keyframes.keyframe_value(KeyframeType::LightRefractionCoeff, t).value_or(s.light_refraction_coefficient);
    const double stretch = s.lens.input_horizontal_stretch > 0.01 ? 1.0 / s.lens.input_horizontal_stretch : 1.0;
    // Sizes of 0 are raised to 1, so the ratio and the later divisions by the video size stay
    // defined.
    const std::uint64_t video_w_px = std::max<std::uint64_t>(s.video_size[0], 1);
    const std::uint64_t video_h_px = std::max<std::uint64_t>(s.video_size[1], 1);
    const double video_w = static_cast<double>(video_w_px);
    const double video_h = static_cast<double>(video_h_px);
    const double output_w = static_cast<double>(std::max<std::uint64_t>(s.output_size[0], 1));
    const double output_h = static_cast<double>(std::max<std::uint64_t>(s.output_size[1], 1));
    const double ratio = video_w / output_w;
    const bool vertical = is_vertical(s.frame_readout_direction);

    // The camera matrix at the field of view 1.
    Eigen::Matrix3d k2;
    // The focal lengths are converted from video pixels to output pixels: a 3840 wide video and a
    // 1920 wide output give ratio 2, so fx 3000 becomes 1500. The principal point is replaced by
    // the output's centre.
    k2 << lens.fx() * stretch / ratio, lens.at(0, 1), output_w / 2.0,  //
        lens.at(1, 0), lens.fy() * stretch / ratio, output_h / 2.0,      //
        lens.at(2, 0), lens.at(2, 1), lens.at(2, 2);

    std::vector<double> mesh;
    // One projection and one set of shifts per point, or one for all with a global shutter.
    std::vector<Eigen::Matrix3d> projections;
    // Stays empty when the frame has no line shifts, and the point loop tests for that.
    std::vector<std::array<float, 5>> shifts;
    {
        const gyro_source::TrackReadLock locked(*s.gyro);
        const gyro_source::GyroTrack& track = locked.track();
        const gyro_source::GyroFileData& file = locked.file();

        // Copied, because the list is used after the read locks are gone. A frame past the end of
        // the list has no mesh.
        if (frame < file.mesh_correction.size()) mesh = file.mesh_correction[static_cast<std::size_t>(frame)].first;

        // The row transforms' frame values, but a bottom-up frame keeps the readout sign
        // and the axis flip of a top-down one here.
        FrameRowInputs in;
        set_frame_motion(in, s, track, file, frame, t, rot, false);
        const double r = in.readout_ms;
        const bool shifted = has_line_shifts(in);

        // Without a readout time all lines share one moment, so a single entry serves every point.
        const std::size_t count = r != 0.0 ? points.size() : 1;
        projections.reserve(count);
        if (shifted) shifts.reserve(count);
        double previous_line = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double n = r != 0.0 ? static_cast<double>(vertical ? points[i].y : points[i].x) : 0.0;
            // Points along an edge share their line: same time, same matrix and shifts.
            if (i > 0 && n == previous_line) {
                // Repeating the entry keeps one per point, which the lookup by point index further
                // down depends on.
                projections.push_back(projections.back());
                if (shifted) shifts.push_back(shifts.back());
                continue;
            }
            previous_line = n;
            // Takes an undistorted direction straight to output pixels: first the rotation at the
            // time of this line, then the camera matrix.
            projections.push_back(k2 * line_rotation(in, n));
            if (shifted) shifts.push_back(line_shifts(in, n));
        }
    }

    // The lens-model parameters of this frame.
    KernelParams kp;
    kp.width = support::saturate<std::int32_t>(video_w_px);
    kp.height = support::saturate<std::int32_t>(video_h_px);
    kp.output_width = support::saturate<std::int32_t>(std::max<std::uint64_t>(s.output_size[0], 1));
    kp.output_height = support::saturate<std::int32_t>(std::max<std::uint64_t>(s.output_size[1], 1));
    kp.f = {to_f32(lens.fx()), to_f32(lens.fy())};
    kp.c = {to_f32(lens.cx()), to_f32(lens.cy())};
    for (std::size_t i = 0; i < kp.k.size(); ++i) kp.k[i] = to_f32(lens.k[i]);
    kp.light_refraction_coefficient = to_f32(lrc);
    // The digital stretch divides by its factors; the frame's own, as the warp has them.
    if (s.digital_lens_params) {
        for (std::size_t i = 0; i < kp.digital_lens_params.size() && i < s.digital_lens_params->size(); ++i) {
            kp.digital_lens_params[i] = to_f32((*s.digital_lens_params)[i]);
        }
    }
    const double hs = s.lens.input_horizontal_stretch;
    const double vs = s.lens.input_vertical_stretch;
    // The centre is divided by the stretch because the blend below re-distorts in coordinates that
    // include it: width 1920 with stretch 1.5 gives 640.
    const double oc_x = hs > 0.001 ? output_w / 2.0 / hs : output_w / 2.0;
    const double oc_y = vs > 0.001 ? output_h / 2.0 / vs : output_h / 2.0;
    // Read back from the float record, so that the arithmetic here uses the same rounded values as
    // the lens model.
    const double fx = kp.f[0], fy = kp.f[1], cx = kp.c[0], cy = kp.c[1];
    const DistortionModel model = s.distortion_model;
    const std::optional<DistortionModel> digital = digital_lens_of(s.digital_lens);
    const std::span<const double> m(mesh);
    const std::optional<std::size_t> focal_block = focal_plane_block(m);
    const bool correction_mesh = has_correction_mesh(m);
    // Without its header a list marks no step, and the crop is never used.
    const MeshCrop crop = m.size() >= kMeshHeaderSize ? mesh_crop(m, video_w, video_h, false)
                                                      : MeshCrop{video_w, video_h, 0.0, 0.0, video_w, video_h, false};
    dm::WarnOnce warned;

    std::vector<Point2> out;
    out.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        double px = points[i].x, py = points[i].y;
        // Multiplies where rotate_and_distort divides, with the same threshold for an unset
        // factor.
        if (hs > 0.001) px *= hs;
        if (vs > 0.001) py *= vs;
        if (digital) {
            if (auto u = dm::undistort_point(*digital, kp, to_f32(px), to_f32(py), &warned)) px = u->x, py = u->y;
        }
        if (focal_block) {
            crop.to_sensor(px, py);
            const auto shift = focal_plane_shift(m, *focal_block, py);
            px += shift[0], py += shift[1];
            crop.to_frame(px, py);
        }
        if (correction_mesh) {
            // Uses copies, so px and py stay as they were when the mesh gives no value.
            double mx = px, my = py;
            crop.to_sensor(mx, my);
            if (auto c = detail::interpolate_mesh(m, mx, my)) {
                mx = (*c)[0], my = (*c)[1];
                crop.to_frame(mx, my);
                px = mx, py = my;
            }
        }
        if (!shifts.empty()) {
            // The same five values as floats 9 to 13 of a row transform. Offsets change sign and
            // the rotation runs the other way, after the offsets, which undoes the forward step.
            // With a global shutter the index falls back to the only entry.
            const auto& e = shifts[std::min(i, shifts.size() - 1)];
            const double vx = px - cx - e[3] + e[0];
            const double vy = py - cy - e[4] + e[1];
            const double ca = std::cos(static_cast<double>(e[2])), sa = std::sin(static_cast<double>(e[2]));
            px = ca * vx - sa * vy + cx;
            py = sa * vx + ca * vy + cy;
        }

        auto undistorted = dm::undistort_point(model, kp, to_f32((px - cx) / fx), to_f32((py - cy) / fy), &warned);
        if (!undistorted) {
            // The marker keeps the output the same length and order as the input, so callers can
            // match points by index.
            out.push_back(Point2{kUnmappedPoint, kUnmappedPoint});
            continue;
        }
        double nx = undistorted->x, ny = undistorted->y;
        if (refracts(lrc)) {
            const double r = std::hypot(nx, ny);
            if (r != 0.0) {
                const double sr = (r / std::sqrt(1.0 + r * r)) / lrc;
                const double scale = (sr / std::sqrt(1.0 - sr * sr)) / r;
                nx *= scale, ny *= scale;
            }
        }

        const Eigen::Matrix3d& pm = projections[std::min(i, projections.size() - 1)];
        const Eigen::Vector3d h = pm * Eigen::Vector3d(nx, ny, 1.0);
        const double qx = h[0] / h[2], qy = h[1] / h[2];

        // Partial correction: the corrected point is distorted again about the output centre and
        // blended with itself. A lambda of 1 skips all of this.
        if (lambda < 1.0) {
            const double dx = (qx - oc_x) / fx, dy = (qy - oc_y) / fy;
            double w = 1.0;
            if (refracts(lrc)) {
                const double r = std::hypot(dx, dy);
                const double sr = lrc * r / std::sqrt(1.0 + r * r);
                const double rd = sr / std::sqrt(1.0 - sr * sr);
                // The same refraction as in rotate_and_distort, starting from depth 1; on the axis
                // w stays 1.
                if (rd != 0.0) w = r / rd;
            }
            const Point2 d = dm::distort_point(model, kp, to_f32(dx), to_f32(dy), to_f32(w));
            double ex = fx * d.x + oc_x, ey = fy * d.y + oc_y;
            if (digital) {
                const Point2 g = dm::distort_point(*digital, kp, to_f32(ex), to_f32(ey), 1.0f);
                ex = g.x, ey = g.y;
                // The GoPro wide lenses crop to the middle part of the stretched frame.
                double crop_scale = 1.0;
                if (*digital == DistortionModel::GoproSuperview || *digital == DistortionModel::Gopro6Superview) {
                    crop_scale = 0.91;
                } else if (*digital == DistortionModel::GoproHyperview) {
                    crop_scale = 0.81;
                }
                // Shrinks x towards the centre and leaves y alone. With 0.91 and a width of 1920,
                // x = 0 becomes (-0.5 * 0.91 + 0.5) * 1920 = 86.4.
                if (crop_scale != 1.0) ex = ((ex / video_w - 0.5) * crop_scale + 0.5) * video_w;
            }
            out.push_back(Point2{to_f32(ex * (1.0 - lambda) + qx * lambda), to_f32(ey * (1.0 - lambda) + qy * lambda)});
        } else {
            out.push_back(Point2{to_f32(qx), to_f32(qy)});
        }
    }
    return out;
}

std::array<float, 3> ewa_ellipse(float a, float c0, float c1, float b) noexcept {
    const float det = a * b - c0 * c1;
    // The floor keeps the divisions finite when the derivative collapses to a line or a point and
    // its determinant nears 0.
    const float dd = std::fmax(det * det, 0.1f);
    // Together e, g and h describe the ellipse g x² + e x y + h y² = 1. With a = b = 2 and no
    // cross terms, g = h = 4 / 16 = 0.25, an ellipse of radius 2.
    const float e = -2.0f * (a * c1 + b * c0) / dd;
    const float g = (a * a + c0 * c0) / dd;
    const float h = (b * b + c1 * c1) / dd;
    const float l = std::sqrt(e * e + (g - h) * (g - h));
    // For a near circle the axis direction is undefined and the quotient would be unstable; 1
    // selects the unrotated axes, u = 1 and t = 0.
    const float m = l > 0.01f ? (g - h) / l : 1.0f;
    // fmax turns a NaN operand into 0.
    const float u = std::sqrt(std::fmax(0.0f, (1.0f + m) / 2.0f));
    const float t = std::sqrt(std::fmax(0.0f, (1.0f - m) / 2.0f));
    const float v = 2.0f * (h - g) * u * t;
    const float w = (u * u - t * t) * e;
    float c = 0.0f, d = 0.0f;
    // u and t are the sizes of the axis's cosine and sine, without the sign of the angle. The sign
    // that leaves the smaller cross term c is the one taken.
    if (std::fabs(v + w) > std::fabs(w - v)) {
        c = w - v;
        d = -t;
    } else {
        c = v + w;
        d = t;
    }
    // The cap of 1 stops the ellipse from becoming narrower than radius 1 when the image is
    // magnified: a = b = 0.5 gives 0.25 / 0.1 = 2.5, cut to 1, and the result is {1, 0, 1}.
    const float ee = std::fmin(1.0f, g * u * u + h * t * t + e * u * t);
    const float ff = std::fmin(1.0f, g * t * t + h * u * u - e * u * t);
    const float gg = -d * u * c;
    return {ee * d * d + ff * u * u - gg, 2.0f * ee * u * d + c * u * u - 2.0f * ff * u * d - c * d * d,
            ee * u * u + ff * d * d + gg};
}

}  // namespace tarvelon_core::stabilization
