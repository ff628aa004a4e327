#pragma once
// The per-frame parameter record of the warp, with its flag bits, the per-row transform
// layout and the lens-mesh block layout.
//
// The record is shared byte for byte by the CPU warp, the OpenCL program and the WGSL
// program: its layout is the OpenCL one (32-bit scalars, two-component vectors on 8
// bytes, four-component vectors on 16), and with this field order it has no padding.
// Header-only so that the lens models and samplers can read it without linking this part.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace tarvelon_core::stabilization {

struct KernelParams {
    std::int32_t width = 0;          // input frame, pixels
    std::int32_t height = 0;
    std::int32_t stride = 0;         // input buffer row, bytes
    std::int32_t output_width = 0;
    std::int32_t output_height = 0;
    std::int32_t output_stride = 0;  // bytes
    std::int32_t matrix_count = 0;   // 1: one transform for the whole frame
    std::int32_t interpolation = 0;  // an InterpolationKind value
    std::int32_t background_mode = 0;  // a BackgroundMode value
    std::int32_t flags = 0;            // kFlag* bits
    std::int32_t bytes_per_pixel = 0;
    std::int32_t pix_element_count = 0;  // always 4, in the host buffers' order
    std::array<float, 4> background{};   // normalised 0..1
    std::array<float, 2> f{};            // focal length, pixels
    std::array<float, 2> c{};            // lens centre, pixels
    std::array<float, 12> k{};           // distortion coefficients of the lens model
    float fov = 0.0f;                    // undistorted output focal length is f / fov
    float r_limit = 0.0f;                // normalised; 0 or less: no limit
    float lens_correction_amount = 0.0f;
    float input_vertical_stretch = 0.0f;    // 0.001 or less: none
    float input_horizontal_stretch = 0.0f;  // 0.001 or less: none
    float background_margin = 0.0f;
    float background_margin_feather = 0.0f;  // fraction of the input height
    float canvas_scale = 0.0f;               // frame pixels per overlay cell
    float input_rotation = 0.0f;             // degrees
    float output_rotation = 0.0f;            // degrees
    std::array<float, 2> translation2d{};    // added to output coordinates, pixels
    std::array<float, 4> translation3d{};    // added to (x, y, w); the fourth is unused
    std::array<std::int32_t, 4> source_rect{};  // x, y, w, h in the input buffer
    std::array<std::int32_t, 4> output_rect{};  // x, y, w, h in the output buffer
    std::array<float, 4> digital_lens_params{};
    std::array<float, 4> safe_area_rect{};  // left, top, right, bottom, output pixels
    float max_pixel_value = 0.0f;
    std::int32_t distortion_model = 0;  // not read by the programs
    std::int32_t digital_lens = 0;      // not read by the programs
    float pixel_value_limit = 0.0f;
    float light_refraction_coefficient = 0.0f;  // 1: no refraction correction
    std::int32_t plane_index = 0;  // 0 luma, otherwise chroma (limited-range remap)
    float reserved1 = 0.0f;
    float reserved2 = 0.0f;
    std::array<float, 4> ewa_coeffs_p{};  // filter cubic for distances below 1
    std::array<float, 4> ewa_coeffs_q{};  // filter cubic for distances 1 to below 2

    bool operator==(const KernelParams&) const = default;
};

inline constexpr std::size_t kKernelParamsSize = 320;

static_assert(std::is_standard_layout_v<KernelParams> && std::is_trivially_copyable_v<KernelParams>);
static_assert(sizeof(float) == 4 && sizeof(KernelParams) == kKernelParamsSize);
static_assert(offsetof(KernelParams, width) == 0);
static_assert(offsetof(KernelParams, height) == 4);
static_assert(offsetof(KernelParams, stride) == 8);
static_assert(offsetof(KernelParams, output_width) == 12);
static_assert(offsetof(KernelParams, output_height) == 16);
static_assert(offsetof(KernelParams, output_stride) == 20);
static_assert(offsetof(KernelParams, matrix_count) == 24);
static_assert(offsetof(KernelParams, interpolation) == 28);
static_assert(offsetof(KernelParams, background_mode) == 32);
static_assert(offsetof(KernelParams, flags) == 36);
static_assert(offsetof(KernelParams, bytes_per_pixel) == 40);
static_assert(offsetof(KernelParams, pix_element_count) == 44);
static_assert(offsetof(KernelParams, background) == 48);
static_assert(offsetof(KernelParams, f) == 64);
static_assert(offsetof(KernelParams, c) == 72);
static_assert(offsetof(KernelParams, k) == 80);
static_assert(offsetof(KernelParams, fov) == 128);
static_assert(offsetof(KernelParams, r_limit) == 132);
static_assert(offsetof(KernelParams, lens_correction_amount) == 136);
static_assert(offsetof(KernelParams, input_vertical_stretch) == 140);
static_assert(offsetof(KernelParams, input_horizontal_stretch) == 144);
static_assert(offsetof(KernelParams, background_margin) == 148);
static_assert(offsetof(KernelParams, background_margin_feather) == 152);
static_assert(offsetof(KernelParams, canvas_scale) == 156);
static_assert(offsetof(KernelParams, input_rotation) == 160);
static_assert(offsetof(KernelParams, output_rotation) == 164);
static_assert(offsetof(KernelParams, translation2d) == 168);
static_assert(offsetof(KernelParams, translation3d) == 176);
static_assert(offsetof(KernelParams, source_rect) == 192);
static_assert(offsetof(KernelParams, output_rect) == 208);
static_assert(offsetof(KernelParams, digital_lens_params) == 224);
static_assert(offsetof(KernelParams, safe_area_rect) == 240);
static_assert(offsetof(KernelParams, max_pixel_value) == 256);
static_assert(offsetof(KernelParams, distortion_model) == 260);
static_assert(offsetof(KernelParams, digital_lens) == 264);
static_assert(offsetof(KernelParams, pixel_value_limit) == 268);
static_assert(offsetof(KernelParams, light_refraction_coefficient) == 272);
static_assert(offsetof(KernelParams, plane_index) == 276);
static_assert(offsetof(KernelParams, reserved1) == 280);
static_assert(offsetof(KernelParams, reserved2) == 284);
static_assert(offsetof(KernelParams, ewa_coeffs_p) == 288);
static_assert(offsetof(KernelParams, ewa_coeffs_q) == 304);

// Bits of KernelParams::flags.
inline constexpr std::int32_t kFlagLimitedRange = 1;        // remap to video range
inline constexpr std::int32_t kFlagDigitalLens = 2;         // apply the digital lens
inline constexpr std::int32_t kFlagFillBackground = 4;      // background only, no sampling
inline constexpr std::int32_t kFlagDrawing = 8;             // draw the overlay canvas
inline constexpr std::int32_t kFlagHorizontalShutter = 16;  // row transform chosen by x
inline constexpr std::int32_t kFlagInputRect = 32;          // not read by the programs
inline constexpr std::int32_t kFlagOutputRect = 64;         // not read by the programs
inline constexpr std::int32_t kFlagFramebufferInverted = 128;  // mesh y from the bottom
inline constexpr std::int32_t kFlagSensorShifts = 256;      // row entries 9 to 13 apply
inline constexpr std::int32_t kFlagLensMesh = 512;
inline constexpr std::int32_t kFlagFocalPlane = 1024;
inline constexpr std::int32_t kFlagLightRefraction = 2048;

// One row transform: 14 floats. 0 to 8 are a 3x3 matrix by rows applied as
// T * (x, y, 1) to an output position; then the in-body shift (x, y, pixels), its roll
// (radians) and the optical shift (x, y, pixels). Row r is at element 14 r.
inline constexpr std::size_t kRowTransformSize = 14;
inline constexpr std::size_t kRowMatrix = 0;
inline constexpr std::size_t kRowIbisShiftX = 9;
inline constexpr std::size_t kRowIbisShiftY = 10;
inline constexpr std::size_t kRowIbisRoll = 11;
inline constexpr std::size_t kRowOisShiftX = 12;
inline constexpr std::size_t kRowOisShiftY = 13;
using RowTransform = std::array<float, kRowTransformSize>;

// The lens-mesh block as the programs read it: 9 header values, the 9 x 9 grid as
// (x, y) pairs, the x-direction spline coefficients, then a focal-plane block. Element 0
// is the index of the focal-plane block; above 10 it also marks the mesh as present.
inline constexpr std::size_t kMeshGridSize = 9;
inline constexpr std::size_t kMeshFocalPlaneIndex = 0;
inline constexpr std::size_t kMeshSize = 3;        // width, height
inline constexpr std::size_t kMeshCropOrigin = 5;  // x, y
inline constexpr std::size_t kMeshCropSize = 7;    // width, height
inline constexpr std::size_t kMeshHeaderSize = 9;
inline constexpr std::size_t kMeshGrid = 9;
inline constexpr std::size_t kMeshCoefficients = 171;
// Per coordinate and grid row: nine each of a, b, c and d.
inline constexpr std::size_t kMeshRowCoefficients = 4 * kMeshGridSize;
inline constexpr std::size_t kMeshFocalPlaneBands = 8;
inline constexpr std::size_t kMeshFocalPlaneBlockSize = 4 + 2 * kMeshFocalPlaneBands;
inline constexpr std::size_t kMeshEnd =
    kMeshCoefficients + 2 * kMeshGridSize * kMeshRowCoefficients;  // 819
inline constexpr std::size_t kMeshBlockSize = kMeshEnd + kMeshFocalPlaneBlockSize;  // 839

static_assert(kMeshGrid + 2 * kMeshGridSize * kMeshGridSize == kMeshCoefficients);
static_assert(kMeshBlockSize == 839);

// Start of the coefficients of coordinate `coord` (0 x, 1 y) in grid row `row`.
constexpr std::size_t mesh_coefficient_index(std::size_t coord, std::size_t row) {
    return kMeshCoefficients + coord * kMeshGridSize * kMeshRowCoefficients +
           row * kMeshRowCoefficients;
}

// The x rate of band `band` of the focal-plane block at `block`; the y rate follows it.
constexpr std::size_t focal_plane_rate_index(std::size_t block, std::size_t band) {
    return block + 4 + 2 * band;
}

// Whether a frame's mesh values can be handed to the programs, which index them without
// checks: at most one block, the header whole, the coefficients whole when the mesh is
// marked present, and every band rate inside the list when a focal-plane block is marked
// present (element 0 pointing at an element above 0).
bool mesh_block_fits(std::span<const float> mesh);

}  // namespace tarvelon_core::stabilization
