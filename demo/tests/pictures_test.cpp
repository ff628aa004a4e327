#include "demo/pictures.h"

#include <gtest/gtest.h>

namespace {

demo::RgbImage flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, v)};
}

std::uint8_t at(const demo::RgbImage& im, std::uint32_t x, std::uint32_t y) {
    return im.rgb[(static_cast<std::size_t>(y) * im.width + x) * 3];
}

// Each pair is one band of the sheet, input on the left and output on the right, both at
// half size; means and halvings round to nearest.
TEST(DemoPictures, ContactSheetAndMean) {
    const auto sheet = demo::contact_sheet({{flat(4, 2, 10), flat(4, 2, 20)}, {flat(4, 2, 30), flat(4, 2, 40)}});
    ASSERT_EQ(sheet.width, 4u);
    ASSERT_EQ(sheet.height, 2u);
    EXPECT_EQ(at(sheet, 0, 0), 10);
    EXPECT_EQ(at(sheet, 3, 0), 20);
    EXPECT_EQ(at(sheet, 1, 1), 30);
    EXPECT_EQ(at(sheet, 2, 1), 40);

    demo::RgbImage checker = flat(2, 2, 0);
    checker.rgb[0] = 255;  // one of four: 63.75
    EXPECT_EQ(at(demo::half_size(checker), 0, 0), 64);

    demo::MeanImage mean;
    mean.add(flat(2, 2, 1));
    mean.add(flat(2, 2, 2));
    EXPECT_EQ(at(mean.mean(), 1, 1), 2);  // 1.5 rounds up
}

}  // namespace
