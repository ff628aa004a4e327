#pragma once
// The demo's summary pictures: input and output frames side by side, and the mean of a
// whole sequence (blurred by any motion left in it).

#include "demo/scene.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace demo {

// Half the size, each pixel the mean of a 2 x 2 block.
RgbImage half_size(const RgbImage& image);

// Pairs of (input, output) frames of one size, each pair a row: input left, output right,
// both at half size.
RgbImage contact_sheet(const std::vector<std::pair<RgbImage, RgbImage>>& pairs);

// Adds frames of one size and gives back their mean, rounded.
class MeanImage {
public:
    void add(const RgbImage& image);
    RgbImage mean() const;

private:
    std::uint32_t width_ = 0, height_ = 0;
    std::vector<std::uint32_t> sum_;
    std::uint32_t count_ = 0;
};

}  // namespace demo
