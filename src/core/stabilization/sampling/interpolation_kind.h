#pragma once
// The warp's pixel interpolation kinds and their names, below the samplers so that
// they and the settings share one enum.

#include <array>
#include <cstdint>
#include <string_view>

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

}  // namespace tarvelon_core::stabilization
