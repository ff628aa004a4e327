#pragma once
// The WGSL warp program: its template (embedded at build time), the lens functions of
// every model, the 488-float coefficient table, and the specialisation of the text for
// one back end.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelon_core::gpu {

// The template with its markers ("LENS_MODEL_FUNCTIONS;", "SCALAR" and the variant
// spans) unreplaced.
const std::string& wgsl_program_template();

// The function source of lens model `id` (0 to 10) and of digital lens `id` (0 to 10
// the same sources, 11 the identity); nothing for other ids.
std::optional<std::string_view> wgsl_model_functions(std::uint8_t id) noexcept;
std::optional<std::string_view> wgsl_digital_lens_functions(std::uint8_t id) noexcept;

// Floats 0-63 bilinear, 64-191 bicubic, 192-447 Lanczos4 (32 phases each), 448-483 the
// overlay colours (0-255), 484-487 the overlay alphas.
inline constexpr std::size_t kWgslCoefficientCount = 488;
const std::array<float, kWgslCoefficientCount>& wgsl_coefficients();

// Removes every span from `open` to the end of the next `close`.
void remove_spans(std::string& text, std::string_view open, std::string_view close);

// The text for one back end: the lens functions, the scalar type, and the render
// (texture input) or compute (buffer input) variant. Nothing for unknown lens ids.
std::optional<std::string> specialise_wgsl(std::uint8_t distortion_model, std::uint8_t digital_lens,
                                           std::string_view scalar, bool texture_input);

}  // namespace tarvelon_core::gpu
