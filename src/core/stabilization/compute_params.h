#pragma once
// The private copy of a clip's settings, lens and keyframes that the per-frame
// computation reads, and the per-frame lens field-of-view list.

#include "src/core/gyro_source/gyro_track.h"
#include "src/core/keyframes/keyframes.h"
#include "src/core/lens/lens_profile.h"
#include "src/core/lens/readout_direction.h"
#include "src/core/stabilization/distortion_models/distortion_model.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarvelon_core::stabilization {

// A track of its own for a snapshot not made from a manager: the plain default.
std::shared_ptr<gyro_source::SharedGyroTrack> default_snapshot_gyro();

// Made whole by the manager on every refresh and then only read, except for the lists
// its users fill in their own copies (lens_fovs, aux_fovs). Shareable for reading; the
// gyro track behind `gyro` is locked by whoever reads it.
struct ParamsSnapshot {
    keyframes::KeyframeStore keyframes;
    LensProfile lens;
    std::optional<double> max_zoom;
    std::vector<double> fovs;          // per frame; a missing entry reads 1.0
    std::vector<double> minimal_fovs;  // per frame; a missing entry reads 1.0
    std::vector<double> lens_fovs;     // diagonal degrees, filled by compute_frame_fovs
    std::vector<std::pair<double, double>> trim_ranges;
    std::vector<double> aux_fovs;  // per-frame smoothing factors of the zoom search
    std::optional<std::vector<double>> digital_lens_params;
    std::shared_ptr<gyro_source::SharedGyroTrack> gyro = default_snapshot_gyro();  // never null
    std::uint64_t frame_count = 0;
    double fov = 1.0;
    std::array<std::uint64_t, 2> video_size{1, 1};   // width, height; never 0
    std::array<std::uint64_t, 2> output_size{1, 1};  // width, height; never 0
    double video_rotation = 0.0;  // degrees
    double lens_correction_amount = 1.0;
    double light_refraction_coefficient = 1.0;
    double video_speed = 1.0;
    std::array<float, 4> background_color{};
    double background_margin = 0.0;
    double background_margin_feather = 0.0;
    double frame_readout_time = 0.0;  // milliseconds; the sign is not read here
    double fps = 0.0;          // scaled by the fps scale when there is one
    double duration_ms = 0.0;  // divided by the fps scale when there is one
    double adaptive_zoom_window = 4.0;
    std::array<double, 2> adaptive_zoom_center_offset{};
    std::array<double, 3> additional_rotation{};
    std::array<double, 3> additional_translation{};
    std::uint64_t max_zoom_iterations = 5;
    std::int32_t adaptive_zoom_method = 1;
    float zoom_border_inset = 2.0f;  // pixels, of the zoom search's border polygon
    bool fov_overview = false;       // adds 1.0 to the kernel's field of view
    bool show_safe_area = false;
    bool video_speed_affects_smoothing = true;
    bool video_speed_affects_zooming = true;
    bool video_speed_affects_zooming_limit = true;
    bool framebuffer_inverted = false;
    bool skip_rotation = false;       // leaves the camera rotation out
    bool record_zoom_points = false;
    std::uint8_t background_mode = 0;
    ReadoutDirection frame_readout_direction = ReadoutDirection::TopToBottom;
    distortion_models::DistortionModel distortion_model = distortion_models::DistortionModel::OpencvFisheye;
    std::uint8_t digital_lens = distortion_models::kNoDigitalLens;
};

// Fills the snapshot's lens_fovs: one diagonal field of view in degrees per frame when the
// file has per-frame lens data (two or more entries), else one for time 0. Takes the gyro
// track's and its file data's read locks only to count. Never fails. Returns the track's
// generation seen then: the list may be stored with results derived from the track only
// while the track still has it (the track can change between the lock sessions).
std::uint64_t compute_frame_fovs(ParamsSnapshot& snapshot);

}  // namespace tarvelon_core::stabilization
