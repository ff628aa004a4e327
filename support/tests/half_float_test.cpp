#include "support/half_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using support::float_to_half;
using support::half_to_float;

// The value of a binary16 pattern computed from its fields in double.
double half_value(std::uint16_t h) {
    const int sign = (h & 0x8000) ? -1 : 1;
    const int exp = (h >> 10) & 0x1f;
    const int mant = h & 0x3ff;
    if (exp == 0) return sign * std::ldexp(mant, -24);
    if (exp == 31) return mant ? std::numeric_limits<double>::quiet_NaN() : sign * INFINITY;
    return sign * std::ldexp(1024 + mant, exp - 25);
}

// Exact in double as well, which is how CBOR reads halves.
TEST(HalfFloat, WideningIsExactForAll65536Patterns) {
    for (std::uint32_t h = 0; h <= 0xffff; ++h) {
        const auto bits = static_cast<std::uint16_t>(h);
        const float f = half_to_float(bits);
        const double want = half_value(bits);
        ASSERT_EQ(std::signbit(f), (h & 0x8000) != 0) << h;
        if (std::isnan(want)) {
            ASSERT_TRUE(std::isnan(f)) << h;
            continue;
        }
        ASSERT_EQ(static_cast<double>(f), want) << h;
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
#if defined(__FLT16_MAX__)  // clang 14 has no _Float16 on x86
            // The compiler's own conversion agrees.
            ASSERT_EQ(std::bit_cast<std::uint16_t>(static_cast<_Float16>(mid)), even) << lo;
#endif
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
}

// Widening to double keeps every pattern: the value, the sign of zero and of a NaN, and a
// NaN's payload, signalling ones too (a hardware conversion would make those quiet).
TEST(HalfFloat, WideningToDoubleKeepsEveryBit) {
    for (std::uint32_t h = 0; h <= 0xffff; ++h) {
        const auto bits = static_cast<std::uint16_t>(h);
        const double d = support::half_to_double(bits);
        const auto d_bits = std::bit_cast<std::uint64_t>(d);
        ASSERT_EQ(d_bits >> 63, h >> 15) << h;
        if ((h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0) {
            ASSERT_EQ((d_bits >> 52) & 0x7ff, 0x7ffu) << h;
            ASSERT_EQ(d_bits & 0xfffffffffffffull, static_cast<std::uint64_t>(h & 0x3ff) << 42) << h;
        } else {
            ASSERT_EQ(d, half_value(bits)) << h;
        }
    }
    // Singles: subnormals, the largest finite, a signalling NaN.
    EXPECT_EQ(support::float_bits_to_double(0x00000001u), std::ldexp(1.0, -149));
    EXPECT_EQ(support::float_bits_to_double(0x807fffffu), -std::ldexp(double(0x7fffff), -149));
    EXPECT_EQ(support::float_bits_to_double(0x7f7fffffu), static_cast<double>(std::numeric_limits<float>::max()));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(support::float_bits_to_double(0xff800001u)), 0xfff0000020000000ull);
}

}  // namespace
