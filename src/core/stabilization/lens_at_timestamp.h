#pragma once
// The flat lens parameters of one frame, at the frame's focal length.

#include <array>
#include <cstddef>
#include <optional>

namespace tarvelon_core {

namespace stabilization {
struct ParamsSnapshot;
}

// The lens at one timestamp, in the video's pixels.
struct FrameLensParams {
    std::array<double, 12> k{};  // distortion coefficients, missing ones 0
    // Column by column: fx, m10, m20, m01, fy, m21, cx, cy, m22.
    std::array<double, 9> camera_matrix{};
    double r_limit = 0.0;  // radial distortion limit, 0 when none
    double input_horizontal_stretch = 1.0;
    double input_vertical_stretch = 1.0;
    std::optional<double> focal_length;  // millimetres

    double fx() const { return camera_matrix[0]; }
    double fy() const { return camera_matrix[4]; }
    double cx() const { return camera_matrix[6]; }
    double cy() const { return camera_matrix[7]; }
    // Entry at row, column (each 0..2).
    double at(int row, int col) const { return camera_matrix[static_cast<std::size_t>(col * 3 + row)]; }

    bool operator==(const FrameLensParams&) const = default;
};

// The lens of the snapshot's clip at `timestamp_ms`: the profile interpolated at the
// frame's focal length, its intrinsics scaled to the video size, the file's per-frame
// lens data applied when the profile has fewer than four coefficients, and the digital
// zoom. With `flip` an asymmetrical principal point is mirrored vertically. Takes read
// locks on the gyro track, then its file data. Never fails.
FrameLensParams lens_at_timestamp(const stabilization::ParamsSnapshot& snapshot, bool flip,
                                  double timestamp_ms);

}  // namespace tarvelon_core
