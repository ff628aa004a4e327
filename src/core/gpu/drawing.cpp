/*
 * Keeps a byte grid into which overlay points are stamped, and decides per frame whether that grid
 * has to be uploaded again. The constructor fixes the grid's length and scale; put_point turns
 * pixel positions into cell indexes and raises `dirty`, while clear zeroes the cells and lowers
 * it. take_upload combines `dirty` with `clean_sent`, so a cleared grid goes out once to erase the
 * old marks and is then left alone. A canvas with empty `data` ignores drawing.
 */
#include "src/core/gpu/drawing.h"

#include "support/cast.h"
#include "support/log.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>

namespace tarvelon_core::gpu {
namespace {
constexpr std::string_view kTarget = "tarvelon_core::gpu";
}

DrawingCanvas::DrawingCanvas(std::uint64_t w, std::uint64_t h, std::uint64_t ow, std::uint64_t oh) {
    if (w > kMaxCanvasSide || h > kMaxCanvasSide || ow > kMaxCanvasSide || oh > kMaxCanvasSide) {
        support::log_warn(kTarget, "Overlay canvas of {}x{} (output {}x{}) is too large; overlays are not drawn",
                          w, h, ow, oh);
        return;
    }
    // A height of 2160 gives a scale of 3; heights up to 720 give 1. With both frames at 3840x2160
    // the length is 2764800 bytes, already a multiple of 16, for 1280 x 720 = 921600 cells.
    const std::uint64_t s = support::saturating_cast<std::uint64_t>(std::max(static_cast<double>(h) / 720.0, 1.0));
    // The product is divided by the scale once, not by its square, so the array is
    // larger than the cells addressed; the back ends receive this length as it is.
    const std::uint64_t len = (std::max(w, ow) * std::max(h, oh) / s + 15) / 16 * 16;
    try {
        data.assign(len, 0);
    } catch (const std::bad_alloc&) {
        support::log_warn(kTarget, "No memory for an overlay canvas of {} bytes; overlays are not drawn", len);
        return;
    }
    // Stored only once the allocation has succeeded, so a refused canvas keeps zero sides and a
    // scale of 1.
    width = w;
    height = h;
    output_width = ow;
    output_height = oh;
    scale = s;
}

DrawingCanvas::DrawingCanvas(DrawingCanvas&& o) noexcept
    : data(std::move(o.data)),
      width(o.width),
      height(o.height),
      output_width(o.output_width),
      output_height(o.output_height),
      scale(o.scale),
      dirty(o.dirty),
      clean_sent(o.clean_sent.load()) {}

DrawingCanvas& DrawingCanvas::operator=(DrawingCanvas&& o) noexcept {
    data = std::move(o.data);
    width = o.width;
    height = o.height;
    output_width = o.output_width;
    output_height = o.output_height;
    scale = o.scale;
    dirty = o.dirty;
    clean_sent.store(o.clean_sent.load());
    return *this;
}

std::uint64_t DrawingCanvas::cells_wide() const noexcept { return std::max(width, output_width) / scale; }
std::uint64_t DrawingCanvas::cells_high() const noexcept { return std::max(height, output_height) / scale; }

void DrawingCanvas::clear() noexcept {
    std::fill(data.begin(), data.end(), std::uint8_t{0});
    dirty = false;
}

void DrawingCanvas::put_point(std::int32_t x, std::int32_t y, std::uint8_t colour, std::uint8_t alpha,
                              std::uint8_t stage, bool flip, std::int32_t size) noexcept {
    if (size < 1 || size > 4 || data.empty()) return;
    if (flip) {
        // Sides are bounded by kMaxCanvasSide, so the image height fits in 32 bits.
        const auto image_height = static_cast<std::int32_t>(stage != 0 ? output_height : height);
        y = support::wrapping_sub(image_height, y);
    }
    if (x < 0 || y < 0) return;
    const std::uint64_t cw = cells_wide();
    // Bounded sides keep these products far inside 32 bits; an equal coordinate is drawn.
    if (static_cast<std::uint64_t>(x) > cw * scale || static_cast<std::uint64_t>(y) > cells_high() * scale) return;

    // Sizes 3 and 4 are centred, 1 and 2 grow right and down from the point. At cell 10, size 3
    // covers 8 to 10 (the floors of 8.5, 9.5 and 10.5), size 4 covers 8 to 11 and size 2 covers 10
    // and 11.
    const float r = size > 2 ? -static_cast<float>(size) / 2.0f : 0.0f;
    const float fx = static_cast<float>(x) / static_cast<float>(scale);
    const float fy = static_cast<float>(y) / static_cast<float>(scale);
    const float row_length = static_cast<float>(cw);
    const std::uint8_t value = cell_value(colour, alpha, stage);
    for (std::int32_t i = 0; i < size; ++i) {
        const float column = std::floor(static_cast<float>(i) + fx + r);
        for (std::int32_t k = 0; k < size; ++k) {
            const float row = std::floor(fy + static_cast<float>(k) + r);
            const float at = column + row * row_length;
            // Squares past the right edge wrap into the next row; past either end they
            // are clipped here.
            const auto index = support::round_cast<std::int32_t>(static_cast<double>(at));
            if (index < 0 || static_cast<std::uint64_t>(index) >= data.size()) continue;
            dirty = true;
            data[static_cast<std::size_t>(index)] = value;
        }
    }
}

std::span<const std::uint8_t> DrawingCanvas::take_upload() noexcept {
    // A drawn frame stores false here, so the first clean frame after it still reads false and
    // uploads the zeroes; the next one reads true and gets an empty span. The span views `data`
    // and does not own it.
    const bool was_clean_sent = clean_sent.exchange(!dirty);
    if (dirty || !was_clean_sent) return data;
    return {};
}

}  // namespace tarvelon_core::gpu
