/*
 * Checks how a WorkingColor of floats turns into a stored pixel and back for the 8-bit, 16-bit,
 * half-float and float formats. The half-float helpers are compared with literal bit patterns. A
 * table of single values then goes through from_working and to_working without touching memory,
 * and a typed suite writes bytes with store and reads them with load. All comparisons are exact,
 * so a change from truncating to rounding fails here.
 */
#include "src/core/stabilization/sampling/pixel_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tarvelon_core::stabilization;

TEST(PixelF16x4, ConvertsEachChannel) {
    // A half has one sign bit, five exponent bits biased by 15 and ten fraction bits: -2.0 is sign
    // 1, exponent 16, fraction 0, which gives 0xc000.
    EXPECT_EQ(rgba_f32_to_f16({1.0f, 0.5f, -2.0f, 0.0f}),
              (std::array<std::uint16_t, 4>{0x3c00, 0x3800, 0xc000, 0x0000}));
    EXPECT_EQ(rgba_f16_to_f32({0x3c00, 0x3800, 0xc000, 0x7c00}), (WorkingColor{1.0f, 0.5f, -2.0f, INFINITY}));
}

// From working form to the stored pixel, read back as working form.
struct Conversion {
    const char* name;
    PixelType type;
    float in;
    float want;
};

WorkingColor store_and_reload(PixelType type, float v) {
    const WorkingColor c{v, v, v, v};
    // Without a default label, a compiler with switch warnings on can point out a PixelType that
    // has no case here.
    switch (type) {
    case PixelType::U8x4: return PixelU8x4::from_working(c).to_working();
    case PixelType::U16x4: return PixelU16x4::from_working(c).to_working();
    case PixelType::F16x4: return PixelF16x4::from_working(c).to_working();
    case PixelType::F32x4: return PixelF32x4::from_working(c).to_working();
    }
    return {};
}

class PixelConversion : public ::testing::TestWithParam<Conversion> {};

TEST_P(PixelConversion, StoresAsTheTypeDoes) {
    const Conversion& c = GetParam();
    const WorkingColor got = store_and_reload(c.type, c.in);
    for (float v : got) EXPECT_EQ(v, c.want);
}

// Just below a whole number shows truncation: 254.99 must give 254, where rounding would give 255.
// In the half format 0.1 is 1.6 / 16, and 1.6 * 1024 = 1638.4 rounds to 1638, so 1638 / 16384 =
// 0.0999755859375 comes back. 70000 lies above 65504, the largest finite half, and becomes
// infinity.
INSTANTIATE_TEST_SUITE_P(
    Table, PixelConversion,
    ::testing::Values(Conversion{"u8_truncates", PixelType::U8x4, 254.99f, 254.0f},
                      Conversion{"u8_fraction", PixelType::U8x4, 12.99f, 12.0f},
                      Conversion{"u8_clamps_high", PixelType::U8x4, 300.0f, 255.0f},
                      Conversion{"u8_clamps_low", PixelType::U8x4, -3.0f, 0.0f},
                      Conversion{"u8_nan", PixelType::U8x4, NAN, 0.0f},
                      Conversion{"u8_infinity", PixelType::U8x4, INFINITY, 255.0f},
                      Conversion{"u16_truncates", PixelType::U16x4, 65534.9f, 65534.0f},
                      Conversion{"u16_clamps_high", PixelType::U16x4, 1e9f, 65535.0f},
                      Conversion{"u16_clamps_low", PixelType::U16x4, -0.5f, 0.0f},
                      Conversion{"u16_nan", PixelType::U16x4, NAN, 0.0f},
                      Conversion{"f16_one_is_exact", PixelType::F16x4, 1.0f, 1.0f},
                      Conversion{"f16_rounds", PixelType::F16x4, 0.1f, 0.0999755859375f},
                      Conversion{"f16_too_large", PixelType::F16x4, 70000.0f, INFINITY},
                      Conversion{"f16_keeps_negative", PixelType::F16x4, -0.25f, -0.25f},
                      Conversion{"f32_unchanged", PixelType::F32x4, 1.5f, 1.5f},
                      Conversion{"f32_negative", PixelType::F32x4, -7.25f, -7.25f}),
    [](const auto& i) { return std::string(i.param.name); });

template <class Px>
class PixelLayout : public ::testing::Test {};
using AllPixels = ::testing::Types<PixelU8x4, PixelU16x4, PixelF16x4, PixelF32x4>;
TYPED_TEST_SUITE(PixelLayout, AllPixels);

TYPED_TEST(PixelLayout, LoadsAndStoresUnalignedInChannelOrder) {
    using Px = TypeParam;
    static_assert(Px::bytes == bytes_per_pixel(Px::type));
    // Small whole numbers are exact in all four formats, so one expected color serves each type.
    const WorkingColor c{1.0f, 2.0f, 3.0f, 4.0f};
    std::vector<std::byte> buffer(Px::bytes + 1, std::byte{0xee});
    Px::from_working(c).store(buffer.data() + 1);  // deliberately off the channel boundary
    EXPECT_EQ(buffer[0], std::byte{0xee});
    EXPECT_EQ(Px::load(buffer.data() + 1).to_working(), c);
    // Channel i lives at bytes i * channel size onward: the second channel's bytes are
    // those of a pixel whose channels are all 2.
    constexpr std::size_t channel = Px::bytes / 4;
    std::array<std::byte, Px::bytes> twos{};
    Px::from_working({2.0f, 2.0f, 2.0f, 2.0f}).store(twos.data());
    // With 4-byte channels this compares buffer bytes 5 to 8, the lead byte being skipped. A
    // matching load and store that both swapped channels would pass the round trip above but fail
    // here.
    EXPECT_EQ(std::memcmp(buffer.data() + 1 + channel, twos.data(), channel), 0);
}

}  // namespace
