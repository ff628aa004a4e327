/*
 * Checks how integers are stored as JSON numbers and that the helpers for short reads agree on one
 * text.
 */
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/util/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(JsonNumbers, IntegersUnsignedUnlessNegative) {
    using motion_meta::util::integer;
    // Zero counts as non-negative and is stored unsigned; only -7 becomes a signed number, with
    // its value kept.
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
    // Two of the three bytes are left after the skip, and building the error consumes them.
    EXPECT_EQ(motion_meta::short_parse(c), motion_meta::short_parse());
    EXPECT_EQ(c.remaining(), 0u);  // the cursor went to the end
}

}  // namespace
