/*
 * Pins the exact text that tag values print, in Rust-like debug form. A value is wrapped in a tag
 * together with a formatter; to_string gives the formatter's text, while debug_text also shows the
 * type and the plain debug form of the value. The parameterized suites compare whole strings for
 * floats, other kinds, escaped strings and lengths in millimetres. The single tests at the end use
 * formatters whose output differs from the debug form, and check that compact JSON keeps its
 * member order.
 */
#include "motion-meta/src/tags_impl/tag_value.h"
#include "motion-meta/src/tags_impl/value_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;

// The name becomes part of the generated test name, so it may hold only letters, digits and
// underscores and must be unique within its suite.
struct TextCase {
    const char* name;
    TagValue value;
    std::string want;  // the formatted value, which is also the Value line
};

// Fits only values built with debug() below, because the test expects the value line and the
// formatted line to be equal.
class DebugFormatted : public ::testing::TestWithParam<TextCase> {};

TEST_P(DebugFormatted, ValueLineEqualsFormattedValue) {
    const auto& c = GetParam();
    EXPECT_EQ(c.value.to_string(), c.want);
    const std::string type(kind_name(c.value.kind()));
    EXPECT_EQ(c.value.debug_text(),
              "TagValue(\n\tType: " + type + "\n\tValue: " + c.want + "\n\tFormatted value: " + c.want + "\n)");
}

// Pairs a value with the debug formatter for its own type, so the kind alone selects both the
// stored type and the printed form.
template <TagKind K>
TagValue debug(kind_type_t<K> v) {
    return TagValue::ready<K>(std::move(v), &format_debug_value<kind_type_t<K>>);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Floats, DebugFormatted,
    ::testing::Values(TextCase{"one", debug<TagKind::f64>(1.0), "1.0"},
                      TextCase{"e16", debug<TagKind::f64>(1e16), "1e16"},
                      TextCase{"below_e16", debug<TagKind::f64>(9999999999999998.0), "9999999999999998.0"},
                      TextCase{"e_minus_4", debug<TagKind::f64>(0.0001), "0.0001"},
                      TextCase{"e_minus_5", debug<TagKind::f64>(0.00001), "1e-5"},
                      TextCase{"many_digits_small", debug<TagKind::f64>(1.5e-5), "1.5e-5"},
                      TextCase{"negative_large", debug<TagKind::f64>(-2.25e20), "-2.25e20"},
                      TextCase{"whole", debug<TagKind::f64>(250.0), "250.0"},
                      TextCase{"zero", debug<TagKind::f64>(0.0), "0.0"},
                      TextCase{"negative_zero", debug<TagKind::f64>(-0.0), "-0.0"},
                      TextCase{"nan", debug<TagKind::f64>(kNaN), "NaN"},
                      TextCase{"inf", debug<TagKind::f64>(kInf), "inf"},
                      TextCase{"minus_inf", debug<TagKind::f64>(-kInf), "-inf"},
                      TextCase{"f32_tenth", debug<TagKind::f32>(0.1f), "0.1"},
                      TextCase{"f32_e16", debug<TagKind::f32>(1e16f), "1e16"},
                      TextCase{"f32_e_minus_4", debug<TagKind::f32>(1e-4f), "0.0001"},
                      TextCase{"f32_below_e_minus_4", debug<TagKind::f32>(9.9999e-5f), "9.9999e-5"},
                      TextCase{"f32_list", debug<TagKind::Vec_f32>({0.1f, -2.5f, 16777216.0f}),
                               "[0.1, -2.5, 16777216.0]"}),
    [](const auto& i) { return std::string(i.param.name); });

// The extremes catch a detour through another type: the largest u64 would lose digits as a double,
// and an i8 must print as a number, not as a character. JSON nodes and scalars name their kind in
// front of each value, while null and the empty list stand bare.
INSTANTIATE_TEST_SUITE_P(
    Others, DebugFormatted,
    ::testing::Values(
        TextCase{"u64_max", debug<TagKind::u64>(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        TextCase{"i8_min", debug<TagKind::i8>(-128), "-128"},
        TextCase{"u32x2", debug<TagKind::u32x2>({1920, 1080}), "(1920, 1080)"},
        TextCase{"empty_list", debug<TagKind::Vec_TimeVector3_f64>({}), "[]"},
        TextCase{"empty_json_array", debug<TagKind::Json>(Json::array()), "Array []"},
        TextCase{"json_object",
                 debug<TagKind::Json>(Json::parse(R"({"a":[1,2.5,"x\n"],"b":null,"c":true,"d":{}})")),
                 R"(Object {"a": Array [Number(1), Number(2.5), String("x\n")], "b": Null, "c": Bool(true), "d": Object {}})"},
        TextCase{"scalars", debug<TagKind::Vec_Scalar>({Scalar{std::uint16_t{7}}, Scalar{true}, Scalar{std::string("a")}}),
                 R"([u16(7), bool(true), String("a")])"},
        TextCase{"time_scalar", debug<TagKind::Vec_TimeScalar_f64>({{1.0, 0.5}}), "[TimeScalar { t: 1.0, v: 0.5 }]"}),
    [](const auto& i) { return std::string(i.param.name); });

// The text is a std::string rather than a pointer so that a case can contain a zero byte. The
// "escapes" case passes its length of 6 for that reason.
struct StrCase {
    const char* name;
    std::string text;
    std::string want;
};

class StringDebug : public ::testing::TestWithParam<StrCase> {};

TEST_P(StringDebug, QuotedAndEscaped) { EXPECT_EQ(util::debug_str(GetParam().text), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Strings, StringDebug,
    ::testing::Values(StrCase{"plain", "lens", R"("lens")"},
                      StrCase{"escapes", std::string("\"\\\t\r\n\0", 6), R"("\"\\\t\r\n\0")"},
                      StrCase{"single_quote", "it's", R"("it's")"},
                      StrCase{"accented", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
                      StrCase{"control", "\x07", R"("\u{7}")"},
                      StrCase{"delete", "\x7f", R"("\u{7f}")"},
                      StrCase{"no_break_space", "a\xc2\xa0" "b", R"("a\u{a0}b")"},
                      StrCase{"combining_acute", "e\xcc\x81", R"("e\u{301}")"},
                      StrCase{"hebrew_point", "\xd7\x90\xd6\xb0", "\"\xd7\x90\\u{5b0}\""},
                      StrCase{"zero_width_joiner", "\xe2\x80\x8d", R"("\u{200d}")"},
                      StrCase{"private_use", "\xee\x80\x80", R"("\u{e000}")"},
                      StrCase{"emoji_kept", "\xf0\x9f\x8e\xa5", "\"\xf0\x9f\x8e\xa5\""},
                      StrCase{"invalid_utf8", "a\xff", "\"a\xef\xbf\xbd\""},
                      // A cut sequence is one replacement, not one per byte.
                      StrCase{"truncated_sequence", "a\xe2\x82" "b", "\"a\xef\xbf\xbd" "b\""}),
    [](const auto& i) { return std::string(i.param.name); });

// The formatter returns the text untouched, with a real line break in the last line, while the
// value line shows the same text quoted and escaped. Code that splits debug_text into lines must
// allow for that.
TEST(StringValue, FormatStringKeepsTheTextWhileTheValueLineEscapesIt) {
    const auto v = TagValue::ready<TagKind::String>("say \"hi\"\nnow", &format_string);
    EXPECT_EQ(v.to_string(), "say \"hi\"\nnow");
    EXPECT_EQ(v.debug_text(),
              "TagValue(\n\tType: String\n\tValue: \"say \\\"hi\\\"\\nnow\"\n\tFormatted value: say \"hi\"\nnow\n)");
}

struct MmCase {
    const char* name;
    float value;
    std::string want;
};

class FormatMm : public ::testing::TestWithParam<MmCase> {};

TEST_P(FormatMm, TwoDecimalsFromTheStoredValue) { EXPECT_EQ(format_mm(GetParam().value), GetParam().want); }

// 1.125 and 1.375 are exact in binary and lie midway between two results, so they show rounding to
// the even digit: 1.12 and 1.38. Other values round by what the float really stores and not by how
// it was written. Values that are not finite keep the unit.
INSTANTIATE_TEST_SUITE_P(
    Texts, FormatMm,
    ::testing::Values(MmCase{"tie_down_to_even", 1.125f, "1.12 mm"}, MmCase{"tie_up_to_even", 1.375f, "1.38 mm"},
                      MmCase{"negative", -0.5f, "-0.50 mm"}, MmCase{"zero", 0.0f, "0.00 mm"},
                      // 12.345f is stored as 12.3450002...: above the tie.
                      MmCase{"stored_above_tie", 12.345f, "12.35 mm"}, MmCase{"large", 35000.0f, "35000.00 mm"},
                      MmCase{"nan", std::numeric_limits<float>::quiet_NaN(), "NaN mm"},
                      MmCase{"inf", std::numeric_limits<float>::infinity(), "inf mm"},
                      MmCase{"minus_inf", -std::numeric_limits<float>::infinity(), "-inf mm"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(FormatFunctions, TimeQuaternionsAndMmInATag) {
    EXPECT_EQ(format_time_quaternions({{2.5, {1.0, 0.0, 0.0, -0.5}}}),
              "[TimeQuaternion { t: 2.5, v: Quaternion { w: 1.0, x: 0.0, y: 0.0, z: -0.5 } }]");
    // The formatter affects only the last line: the value line shows the f32 as 24.0, and the
    // formatted line shows two decimals and the unit.
    const auto focal = TagValue::ready<TagKind::f32>(24.0f, &format_mm);
    EXPECT_EQ(focal.debug_text(), "TagValue(\n\tType: f32\n\tValue: 24.0\n\tFormatted value: 24.00 mm\n)");
}

}  // namespace

namespace {

using namespace motion_meta;

TEST(FormatFunctions, JsonIsCompactAndKeepsMemberOrder) {
    // The input has "b" before "a" and spaces after its separators. The output keeps the order and
    // drops the spaces, so sorting the members would fail here.
    const auto v = support::json::parse(R"({"b": [1, 2.5, null], "a": {"x": "y\"z"}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(format_json(*v), R"({"b":[1,2.5,null],"a":{"x":"y\"z"}})");
}

}  // namespace
