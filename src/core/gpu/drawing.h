#pragma once
// The overlay canvas: a coarse grid of one byte per cell laid over the larger of the
// input and the output frame. The overlay drawing marks cells; the warp blends marked
// cells into the input while sampling (stage 0) or into the finished output (stage 1).
//
// Drawn on and read under the lock of the stabilizer state that holds it; only
// `clean_sent` is atomic, since the upload reads and replaces it in one exchange.

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvelon_core::gpu {

enum class Colour : std::uint8_t { None, Red, Green, Blue, Yellow, Yellow2, Magenta, Blue2, Blue3 };

// RGBA on a 0-255 scale, by colour index. Cells with an index of 9 or above draw nothing.
inline constexpr std::array<std::array<std::uint8_t, 4>, 9> kColours{{
    {0, 0, 0, 0},
    {255, 0, 0, 255},
    {0, 255, 0, 255},
    {0, 0, 255, 255},
    {254, 251, 71, 255},
    {200, 200, 0, 255},
    {255, 0, 255, 255},
    {0, 128, 255, 255},
    {0, 200, 200, 255},
}};

// The colour's weight in the blend, by alpha index; index 0 is opaque.
inline constexpr std::array<float, 4> kAlphas{1.0f, 0.75f, 0.50f, 0.25f};

// Larger sides come only from broken metadata; such a canvas stays empty.
inline constexpr std::uint64_t kMaxCanvasSide = 65'536;

// A cell: colour index in bits 7..3, alpha index in bits 2..1, stage in bit 0.
constexpr std::uint8_t cell_value(std::uint8_t colour, std::uint8_t alpha, std::uint8_t stage) noexcept {
    return static_cast<std::uint8_t>(colour << 3 | alpha << 1 | stage);
}

struct DrawingCanvas {
    std::vector<std::uint8_t> data;
    std::uint64_t width = 0;  // input frame, pixels
    std::uint64_t height = 0;
    std::uint64_t output_width = 0;
    std::uint64_t output_height = 0;
    std::uint64_t scale = 1;  // pixels per cell along each axis
    bool dirty = false;       // a cell was written since the last clear
    std::atomic<bool> clean_sent{false};  // the last upload was of a clean canvas

    DrawingCanvas() = default;
    // A side above kMaxCanvasSide, or memory that cannot be had, gives an empty canvas
    // and a warning.
    DrawingCanvas(std::uint64_t width, std::uint64_t height, std::uint64_t output_width,
                  std::uint64_t output_height);

    DrawingCanvas(DrawingCanvas&& other) noexcept;
    DrawingCanvas& operator=(DrawingCanvas&& other) noexcept;
    DrawingCanvas(const DrawingCanvas&) = delete;
    DrawingCanvas& operator=(const DrawingCanvas&) = delete;

    // Cells per row and rows: the larger frame's sides over the scale.
    std::uint64_t cells_wide() const noexcept;
    std::uint64_t cells_high() const noexcept;

    void clear() noexcept;

    // Marks a square of `size` cells (1 to 4; other sizes draw nothing) at pixel (x, y)
    // of the stage's image; `flip` mirrors y within that image's height.
    void put_point(std::int32_t x, std::int32_t y, std::uint8_t colour, std::uint8_t alpha, std::uint8_t stage,
                   bool flip, std::int32_t size) noexcept;

    // The cells to hand to the warp this frame: all of them while drawn on and once
    // more after becoming clean, else nothing (the back end keeps what it has).
    std::span<const std::uint8_t> take_upload() noexcept;
};

}  // namespace tarvelon_core::gpu
