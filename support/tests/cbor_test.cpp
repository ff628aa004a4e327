/*
 * Checks the CBOR decoder and its conversion to JSON against hand-assembled bytes. Tables of
 * well-formed, malformed and unconvertible inputs run through parameterized fixtures, and single
 * tests cover containers, nesting depth, item limits and large maps. Input mostly goes through the
 * local decode wrapper, which wants one item filling the whole buffer. The conversion tests then
 * move the decoded item into to_json and look at the resulting value or error. Decoding errors are
 * compared by kind and often also by byte offset, so a change in where the decoder notices a
 * problem shows up here.
 */
#include "support/cbor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using support::cbor::CborError;
using support::cbor::FloatWidth;
using support::cbor::Item;
using Bytes = std::vector<std::uint8_t>;
using support::json::Value;

namespace {

// Taking a vector lets tests pass a braced byte list, which would not convert to a span directly.
// There is no parameter for the item limit, so tests of that limit call the library function
// themselves.
auto decode(const Bytes& b, int limit = support::cbor::kDepthLimit) {
    return support::cbor::decode(std::span<const std::uint8_t>(b), limit);
}

// `n` nested definite one-element arrays around 0.
Bytes nested_arrays(std::size_t n) {
    // 0x81 is major type 4 (array) in the top three bits with count 1 below, so one such byte
    // opens one level. For n = 3 the bytes are 81 81 81 00, which is [[[0]]]; for n = 0 only the
    // integer is left.
    Bytes b(n, 0x81);
    b.push_back(0x00);
    return b;
}

// ---- Well-formed items -----------------------------------------------------------

struct ScalarCase {
    // Becomes the suffix of the generated test's name, so it has to be unique within its table and
    // made of letters, digits and underscores only.
    const char* name;
    Bytes bytes;
    Item::Kind kind;
    // The argument as encoded, not the value it stands for. A Negative item with argument n means
    // -1 - n, so -1000 is expected as 999. For Simple it is the simple value's number and for Tag
    // the tag number.
    std::uint64_t number;
};

class DecodesScalar : public ::testing::TestWithParam<ScalarCase> {};

// For the tag case only the tag's own kind and number are compared, not the item it wraps.
TEST_P(DecodesScalar, KindAndArgument) {
    auto r = decode(GetParam().bytes);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->kind, GetParam().kind);
    EXPECT_EQ(r->number, GetParam().number);
}

// Arguments up to 23 sit in the low five bits of the first byte; 24, 25, 26 and 27 there announce
// 1, 2, 4 or 8 big-endian bytes. So 19 03 E8 is major type 0 with a two-byte argument, 0x03E8 =
// 1000, and 39 03 E7 is major type 1 with 999. The cases sit at the edges between these forms.
INSTANTIATE_TEST_SUITE_P(
    Cbor, DecodesScalar,
    ::testing::Values(
        ScalarCase{"zero", {0x00}, Item::Kind::Unsigned, 0},
        ScalarCase{"largest_immediate", {0x17}, Item::Kind::Unsigned, 23},
        ScalarCase{"one_byte", {0x18, 0x18}, Item::Kind::Unsigned, 24},
        ScalarCase{"two_bytes", {0x19, 0x03, 0xE8}, Item::Kind::Unsigned, 1000},
        ScalarCase{"four_bytes", {0x1A, 0x00, 0x0F, 0x42, 0x40}, Item::Kind::Unsigned, 1000000},
        ScalarCase{"eight_bytes_max", {0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                   Item::Kind::Unsigned, std::numeric_limits<std::uint64_t>::max()},
        ScalarCase{"minus_one", {0x20}, Item::Kind::Negative, 0},
        ScalarCase{"minus_1000", {0x39, 0x03, 0xE7}, Item::Kind::Negative, 999},
        ScalarCase{"false", {0xF4}, Item::Kind::Simple, 20},
        ScalarCase{"true", {0xF5}, Item::Kind::Simple, 21},
        ScalarCase{"null", {0xF6}, Item::Kind::Simple, 22},
        ScalarCase{"undefined", {0xF7}, Item::Kind::Simple, 23},
        ScalarCase{"simple_32", {0xF8, 0x20}, Item::Kind::Simple, 32},
        ScalarCase{"tag_before_item", {0xC1, 0x00}, Item::Kind::Tag, 1}),
    [](const auto& i) { return std::string(i.param.name); });

struct FloatCase {
    const char* name;
    Bytes bytes;
    double value;
    // The encoded size is kept beside the value, since 1.0 as a half and 1.0 as a double give the
    // same number.
    FloatWidth width;
};

class DecodesFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(DecodesFloat, ValueAndWidth) {
    auto r = decode(GetParam().bytes);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    ASSERT_EQ(r->kind, Item::Kind::Float);
    EXPECT_EQ(r->width, GetParam().width);
    // NaN is unequal to itself, so an equality check would fail even on a correct result.
    if (std::isnan(GetParam().value)) {
        EXPECT_TRUE(std::isnan(r->real));
    } else {
        EXPECT_EQ(r->real, GetParam().value);
        // -0.0 == 0.0 holds, so without this check the negative zero case would pass with its sign
        // lost.
        EXPECT_EQ(std::signbit(r->real), std::signbit(GetParam().value));
    }
}

// A half has one sign bit, five exponent bits with bias 15 and ten fraction bits. C4 00 has the
// sign set, exponent 17 and fraction 0, giving -(2^(17-15)) = -4. Exponent 0 marks subnormals,
// where the lowest fraction bit is worth 2^-24, and exponent 31 marks infinity and NaN; both need
// their own path in a decoder.
INSTANTIATE_TEST_SUITE_P(
    Cbor, DecodesFloat,
    ::testing::Values(
        FloatCase{"half_one", {0xF9, 0x3C, 0x00}, 1.0, FloatWidth::Half},
        FloatCase{"half_negative_zero", {0xF9, 0x80, 0x00}, -0.0, FloatWidth::Half},
        FloatCase{"half_largest", {0xF9, 0x7B, 0xFF}, 65504.0, FloatWidth::Half},
        FloatCase{"half_smallest_subnormal", {0xF9, 0x00, 0x01}, std::ldexp(1.0, -24), FloatWidth::Half},
        FloatCase{"half_smallest_normal", {0xF9, 0x04, 0x00}, std::ldexp(1.0, -14), FloatWidth::Half},
        FloatCase{"half_minus_four", {0xF9, 0xC4, 0x00}, -4.0, FloatWidth::Half},
        FloatCase{"half_infinity", {0xF9, 0x7C, 0x00}, std::numeric_limits<double>::infinity(), FloatWidth::Half},
        FloatCase{"half_nan", {0xF9, 0x7E, 0x00}, std::numeric_limits<double>::quiet_NaN(), FloatWidth::Half},
        FloatCase{"single", {0xFA, 0x47, 0xC3, 0x50, 0x00}, 100000.0, FloatWidth::Single},
        FloatCase{"double", {0xFB, 0x3F, 0xF1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}, 1.1, FloatWidth::Double}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(CborDecode, StringsAndContainers) {
    // ["a", h'0102', "xü" in two chunks, [_ 1, 2], {_ "k": null}]
    const Bytes bytes{0x85,                          // array(5)
                      0x61, 'a',                     // "a"
                      0x42, 0x01, 0x02,              // h'0102'
                      0x7F, 0x61, 'x', 0x62, 0xC3, 0xBC, 0xFF,  // (_ "x", "ü")
                      0x9F, 0x01, 0x02, 0xFF,        // [_ 1, 2]
                      0xBF, 0x61, 'k', 0xF6, 0xFF};  // {_ "k": null}
    auto r = decode(bytes);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    ASSERT_EQ(r->kind, Item::Kind::Array);
    // Stops the test here on a wrong count, because the lines below index up to element 4.
    ASSERT_EQ(r->items.size(), 5u);
    EXPECT_EQ(r->items[0].text, "a");
    EXPECT_EQ(r->items[1].kind, Item::Kind::Bytes);
    // Byte strings keep their content in the same text member as text strings; only kind tells the
    // two apart.
    EXPECT_EQ(r->items[1].text, std::string("\x01\x02"));
    // The chunks "x" and "ü" arrive joined in one string, with no trace of where they were split.
    EXPECT_EQ(r->items[2].text, "x\xC3\xBC");
    EXPECT_EQ(r->items[3].items.size(), 2u);
    // Map entries lie flat in items as key, value, key, value. One pair therefore gives map_size()
    // 1 but two items, and the value of the first pair is items[1].
    EXPECT_EQ(r->items[4].map_size(), 1u);
    EXPECT_TRUE(r->items[4].items[1].is_null());
}

TEST(CborDecode, EmptyContainersAndStrings) {
    // An array of four: 80 is an empty array, A0 an empty map, 60 an empty text, and 5F FF an
    // indefinite byte string closed before its first chunk. With no content to go by, the kind has
    // to come from the head alone.
    auto r = decode({0x84, 0x80, 0xA0, 0x60, 0x5F, 0xFF});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    ASSERT_EQ(r->items.size(), 4u);
    EXPECT_EQ(r->items[0].kind, Item::Kind::Array);
    EXPECT_EQ(r->items[1].kind, Item::Kind::Map);
    EXPECT_EQ(r->items[2].kind, Item::Kind::Text);
    EXPECT_EQ(r->items[3].kind, Item::Kind::Bytes);
}

TEST(CborDecode, DecodeOneStopsAfterTheItem) {
    const Bytes b{0x82, 0x01, 0x02, 0x03};
    support::ByteCursor c(b);
    auto r = support::cbor::decode_one(c);
    ASSERT_TRUE(r.has_value());
    // The array takes the bytes 82 01 02, so the cursor rests on the 03 and a caller could go on
    // reading from there. The full decode of the same bytes reports that very offset as the first
    // trailing byte.
    EXPECT_EQ(c.position(), 3u);
    auto whole = decode(b);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error(), (support::cbor::Error{CborError::TrailingBytes, 3}));
}

// ---- Malformed input ---------------------------------------------------------------

struct BadCase {
    const char* name;
    Bytes bytes;
    CborError error;
    // Where the faulty item begins, which may lie well before the byte that revealed the fault. An
    // input that ends between items gives the offset at which the next one was due.
    std::size_t offset;
};

class RejectsMalformed : public ::testing::TestWithParam<BadCase> {};

TEST_P(RejectsMalformed, WithKindAndOffset) {
    auto r = decode(GetParam().bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, GetParam().error) << r.error().to_string();
    EXPECT_EQ(r.error().offset, GetParam().offset);
}

// Offsets show when a fault is noticed. In 83 01 02 the array claims three elements with two bytes
// left, so it fails at its own head, offset 0; a huge count is refused likewise, before any
// element is read. 82 82 01 02 passes that test at both heads and fails at 4, where the outer
// array's second element is missing. Chunk faults are reported at the head of the whole string.
// Text chunks must be valid UTF-8 one by one: C3 and BC would form "ü" if joined, yet are refused
// when split.
INSTANTIATE_TEST_SUITE_P(
    Cbor, RejectsMalformed,
    ::testing::Values(
        BadCase{"empty", {}, CborError::Truncated, 0},
        BadCase{"argument_cut", {0x19, 0x01}, CborError::Truncated, 0},
        BadCase{"half_float_cut", {0xF9, 0x3C}, CborError::Truncated, 0},
        BadCase{"string_past_end", {0x65, 'a', 'b'}, CborError::Truncated, 0},
        BadCase{"string_length_huge", {0x5B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, CborError::Truncated, 0},
        BadCase{"array_claims_more_than_input", {0x9B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
                CborError::Truncated, 0},
        BadCase{"map_claims_more_than_input", {0xA2, 0x01, 0x02, 0x03}, CborError::Truncated, 0},
        BadCase{"array_one_element_short", {0x83, 0x01, 0x02}, CborError::Truncated, 0},
        BadCase{"nested_element_missing", {0x82, 0x82, 0x01, 0x02}, CborError::Truncated, 4},
        BadCase{"indefinite_array_unclosed", {0x9F, 0x01}, CborError::Truncated, 2},
        BadCase{"indefinite_string_unclosed", {0x7F, 0x61, 'a'}, CborError::Truncated, 0},
        BadCase{"reserved_28", {0x1C}, CborError::ReservedInfo, 0},
        BadCase{"reserved_30_in_array", {0x81, 0x5E}, CborError::ReservedInfo, 1},
        BadCase{"indefinite_integer", {0x1F}, CborError::ReservedInfo, 0},
        BadCase{"indefinite_negative", {0x3F}, CborError::ReservedInfo, 0},
        BadCase{"indefinite_tag", {0xDF, 0x00}, CborError::ReservedInfo, 0},
        BadCase{"lone_break", {0xFF}, CborError::UnexpectedBreak, 0},
        BadCase{"break_in_definite_array", {0x82, 0x01, 0xFF}, CborError::UnexpectedBreak, 2},
        BadCase{"break_between_key_and_value", {0xBF, 0x01, 0xFF}, CborError::UnexpectedBreak, 2},
        BadCase{"break_after_tag", {0x81, 0xC1, 0xFF}, CborError::UnexpectedBreak, 2},
        BadCase{"byte_chunk_in_text", {0x7F, 0x41, 'a', 0xFF}, CborError::BadChunk, 0},
        BadCase{"nested_indefinite_chunk", {0x5F, 0x5F, 0xFF, 0xFF}, CborError::BadChunk, 0},
        BadCase{"invalid_utf8", {0x62, 0xC3, 0x28}, CborError::InvalidUtf8, 0},
        BadCase{"overlong_utf8", {0x62, 0xC0, 0x80}, CborError::InvalidUtf8, 0},
        BadCase{"surrogate_utf8", {0x63, 0xED, 0xA0, 0x80}, CborError::InvalidUtf8, 0},
        BadCase{"beyond_unicode", {0x64, 0xF4, 0x90, 0x80, 0x80}, CborError::InvalidUtf8, 0},
        BadCase{"utf8_split_across_chunks", {0x7F, 0x61, 0xC3, 0x61, 0xBC, 0xFF}, CborError::InvalidUtf8, 0},
        BadCase{"two_byte_simple_below_32", {0xF8, 0x18}, CborError::BadSimple, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(CborDecode, NestingLimitCountsArraysMapsAndTags) {
    // The innermost 0 adds no level, so 128 arrays just fit under the default limit. With one
    // more, the error points at offset 128, the head of the 129th array.
    EXPECT_TRUE(decode(nested_arrays(128)).has_value());
    auto over = decode(nested_arrays(129));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), (support::cbor::Error{CborError::TooDeep, 128}));

    // An empty container at the level past the limit fails as well.
    Bytes empty_last(128, 0x81);
    empty_last.push_back(0x80);
    EXPECT_EQ(decode(empty_last).error().kind, CborError::TooDeep);

    // 128 tags use up the limit although they are not containers, so the empty map they wrap is
    // one level too deep.
    Bytes tags(128, 0xC1);
    tags.push_back(0xA0);
    EXPECT_EQ(decode(tags).error().kind, CborError::TooDeep);
    // A limit passed in replaces the default and is inclusive: three levels pass at 3, four do
    // not.
    EXPECT_TRUE(decode(nested_arrays(3), 3).has_value());
    EXPECT_EQ(decode(nested_arrays(4), 3).error().kind, CborError::TooDeep);
}

TEST(CborDecode, HostileDepthFailsWithoutExhaustingTheStack) {
    // The input also lacks its closing breaks, so a decoder that went on to the end would report
    // Truncated. Getting TooDeep shows that it gave up at the limit.
    Bytes deep(1'000'000, 0x9F);  // indefinite arrays, never closed
    EXPECT_EQ(decode(deep).error().kind, CborError::TooDeep);
}

TEST(CborDecode, ItemLimitCountsEveryItemAndStopsAtTheFirstOneOver) {
    // {"a": [0, 1]}: the map, its key, the array and two numbers.
    const Bytes five{0xA1, 0x61, 0x61, 0x82, 0x00, 0x01};
    EXPECT_TRUE(support::cbor::decode(std::span<const std::uint8_t>(five), support::cbor::kDepthLimit, 5));
    auto over = support::cbor::decode(std::span<const std::uint8_t>(five), support::cbor::kDepthLimit, 4);
    ASSERT_FALSE(over.has_value());
    // With a limit of 4, the map, its key, the inner array and the 0 are accepted. The fifth item
    // is the 01 at index 5, and the error carries its offset.
    EXPECT_EQ(over.error(), (support::cbor::Error{CborError::TooManyItems, 5}));

    // A tag is an item; the chunks of an indefinite string are not.
    const Bytes tagged_chunks{0xC1, 0x7F, 0x61, 0x61, 0x61, 0x62, 0xFF};
    // The tag and the string it wraps make two items, however many chunks the string has, so 2 is
    // enough and 1 is not.
    EXPECT_TRUE(support::cbor::decode(std::span<const std::uint8_t>(tagged_chunks), support::cbor::kDepthLimit, 2));
    EXPECT_EQ(support::cbor::decode(std::span<const std::uint8_t>(tagged_chunks), support::cbor::kDepthLimit, 1)
                  .error()
                  .kind,
              CborError::TooManyItems);

    // A million one-byte items stop at the limit instead of building the whole tree.
    Bytes many{0x9F};
    many.insert(many.end(), 1'000'000, 0x00);
    many.push_back(0xFF);
    // The outer array is the first item, at offset 0, and the zeros at offsets 1 to 999 bring the
    // count to 1000. The next zero, at offset 1000, is the first one over.
    EXPECT_EQ(support::cbor::decode(std::span<const std::uint8_t>(many), support::cbor::kDepthLimit, 1000)
                  .error(),
              (support::cbor::Error{CborError::TooManyItems, 1000}));
}

// ---- JSON conversion ---------------------------------------------------------------

Value json_of(const Bytes& b) {
    auto item = decode(b);
    EXPECT_TRUE(item.has_value());
    auto v = support::cbor::to_json(std::move(*item));
    // A fatal assertion can't be used in a function that returns a value, so a failed conversion
    // is only recorded here and the caller goes on with a default Value.
    EXPECT_TRUE(v.has_value()) << v.error().to_string();
    return v ? *v : Value();
}

TEST(CborToJson, KeepsKindsAndOrder) {
    // {"b": [1, -2, 1.5 (half), 2.0 (half), true, null, undefined], "a": 1(tag) "x"}
    const Bytes b{0xA2, 0x61, 'b', 0x87, 0x01, 0x21, 0xF9, 0x3E, 0x00, 0xF9, 0x40, 0x00, 0xF5, 0xF6, 0xF7,
                  0x61, 'a', 0xC1, 0x61, 'x'};
    const Value v = json_of(b);
    // Undefined has no JSON form of its own and comes out as null, and a tag is dropped while its
    // content stays. The key "b" remains ahead of "a", so the output follows the input rather than
    // the alphabet.
    EXPECT_EQ(support::json::write(v), R"({"b":[1,-2,1.5,2.0,true,null,null],"a":"x"})");
    EXPECT_TRUE(v["b"][0].is_number_unsigned());
    EXPECT_TRUE(v["b"][1].is_number_integer());
    // A whole float stays a real: record readers tell the two apart.
    EXPECT_TRUE(v["b"][3].is_number_float());
}

TEST(CborToJson, RepeatedKeyKeepsItsPlaceWithTheLastValue) {
    // The pairs are a:1, b:2, a:3. The second "a" overwrites the 1 where it stands instead of
    // adding a member at the end.
    const Bytes b{0xA3, 0x61, 'a', 0x01, 0x61, 'b', 0x02, 0x61, 'a', 0x03};
    EXPECT_EQ(support::json::write(json_of(b)), R"({"a":3,"b":2})");
}

// Keys are found through an index: with a search per key this map took seconds.
TEST(CborToJson, LargeMapKeepsOrderAndTheLastValueOfARepeatedKey) {
    constexpr std::uint32_t kKeys = 50'000;
    // Index of the key that is written twice; it must stay below kKeys, or the extra pair would be
    // a new member.
    constexpr std::uint32_t kRepeated = 40'000;
    Bytes b;
    auto head = [&](std::uint8_t major, std::uint32_t n) {
        // The major type goes into the top three bits, and 26 below says that four bytes follow,
        // most significant first. Text of six characters thus starts 7A 00 00 00 06, longer than
        // needed but still accepted by the decoder.
        b.push_back(static_cast<std::uint8_t>(major << 5 | 26));  // 32-bit argument
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(n >> shift));
    };
    auto text = [&](const std::string& s) {
        head(3, static_cast<std::uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    };
    // The added 100000 gives all keys six digits, so they differ only in their content.
    auto key = [](std::uint32_t i) { return std::to_string(100'000 + i); };
    // A map head counts pairs as written, so the repeated one is included: 50001 pairs that must
    // convert to 50000 members.
    head(5, kKeys + 1);
    for (std::uint32_t i = 0; i < kKeys; ++i) {
        text(key(i));
        head(0, i);
    }
    text(key(kRepeated));
    head(0, 7);

    const Value v = json_of(b);
    ASSERT_EQ(v.size(), kKeys);
    std::uint32_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
        ASSERT_EQ(it.key(), key(i));
        // Position 40000 must hold the late value 7 and not its first value 40000, while the other
        // members still hold their own index.
        ASSERT_EQ(it.value().get<std::uint32_t>(), i == kRepeated ? 7 : i) << it.key();
    }
}

TEST(CborToJson, SignedRange) {
    // The argument is 2^63 - 1, and -1 - (2^63 - 1) = -2^63, the lowest signed 64-bit integer. The
    // next argument, 2^63, is still a well-formed CBOR integer, so it decodes, but its value no
    // longer fits and only the conversion fails.
    const Bytes lowest{0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(json_of(lowest).get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    auto below = decode({0x3B, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_TRUE(below.has_value());
    EXPECT_EQ(support::cbor::to_json(std::move(*below)).error().kind, CborError::NotJson);
}

struct NoJsonCase {
    const char* name;
    Bytes bytes;
    CborError error;
};

class HasNoJsonForm : public ::testing::TestWithParam<NoJsonCase> {};

TEST_P(HasNoJsonForm, Fails) {
    auto item = decode(GetParam().bytes);
    // The input has to decode first; otherwise a malformed case would fail for the wrong reason
    // and say nothing about the conversion.
    ASSERT_TRUE(item.has_value());
    auto v = support::cbor::to_json(std::move(*item));
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().kind, GetParam().error);
}

// Keys are judged by kind, not content: 41 61 holds the letter "a" but is a byte string, so it is
// no JSON key. The nested case puts the bad key two containers down, and its error must still
// reach the caller.
INSTANTIATE_TEST_SUITE_P(
    Cbor, HasNoJsonForm,
    ::testing::Values(NoJsonCase{"integer_key", {0xA1, 0x01, 0x02}, CborError::NonTextKey},
                      NoJsonCase{"byte_string_key", {0xA1, 0x41, 'a', 0x02}, CborError::NonTextKey},
                      NoJsonCase{"nested_integer_key", {0x81, 0xA1, 0x61, 'a', 0xA1, 0x00, 0x00},
                                 CborError::NonTextKey},
                      NoJsonCase{"byte_string", {0x81, 0x41, 0x00}, CborError::NotJson},
                      NoJsonCase{"simple_value", {0xF0}, CborError::NotJson}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(CborToJson, AgreesWithAnEncoderForADeepValue) {
    Value v = Value::object();
    v["name"] = "deep";
    v["list"] = Value::array({1, -1, 0.25, "t", nullptr, false});
    // No further key is added to v from here on, while the loop walks down through this pointer.
    // Indexing the null value with "k" turns it into an object, so v ends up 101 maps deep around
    // the 7, within the default nesting limit.
    Value* inner = &v["nest"];
    for (int i = 0; i < 100; ++i) inner = &((*inner)["k"] = Value::object());
    *inner = 7;
    const std::vector<std::uint8_t> bytes = Value::to_cbor(v);
    EXPECT_EQ(json_of(bytes), v);
}

}  // namespace
