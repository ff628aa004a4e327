/*
 * Shrinks, tiles and averages 8-bit RGB frames held as tightly packed rows. contact_sheet passes
 * both pictures of a pair through half_size and copies the results row by row into one sheet,
 * while MeanImage keeps running sums per channel byte and divides only when asked for the mean.
 */
#include "demo/pictures.h"

#include <algorithm>

namespace demo {

// An odd last column or row is dropped: 5 x 3 gives 2 x 1.
RgbImage half_size(const RgbImage& image) {
    RgbImage out{image.width / 2, image.height / 2, {}};
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 2;  // rounds the mean
                for (std::uint32_t dy = 0; dy < 2; ++dy)
                    for (std::uint32_t dx = 0; dx < 2; ++dx)
                        sum += image.rgb[((static_cast<std::size_t>(2 * y + dy) * image.width) + 2 * x + dx) * 3 + c];
                // Block values 10, 10, 11, 11 sum to 44 with the starting 2 and give 11; four
                // times 255 gives 1022 / 4 = 255, so the cast cannot overflow.
                out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3 + c] = static_cast<std::uint8_t>(sum / 4);
            }
        }
    }
    return out;
}

RgbImage contact_sheet(const std::vector<std::pair<RgbImage, RgbImage>>& pairs) {
    if (pairs.empty()) return {};
    // The first input picture sets the cell size for the whole sheet.
    const std::uint32_t w = pairs.front().first.width / 2;
    const std::uint32_t h = pairs.front().first.height / 2;
    RgbImage sheet{2 * w, h * static_cast<std::uint32_t>(pairs.size()), {}};
    sheet.rgb.resize(static_cast<std::size_t>(sheet.width) * sheet.height * 3);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const RgbImage halves[2] = {half_size(pairs[i].first), half_size(pairs[i].second)};
        for (int side = 0; side < 2; ++side) {
            const RgbImage& part = halves[side];
            // Clipping to the cell keeps a larger picture out of its neighbours; a smaller one
            // leaves the rest black.
            for (std::uint32_t y = 0; y < std::min(h, part.height); ++y) {
                const auto* from = part.rgb.data() + static_cast<std::size_t>(y) * part.width * 3;
                auto* to = sheet.rgb.data() + ((i * h + y) * sheet.width + side * w) * 3;
                std::copy(from, from + std::min(w, part.width) * 3, to);
            }
        }
    }
    return sheet;
}

// The first frame fixes the size; later frames of another size are ignored and not counted. The
// 32-bit sums have room for some 16.8 million frames.
void MeanImage::add(const RgbImage& image) {
    if (count_ == 0) {
        width_ = image.width;
        height_ = image.height;
        sum_.assign(image.rgb.size(), 0);
    }
    if (image.width != width_ || image.height != height_) return;
    for (std::size_t i = 0; i < sum_.size(); ++i) sum_[i] += image.rgb[i];
    ++count_;
}

RgbImage MeanImage::mean() const {
    RgbImage out{width_, height_, std::vector<std::uint8_t>(sum_.size())};
    // Avoids dividing by zero; before any frame the result is an empty 0 x 0 picture.
    if (count_ == 0) return out;
    for (std::size_t i = 0; i < sum_.size(); ++i)
        out.rgb[i] = static_cast<std::uint8_t>((sum_[i] + count_ / 2) / count_);
    return out;
}

}  // namespace demo
