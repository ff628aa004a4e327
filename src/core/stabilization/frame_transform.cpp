/*
 * Builds what the warp needs for one frame: a matrix with lens shifts for each readout line, and
 * one block of kernel parameters. frame_transform_rows resolves keyframed settings at time t,
 * derives the field of view and camera matrix, and then holds the gyro read lock while
 * set_frame_motion gathers the timing and orientation inputs and the rows are computed in
 * parallel. A row depends only on those shared, read-only inputs and its own index. The inputs
 * point into the gyro data, so they are valid only under that lock.
 */
#include "src/core/stabilization/frame_transform.h"

#include "src/core/imu_integration/quaternion_math.h"
#include "src/core/lens/lens_profile_interpolation.h"
#include "src/core/stabilization/lens_at_timestamp.h"
#include "support/cast.h"
#include "support/log.h"

#include <Eigen/SVD>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace tarvelon_core::stabilization {

namespace {

constexpr std::string_view kTarget = "tarvelon_core::stabilization::frame_transform";

using keyframes::KeyframeType;

// Singular values at or below this count as zero in the pseudo-inverse.
constexpr double kSingularCutoff = 1e-6;

using support::to_f32;

std::string matrix_text(const Eigen::Matrix3d& m) {
    return fmt::format("[[{}, {}, {}], [{}, {}, {}], [{}, {}, {}]]", m(0, 0), m(0, 1), m(0, 2), m(1, 0),
                       m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2));
}

// Pseudo-inverse through a singular value decomposition, or the reason there is none.
// When |det| / ‖P‖² clears the cut-off, every singular value does (σmin ≥ |det| / σmax²
// and σmax ≤ ‖P‖), the pseudo-inverse is the inverse, and the decomposition is skipped.
bool pseudo_inverse(const Eigen::Matrix3d& p, Eigen::Matrix3d& out, const char*& why) {
    // Checked first so that the thresholds below compare real numbers.
    if (!p.allFinite()) {
        why = "the matrix has entries that are not finite";
        return false;
    }
    const double norm2 = p.squaredNorm();
    const double det = p.determinant();
    // The factor 2 leaves room for rounding in the bound. For diag(1000, 1000, 1), det is 1e6 and
    // norm2 about 2e6, so the ratio of 0.5 takes the direct inverse. The test on norm2 keeps a
    // zero matrix from dividing 0 by 0.
    if (norm2 > 0.0 && std::abs(det) / norm2 > 2.0 * kSingularCutoff) {
        out = p.inverse();
    } else {
        Eigen::JacobiSVD<Eigen::Matrix3d> svd(p, Eigen::ComputeFullU | Eigen::ComputeFullV);
        const Eigen::Vector3d s = svd.singularValues();
        Eigen::Vector3d inv = Eigen::Vector3d::Zero();
        for (int i = 0; i < 3; ++i) {
            // Directions with a negligible singular value are dropped instead of blown up: values
            // (1000, 2, 1e-9) give (0.001, 0.5, 0).
            if (std::abs(s[i]) > kSingularCutoff) inv[i] = 1.0 / s[i];
        }
        if (inv.isZero()) {
            why = "no singular value is above 1e-6";
            return false;
        }
        out = svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
    }
    if (!out.allFinite()) {
        why = "the pseudo-inverse is not finite";
        return false;
    }
    return true;
}

// The frame's f32 mesh values when the programs can index them safely; the programs read
// fixed positions without checks, so a list of another shape is dropped.
std::vector<float> frame_mesh(const gyro_source::GyroFileData& file, std::uint64_t frame) {
    if (frame >= file.mesh_correction.size()) return {};
    const std::vector<float>& mesh = file.mesh_correction[static_cast<std::size_t>(frame)].second;
    if (!mesh_block_fits(mesh)) {
        support::log_warn(kTarget, "Ignoring the lens mesh of frame {}: {} values do not fit the mesh block",
                          frame, mesh.size());
        return {};
    }
    // Returned as a copy, so the result can outlive the gyro read lock held by the caller.
    return mesh;
}

}  // namespace

Eigen::Matrix3d rotation_of(const Eigen::Quaterniond& q) { return imu_integration::matrix_of(q); }

// Tells whether a readout line is a row of the picture or a column, which decides both the line
// count and the line time.
bool is_vertical(ReadoutDirection d) {
    return d == ReadoutDirection::TopToBottom || d == ReadoutDirection::BottomToTop;
}

// Fills all of the inputs used by the row functions except camera_matrix, which the caller sets.
// Stores pointers into track and file, so both must outlive the use of in. With
// rows_follow_inversion false, an inverted framebuffer changes neither the readout sign nor the
// axis flip, but it still mirrors the lens shifts.
void set_frame_motion(FrameRowInputs& in, const ParamsSnapshot& s, const gyro_source::GyroTrack& track,
                      const gyro_source::GyroFileData& file, std::uint64_t frame, double t, double rotation_deg,
                      bool rows_follow_inversion) {
    // Sizes are never 0 in a snapshot; a hand-made one is read the same way.
    const double video_w = static_cast<double>(std::max<std::uint64_t>(s.video_size[0], 1));
    const double video_h = static_cast<double>(std::max<std::uint64_t>(s.video_size[1], 1));
    in.track = &track;
    in.framebuffer_inverted = s.framebuffer_inverted;
    in.bottom_up_axis_flip = rows_follow_inversion && s.framebuffer_inverted;
    in.skip_rotation = s.skip_rotation;
    in.frame_readout_time = s.frame_readout_time;
    in.video_height = video_h;

    // Share of the sensor height that the recorded area covers.
    double area = 1.0;
    // The key is t in milliseconds times 1000, so 40.0 ms looks up 40000. Only an exact key
    // counts; without one the area stays 1.
    if (auto it = file.lens_params.find(support::round_cast<std::int64_t>(t * 1000.0));
        it != file.lens_params.end() && it->second.capture_area_size && it->second.sensor_size_px) {
        // Index 1 is the height: 2160 captured lines on a sensor of 2880 give 0.75, which shortens
        // the readout below to three quarters.
        area = static_cast<double>((*it->second.capture_area_size)[1]) /
               static_cast<double>((*it->second.sensor_size_px)[1]);
        if (!std::isfinite(area)) area = 1.0;  // a zero sensor height says nothing
    }

    const ReadoutDirection dir = s.frame_readout_direction;
    const bool vertical = is_vertical(dir);
    // The sign of r carries the scan direction, so the sign of the stored time is removed first.
    // Each reversal then negates it, and an inverted framebuffer read bottom to top cancels out to
    // a positive r.
    double r = std::abs(s.frame_readout_time);
    if (rows_follow_inversion && vertical && s.framebuffer_inverted) r = -r;
    if (dir == ReadoutDirection::BottomToTop || dir == ReadoutDirection::RightToLeft) r = -r;
    r *= area;
    // An unknown readout time is a global shutter.
    if (std::isnan(r)) r = 0.0;
    in.readout_ms = r;
    in.line_time_ms = r / (vertical ? video_h : video_w);

    const double offset = frame < file.per_frame_time_offsets.size()
                              ? file.per_frame_time_offsets[static_cast<std::size_t>(frame)]
                              : 0.0;
    const double frame_time = t + offset;
    // Centres the readout on frame_time. With r = 16, frame_time = 100 and 1080 rows, row 0 is at
    // 92 ms and row 540 at 100 ms; with r = -16, row 0 is at 108 ms and later rows come earlier.
    in.first_line_ms = frame_time - r / 2.0;

    // A null stab means no lens shifts, and is what has_line_shifts tests.
    in.stab = nullptr;
    in.shift_scale_x = 1.0;
    in.shift_scale_y = 1.0;
    if (frame < file.camera_stab_data.size()) {
        in.stab = &file.camera_stab_data[static_cast<std::size_t>(frame)];
        const auto& crop = in.stab->crop_area;
        const auto& pitch = in.stab->pixel_pitch;
        // Scale from the spline's shift values to video pixels: a video width of 1920, a crop
        // width of 3840 and a pitch of 4 give 0.125. A zero crop or pitch makes this non-finite,
        // which line_shifts turns into a zero shift.
        in.shift_scale_x = video_w / static_cast<double>(crop[2]) / static_cast<double>(pitch[0]);
        in.shift_scale_y = video_h / static_cast<double>(crop[3]) / static_cast<double>(pitch[1]);
        if (s.framebuffer_inverted) in.shift_scale_y = -in.shift_scale_y;
    }

    const double rad = rotation_deg * std::numbers::pi / 180.0;
    in.video_rotation << std::cos(rad), -std::sin(rad), 0.0,  //
        std::sin(rad), std::cos(rad), 0.0,                     //
        0.0, 0.0, 1.0;
    // Correction from the recorded to the smoothed orientation, both taken at frame_time.
    // line_rotation multiplies it by the recorded orientation at the row's own time, so for unit
    // quaternions a row read exactly at frame_time ends up with the smoothed orientation, and
    // other rows keep their motion relative to it.
    in.frame_rotation = gyro_source::orientation_at(track, track.smoothed_quaternions, frame_time) *
                        gyro_source::orientation_at(track, track.quaternions, frame_time).conjugate();
}

Eigen::Matrix3d line_rotation(const FrameRowInputs& in, double n) {
    Eigen::Matrix3d m = Eigen::Matrix3d::Identity();
    if (in.skip_rotation) return m;
    // Without a readout time all rows share one instant, and so one rotation.
    const double tn = in.readout_ms != 0.0 ? in.first_line_ms + n * in.line_time_ms : in.first_line_ms;
    const Eigen::Quaterniond q = in.frame_rotation * gyro_source::orientation_at(*in.track, in.track->quaternions, tn);
    m = in.video_rotation * rotation_of(q);
    // Axis flip D · C · D: D = diag(−1, 1, 1), or diag(1, 1, −1) for bottom-up rows.
    if (in.bottom_up_axis_flip) {
        // Conjugating by D negates the entries where exactly one index is the flipped axis. The
        // diagonal stays as it is, and the result is still a rotation.
        m(0, 2) = -m(0, 2), m(1, 2) = -m(1, 2), m(2, 0) = -m(2, 0), m(2, 1) = -m(2, 1);
    } else {
        m(0, 1) = -m(0, 1), m(0, 2) = -m(0, 2), m(1, 0) = -m(1, 0), m(2, 0) = -m(2, 0);
    }
    return m;
}

// Precondition of line_shifts, which dereferences stab unchecked. Even with rotation skipped, the
// shifts still apply when a readout time is set.
bool has_line_shifts(const FrameRowInputs& in) {
    return in.stab != nullptr && (!in.skip_rotation || in.frame_readout_time != 0.0);
}

std::array<float, 5> line_shifts(const FrameRowInputs& in, double n) {
    const auto& stab = *in.stab;
    double line = static_cast<double>(stab.crop_area[1]) + static_cast<double>(stab.crop_area[3]) * n / in.video_height;
    if (in.framebuffer_inverted) line = static_cast<double>(stab.sensor_size[1]) - line;
    const double u = stab.offset + line;
    // A spline that has no value at this line counts as no shift.
    const gyro_source::Vec3 ibis = gyro_source::spline_at(stab.ibis_spline.points, u).value_or(gyro_source::Vec3{});
    const gyro_source::Vec3 ois = gyro_source::spline_at(stab.ois_spline.points, u).value_or(gyro_source::Vec3{});
    // Thousandths of a degree to radians: 500 is 0.5 degrees, or about 0.00873.
    double roll = ibis[2] / 1000.0 * std::numbers::pi / 180.0;
    if (in.framebuffer_inverted) roll = -roll;
    // A record with a zero or non-finite crop size or pixel pitch (files and projects
    // carry them) gives no usable scale: such a shift counts as none.
    const auto shift = [](double v) { return std::isfinite(v) ? to_f32(v) : 0.0f; };
    // The order is fixed by the row layout: compute_row_transform copies these five values as one
    // run starting at kRowIbisShiftX.
    return {shift(ibis[0] * in.shift_scale_x), shift(ibis[1] * in.shift_scale_y), shift(roll),
            shift(ois[0] * in.shift_scale_x), shift(ois[1] * in.shift_scale_y)};
}

// Inverts camera matrix times rotation, so the stored matrix leads from output pixels back to
// source directions. When there is no inverse, the error is logged and the nine matrix entries
// stay 0, while the lens shifts are still written.
RowTransform compute_row_transform(const FrameRowInputs& in, std::uint64_t row) {
    RowTransform out{};
    const double n = static_cast<double>(row);
    const Eigen::Matrix3d m = line_rotation(in, n);
    const Eigen::Matrix3d p = in.camera_matrix * m;
    Eigen::Matrix3d t;
    const char* why = "";
    if (pseudo_inverse(p, t, why)) {
        for (int r = 0; r < 3; ++r) {
            // Row-major order: entry (1, 2) goes to index 5.
            for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(r * 3 + c)] = to_f32(t(r, c));
        }
    } else {
        support::log_error(kTarget, "Failed to multiply matrices: {} * {}: {}", matrix_text(in.camera_matrix),
                           matrix_text(m), why);
    }
    if (has_line_shifts(in)) {
        const std::array<float, 5> shifts = line_shifts(in, n);
        std::copy(shifts.begin(), shifts.end(), out.begin() + kRowIbisShiftX);
    }
    return out;
}

StabData frame_transform_rows(const ParamsSnapshot& s, std::uint64_t frame, double t) {
    // A keyframed value at t takes precedence over the snapshot's fixed setting.
    const auto keyframed = [&](KeyframeType type, double fallback) {
        return s.keyframes.keyframe_value(type, t).value_or(fallback);
    };
    const double rot = keyframed(KeyframeType::VideoRotation, s.video_rotation);
    const double margin = keyframed(KeyframeType::BackgroundMargin, s.background_margin);
    const double feather = keyframed(KeyframeType::BackgroundFeather, s.background_margin_feather);
    const double lca = keyframed(KeyframeType::LensCorrectionStrength, s.lens_correction_amount);
    const double zx = keyframed(KeyframeType::ZoomingCenterX, s.adaptive_zoom_center_offset[0]);
    const double zy = keyframed(KeyframeType::ZoomingCenterY, s.adaptive_zoom_center_offset[1]);
    const double lrc = keyframed(KeyframeType::LightRefractionCoeff, s.light_refraction_coefficient);
    const FrameLensParams lens = lens_at_timestamp(s, false, t);
    const double fk = keyframed(KeyframeType::Fov, s.fov);

    // Sizes are never 0 in a snapshot; a hand-made one is read the same way.
    const std::uint64_t video_w_px = std::max<std::uint64_t>(s.video_size[0], 1);
    const std::uint64_t video_h_px = std::max<std::uint64_t>(s.video_size[1], 1);
    const double video_w = static_cast<double>(video_w_px);
    const double video_h = static_cast<double>(video_h_px);
    const double output_w = static_cast<double>(std::max<std::uint64_t>(s.output_size[0], 1));
    const double output_h = static_cast<double>(std::max<std::uint64_t>(s.output_size[1], 1));

    // Field of view; fmax keeps 0.001 when the product is not a number.
    const double z = frame < s.fovs.size() ? s.fovs[static_cast<std::size_t>(frame)] : 1.0;
    const double overview = s.fov_overview ? 1.0 : 0.0;
    const double ratio = video_w / output_w;
    // fov0 leaves out the overview and is what the caller gets back as fov; fov1 includes it and
    // drives the matrix and the kernel block. With fk = 1, z = 0.8 and a 3840 wide video on a 1920
    // wide output, fov0 is 1.6, and fov1 is 3.2 when the overview is on.
    double fov0 = std::fmax(fk * z, 0.001) * ratio;
    double fov1 = std::fmax((fk + overview) * z, 0.001) * ratio;
    if (s.lens.optimal_fov) {
        if (!s.fovs.empty()) {
            fov0 /= *s.lens.optimal_fov;
        } else {
            fov1 *= *s.lens.optimal_fov;
        }
    }

    FrameRowInputs in;
    // A stretch of 0.01 or less, 0 included, counts as unset, so it is not used as a divisor. A
    // stretch of 2 gives 0.5.
    const double stretch = s.lens.input_horizontal_stretch > 0.01 ? 1.0 / s.lens.input_horizontal_stretch : 1.0;
    // Dividing the focal lengths by fov1 widens the view as it grows: fx = 2000 with fov1 = 1.6
    // becomes 1250. The centre is that of the output, because this matrix describes the output
    // picture.
    in.camera_matrix << lens.fx() * stretch / fov1, lens.at(0, 1), output_w / 2.0,  //
        lens.at(1, 0), lens.fy() * stretch / fov1, output_h / 2.0,                    //
        lens.at(2, 0), lens.at(2, 1), lens.at(2, 2);

    StabData out;
    std::size_t count = 1;
    {
        // The lock has to span the whole block, as in.track and in.stab point into the guarded
        // data and the parallel rows read through them.
        const gyro_source::TrackReadLock locked(*s.gyro);
        const gyro_source::GyroTrack& track = locked.track();
        const gyro_source::GyroFileData& file = locked.file();

        out.mesh_data = frame_mesh(file, frame);
        set_frame_motion(in, s, track, file, frame, t, rot, true);
        const double r = in.readout_ms;
        const bool vertical = is_vertical(s.frame_readout_direction);

        // Without a readout time all lines would get the same rotation, so one matrix serves the
        // frame.
        if (r != 0.0) {
            const std::uint64_t lines = vertical ? video_h_px : video_w_px;
            // The size comes from project or host data: a claimed size beyond any real
            // sensor must not become a huge allocation, so it falls back to one matrix.
            if (lines <= kMaxRowTransforms) {
                count = static_cast<std::size_t>(lines);
            } else {
                support::log_warn(kTarget,
                                  "Video size {}x{} is too large for per-row transforms; using one per frame",
                                  video_w_px, video_h_px);
            }
        }
        out.matrices.resize(count * kRowTransformSize);
        float* rows = out.matrices.data();
        // Each index writes its own slice of the presized buffer and only reads in, so the tasks
        // need no locking. The call returns after the last row, still under the read lock.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 32), [&](const tbb::blocked_range<std::size_t>& b) {
            for (std::size_t n = b.begin(); n != b.end(); ++n) {
                const RowTransform row = compute_row_transform(in, n);
                std::copy(row.begin(), row.end(), rows + n * kRowTransformSize);
            }
        });
    }

    KernelParams& kp = out.kernel_params;
    kp.matrix_count = support::saturate<std::int32_t>(count);
    kp.background_mode = s.background_mode;
    kp.f = {to_f32(lens.fx()), to_f32(lens.fy())};
    kp.c = {to_f32(lens.cx()), to_f32(lens.cy())};
    for (std::size_t i = 0; i < kp.k.size(); ++i) kp.k[i] = to_f32(lens.k[i]);
    kp.fov = to_f32(fov1);
    kp.r_limit = to_f32(lens.r_limit);
    kp.lens_correction_amount = to_f32(lca);
    kp.input_vertical_stretch = to_f32(lens.input_vertical_stretch);
    kp.input_horizontal_stretch = to_f32(lens.input_horizontal_stretch);
    kp.background_margin = to_f32(margin);
    kp.background_margin_feather = to_f32(feather);
    // Vertical offsets change sign with the row order of the framebuffer.
    const double zy_rows = s.framebuffer_inverted ? -zy : zy;
    // The centre offset is a fraction of the video size, scaled by fov1 like the focal lengths:
    // 0.1 * 3840 / 1.6 = 240.
    kp.translation2d = {to_f32(zx * video_w / fov1), to_f32(zy_rows * video_h / fov1)};
    if (s.digital_lens_params) {
        // Bounded by both lengths, so a shorter list leaves the remaining parameters at their
        // initial values.
        for (std::size_t i = 0; i < kp.digital_lens_params.size() && i < s.digital_lens_params->size(); ++i) {
            kp.digital_lens_params[i] = to_f32((*s.digital_lens_params)[i]);
        }
    }
    kp.light_refraction_coefficient = to_f32(lrc);
    // No program reads these two: the models in use come from the snapshot.
    kp.distortion_model = 1;
    kp.digital_lens = 1;

    out.focal_length = lens.focal_length;
    out.fov = fov0;
    // Frames past the end of the list report 1.0, the same fallback as for z.
    out.minimal_fov = frame < s.minimal_fovs.size() ? s.minimal_fovs[static_cast<std::size_t>(frame)] : 1.0;
    return out;
}

}  // namespace tarvelon_core::stabilization
