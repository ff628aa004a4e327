#include "src/core/stabilization/sampling/pixel_types.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace tarvelon_core::stabilization;

// The value of a binary16 pattern computed from its fields in double.
double half_value(std::uint16_t h) {
    const int sign = (h & 0x8000) ? -1 : 1;
    const int exp = (h >> 10) & 0x1f;
    const int mant = h & 0x3ff;
    if (exp == 0) return sign * std::ldexp(mant, -24);
    if (exp == 31) return mant ? std::numeric_limits<double>::quiet_NaN() : sign * INFINITY;
    return sign * std::ldexp(1024 + mant, exp - 25);
}

TEST(HalfFloat, WideningIsExactForAll65536Patterns) {
    for (std::uint32_t h = 0; h <= 0xffff; ++h) {
        const auto bits = static_cast<std::uint16_t>(h);
        const float f = half_to_float(bits);
        const double want = half_value(bits);
        if (std::isnan(want)) {
            ASSERT_TRUE(std::isnan(f)) << h;
            continue;
        }
        ASSERT_EQ(static_cast<double>(f), want) << h;
        ASSERT_EQ(std::signbit(f), (h & 0x8000) != 0) << h;
        // Narrowing a value that is exactly a half gives that half back.
        ASSERT_EQ(float_to_half(f), bits) << h;
    }
}

TEST(HalfFloat, NarrowingRoundsToNearestEven) {
    // Between every two neighbouring finite halves of one sign: the midpoint goes to the
    // even one, a single above it to the upper, a single below it to the lower. The
    // midpoint of two halves is exact in a single.
    for (std::uint16_t sign : {std::uint16_t{0}, std::uint16_t{0x8000}}) {
        for (std::uint16_t lo = 0; lo < 0x7bff; ++lo) {
            const auto a = static_cast<std::uint16_t>(sign | lo);
            const auto b = static_cast<std::uint16_t>(sign | (lo + 1));
            const float mid = (half_to_float(a) + half_to_float(b)) / 2.0f;
            ASSERT_EQ(static_cast<double>(mid), (half_value(a) + half_value(b)) / 2.0) << lo;
            const std::uint16_t even = (lo & 1) ? b : a;
            ASSERT_EQ(float_to_half(mid), even) << lo;
            const float toward_b = std::nextafter(mid, sign ? -INFINITY : INFINITY);
            const float toward_a = std::nextafter(mid, 0.0f);
            ASSERT_EQ(float_to_half(toward_b), b) << lo;
            ASSERT_EQ(float_to_half(toward_a), a) << lo;
            // The compiler's own conversion agrees.
            ASSERT_EQ(std::bit_cast<std::uint16_t>(static_cast<_Float16>(mid)), even) << lo;
        }
    }
}

TEST(HalfFloat, OverflowInfinityAndNan) {
    EXPECT_EQ(float_to_half(65504.0f), 0x7bff);
    EXPECT_EQ(float_to_half(65519.996f), 0x7bff);
    EXPECT_EQ(float_to_half(65520.0f), 0x7c00);  // the midpoint to 2^16 rounds up
    EXPECT_EQ(float_to_half(70000.0f), 0x7c00);
    EXPECT_EQ(float_to_half(-1e30f), 0xfc00);
    EXPECT_EQ(float_to_half(INFINITY), 0x7c00);
    EXPECT_EQ(float_to_half(std::numeric_limits<float>::max()), 0x7c00);
    EXPECT_EQ(float_to_half(1e-30f), 0x0000);
    EXPECT_EQ(float_to_half(-1e-30f), 0x8000);
    EXPECT_EQ(float_to_half(std::ldexp(1.0f, -25)), 0x0000);               // tie to even 0
    EXPECT_EQ(float_to_half(std::nextafter(std::ldexp(1.0f, -25), 1.0f)), 0x0001);
    EXPECT_EQ(float_to_half(std::numeric_limits<float>::denorm_min()), 0x0000);
    const std::uint16_t nan = float_to_half(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan & 0x7c00, 0x7c00);
    EXPECT_NE(nan & 0x03ff, 0);
    EXPECT_TRUE(std::isnan(half_to_float(float_to_half(std::bit_cast<float>(0x7f800001u)))));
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
    EXPECT_EQ(std::memcmp(buffer.data() + 1 + channel, twos.data(), channel), 0);
}

}  // namespace
