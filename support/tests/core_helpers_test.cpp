/*
 * Checks small helpers: error-carrying results, numeric casts and arithmetic, an LRU cache, log
 * capture, the containment of exceptions, and a bounded byte reader. Numeric tests concentrate on
 * values right beside a type's limits, where rounding, promotion or overflow would change the
 * answer. The containment tests rely on log capture to see what was recorded. The other helpers
 * are tried on small local objects, so the tests share no data.
 */
#include "support/byte_cursor.h"
#include "support/cast.h"
#include "support/contain.h"
#include "support/expected.h"
#include "support/log.h"
#include "support/lru.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

using ::testing::ElementsAre;

namespace {

enum class E { Bad, Worse };

// Fails on odd input, so the number of halvings before the error depends on the start value: 8
// goes to 4, 2 and 1, and the next call fails.
support::Expected<int, E> half(int v) {
    if (v % 2) return support::unexpected(E::Bad);
    return v / 2;
}

TEST(Expected, ValueErrorAndChaining) {
    auto ok = half(8);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 4);
    // Starting from 4, two steps reach 1. The third step in the next line gets that 1, which is
    // odd, and its error comes out of the chain.
    EXPECT_EQ(ok.and_then(half).and_then(half).value_or(-1), 1);
    EXPECT_EQ(ok.and_then(half).and_then(half).and_then(half).error(), E::Bad);
    // On an error the function is not applied and the error passes through. transform_error is the
    // mirror image and may change the error's type, here from E to a string.
    EXPECT_EQ(half(3).transform([](int v) { return v * 10; }).error(), E::Bad);
    EXPECT_EQ(*half(6).transform([](int v) { return std::to_string(v); }), "3");
    EXPECT_EQ(half(3).transform_error([](E) { return std::string("odd"); }).error(), "odd");
    // Asking for the value of a failed result throws. The cast to void says that the result is
    // dropped on purpose.
    EXPECT_THROW((void)half(1).value(), support::BadExpectedAccess);

    // With no value to carry, a default-constructed Expected<void> stands for success.
    support::Expected<void, std::string> v;
    EXPECT_TRUE(v.has_value());
    support::Expected<void, std::string> bad = support::unexpected(std::string("no"));
    EXPECT_EQ(bad.error(), "no");
}

TEST(Cast, RealToIntegerIsDefinedEverywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The fraction is cut off toward zero for both signs. In plain C++ the conversion is undefined
    // for NaN and for values out of range; here NaN gives 0 and the others stop at the nearer
    // limit.
    EXPECT_EQ(support::saturating_cast<int>(2.9), 2);
    EXPECT_EQ(support::saturating_cast<int>(-2.9), -2);
    EXPECT_EQ(support::saturating_cast<int>(nan), 0);
    EXPECT_EQ(support::saturating_cast<int>(inf), std::numeric_limits<int>::max());
    EXPECT_EQ(support::saturating_cast<int>(-inf), std::numeric_limits<int>::min());
    EXPECT_EQ(support::saturating_cast<int>(3e9), std::numeric_limits<int>::max());
    EXPECT_EQ(support::saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(support::saturating_cast<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
    // -2^63 is exactly representable as a double and lies inside the range, so this is an ordinary
    // conversion and not a clamp.
    EXPECT_EQ(support::saturating_cast<std::int64_t>(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(support::saturating_cast<std::uint64_t>(1.9e19), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(support::saturating_cast<std::uint8_t>(-1.0), 0);
    // The fraction goes before the range matters: 255.9 is cut to 255 and fits, while 256.0 is
    // clamped to the same result.
    EXPECT_EQ(support::saturating_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(support::saturating_cast<std::uint8_t>(256.0), 255);

    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, unlike rounding to even.
    EXPECT_EQ(support::round_cast<int>(2.5), 3);
    EXPECT_EQ(support::round_cast<int>(-2.5), -3);
    EXPECT_EQ(support::round_cast<int>(2.4999), 2);
    EXPECT_EQ(support::round_cast<int>(nan), 0);
    EXPECT_EQ(support::round_cast<std::int16_t>(40000.0), 32767);
}

TEST(Cast, ExactLimits) {
    using I32 = std::int32_t;
    using I64 = std::int64_t;
    using U64 = std::uint64_t;
    constexpr I32 i32_max = std::numeric_limits<I32>::max();
    constexpr I32 i32_min = std::numeric_limits<I32>::min();
    constexpr I64 i64_max = std::numeric_limits<I64>::max();
    constexpr U64 u64_max = std::numeric_limits<U64>::max();
    // The largest doubles below 2^63 and 2^64 are exact integers and must come through.
    const double below_2_63 = std::nextafter(9223372036854775808.0, 0.0);
    // Doubles just below 2^63 are 1024 apart, and just below 2^64 they are 2048 apart. That is
    // where the expected ...774784 and ...549568 further down come from.
    const double below_2_64 = std::nextafter(18446744073709551616.0, 0.0);
    struct Case {
        double v;
        I32 trunc32, round32;
    };
    // The two casts part ways near a limit. 2147483646.9 is cut to max - 1 but rounds to max;
    // 2147483647.5 would round to 2^31, one too many, and is held at max.
    const Case cases[] = {
        {2147483647.0, i32_max, i32_max},
        {2147483646.9, i32_max - 1, i32_max},
        {2147483646.4, i32_max - 1, i32_max - 1},
        {2147483647.5, i32_max, i32_max},
        {2147483648.0, i32_max, i32_max},
        {-2147483648.0, i32_min, i32_min},
        {-2147483647.9, i32_min + 1, i32_min},
        {-2147483648.9, i32_min, i32_min},
        {-2147483649.0, i32_min, i32_min},
        {0.5, 0, 1},
        {-0.5, 0, -1},
        {2.5, 2, 3},
        {-2.5, -2, -3},
        {1.5, 1, 2},
        {0.49999999999999994, 0, 0},  // adding 0.5 first would round this up
        {-0.0, 0, 0},
        {5e-324, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(support::saturating_cast<I32>(c.v), c.trunc32);
        EXPECT_EQ(support::round_cast<I32>(c.v), c.round32);
    }
    // The largest signed 64-bit integer becomes 2^63 when converted to double, so a test for v
    // greater than that limit would let this input through to an undefined conversion.
    EXPECT_EQ(support::saturating_cast<I64>(9223372036854775808.0), i64_max);
    EXPECT_EQ(support::saturating_cast<I64>(below_2_63), I64{9223372036854774784});
    EXPECT_EQ(support::saturating_cast<I64>(-below_2_63), I64{-9223372036854774784});
    EXPECT_EQ(support::saturating_cast<U64>(18446744073709551616.0), u64_max);
    EXPECT_EQ(support::saturating_cast<U64>(below_2_64), U64{18446744073709549568u});
    // -0.5 rounds away from zero to -1, which an unsigned type can't hold, so it is clamped to 0.
    EXPECT_EQ(support::round_cast<U64>(-0.5), 0u);
    EXPECT_EQ(support::round_cast<U64>(below_2_64), U64{18446744073709549568u});
    EXPECT_EQ(support::saturating_cast<std::int8_t>(-128.9), -128);
    EXPECT_EQ(support::saturating_cast<std::int8_t>(127.9), 127);
    // This rounds to -129 and is clamped, while truncating -128.9 above gives -128, which is in
    // range already.
    EXPECT_EQ(support::round_cast<std::int8_t>(-128.5), -128);
}

TEST(Cast, DoubleToFloatRoundsToNearestOnEveryInput) {
    constexpr float fmax = std::numeric_limits<float>::max();
    constexpr float finf = std::numeric_limits<float>::infinity();
    const double dmax = static_cast<double>(fmax);
    // The largest float is 2^128 - 2^104, and the next step would be 2^128. Adding 2^103 lands
    // exactly halfway between the two, so the double just below that sum still rounds to the
    // largest float and the sum itself becomes infinity.
    const double half_ulp = 0x1p103;  // half the spacing of floats just below 2^128
    struct Case {
        double v;
        float want;
    };
    const Case cases[] = {
        {1.0, 1.0f},
        {0.1, 0.1f},
        {-0.0, -0.0f},
        {1e-46, 0.0f},  // below half the smallest subnormal
        {-1e-46, -0.0f},
        {0x1p-149, 0x1p-149f},
        {dmax, fmax},
        {-dmax, -fmax},
        {std::nextafter(dmax + half_ulp, 0.0), fmax},  // rounds down to the largest float
        {-std::nextafter(dmax + half_ulp, 0.0), -fmax},
        {dmax + half_ulp, finf},  // the tie goes to even: infinity
        {-(dmax + half_ulp), -finf},
        {1e300, finf},
        {-1e300, -finf},
        {std::numeric_limits<double>::infinity(), finf},
        {-std::numeric_limits<double>::infinity(), -finf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        // Comparing bits tells -0.0f from 0.0f, which == does not; the tiny negative input depends
        // on it.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(support::to_f32(c.v)), std::bit_cast<std::uint32_t>(c.want));
    }
    // NaN has many bit patterns, so it is kept out of the table and only its nature and its sign
    // are checked.
    EXPECT_TRUE(std::isnan(support::to_f32(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::signbit(support::to_f32(-std::numeric_limits<double>::quiet_NaN())));
}

TEST(Cast, IntegerArithmetic) {
    EXPECT_EQ(support::wrapping_add<std::int32_t>(std::numeric_limits<std::int32_t>::max(), 1),
              std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(support::wrapping_sub<std::int16_t>(-32768, 1), 32767);
    EXPECT_EQ(support::wrapping_mul<std::int32_t>(65536, 65536), 0);
    // Narrow types would overflow int after promotion; the constant forms prove none does.
    static_assert(support::wrapping_mul<std::uint16_t>(65535, 65535) == 1);
    // The true product is 32768, one above the largest 16-bit value, and it wraps back to -32768.
    static_assert(support::wrapping_mul<std::int16_t>(-32768, -1) == -32768);
    static_assert(support::wrapping_mul<std::uint8_t>(255, 255) == 1);
    static_assert(support::wrapping_add<std::uint16_t>(65535, 1) == 0);
    // Volatile makes the compiler read the operands at run time, so these products are not simply
    // folded into constants like the ones above.
    volatile std::int16_t minus_one = -1, big = 182;
    EXPECT_EQ(support::wrapping_mul<std::int16_t>(minus_one, minus_one), 1);
    EXPECT_EQ(support::wrapping_mul<std::int16_t>(big, big), -32412);  // 33124 wraps
    EXPECT_EQ(support::wrapping_neg<std::int16_t>(-32768), -32768);
    EXPECT_EQ(support::saturating_add<std::int64_t>(std::numeric_limits<std::int64_t>::max(), 5),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(support::saturating_add<std::int64_t>(std::numeric_limits<std::int64_t>::min(), -5),
              std::numeric_limits<std::int64_t>::min());
    // The product is -2^32, below the 32-bit range, so the result stops at the minimum. The
    // wrapping form of 65536 * 65536 gives 0 instead, as the low 32 bits are all zero.
    EXPECT_EQ(support::saturating_mul<std::int32_t>(-65536, 65536), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(support::saturate<std::uint8_t>(-3), 0);
    EXPECT_EQ(support::saturate<std::int8_t>(300), 127);
    EXPECT_EQ(support::checked_cast<std::uint16_t>(70000), std::nullopt);
    // 2^40 * 2^30 = 2^70 does not fit in 64 bits. The checked forms report this as no value,
    // neither wrapping nor clamping.
    EXPECT_EQ(support::checked_mul<std::uint64_t>(1ull << 40, 1ull << 30), std::nullopt);
}

TEST(LruCache, OrderEvictionAndReplacement) {
    support::LruCache<int, std::string> c(2);
    // put hands back the entry it pushed out or replaced, and nothing while there is room and the
    // key is new.
    EXPECT_FALSE(c.put(1, "a").has_value());
    EXPECT_FALSE(c.put(2, "b").has_value());
    ASSERT_NE(c.get(1), nullptr);  // 1 becomes most recent, 2 is next out
    auto out = c.put(3, "c");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->first, 2);
    EXPECT_EQ(out->second, "b");
    EXPECT_EQ(c.get(2), nullptr);
    // Key 1 is already present, so its old value comes back and nothing is evicted: key 3
    // survives, as the pop below shows.
    auto replaced = c.put(1, "A");
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->second, "a");
    EXPECT_EQ(*c.peek(1), "A");
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(c.pop(3), std::optional<std::string>("c"));
    EXPECT_EQ(c.size(), 1u);
}

TEST(LruCache, CapacityOne) {
    for (std::size_t capacity : {std::size_t{1}, std::size_t{0}}) {  // 0 holds one entry too
        SCOPED_TRACE(capacity);
        support::LruCache<int, std::string> c(capacity);
        // A requested capacity of 0 is raised to 1, which is why both rounds of the loop expect
        // the same behaviour.
        EXPECT_EQ(c.capacity(), 1u);
        EXPECT_FALSE(c.put(1, "a").has_value());
        auto same = c.put(1, "A");  // replacing the only entry evicts nothing else
        ASSERT_TRUE(same.has_value());
        EXPECT_EQ(same->second, "a");
        EXPECT_EQ(*c.get(1), "A");
        // With room for a single entry, a new key must push out the old one, and it comes back
        // with its replaced value "A" rather than the first "a".
        auto out = c.put(2, "b");
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->first, 1);
        EXPECT_EQ(out->second, "A");
        EXPECT_EQ(c.get(1), nullptr);
        EXPECT_EQ(*c.get(2), "b");
        EXPECT_EQ(c.size(), 1u);
    }
}

TEST(LogCapture, RecordsTargetLevelAndTextFromAnyThread) {
    support::LogCapture logs;
    support::log_warn("support::test", "value {} of {}", 1, "two");
    // The join finishes the worker's log call before the records are read; without it the check
    // below could run too early.
    std::thread([] { support::log_debug("support::other", "from a worker"); }).join();
    EXPECT_THAT(logs.texts("support::test"), ElementsAre("value 1 of two"));
    // The level argument filters: the record was written at Debug, so asking for Debug finds it
    // and asking for Info does not.
    EXPECT_THAT(logs.texts("support::other", support::LogLevel::Debug), ElementsAre("from a worker"));
    EXPECT_TRUE(logs.texts("support::other", support::LogLevel::Info).empty());
    logs.clear();
    EXPECT_TRUE(logs.records().empty());
}

// Asks only whether the call to contain compiles with F, without running it. That makes a refused
// callable something a static_assert can state.
template <class F>
concept Containable = requires(F f) { support::contain("support::boundary", -1, f); };

TEST(Contain, ExceptionsBecomeTheGivenErrorAndAreLogged) {
    // A void callable would return the failure value on success too.
    static_assert(Containable<int (*)()>);
    static_assert(!Containable<void (*)()>);

    // The capture has to exist before the calls whose log output it should see.
    support::LogCapture logs;
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which contain does not accept.
    int r = support::contain("support::boundary", -1, []() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(support::contain("support::boundary", -1, [] { return 7; }), 7);
    auto texts = logs.texts("support::boundary", support::LogLevel::Error);
    // Exactly one record: the second call returned normally and must not have logged an error.
    ASSERT_EQ(texts.size(), 1u);
    // The backtrace differs between builds and machines, so only the fixed beginning of the text
    // is compared.
    EXPECT_THAT(texts[0], ::testing::StartsWith("panic: boom\nbacktrace:\n"));
}

TEST(ContainDeathTest, PanicHookLogsWhatEndedTheProcess) {
    // This style runs the death test in a freshly started copy of the test program instead of a
    // bare fork, which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exception leaving a thread's function ends the process, so the join never returns. The
    // text must appear on the error output of that child process, and the hooks are installed
    // there only, leaving the other tests alone.
    EXPECT_DEATH(
        {
            support::install_panic_hook();
            support::install_panic_hook();  // a second call changes nothing
            std::thread([] { throw std::runtime_error("escaped"); }).join();
        },
        "panic: escaped\nbacktrace:\n");
}

TEST(ByteCursor, BoundedReads) {
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    support::ByteCursor c(bytes);
    EXPECT_EQ(*c.u16_be(), 0x0102);
    EXPECT_EQ(*c.u16_le(), 0x0403);
    // The child covers just 05 06, and taking it moves the parent past those two bytes. That
    // leaves the parent one byte, 07, which the child must not reach.
    auto child = c.sub(2);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(*child->u16_be(), 0x0506);
    EXPECT_EQ(child->u8().error(), support::CursorError::Truncated);  // cannot read into 0x07
    EXPECT_EQ(c.remaining(), 1u);
    EXPECT_EQ(c.u16_be().error(), support::CursorError::Truncated);
    EXPECT_EQ(c.remaining(), 1u);  // a failed read does not move
    EXPECT_EQ(c.sub(2).error(), support::CursorError::Truncated);
    EXPECT_EQ(*c.i8(), 7);
    // The buffer has seven bytes, so position 8 lies beyond even its end.
    EXPECT_EQ(c.seek(8).error(), support::CursorError::OutOfRange);

    const std::uint8_t f[] = {0x3f, 0x80, 0x00, 0x00};
    support::ByteCursor fc(f);
    EXPECT_EQ(*fc.f32_be(), 1.0f);
    const std::uint8_t s[] = {0xfe, 0xff};
    support::ByteCursor sc(s);
    // Read low byte first, fe ff is 0xFFFE, which is -2 as a signed 16-bit number.
    EXPECT_EQ(*sc.i16_le(), -2);
}

// Every width in both byte orders at every offset, against the bytes assembled by hand.
TEST(ByteCursor, WordsInBothOrdersAtAnyOffset) {
    // 17 bytes leave room for an eight-byte read at offsets 0 to 9, so all alignments within a
    // word occur.
    std::uint8_t bytes[17];
    // The step is odd, so the 17 bytes all differ, and a swapped or shifted byte changes the
    // result. The first two are 81 and A6.
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(0x81 + 37 * i);
    // Builds the expected word with shifts alone, independent of the machine's byte order. In
    // big-endian order the first byte gets the highest shift: at offset 0 with n = 2 the result is
    // 0x81A6, and in little-endian order 0xA681.
    const auto assembled = [&](std::size_t at, std::size_t n, bool big) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * (big ? n - 1 - i : i));
        return v;
    };
    for (std::size_t at = 0; at + 8 <= sizeof bytes; ++at) {
        SCOPED_TRACE(at);
        // A read advances the cursor, so a fresh one is made and moved to the offset for each
        // comparison.
        const auto cursor = [&] {
            support::ByteCursor c(bytes);
            EXPECT_TRUE(c.skip(at).has_value());
            return c;
        };
        EXPECT_EQ(*cursor().u16_le(), assembled(at, 2, false));
        EXPECT_EQ(*cursor().u16_be(), assembled(at, 2, true));
        EXPECT_EQ(*cursor().u24_le(), assembled(at, 3, false));
        EXPECT_EQ(*cursor().u24_be(), assembled(at, 3, true));
        EXPECT_EQ(*cursor().u32_le(), assembled(at, 4, false));
        EXPECT_EQ(*cursor().u32_be(), assembled(at, 4, true));
        EXPECT_EQ(*cursor().u64_le(), assembled(at, 8, false));
        EXPECT_EQ(*cursor().u64_be(), assembled(at, 8, true));
        EXPECT_EQ(*cursor().i16_be(), static_cast<std::int16_t>(assembled(at, 2, true)));
        EXPECT_EQ(*cursor().i32_le(), static_cast<std::int32_t>(assembled(at, 4, false)));
        EXPECT_EQ(*cursor().i64_be(), static_cast<std::int64_t>(assembled(at, 8, true)));
        // Compared as bits because some of these patterns could be NaN, which would not equal
        // itself as a number.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*cursor().f64_be()), assembled(at, 8, true));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*cursor().f32_le()), assembled(at, 4, false));
    }
}

}  // namespace
