#pragma once
// The OpenCL warp program: its template (embedded at build time, with the engine's
// weight, colour and alpha tables written into it), the lens-model fragments, and the
// specialisation of the text for one configuration.

#include "src/core/stabilization/render/backends.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelon_core::gpu {

// The template: the embedded program text with its tables in place, markers unreplaced.
const std::string& warp_program_template();

// The fragment of lens model `id` (0 to 10) and of digital lens `id` (0 to 10 the same
// fragments, 11 the identity); nothing for other ids.
std::optional<std::string_view> lens_model_fragment(std::uint8_t id) noexcept;
std::optional<std::string_view> digital_lens_fragment(std::uint8_t id) noexcept;

// The half-float block: what EXTENSIONS; becomes for 16-bit float pixels. It works with
// and without the cl_khr_fp16 extension (without it, half vectors are kept as their
// bits and converted by the half load and store functions).
std::string_view half_float_block() noexcept;

// What one program is built for.
struct ProgramConfig {
    std::int32_t flags = 0;
    std::int32_t bytes_per_pixel = 0;
    std::int32_t interpolation = 0;
    stabilization::OpenClTypeTexts types;
    std::uint8_t distortion_model = 0;
    std::uint8_t digital_lens = 11;
};

// Replaces every occurrence of `marker` in `text`.
void replace_all(std::string& text, std::string_view marker, std::string_view replacement);

// The template specialised: the lens functions, then the eight markers in order (longer
// markers before their prefixes), then every flag test but that of bit 4 as "true" or
// "false". Nothing for a lens model or digital lens without a fragment.
std::optional<std::string> specialise_program(std::string_view template_text, const ProgramConfig& config);

}  // namespace tarvelon_core::gpu
