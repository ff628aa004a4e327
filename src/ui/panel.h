#pragma once
// The effect panel: the logo centred in its custom area, and the Status area with the
// status text in a colour that tells the state, then the loaded project, lens profile
// and preset. The panel only reads: it never changes the instance or a parameter.
//
// Draw events come on the host's interface thread while a render may hold the
// instance's write lock for a manager's load, so the cached texts are read with a
// bounded wait.

#include "src/lib/command.h"
#include "src/lib/registry.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

namespace tarvelon_adobe::ui {

inline constexpr std::chrono::milliseconds kCachedStringWait{300};

// The host's panel background, read once on the first draw.
const adobe::ColorRgba& PANEL_BG_COLOR();

// The logo as the host takes it: 32-bit pixels in blue, green, red, alpha order.
struct LogoImage {
    std::vector<std::uint8_t> bytes;
    std::int32_t width = 0, height = 0, row_bytes = 0;
};
// Made once, on the first draw of the logo; empty when the embedded picture cannot be
// decoded.
const LogoImage& LOGO_IMAGE();

// The embedded PNG.
std::span<const std::uint8_t> logo_png();
// Decodes a PNG into 8-bit RGBA rows, then exchanges red and blue.
LogoImage decode_logo(std::span<const std::uint8_t> png);

Err draw_effect_panel(std::uint64_t instance_id, CommandContext& ctx, adobe::EventExtra& event);

// The Status parameter's own text, else the cached one; none when the call's list has no
// Status of the arbitrary-data kind.
std::optional<std::string> read_status_param(const ParamAccess& params, std::uint64_t instance_id);

// One entry of the instance's string cache; none for an unregistered instance, an absent
// entry, or an instance whose lock stays taken for kCachedStringWait.
std::optional<std::string> read_cached_string(std::uint64_t instance_id, ParamId id);

// The colour of a status text, by exact comparison of the whole text.
adobe::ColorRgba status_color(std::string_view status);

}  // namespace tarvelon_adobe::ui
