/*
 * Builds the camera matrix, distortion coefficients, radial limit and stretches that apply to one
 * frame, in pixels of the input video. Values start from the snapshot's lens profile, or from one
 * picked by the recorded lens position, and per-frame lens data may then replace them. Everything
 * that depends on the gyro file is gathered in locals under the track's read lock; scaling and
 * packing follow after it is released. The order matters: the source of the focal length decides
 * whether calibration scaling still applies, and digital zoom multiplies the result last.
 */
#include "src/core/stabilization/lens_at_timestamp.h"

#include "src/core/lens/lens_profile_interpolation.h"
#include "src/core/stabilization/compute_params.h"
#include "src/core/stabilization/distortion_models/distortion_model.h"
#include "support/cast.h"

#include <algorithm>

namespace tarvelon_core {

namespace dm = stabilization::distortion_models;

FrameLensParams lens_at_timestamp(const stabilization::ParamsSnapshot& snapshot, bool flip, double timestamp_ms) {
    // At least 1, so that an empty video size cannot lead to 0 / 0 when these also serve as the
    // reference size below.
    const double video_w = static_cast<double>(std::max<std::uint64_t>(snapshot.video_size[0], 1));
    const double video_h = static_cast<double>(std::max<std::uint64_t>(snapshot.video_size[1], 1));
    const std::int64_t t_us = support::round_cast<std::int64_t>(timestamp_ms * 1000.0);

    double fx = 0, fy = 0, cx = 0, cy = 0;
    double m01 = 0, m10 = 0, m20 = 0, m21 = 0, m22 = 1;
    dm::Coefficients k{};
    double r_limit = 0.0;
    std::optional<double> focal_length;
    double zoom = 0.0;
    bool in_video_pixels = false;
    // Declared outside the locked block because `lens`, which may refer to it, is still read after
    // the lock ends.
    LensProfile scratch;
    const LensProfile* lens = &snapshot.lens;
    {
        const gyro_source::TrackReadLock locked(*snapshot.gyro);
        const gyro_source::GyroFileData& file = locked.file();

        if (!file.lens_positions.empty() && !snapshot.lens.parsed_interpolations.empty()) {
            const auto& positions = file.lens_positions;
            if (const auto focal = nearest_lens_entry(positions, t_us); focal != positions.end()) {
                lens = &profile_at(snapshot.lens, focal->second, scratch);
            }
        }

        const auto& matrix = lens->fisheye_params.camera_matrix;
        if (matrix.size() == 3) {
            fx = matrix[0][0];
            fy = matrix[1][1];
            m01 = matrix[0][1];
            m10 = matrix[1][0];
            m20 = matrix[2][0];
            m21 = matrix[2][1];
            m22 = matrix[2][2];
            const double calib_w = static_cast<double>(lens->calib_dimension.w);
            const double calib_h = static_cast<double>(lens->calib_dimension.h);
            if (lens->asymmetrical) {
                cx = matrix[0][2];
                // A flipped frame counts the centre from the other edge: with a calibration height
                // of 2160, 1000 becomes 1160.
                cy = flip ? calib_h - matrix[1][2] : matrix[1][2];
            } else {
                cx = calib_w / 2.0;
                cy = calib_h / 2.0;
            }
            if (lens->crop) {
                fx /= *lens->crop;
                fy /= *lens->crop;
            }
        } else {
            cx = video_w / 2.0;
            cy = video_h / 2.0;
            fx = fy = 0.8 * video_w;
        }
        k = dm::coefficients_from(lens->fisheye_params.distortion_coeffs);
        r_limit = lens->fisheye_params.radial_distortion_limit.value_or(0.0);
        focal_length = lens->focal_length;
        zoom = file.digital_zoom.value_or(0.0);

        // Per-frame lens data of the file, for profiles that do not model the lens fully.
        if (!file.lens_params.empty() && lens->fisheye_params.distortion_coeffs.size() < 4) {
            // Needs an entry at exactly this microsecond, unlike the nearest match used for lens
            // positions; otherwise the profile's values stay.
            if (auto it = file.lens_params.find(t_us); it != file.lens_params.end()) {
                const gyro_source::LensParams& frame = it->second;
                if (frame.focal_length) focal_length = static_cast<double>(*frame.focal_length);
                if (frame.pixel_focal_length) {
                    fx = fy = static_cast<double>(*frame.pixel_focal_length);
                    cx = video_w / 2.0;
                    cy = video_h / 2.0;
                    in_video_pixels = true;
                } else if (frame.focal_length && frame.pixel_pitch && frame.capture_area_size) {
                    // Height of the captured sensor area in millimetres: 4000 rows at a pitch of
                    // 1500 give 6.0. A 24 mm lens on 2160 video lines then has a focal length of
                    // 24 / 6 * 2160 = 8640 pixels.
                    const double pitch_mm = static_cast<double>((*frame.capture_area_size)[1]) *
                                            static_cast<double>((*frame.pixel_pitch)[1]) / 1'000'000.0;
                    fx = fy = static_cast<double>(*frame.focal_length) / pitch_mm * video_h;
                    cx = video_w / 2.0;
                    cy = video_h / 2.0;
                    in_video_pixels = true;
                }
                const auto& coeffs = frame.distortion_coefficients;
                // A list too long for `k` is ignored whole; a shorter one replaces only the
                // leading coefficients. The limit depends on the coefficients, so it is computed
                // again, with 0 meaning none.
                if (!coeffs.empty() && coeffs.size() <= k.size()) {
                    std::copy(coeffs.begin(), coeffs.end(), k.begin());
                    r_limit = dm::radial_distortion_limit(snapshot.distortion_model, k).value_or(0.0);
                }
            }
        }
    }

    FrameLensParams out;
    out.input_horizontal_stretch = lens->input_horizontal_stretch > 0.01 ? lens->input_horizontal_stretch : 1.0;
    out.input_vertical_stretch = lens->input_vertical_stretch > 0.01 ? lens->input_vertical_stretch : 1.0;
    // Profile values are in calibration pixels: from 3840 to 1920 columns without stretch, fx 3000
    // becomes 1500 and cx 1920 becomes 960. Per-frame focal lengths are already in video pixels
    // and would be scaled twice.
    if (!in_video_pixels) {
        double ref_w = static_cast<double>(lens->calib_dimension.w);
        double ref_h = static_cast<double>(lens->calib_dimension.h);
        if (lens->calib_dimension.w == 0 || lens->calib_dimension.h == 0) {
            ref_w = video_w;
            ref_h = video_h;
        }
        const double scale_x = video_w / ref_w * out.input_horizontal_stretch;
        const double scale_y = video_h / ref_h * out.input_vertical_stretch;
        fx *= scale_x;
        cx *= scale_x;
        fy *= scale_y;
        cy *= scale_y;
    }
    // Zoom changes the focal length from either source but leaves the centre in place; 0 stands
    // for no recorded zoom.
    if (zoom > 0.0) {
        fx *= zoom;
        fy *= zoom;
    }
    out.k = k;
    // Stored column by column, so the centre sits at elements 6 and 7.
    out.camera_matrix = {fx, m10, m20, m01, fy, m21, cx, cy, m22};
    out.r_limit = r_limit;
    out.focal_length = focal_length;
    return out;
}

}  // namespace tarvelon_core
