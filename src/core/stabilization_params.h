#pragma once
// The per-clip stabilization settings, the speed-ramp timestamp mapping and the warp's
// interpolation kinds.
//
// Header-only apart from map_timestamp, and free of engine types beyond the readout
// direction, so that the samplers and the lens models can use the interpolation kind
// without linking this part.

#include "src/core/readout_direction.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelon_core::stabilization {

// The pixel interpolation of the warp. The value is the kernel size the samplers use
// and what KernelParams carries; 10 to 13 are the elliptical weighted average kinds.
enum class InterpolationKind : std::int32_t {
    Bilinear = 2,
    Bicubic = 4,
    Lanczos4 = 8,
    RobidouxSharp = 10,
    Robidoux = 11,
    Mitchell = 12,
    CatmullRom = 13,
};

inline constexpr std::array<InterpolationKind, 7> kInterpolationKinds = {
    InterpolationKind::Bilinear, InterpolationKind::Bicubic,  InterpolationKind::Lanczos4,
    InterpolationKind::RobidouxSharp, InterpolationKind::Robidoux, InterpolationKind::Mitchell,
    InterpolationKind::CatmullRom,
};

// The text form of a kind, as logs write it: its variant name.
constexpr std::string_view name(InterpolationKind kind) {
    switch (kind) {
    case InterpolationKind::Bilinear: return "Bilinear";
    case InterpolationKind::Bicubic: return "Bicubic";
    case InterpolationKind::Lanczos4: return "Lanczos4";
    case InterpolationKind::RobidouxSharp: return "RobidouxSharp";
    case InterpolationKind::Robidoux: return "Robidoux";
    case InterpolationKind::Mitchell: return "Mitchell";
    case InterpolationKind::CatmullRom: return "CatmullRom";
    }
    return "Lanczos4";  // unreachable
}

// The name project files store under output.interpolation.
constexpr std::string_view project_name(InterpolationKind kind) {
    switch (kind) {
    case InterpolationKind::Bilinear: return "Bilinear";
    case InterpolationKind::Bicubic: return "Bicubic";
    case InterpolationKind::Lanczos4: return "Lanczos4";
    case InterpolationKind::RobidouxSharp: return "EWA: RobidouxSharp";
    case InterpolationKind::Robidoux: return "EWA: Robidoux";
    case InterpolationKind::Mitchell: return "EWA: Mitchell";
    case InterpolationKind::CatmullRom: return "EWA: Catmull-Rom";
    }
    return "Lanczos4";  // unreachable
}

// Exact, case-sensitive match of a project name; any other text is Lanczos4.
constexpr InterpolationKind interpolation_from_name(std::string_view text) {
    for (auto kind : kInterpolationKinds) {
        if (project_name(kind) == text) return kind;
    }
    return InterpolationKind::Lanczos4;
}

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
