// The pull reader and the writer of support::cbor.
#include "support/cbor.h"

#include "support/half_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using support::cbor::CborError;
using support::cbor::Error;
using support::cbor::FloatWidth;
using support::cbor::Head;
using support::cbor::Reader;
using support::cbor::Writer;
using Bytes = std::vector<std::uint8_t>;

// Runs f on a Writer over an empty vector and returns the bytes. The vector is read while the
// Writer still exists and with no closing call, so the tests need each write to reach it at once.
template <class F>
Bytes written(F&& f) {
    Bytes out;
    Writer w(out);
    f(w);
    return out;
}

// ---- Writer ------------------------------------------------------------------------

struct IntCase {
    // Becomes part of the test's name, so it must be unique within the suite and made of letters,
    // digits and underscores.
    const char* name;
    std::int64_t value;
    Bytes bytes;
};

class WritesInteger : public ::testing::TestWithParam<IntCase> {};

// CBOR keeps arguments up to 23 in the first byte and puts larger ones in 1, 2, 4 or 8 bytes after
// it, hence the pair 23 and 24. A negative n is stored as -1 - n: -25 has the argument 24 and
// becomes 38 18.
TEST_P(WritesInteger, InTheShortestHead) {
    EXPECT_EQ(written([](Writer& w) { w.signed_integer(GetParam().value); }), GetParam().bytes);
}

// RFC 8949 Appendix A.
INSTANTIATE_TEST_SUITE_P(
    Rfc8949, WritesInteger,
    ::testing::Values(IntCase{"zero", 0, {0x00}}, IntCase{"i23", 23, {0x17}}, IntCase{"i24", 24, {0x18, 0x18}},
                      IntCase{"i100", 100, {0x18, 0x64}}, IntCase{"i1000", 1000, {0x19, 0x03, 0xE8}},
                      IntCase{"i1000000", 1000000, {0x1A, 0x00, 0x0F, 0x42, 0x40}},
                      IntCase{"two_to_32", 4294967296, {0x1B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
                      IntCase{"trillion", 1000000000000, {0x1B, 0x00, 0x00, 0x00, 0xE8, 0xD4, 0xA5, 0x10, 0x00}},
                      IntCase{"minus_one", -1, {0x20}}, IntCase{"minus_10", -10, {0x29}},
                      IntCase{"minus_25", -25, {0x38, 0x18}}, IntCase{"minus_100", -100, {0x38, 0x63}},
                      IntCase{"minus_1000", -1000, {0x39, 0x03, 0xE7}},
                      IntCase{"lowest", std::numeric_limits<std::int64_t>::min(),
                              {0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto& i) { return std::string(i.param.name); });

// 2^64 - 1 does not fit the signed IntCase::value, so it has a test of its own.
TEST(CborWriter, LargestUnsigned) {
    EXPECT_EQ(written([](Writer& w) { w.unsigned_integer(std::numeric_limits<std::uint64_t>::max()); }),
              (Bytes{0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

struct FloatCase {
    const char* name;
    double value;
    Bytes bytes;
};

class WritesFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(WritesFloat, InTheShortestExactWidth) {
    EXPECT_EQ(written([](Writer& w) { w.real(GetParam().value); }), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc8949, WritesFloat,
    ::testing::Values(
        FloatCase{"zero", 0.0, {0xF9, 0x00, 0x00}}, FloatCase{"negative_zero", -0.0, {0xF9, 0x80, 0x00}},
        FloatCase{"one", 1.0, {0xF9, 0x3C, 0x00}},
        FloatCase{"one_point_one", 1.1, {0xFB, 0x3F, 0xF1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
        FloatCase{"one_point_five", 1.5, {0xF9, 0x3E, 0x00}}, FloatCase{"largest_half", 65504.0, {0xF9, 0x7B, 0xFF}},
        FloatCase{"hundred_thousand", 100000.0, {0xFA, 0x47, 0xC3, 0x50, 0x00}},
        FloatCase{"largest_single", 3.4028234663852886e+38, {0xFA, 0x7F, 0x7F, 0xFF, 0xFF}},
        FloatCase{"e300", 1.0e+300, {0xFB, 0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C}},
        FloatCase{"smallest_half_subnormal", 5.960464477539063e-8, {0xF9, 0x00, 0x01}},
        FloatCase{"smallest_half_normal", 0.00006103515625, {0xF9, 0x04, 0x00}},
        FloatCase{"minus_four", -4.0, {0xF9, 0xC4, 0x00}},
        FloatCase{"minus_four_point_one", -4.1, {0xFB, 0xC0, 0x10, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}},
        FloatCase{"infinity", std::numeric_limits<double>::infinity(), {0xF9, 0x7C, 0x00}},
        FloatCase{"minus_infinity", -std::numeric_limits<double>::infinity(), {0xF9, 0xFC, 0x00}},
        FloatCase{"nan", std::numeric_limits<double>::quiet_NaN(), {0xF9, 0x7E, 0x00}},
        FloatCase{"f32_of_1_1", static_cast<double>(1.1f), {0xFA, 0x3F, 0x8C, 0xCC, 0xCD}},
        FloatCase{"smallest_single_subnormal", std::ldexp(1.0, -149), {0xFA, 0x00, 0x00, 0x00, 0x01}},
        FloatCase{"double_subnormal", std::numeric_limits<double>::denorm_min(),
                  {0xFB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}}),
    [](const auto& i) { return std::string(i.param.name); });

// Every width's pattern comes back bit for bit, signalling NaNs and payloads included,
// and none is written wider than it needs.
TEST(CborWriter, FloatBitsComeBackFromTheNarrowestWidth) {
    std::mt19937_64 rng(11);
    // want_size includes the first byte, so 3, 5 and 9 stand for half, single and double. It is an
    // upper bound because a random single or double may happen to fit a narrower width. A failed
    // ASSERT leaves only this lambda, and the loops go on to the next pattern.
    auto check = [](std::uint64_t bits, std::size_t want_size) {
        const double v = std::bit_cast<double>(bits);
        const Bytes b = written([&](Writer& w) { w.real(v); });
        Reader r(b);
        auto h = r.head();
        ASSERT_TRUE(h.has_value());
        ASSERT_EQ(h->type, Head::Type::Float);
        // Bits are compared, not values: a NaN is unequal to itself, and 0.0 equals -0.0.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(h->real()), bits) << std::hex << bits;
        ASSERT_LE(b.size(), want_size) << std::hex << bits;
    };
    // The counter is wider than 16 bits on purpose: a std::uint16_t would wrap from 0xFFFF to 0
    // and the loop would not end.
    for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
        check(std::bit_cast<std::uint64_t>(support::half_to_double(static_cast<std::uint16_t>(h))), 3);
    }
    for (int i = 0; i < 200000; ++i) {
        // Keeps the low 32 bits of a 64-bit draw as the pattern of a single.
        const auto single = static_cast<std::uint32_t>(rng());
        check(std::bit_cast<std::uint64_t>(support::float_bits_to_double(single)), 5);
        check(rng(), 9);
    }
    // A signalling NaN of each width.
    check(0x7FF0040000000000ull, 3);  // half 7C01
    // A single's lowest fraction bit lands on bit 29 of the double, as 52 - 23 = 29, which is the
    // 0x20000000 here.
    check(0x7FF0000020000000ull, 5);  // single 7F800001
    // The lowest fraction bit of a double has no place in a single, so this one needs all nine
    // bytes.
    check(0xFFF0000000000001ull, 9);
}

// The array announces 24 elements and gets four: the writer is expected to emit each head as told,
// without holding it against the items that follow.
TEST(CborWriter, HeadsTextAndSimpleValues) {
    const Bytes b = written([](Writer& w) {
        w.map(2);
        w.text("a");
        w.array(24);
        w.text("");
        w.null();
        w.boolean(false);
        w.boolean(true);
    });
    EXPECT_EQ(b, (Bytes{0xA2, 0x61, 'a', 0x98, 0x18, 0x60, 0xF6, 0xF4, 0xF5}));
}

TEST(CborWriter, IllFormedTextIsWrittenWithReplacementCharacters) {
    // A stray continuation byte and a cut two-byte sequence: one U+FFFD each.
    const Bytes b = written([](Writer& w) { w.text(std::string("a\x80" "b\xC3", 4)); });
    // Each bad byte grows to three, so the length is 1 + 3 + 1 + 3 = 8 and the head is 68. It
    // counts the repaired text, not the four input bytes.
    EXPECT_EQ(b, (Bytes{0x68, 'a', 0xEF, 0xBF, 0xBD, 'b', 0xEF, 0xBF, 0xBD}));
    Reader r(b);
    auto h = r.head();
    ASSERT_TRUE(h.has_value());
    EXPECT_TRUE(r.payload(*h).has_value());
}

// ---- Reader ------------------------------------------------------------------------

TEST(CborReader, HeadsWithOffsetsAndArguments) {
    // [1, -25, "ab", h'', 2(h'01'), 5.0 (half), null, break]
    const Bytes b{0x9F, 0x01, 0x38, 0x18, 0x62, 'a', 'b', 0x40, 0xC2, 0x41, 0x01, 0xF9, 0x45, 0x00, 0xF6, 0xFF};
    Reader r(b);
    struct Want {
        Head::Type type;
        // The argument as encoded: 24 for -25, the bit pattern 0x4500 for the half 5.0, 22 for
        // null, and 0 for the indefinite array and the break.
        std::uint64_t argument;
        std::size_t offset;
    };
    const std::vector<Want> want{{Head::Type::Array, 0, 0},  {Head::Type::Unsigned, 1, 1}, {Head::Type::Negative, 24, 2},
                                 {Head::Type::Text, 2, 4},   {Head::Type::Bytes, 0, 7},    {Head::Type::Tag, 2, 8},
                                 {Head::Type::Bytes, 1, 9},  {Head::Type::Float, 0x4500, 11},
                                 {Head::Type::Simple, 22, 14}, {Head::Type::Break, 0, 15}};
    for (const Want& w : want) {
        auto h = r.head();
        ASSERT_TRUE(h.has_value()) << w.offset;
        EXPECT_EQ(h->type, w.type) << w.offset;
        EXPECT_EQ(h->argument, w.argument) << w.offset;
        EXPECT_EQ(h->offset, w.offset);
        // head() stops in front of a string's content, so the payload has to be taken before the
        // next head. Otherwise the 'a' (0x61) would itself be read as the head of a one-byte text.
        if (h->type == Head::Type::Text || h->type == Head::Type::Bytes) {
            ASSERT_TRUE(r.payload(*h).has_value());
        }
        if (h->type == Head::Type::Float) {
            EXPECT_EQ(h->width, FloatWidth::Half);
            EXPECT_EQ(h->real(), 5.0);
        }
    }
    EXPECT_EQ(r.head().error(), (Error{CborError::Truncated, 16}));
}

TEST(CborReader, ChunkedStrings) {
    // 7F and 5F open a text and a byte string made of chunks, each closed by FF. The text's chunks
    // are "x", an empty one and the two bytes of one character.
    const Bytes b{0x7F, 0x61, 'x', 0x60, 0x62, 0xC3, 0xBC, 0xFF, 0x5F, 0x41, 0x07, 0xFF};
    Reader r(b);
    std::string text;
    auto h = r.head();
    ASSERT_TRUE(h.has_value());
    EXPECT_TRUE(h->indefinite);
    ASSERT_TRUE(r.string(*h, text).has_value());
    EXPECT_EQ(text, "x\xC3\xBC");
    std::vector<std::size_t> sizes;
    h = r.head();
    ASSERT_TRUE(h.has_value());
    ASSERT_TRUE(r.chunks(*h, [&](std::span<const std::uint8_t> c) {
                     sizes.push_back(c.size());
                     return true;
                 }).has_value());
    // One entry: the closing break is not handed over as an empty chunk.
    EXPECT_EQ(sizes, std::vector<std::size_t>{1});
    EXPECT_EQ(r.position(), b.size());
}

struct SkipCase {
    const char* name;
    Bytes bytes;  // one item, then 0x00
};

class SkipsItem : public ::testing::TestWithParam<SkipCase> {};

// The added 00 is a complete item of its own. A skip that runs on would swallow it and one that
// stops short would leave more than one byte, so the position test catches both.
TEST_P(SkipsItem, AndStandsAfterIt) {
    Bytes b = GetParam().bytes;
    b.push_back(0x00);
    Reader r(b);
    auto h = r.head();
    ASSERT_TRUE(h.has_value());
    auto s = r.skip(*h, 8);
    ASSERT_TRUE(s.has_value()) << s.error().to_string();
    EXPECT_EQ(r.position(), b.size() - 1);
}

// In diagnostic notation, tagged_map is 1({1: [2, 3], "k": 2(h'')}) and indefinite_nest is [{1:
// []}, [], {}], the latter mixing items closed by a break with ones closed by their count.
INSTANTIATE_TEST_SUITE_P(
    Cbor, SkipsItem,
    ::testing::Values(SkipCase{"integer", {0x19, 0x01, 0x00}}, SkipCase{"text", {0x62, 'a', 'b'}},
                      SkipCase{"chunked_bytes", {0x5F, 0x41, 0x01, 0x40, 0xFF}},
                      SkipCase{"tagged_map", {0xC1, 0xA2, 0x01, 0x82, 0x02, 0x03, 0x61, 'k', 0xC2, 0x40}},
                      SkipCase{"indefinite_nest", {0x9F, 0xBF, 0x01, 0x9F, 0xFF, 0xFF, 0x80, 0xA0, 0xFF}},
                      SkipCase{"empty_array", {0x80}}, SkipCase{"double", {0xFB, 0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& i) { return std::string(i.param.name); });

struct SkipFailure {
    const char* name;
    Bytes bytes;
    // The offset is part of the expectation. For the string errors it is the string's head, not
    // the bad byte: bad_utf8 has its bad byte at 2 and bad_chunk its wrong chunk at 2, yet both
    // report 1.
    Error error;
};

class SkipFails : public ::testing::TestWithParam<SkipFailure> {};

TEST_P(SkipFails, WithKindAndOffset) {
    Reader r(GetParam().bytes);
    auto h = r.head();
    ASSERT_TRUE(h.has_value());
    // The limit of 3 includes the item whose head was just read. In 81 81 81 80 the arrays at 0, 1
    // and 2 use it up, and the one at 3 fails even though it is empty.
    auto s = r.skip(*h, 3);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), GetParam().error) << s.error().to_string();
}

// A break is legal only where an indefinite array expects an item or an indefinite map a key. So
// it fails in an array with a count, in place of a map's value, and right after a tag. A cut input
// reports its end: two bytes, offset 2.
INSTANTIATE_TEST_SUITE_P(
    Cbor, SkipFails,
    ::testing::Values(
        SkipFailure{"three_levels_fit_not_four", {0x81, 0x81, 0x81, 0x80}, {CborError::TooDeep, 3}},
        SkipFailure{"tags_take_no_level", {0x81, 0xC1, 0x81, 0xC1, 0x81, 0x9F}, {CborError::TooDeep, 5}},
        SkipFailure{"cut", {0x82, 0x01}, {CborError::Truncated, 2}},
        SkipFailure{"break_in_definite", {0x82, 0x01, 0xFF}, {CborError::UnexpectedBreak, 2}},
        SkipFailure{"break_before_value", {0xBF, 0x01, 0xFF}, {CborError::UnexpectedBreak, 2}},
        SkipFailure{"break_after_tag", {0x9F, 0xC1, 0xFF}, {CborError::UnexpectedBreak, 2}},
        SkipFailure{"reserved", {0x81, 0x1C}, {CborError::ReservedInfo, 1}},
        SkipFailure{"bad_utf8", {0x81, 0x61, 0xFF}, {CborError::InvalidUtf8, 1}},
        SkipFailure{"bad_chunk", {0x81, 0x7F, 0x41, 'a', 0xFF}, {CborError::BadChunk, 1}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(CborReader, SkippingAMillionLevelsFailsWithoutRecursion) {
    // 0x81 is an array of one item, so each byte opens one more level and no innermost value ever
    // comes.
    const Bytes deep(1'000'000, 0x81);
    Reader r(deep);
    auto h = r.head();
    ASSERT_TRUE(h.has_value());
    // The heads at 0 to 255 fill the 256 levels, and the one at 256 is the first too deep.
    EXPECT_EQ(r.skip(*h, 256).error(), (Error{CborError::TooDeep, 256}));
}

// The fast paths take exactly what the general reader would give, or nothing at all.
TEST(CborReader, FastPathsTakeTheirItemOrNothing) {
    struct FloatTake {
        Bytes bytes;
        bool taken;
    };
    // The half and the single taken here are signalling NaNs, which a conversion could quietly
    // alter. Refused are a cut double, a float behind a tag, an integer and an empty input.
    for (const FloatTake& c : {FloatTake{{0xF9, 0x7C, 0x01}, true}, FloatTake{{0xFA, 0x7F, 0x80, 0x00, 0x01}, true},
                               FloatTake{{0xFB, 0x3F, 0xF1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}, true},
                               FloatTake{{0xFB, 0x3F, 0xF1}, false}, FloatTake{{0xC1, 0xF9, 0x3C, 0x00}, false},
                               FloatTake{{0x01}, false}, FloatTake{{}, false}}) {
        Reader fast(c.bytes);
        double v = 0;
        ASSERT_EQ(fast.take_float(v), c.taken);
        if (!c.taken) {
            // A refusal must leave the cursor untouched, so that the caller can read the same item
            // again through head().
            EXPECT_EQ(fast.position(), 0u);
            continue;
        }
        Reader general(c.bytes);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(general.head()->real()));
        EXPECT_EQ(fast.position(), c.bytes.size());
    }

    struct TextTake {
        Bytes bytes;
        const char* text;  // nullptr: not taken
    };
    // Refused are text with bytes past ASCII, a cut text, a length held in a byte of its own (78
    // 01, though the item is complete), a chunked text and a byte string.
    for (const TextTake& c : {TextTake{{0x62, 'o', 'k'}, "ok"}, TextTake{{0x60}, ""},
                              TextTake{{0x62, 0xC3, 0xBC}, nullptr}, TextTake{{0x63, 'a', 'b'}, nullptr},
                              TextTake{{0x78, 0x01, 'a'}, nullptr}, TextTake{{0x7F, 0xFF}, nullptr},
                              TextTake{{0x41, 'a'}, nullptr}}) {
        Reader r(c.bytes);
        std::string_view t;
        ASSERT_EQ(r.take_short_ascii(t), c.text != nullptr);
        if (c.text) {
            EXPECT_EQ(t, c.text);
            EXPECT_EQ(r.position(), c.bytes.size());
        } else {
            EXPECT_EQ(r.position(), 0u);
        }
    }
}

}  // namespace
