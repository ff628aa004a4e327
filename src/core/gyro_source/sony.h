#pragma once
// The Sony steps of a motion-file parse: the lens profile fitted from the lens's
// distortion table, the per-frame gyroscope time offsets, the focal-plane correction
// mesh with its inversion, and the in-camera stabilisation shifts. Each runs on the
// parsing thread over one sample's tag map; the mesh inversion and the per-frame
// stabilisation records use the data-parallel pool. Logs under
// "tarvelon_core::gyro_source::sony".

#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "src/core/gyro_source/gyro_file_data.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelon_core::gyro_source::sony {

inline constexpr std::string_view kSonyTarget = "tarvelon_core::gyro_source::sony";

// ---- Lens profile from the distortion table ----------------------------------------

// Fits the sample's distortion table (group Custom "LensDistortion", tag Data) into the
// sample's lens parameters and, while the record has none, its lens profile. Does
// nothing without that table.
void process_sony_lens_distortion(GyroFileData& data, const motion_meta::MotionInput& input,
                                  const motion_meta::GroupedTagMap& tags, std::uint64_t width, std::uint64_t height,
                                  const motion_meta::SampleInfo& sample);

// The work of process_sony_lens_distortion once pixel pitch, capture-area size and the
// compensation flag are looked up; stops when either of the first two is absent.
void sony_lens_profile(GyroFileData& data, const motion_meta::MotionInput& input,
                       const motion_meta::GroupedTagMap& tags, std::uint64_t width, std::uint64_t height,
                       const motion_meta::SampleInfo& sample, std::optional<motion_meta::U32x2> pixel_pitch,
                       std::optional<motion_meta::F32x2> capture_area_size, bool enabled);

// The field angle (radians) of the distance `r` (metres) from the sensor centre under
// R(theta) = a1 theta + ... + a6 theta^6: 50 Newton steps from 0.01.
double sony_angle_for_radius(const std::array<double, 6>& a, double r) noexcept;

// ---- Per-frame time offsets and the focal-plane mesh -------------------------------

// (gyroscope frequency in Hz, the frame's time offset in ms), or nothing when a timing
// tag is missing or the frequency is not positive. `readout_ms` is the record's readout
// time, `imu_rate_hz` its IMU sample rate.
std::optional<std::pair<double, double>> sony_frame_time_offset(std::optional<double> readout_ms,
                                                                const motion_meta::MotionInput& input,
                                                                const motion_meta::GroupedTagMap& tags,
                                                                double imu_rate_hz);

// The mesh pairs of one parse, keyed by the compact JSON text of their inputs (the text
// itself, so that two inputs never share a pair), and whether the parse has already
// warned about a grid it cannot use.
struct MeshCache {
    std::map<std::string, MeshCorrection> pairs;
    bool warned_grid = false;
};

// The frame's mesh pair (recorded mesh, inverted mesh), or nothing when the sample has
// no usable mesh or focal-plane data. Only 9 x 9 grids over a positive finite extent
// give mesh data: the warp kernels evaluate exactly that layout.
std::optional<MeshCorrection> parse_focal_plane_distortion(const motion_meta::GroupedTagMap& tags, MeshCache& cache);

// ---- In-camera stabilisation -------------------------------------------------------

// Filled sample by sample during one parse.
struct SonyStabCollector {
    struct Frame {
        double start_us = 0.0;     // the frame's first line
        double exposure_us = 0.0;
        std::size_t first_index = 0;  // of the frame's first entry in `times`
        std::array<float, 4> crop{};  // origin x, origin y, width, height
    };
    std::vector<Frame> frames;
    std::vector<std::int32_t> times;  // counters, shared by IBIS and OIS
    std::vector<std::int32_t> ibis_x, ibis_y, ibis_z, ois_x, ois_y;
    std::int32_t frequency = 0;
    motion_meta::U32x2 pixel_pitch{};
    motion_meta::U32x2 sensor_size{};
    std::int32_t wrap = 0;  // period of the counters, 1,000,000 / frame rate
};

// Records the sample's frame, IBIS and OIS samples; a sample lacking a required tag
// (or with IBIS Data but no Data2) is not recorded at all.
void collect_sony_stab_sample(SonyStabCollector& collector, const motion_meta::GroupedTagMap& tags, double fps);

// One record per recorded frame, in frame order (a frame whose samples lie past the end
// of the time list gets an empty record); nothing when no frame was recorded.
std::optional<std::vector<CameraStabData>> build_sony_camera_stab_data(std::optional<double> readout_ms,
                                                                       const SonyStabCollector& collector);

}  // namespace tarvelon_core::gyro_source::sony
