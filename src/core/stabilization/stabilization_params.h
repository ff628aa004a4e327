#pragma once
// The per-clip stabilization settings and the speed-ramp timestamp mapping.

#include "src/core/lens/readout_direction.h"
#include "src/core/stabilization/sampling/interpolation_kind.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelon_core::stabilization {

// Background of output pixels that map outside the input (KernelParams background_mode).
enum class BackgroundMode : std::uint8_t {
    SolidColor = 0,
    EdgeRepeat = 1,
    EdgeMirror = 2,
    MarginWithFeather = 3,
};

// Timestamps in microseconds, keyed like every map of samples.
using TimestampMap = std::map<std::int64_t, std::int64_t>;

// One clip's stabilization settings, as a new manager starts with them. A plain value:
// the manager keeps it behind its own reader-writer lock, and the per-frame code reads
// only the copy made into a ParamsSnapshot.
struct StabilizationSettings {
    std::optional<double> max_zoom = 130.0;  // percent
    // Host frame rate / clip frame rate; absent when the two agree.
    std::optional<double> fps_scale;
    // The speed ramp: clip time to host time.
    std::optional<TimestampMap> timestamp_map;
    std::optional<std::int64_t> created_at;
    std::vector<double> fovs;          // per frame, adaptive zoom
    std::vector<double> minimal_fovs;  // per frame, zoom search
    // Trimmed parts as fractions 0..1 of the clip: (start, end).
    std::vector<std::pair<double, double>> trim_ranges;
    std::array<std::uint64_t, 2> video_size{0, 0};   // width, height
    std::array<std::uint64_t, 2> output_size{0, 0};  // width, height
    std::array<float, 4> background_color{0.0f, 0.0f, 0.0f, 0.0f};  // RGBA
    double frame_readout_time = 0.0;  // milliseconds; 0 is a global shutter
    double adaptive_zoom_window = 4.0;
    std::array<double, 2> adaptive_zoom_center_offset{0.0, 0.0};
    std::array<double, 3> additional_rotation{0.0, 0.0, 0.0};
    std::array<double, 3> additional_translation{0.0, 0.0, 0.0};
    double fov = 1.0;
    std::uint64_t max_zoom_iterations = 5;
    double clip_fov_scale = 1.0;
    double fps = 0.0;
    double video_speed = 1.0;
    std::uint64_t num_frames = 0;
    double duration_ms = 0.0;
    double video_rotation = 0.0;  // degrees
    double lens_correction_amount = 1.0;  // 0..1
    double light_refraction_coefficient = 1.0;  // 1 = no port in front of the lens
    double background_margin = 0.0;
    double background_margin_feather = 0.0;
    // Frame timestamp in microseconds to points as fractions of the output size.
    std::map<std::int64_t, std::vector<std::pair<double, double>>> zoom_points;
    std::int32_t adaptive_zoom_method = 1;
    std::int32_t frame_offset = 0;
    bool fov_overview = false;
    bool show_safe_area = false;
    bool video_speed_affects_smoothing = true;
    bool video_speed_affects_zooming = true;
    bool video_speed_affects_zooming_limit = true;
    bool framebuffer_inverted = false;  // rows stored bottom-up
    ReadoutDirection frame_readout_direction = ReadoutDirection::TopToBottom;
    std::uint8_t background_mode = 0;  // a BackgroundMode value

    bool operator==(const StabilizationSettings&) const = default;
};

// A timestamp (microseconds) through the speed-ramp map: the timestamp itself without a
// map, the one value of a one-entry map, otherwise linear between the neighbouring
// entries, extended linearly from the first or last segment outside the map. The result
// saturates at the 64-bit range. Never fails.
std::int64_t map_timestamp(const StabilizationSettings& settings, std::int64_t timestamp_us);

}  // namespace tarvelon_core::stabilization
