#pragma once
// Zoom lenses: turning a profile's focal-length interpolations into complete profiles,
// and the flat lens parameters of one frame at its focal length.

#include "src/core/lens_profile.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// round(f * 1,000,000), half away from zero, saturating; NaN gives 0.
std::int64_t focal_length_key(double focal_length_mm);

// A profile of the lens-profile database by its exact key, or null.
using ProfileLookup = std::function<const LensProfile*(const std::string& key)>;

// Fixes the calibration width and lens name of GoPro SuperView and HyperView profiles
// and fills `parsed_interpolations` from `interpolations`; a profile whose
// parsed_interpolations is already filled is left alone. Entries that cannot be read are
// skipped. Reports nothing.
void resolve_interpolations_with(LensProfile& profile, const ProfileLookup& lookup);

// The same over any map from key text to LensProfile (the database's table).
template <class Map>
void resolve_interpolations(LensProfile& profile, const Map& database) {
    resolve_interpolations_with(profile, [&database](const std::string& key) -> const LensProfile* {
        auto it = database.find(key);
        return it == database.end() ? nullptr : &it->second;
    });
}

// The lens of the snapshot's clip at `timestamp_ms`: the profile interpolated at the
// frame's focal length, its intrinsics scaled to the video size, the file's per-frame
// lens data applied when the profile has fewer than four coefficients, and the digital
// zoom. With `flip` an asymmetrical principal point is mirrored vertically. Takes read
// locks on the gyro track, then its file data. Never fails.
FrameLensParams lens_at_timestamp(const stabilization::ParamsSnapshot& snapshot, bool flip,
                                  double timestamp_ms);

}  // namespace tarvelon_core
