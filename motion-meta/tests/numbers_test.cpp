#include "motion-meta/src/io_error.h"
#include "motion-meta/src/util/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using motion_meta::util::to_f32;

TEST(ToF32, RoundsToNearestAndOverflowsAsIeeeDoes) {
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        double in;
        float want;
    };
    const Case cases[] = {
        {1.5, 1.5f},
        {0.1, 0.1f},
        {static_cast<double>(kMax), kMax},
        {0x1.fffffefffffffp127, kMax},  // below the halfway point to 2^128
        {0x1.ffffffp127, kInf},         // the halfway point rounds to even: up
        {-0x1.ffffffp127, -kInf},
        {1e300, kInf},
        {-1e300, -kInf},
        {-0x1.fffffefffffffp127, -kMax},
        {std::numeric_limits<double>::infinity(), kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_f32(c.in), c.want);
    }
    EXPECT_TRUE(std::isnan(to_f32(std::nan(""))));
}

TEST(JsonNumbers, NonFiniteRealsAreNullAndIntegersUnsignedUnlessNegative) {
    using motion_meta::util::integer;
    using motion_meta::util::real_or_null;
    EXPECT_TRUE(real_or_null(2.5).is_number_float());
    EXPECT_EQ(real_or_null(2.5).get<double>(), 2.5);
    EXPECT_TRUE(real_or_null(std::nan("")).is_null());
    EXPECT_TRUE(real_or_null(-std::numeric_limits<double>::infinity()).is_null());
    EXPECT_TRUE(integer(0).is_number_unsigned());
    EXPECT_TRUE(integer(7).is_number_unsigned());
    EXPECT_FALSE(integer(-7).is_number_unsigned());
    EXPECT_EQ(integer(-7).get<std::int64_t>(), -7);
}

TEST(ShortRead, OneTextForStreamsAndParseFunctions) {
    EXPECT_EQ(motion_meta::short_read(),
              motion_meta::IoError(motion_meta::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    EXPECT_EQ(motion_meta::short_parse(),
              motion_meta::ParseError(motion_meta::ParseErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    const std::uint8_t bytes[] = {1, 2, 3};
    support::ByteCursor c(bytes);
    ASSERT_TRUE(c.skip(1).has_value());
    EXPECT_EQ(motion_meta::short_parse(c), motion_meta::short_parse());
    EXPECT_EQ(c.remaining(), 0u);  // the cursor went to the end
}

}  // namespace
