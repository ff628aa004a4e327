/*
 * Checks how YAML text turns into Json values, how plain scalars get their types, and which errors
 * come back with which position. One table of scalars is run twice per case, directly through
 * resolve_plain_scalar and again as a mapping value through yaml_to_json, so the two paths have to
 * agree. A second table pins exact error messages, and single tests cover key order, aliases, the
 * nesting limit and the cap on alias expansion. The last test reuses one YamlJsonReader over
 * several texts to show that a failed read leaves nothing behind.
 */
#include "motion-meta/src/util/yaml_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using motion_meta::Json;
using motion_meta::util::resolve_plain_scalar;
using motion_meta::util::yaml_to_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The number types are told apart here because Json equality compares numbers by value: 2 equals
// 2.0, so the value alone would not show that "2.0" stayed a real.
enum class Kind { Null, Bool, U64, I64, F64, Text };

// The name becomes the suffix of the test's name, so it has to be unique within the table and hold
// only letters, digits and underscores. That is why "-0" is listed as minus_zero.
struct ScalarCase {
    const char* name;
    std::string text;
    Kind kind;
    Json value;
};

// The unsigned check has to come before the integer check, since is_number_integer is also true
// for unsigned values and 42 would be reported as I64. Lists and objects fall through to Text as
// well; the value comparison beside each use tells those from strings.
Kind kind_of(const Json& v) {
    if (v.is_null()) return Kind::Null;
    if (v.is_boolean()) return Kind::Bool;
    if (v.is_number_unsigned()) return Kind::U64;
    if (v.is_number_integer()) return Kind::I64;
    if (v.is_number_float()) return Kind::F64;
    return Kind::Text;
}

class PlainScalar : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(PlainScalar, ResolvesByTheCoreSchema) {
    const auto& c = GetParam();
    const Json v = resolve_plain_scalar(c.text);
    EXPECT_EQ(kind_of(v), c.kind);
    EXPECT_EQ(v, c.value);
    // The same through a whole document, as a mapping's value ("- " would open a list).
    if (c.text == "-") return;
    // The empty case becomes "k: " with nothing after it, which has to give the same null as
    // resolving an empty string.
    auto doc = yaml_to_json("k: " + c.text + "\n");
    ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
    EXPECT_EQ(kind_of((*doc)["k"]), c.kind);
    EXPECT_EQ((*doc)["k"], c.value);
}

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Integers that do not fit 64 bits become doubles: 18446744073709551615 stays U64, one more is
// 2^64 as F64. Infinities, NaN and 1e400 become null, as JSON has no number for them. For
// hex_sticky, doubles just above 2^64 are 4096 apart, so 2^11 alone would be a tie going to the
// even neighbour 2^64; the extra 1 pushes it up to 2^64 + 4096. A conversion that dropped the low
// bits would miss that.
INSTANTIATE_TEST_SUITE_P(
    YamlJson, PlainScalar,
    ::testing::Values(
        ScalarCase{"empty", "", Kind::Null, nullptr}, ScalarCase{"tilde", "~", Kind::Null, nullptr},
        ScalarCase{"null", "null", Kind::Null, nullptr}, ScalarCase{"Null", "Null", Kind::Null, nullptr},
        ScalarCase{"NULL", "NULL", Kind::Null, nullptr}, ScalarCase{"nULL", "nULL", Kind::Text, "nULL"},
        ScalarCase{"true", "true", Kind::Bool, true}, ScalarCase{"True", "True", Kind::Bool, true},
        ScalarCase{"TRUE", "TRUE", Kind::Bool, true}, ScalarCase{"false", "false", Kind::Bool, false},
        ScalarCase{"False", "False", Kind::Bool, false}, ScalarCase{"FALSE", "FALSE", Kind::Bool, false},
        ScalarCase{"yes_is_text", "yes", Kind::Text, "yes"}, ScalarCase{"on_is_text", "on", Kind::Text, "on"},
        ScalarCase{"zero", "0", Kind::U64, 0u}, ScalarCase{"digits", "42", Kind::U64, 42u},
        ScalarCase{"plus", "+42", Kind::U64, 42u}, ScalarCase{"minus_zero", "-0", Kind::U64, 0u},
        ScalarCase{"negative", "-42", Kind::I64, -42}, ScalarCase{"leading_zeros", "0012", Kind::U64, 12u},
        ScalarCase{"u64_max", "18446744073709551615", Kind::U64, kU64Max},
        ScalarCase{"past_u64", "18446744073709551616", Kind::F64, 18446744073709551616.0},
        ScalarCase{"i64_min", "-9223372036854775808", Kind::I64, kI64Min},
        ScalarCase{"past_i64", "-9223372036854775809", Kind::F64, -9223372036854775808.0},
        ScalarCase{"hex", "0x1F", Kind::U64, 31u}, ScalarCase{"hex_lower", "0xff", Kind::U64, 255u},
        ScalarCase{"hex_max", "0xFFFFFFFFFFFFFFFF", Kind::U64, kU64Max},
        ScalarCase{"hex_past_u64", "0x10000000000000000", Kind::F64, 18446744073709551616.0},
        // 2^64 + 2^11 + 1: above the halfway point, so it rounds up.
        ScalarCase{"hex_sticky", "0x10000000000000801", Kind::F64, 18446744073709555712.0},
        ScalarCase{"octal", "0o17", Kind::U64, 15u}, ScalarCase{"octal_bad_digit", "0o18", Kind::Text, "0o18"},
        ScalarCase{"hex_upper_x", "0X1F", Kind::Text, "0X1F"}, ScalarCase{"hex_empty", "0x", Kind::Text, "0x"},
        ScalarCase{"signed_hex", "-0x1", Kind::Text, "-0x1"},
        ScalarCase{"real", "1.5", Kind::F64, 1.5}, ScalarCase{"real_point_first", ".5", Kind::F64, 0.5},
        ScalarCase{"real_point_last", "1.", Kind::F64, 1.0}, ScalarCase{"exponent", "-2.5e-3", Kind::F64, -0.0025},
        ScalarCase{"exponent_only", "1e3", Kind::F64, 1000.0}, ScalarCase{"plus_real", "+1.0", Kind::F64, 1.0},
        ScalarCase{"whole_real_stays_real", "2.0", Kind::F64, 2.0},
        ScalarCase{"inf", ".inf", Kind::Null, nullptr}, ScalarCase{"minus_Inf", "-.Inf", Kind::Null, nullptr},
        ScalarCase{"plus_INF", "+.INF", Kind::Null, nullptr}, ScalarCase{"nan", ".nan", Kind::Null, nullptr},
        ScalarCase{"NaN", ".NaN", Kind::Null, nullptr}, ScalarCase{"signed_nan", "-.nan", Kind::Text, "-.nan"},
        ScalarCase{"inf_word", "inf", Kind::Text, "inf"}, ScalarCase{"overflow", "1e400", Kind::Null, nullptr},
        ScalarCase{"lone_point", ".", Kind::Text, "."}, ScalarCase{"lone_minus", "-", Kind::Text, "-"},
        ScalarCase{"underscores", "1_000", Kind::Text, "1_000"}, ScalarCase{"time", "12:30", Kind::Text, "12:30"},
        ScalarCase{"word", "rt.header.lens.info", Kind::Text, "rt.header.lens.info"}),
    [](const auto& i) { return std::string(i.param.name); });

// An empty view may hold a null pointer, which libyaml's input call refuses by assertion.
TEST(YamlJson, EmptyViewWithoutData) {
    const auto a = yaml_to_json(std::string_view{});
    const auto b = yaml_to_json(std::string_view{""});
    // Only agreement between the two views is asked for here; the value of an empty text is pinned
    // by EmptyTextAndCommentsAreNull.
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
        EXPECT_EQ(*a, *b);
    }
}

// Any style but plain skips type resolution, so '12' and "true" stay strings. Both block styles
// keep one final line break, hence "null\n" and "1.5\n".
TEST(YamlJson, QuotedAndBlockScalarsAreText) {
    auto v = yaml_to_json("a: '12'\nb: \"true\"\nc: |\n  null\nd: >\n  1.5\ne: \"\"\n");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, Json::parse(R"({"a":"12","b":"true","c":"null\n","d":"1.5\n","e":""})"));
}

// The second z replaces the value 1 with 3 but does not move the key behind a. The key 5 becomes
// the string "5", because object keys are not resolved to numbers.
TEST(YamlJson, MappingsKeepFileOrderAndRepeatedKeysTheirFirstPlace) {
    auto v = yaml_to_json("z: 1\na: 2\nz: 3\n5: x\n");
    ASSERT_TRUE(v.has_value());
    std::vector<std::string> keys;
    for (const auto& [k, x] : v->items()) keys.push_back(k);
    EXPECT_THAT(keys, ElementsAre("z", "a", "5"));
    EXPECT_EQ((*v)["z"], 3u);
}

// A tag does not steer the type: !!str 7 is still the number 7. A list entry with nothing after
// its dash is null.
TEST(YamlJson, SequencesAndTagsIgnored) {
    auto v = yaml_to_json("m: !!opencv-matrix\n  rows: 1\n  data: [1, -2.5, x]\nl:\n  - a\n  - !!str 7\n  -\n");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, Json::parse(R"({"m":{"rows":1,"data":[1,-2.5,"x"]},"l":["a",7,null]})"));
}

TEST(YamlJson, EmptyTextAndCommentsAreNull) {
    for (const char* text : {"", "# only a comment\n", "---\n"}) {
        auto v = yaml_to_json(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_TRUE(v->is_null()) << text;
    }
}

// An alias can also stand as a key: *k yields "key", which repeats the key before it, so w
// replaces v and one entry remains.
TEST(YamlJson, AliasesAreCopiedIn) {
    auto v = yaml_to_json("a: &x [1, {b: 2}]\nc: *x\n&k key: v\n*k : w\n");
    ASSERT_TRUE(v.has_value()) << v.error().to_string();
    EXPECT_EQ(*v, Json::parse(R"({"a":[1,{"b":2}],"c":[1,{"b":2}],"key":"w"})"));
}

struct FailCase {
    const char* name;
    std::string text;
    // The whole error text, compared exactly. Lines and columns count from 1: in "a: *nope" the
    // alias starts at column 4.
    std::string message;
};

class YamlFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(YamlFails, WithTheProblemAndItsPosition) {
    auto v = yaml_to_json(GetParam().text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().to_string(), GetParam().message);
}

// Gives lists nested `levels` deep with the innermost one empty; 2 gives "[[]]".
std::string nested_flow(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// An alias that doubles the values at each of 40 levels.
std::string alias_bomb() {
    std::string s = "a0: &a0 [x, x]\n";
    // a0 holds 2 strings, a1 4 and a39 2^40, all from less than a kilobyte of text, so the
    // expansion has to be stopped while it runs.
    for (int i = 1; i < 40; ++i) s += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + "]\n";
    return s;
}

// Both deep flow cases stop at the 128th bracket, however many follow. In alias_past_the_limit
// neither line is too deep as written: the mapping and 27 lists make 28 levels, and the 100 lists
// behind *x bring them to 128. The error points at the alias, column 31, after "b: " and 27
// brackets, and not at the anchored text.
INSTANTIATE_TEST_SUITE_P(
    YamlJson, YamlFails,
    ::testing::Values(
        FailCase{"syntax", "a: [1, 2\nb: 3\n", "did not find expected ',' or ']' at line 2 column 2"},
        FailCase{"tab_indent", "a:\n\t- 1\n", "found character that cannot start any token at line 2 column 1"},
        FailCase{"control_character", "a: b\n\x01\n", "control characters are not allowed at line 2 column 1"},
        FailCase{"level_128", nested_flow(128), "recursion limit exceeded at line 1 column 128"},
        FailCase{"ten_thousand_levels", nested_flow(10000), "recursion limit exceeded at line 1 column 128"},
        FailCase{"alias_past_the_limit", "a: &x " + nested_flow(100) + "\nb: " + nested_flow(27).insert(27, "*x") + "\n",
                 "recursion limit exceeded at line 2 column 31"},
        FailCase{"unknown_anchor", "a: *nope\n", "unknown anchor at line 1 column 4"},
        FailCase{"container_key", "? [a]\n: b\n", "mapping key is not a scalar at line 1 column 3"},
        FailCase{"second_document", "a: 1\n---\nb: 2\n", "more than one document at line 2 column 1"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(YamlJson, LevelsUpTo127AreRead) {
    auto v = yaml_to_json(nested_flow(127));
    ASSERT_TRUE(v.has_value()) << v.error().to_string();
    int depth = 0;
    for (const Json* p = &*v; p->is_array(); p = p->empty() ? nullptr : &(*p)[0]) {
        ++depth;
        // The innermost list is counted before leaving. Without this break the step would set p to
        // null and the loop condition would then read through it.
        if (p->empty()) break;
    }
    EXPECT_EQ(depth, 127);
}

TEST(YamlJson, AnAliasBombFailsCleanly) {
    const std::string text = alias_bomb();
    auto v = yaml_to_json(text);
    ASSERT_FALSE(v.has_value());
    // The line is left open, since it depends on where the running count of copied values passes
    // the cap.
    EXPECT_THAT(v.error().to_string(), StartsWith("alias expansion too large at line "));
}

TEST(YamlJson, AliasesWithinFourValuesPerByteAreKept) {
    // 64 copies of a 7-value list: 448 copied values within 4 per byte of the text.
    std::string text = "a: &x [1, 2, 3, 4, 5, 6]\nb:\n";
    // Each of these lines has 7 bytes and copies 7 values, the list and its 6 numbers. The text
    // comes to 476 bytes, which allows 1904 copies at 4 per byte, well over the 448 made.
    for (int i = 0; i < 64; ++i) text += "  - *x\n";
    auto v = yaml_to_json(text);
    ASSERT_TRUE(v.has_value()) << v.error().to_string();
    EXPECT_EQ((*v)["b"].size(), 64u);
}

}  // namespace

namespace {

TEST(YamlJsonReader, StartsEachTextAfreshAfterAnError) {
    motion_meta::util::YamlJsonReader reader;
    ASSERT_TRUE(reader.read("a: &x [1, 2]\n").has_value());
    // This fails with a mapping and a list still open, so half-built containers are there to be
    // dropped before the next read.
    EXPECT_FALSE(reader.read("a: {b: [1, 2\n").has_value());
    // The anchor x was defined in the first text only; finding it here would mean that anchors
    // outlive the text they belong to.
    EXPECT_EQ(reader.read("c: *x\n").error().to_string(), "unknown anchor at line 1 column 4");
    auto v = reader.read("d: [3, {e: 4}]\n");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, Json::parse(R"({"d":[3,{"e":4}]})"));
}

}  // namespace
