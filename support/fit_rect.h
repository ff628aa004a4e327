#pragma once
// The centred rectangle of one aspect inside a frame of another, for hosts that hand
// over a clip's pixels inside a frame of the sequence's shape.

#include "support/cast.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace support {

struct FitRect {
    std::uint64_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FitRect&) const = default;
};

// The centred rectangle of aspect `ratio` (width over height) inside width × height, the
// computed side rounded half away from zero; the whole frame when the frame's own aspect
// is within 0.1 of it or either aspect is not a number.
inline FitRect aspect_fit_rect(double ratio, std::uint64_t width, std::uint64_t height) {
    const double a = static_cast<double>(width) / static_cast<double>(height);
    if (!(std::abs(a - ratio) > 0.1)) return {0, 0, width, height};
    std::uint64_t w = width, h = height;
    if (a > ratio) {
        w = round_cast<std::uint64_t>(ratio * static_cast<double>(height));
    } else {
        h = round_cast<std::uint64_t>(static_cast<double>(width) / ratio);
    }
    // The computed side cannot pass the frame's, but a caller's odd ratio must not wrap.
    w = std::min(w, width);
    h = std::min(h, height);
    return {(width - w) / 2, (height - h) / 2, w, h};
}

}  // namespace support
