/*
 * Pins down the JSON support: the values it accepts, and the exact message, line and column of
 * each failure it tests. The same input rules are exercised by two routes, parse, which builds a
 * Value, and Reader, which pulls one token or value at a time from text. Reads from a finished
 * Value follow, with the same messages but no position. Most tests run tables of cases and compare
 * plain strings, so a value or an error can be checked in one comparison. With Reader the order of
 * calls matters: begin, then a key or element, then its value, then the end, then finish.
 */
#include "support/json.h"

#include "support/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using support::json::Error;
using support::json::FieldSet;
using support::json::Reader;
using support::json::Value;
namespace msg = support::json::msg;

// Turns either outcome into one string. A text that should fail but parses yields "accepted: " and
// its compact form, which shows in the test output what was read; ParseAccepts relies on the same
// prefix for its own cases.
std::string parse_error(std::string_view text) {
    auto v = support::json::parse(text);
    if (v) return "accepted: " + support::json::write(*v);
    return v.error().to_string();
}

// Shared by the parse, skip and record tables. The text is a std::string because some cases build
// long input at run time.
struct TextCase {
    const char* name;
    std::string text;
    // The full error text where failure is expected, otherwise the written or formatted result.
    std::string want;
};

std::string case_name(const ::testing::TestParamInfo<TextCase>& i) { return i.param.name; }

class ParseRejects : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParseRejects, WithMessageAndPosition) {
    EXPECT_EQ(parse_error(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Json, ParseRejects, ::testing::Values(
    TextCase{"eof_in_list", "[1, 2", "EOF while parsing a list at line 1 column 5"},
    TextCase{"eof_in_object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    TextCase{"eof_after_key", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
    TextCase{"eof_in_string", "\"abc", "EOF while parsing a string at line 1 column 4"},
    TextCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
    TextCase{"blank", " \t\r", "EOF while parsing a value at line 1 column 3"},
    TextCase{"eof_after_line_feed", "[1,\n", "EOF while parsing a value at line 2 column 0"},
    TextCase{"trailing_characters", "{\"a\":1} x", "trailing characters at line 1 column 9"},
    TextCase{"second_closing_brace", "{\"a\":1}}", "trailing characters at line 1 column 8"},
    TextCase{"trailing_on_next_line", "[1]\n]", "trailing characters at line 2 column 1"},
    TextCase{"not_a_value", "x", "expected value at line 1 column 1"},
    TextCase{"form_feed_is_not_blank", "\f1", "expected value at line 1 column 1"},
    TextCase{"value_on_line_three", "{\n  \"a\": 1,\n  \"b\": x\n}", "expected value at line 3 column 8"},
    TextCase{"list_trailing_comma", "[1,]", "trailing comma at line 1 column 4"},
    TextCase{"object_trailing_comma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
    TextCase{"leading_comma", "[,1]", "expected value at line 1 column 2"},
    TextCase{"missing_colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
    TextCase{"key_not_string", "{1:2}", "key must be a string at line 1 column 2"},
    TextCase{"list_missing_comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
    TextCase{"object_missing_comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    TextCase{"bad_ident", "[tru]", "expected ident at line 1 column 5"},
    TextCase{"cut_ident", "[nul", "EOF while parsing a value at line 1 column 4"},
    TextCase{"leading_zero", "01", "invalid number at line 1 column 2"},
    TextCase{"lone_minus", "-", "invalid number at line 1 column 1"},
    TextCase{"minus_letter", "-x", "invalid number at line 1 column 2"},
    TextCase{"point_at_end", "1.", "EOF while parsing a value at line 1 column 2"},
    TextCase{"point_letter", "1.x", "invalid number at line 1 column 3"},
    TextCase{"exponent_at_end", "1e", "invalid number at line 1 column 2"},
    TextCase{"exponent_letter", "1e+x", "invalid number at line 1 column 4"},
    TextCase{"leading_point", ".5", "expected value at line 1 column 1"},
    TextCase{"plus_sign", "+1", "expected value at line 1 column 1"},
    TextCase{"out_of_range", "[1e400]", "number out of range at line 1 column 6"},
    TextCase{"huge_exponent", "1e99999999999999999999", "number out of range at line 1 column 22"},
    TextCase{"huge_integer", "1" + std::string(400, '0'), "number out of range at line 1 column 401"},
    TextCase{"bad_escape", "\"\\x\"", "invalid escape at line 1 column 3"},
    TextCase{"short_hex_escape", "\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
    TextCase{"bad_hex_digit", "\"\\u12G4\"", "invalid escape at line 1 column 7"},
    TextCase{"trailing_surrogate_alone", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    TextCase{"leading_surrogate_alone", "\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
    TextCase{"leading_surrogate_then_bmp", "\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    TextCase{"control_character", "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    TextCase{"raw_line_feed_in_string", "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    TextCase{"invalid_utf8_byte", "\"\xff\"", "invalid unicode code point at line 1 column 2"},
    TextCase{"cut_utf8_sequence", "\"\xe2\x82\"", "invalid unicode code point at line 1 column 2"},
    TextCase{"utf8_surrogate", "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
    TextCase{"utf8_overlong", "[\"ok\", \"\xc0\x80\"]", "invalid unicode code point at line 1 column 9"},
    TextCase{"utf8_past_max", "\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"}),
    case_name);

class ParseAccepts : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParseAccepts, AndWritesCompact) {
    EXPECT_EQ(parse_error(GetParam().text), "accepted: " + GetParam().want);
}

// A number stays an integer only if it has no fraction or exponent and fits 64 bits;
// 18446744073709551616 is one past the unsigned maximum and becomes a real. "-0" also becomes a
// real, since an integer would lose the sign. A repeated key replaces the value but keeps its
// first place, so a, b, a is written as a, b. Exponents too large for an integer type must still
// give zero when the value is zero or tiny.
INSTANTIATE_TEST_SUITE_P(Json, ParseAccepts, ::testing::Values(
    TextCase{"blanks_everywhere", " \t\r\n{ \"a\" :\n[1 , -2,3.5 ,true,false,null,\"x\"] }\r\n ",
             "{\"a\":[1,-2,3.5,true,false,null,\"x\"]}"},
    TextCase{"negative_zero_is_real", "-0", "-0.0"},
    TextCase{"whole_with_fraction_is_real", "12.0", "12.0"},
    TextCase{"exponent_is_real", "1e2", "100.0"},
    TextCase{"underflow_is_zero", "1e-400", "0.0"},
    TextCase{"huge_negative_exponent", "1e-99999999999999999999", "0.0"},
    TextCase{"zero_with_huge_exponent", "0e99999999999999999999", "0.0"},
    TextCase{"u64_max", "18446744073709551615", "18446744073709551615"},
    TextCase{"past_u64_is_real", "18446744073709551616", "1.8446744073709552e19"},
    TextCase{"i64_min", "-9223372036854775808", "-9223372036854775808"},
    TextCase{"below_i64_is_real", "-9223372036854775809", "-9.223372036854776e18"},
    TextCase{"escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\ud83d\\ude00\"",
             "\"\\\"\\\\/\\b\\f\\n\\r\\tA\xc3\xa9\xf0\x9f\x98\x80\""},
    TextCase{"raw_utf8_kept", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
    TextCase{"repeated_key_keeps_place_takes_last", "{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
    TextCase{"empty_containers", "[[],{},[{}]]", "[[],{},[{}]]"}),
    case_name);

TEST(JsonParse, NumberKinds) {
    EXPECT_TRUE(support::json::parse("5")->is_number_unsigned());
    EXPECT_TRUE(support::json::parse("-5")->is_number_integer());
    EXPECT_TRUE(support::json::parse("5.0")->is_number_float());
    EXPECT_EQ(support::json::parse("0.1")->get<double>(), 0.1);
}

// These reads answer with an empty optional instead of an error, so a missing member, a null and a
// value of the wrong type look alike to the caller.
TEST(JsonValue, LenientNumberReads) {
    const Value doc = Value::parse(R"({"u": 18446744073709551615, "i": -3, "r": 1.5, "s": "1", "n": null, "b": true})");
    struct Case {
        const char* key;
        std::optional<double> want;
    };
    // The largest unsigned value has no exact double; both the literal here and the converted
    // member round to 2^64, so they compare equal.
    const Case cases[] = {
        {"u", 18446744073709551615.0}, {"i", -3.0}, {"r", 1.5},
        {"s", std::nullopt},           {"n", std::nullopt}, {"b", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(support::json::member_number(doc, c.key), c.want);
        // There is no value to pass to number_of for the key "missing", so only members that exist
        // take this second check.
        if (doc.contains(c.key)) {
            EXPECT_EQ(support::json::number_of(doc[c.key]), c.want);
        }
    }
    // Not an object: no members.
    EXPECT_EQ(support::json::member_number(Value::array({1.0}), "0"), std::nullopt);
    EXPECT_EQ(support::json::member_number(Value(2.0), "x"), std::nullopt);

    EXPECT_EQ(support::json::real(0.25), Value(0.25));
    // JSON has no notation for NaN or infinity, so real gives null for them rather than a number
    // that could not be written.
    EXPECT_TRUE(support::json::real(std::numeric_limits<double>::quiet_NaN()).is_null());
    EXPECT_TRUE(support::json::real(-std::numeric_limits<double>::infinity()).is_null());
}

TEST(JsonValue, MemberOrNull) {
    const Value doc = Value::parse(R"({"w": 1920, "h": null, "": 3})");
    ASSERT_NE(support::json::member(doc, "w"), nullptr);
    // Comparing addresses shows that the result points into doc and is no copy, so it is usable
    // only while doc lives and keeps that member in place.
    EXPECT_EQ(support::json::member(doc, "w"), &doc["w"]);
    // A member holding null is there; one of another case is not.
    ASSERT_NE(support::json::member(doc, "h"), nullptr);
    // Two kinds of null must be kept apart: a null pointer means no such member, while a pointer
    // to a null Value means the member is present.
    EXPECT_TRUE(support::json::member(doc, "h")->is_null());
    EXPECT_EQ(support::json::member(doc, "W"), nullptr);
    EXPECT_EQ(support::json::member(doc, "missing"), nullptr);
    EXPECT_EQ(*support::json::member(doc, ""), Value(3));
    // Values other than objects have no members, not even an array's elements.
    for (const char* text : {"[1920]", "null", "\"w\"", "5"}) {
        // The parsed Value is a temporary that dies at the end of the statement, so the pointer
        // may be compared here but not kept.
        EXPECT_EQ(support::json::member(Value::parse(text), "w"), nullptr) << text;
        // The key "0" checks that an array index is not taken for a member name.
        EXPECT_EQ(support::json::member(Value::parse(text), "0"), nullptr) << text;
    }
}

// The two columns part at the limits: -1 fits only the signed read, and 2^63 only the unsigned
// one. Values up to 2^63 - 1 that are not negative fit both.
TEST(JsonValue, LenientIntegerReads) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> u;
        std::optional<std::int64_t> i;
    };
    // Must be a constant expression: the brace conversions to std::uint64_t below would otherwise
    // be narrowing and fail to compile.
    constexpr auto kMaxI = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"0", 0u, 0},
        {"1920", 1920u, 1920},
        {"-1", std::nullopt, -1},
        {"-9223372036854775808", std::nullopt, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", std::uint64_t{kMaxI}, kMaxI},
        {"9223372036854775808", std::uint64_t{kMaxI} + 1, std::nullopt},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
        {"1920.0", std::nullopt, std::nullopt},  // a real, even whole, is no integer
        {"-0.0", std::nullopt, std::nullopt},
        {"\"1920\"", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"[1]", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Dereferenced without a check, so every text in the table must be valid JSON.
        const Value v = *support::json::parse(c.text);
        EXPECT_EQ(support::json::u64_of(v), c.u);
        EXPECT_EQ(support::json::i64_of(v), c.i);
        // The typed reads accept the same values.
        const auto u = support::json::as_u64(v);
        const auto i = support::json::as_i64(v);
        // The typed reads return a value or an error; dropping the error gives an optional that
        // can be compared with the same expected column.
        EXPECT_EQ(u ? std::optional(*u) : std::nullopt, c.u);
        EXPECT_EQ(i ? std::optional(*i) : std::nullopt, c.i);
    }
    // Signed values built in code (not read from text) count alike.
    EXPECT_EQ(support::json::u64_of(Value(std::int64_t{7})), 7u);
    // A signed type alone does not rule a value out; the sign does, so 7 passes above and -7
    // fails.
    EXPECT_EQ(support::json::u64_of(Value(std::int64_t{-7})), std::nullopt);
}

TEST(JsonParse, LargeObjectWithRepeatedKeys) {
    std::string text = "{";
    // The remainder makes each of the 1000 keys occur twice: k0 is given 0 and then 1000, k999 is
    // given 999 and then 1999. The second value must win while k0 stays first.
    for (int i = 0; i < 2000; ++i) text += "\"k" + std::to_string(i % 1000) + "\":" + std::to_string(i) + ",";
    // Overwrites the comma left after the last member, which would otherwise be a trailing comma.
    text.back() = '}';
    auto v = support::json::parse(text);
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->size(), 1000u);
    EXPECT_EQ(v->begin().key(), "k0");
    EXPECT_EQ((*v)["k0"].get<int>(), 1000);
    EXPECT_EQ((*v)["k999"].get<int>(), 1999);
}

// Strings are scanned word by word: every kind of byte that ends a plain run, at every
// place in a word and past the first words, as a value, a key and a skipped member.
TEST(JsonParse, StringBytesAtEveryOffset) {
    const auto at = [](std::string_view m, std::size_t column) {
        return std::string(m) + " at line 1 column " + std::to_string(column);
    };
    // Twenty start positions cover every offset within an eight-byte word at least twice, and
    // reach beyond the first two words.
    for (std::size_t k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        const std::string head(k, 'a');
        // Head and tail together are 19 bytes for every k, so the byte under test moves through a
        // string of otherwise constant length.
        const std::string tail(19 - k, 'b');
        const auto text = [&](std::string_view middle) { return "\"" + head + std::string(middle) + tail + "\""; };
        EXPECT_EQ(support::json::parse(text("\\\"x\\\\"))->get<std::string>(), head + "\"x\\" + tail);
        EXPECT_EQ(support::json::parse(text("\xC3\xA9\\u00e9"))->get<std::string>(), head + "\xC3\xA9\xC3\xA9" + tail);
        EXPECT_EQ(support::json::parse("{" + text("") + ": " + text("\\n") + "}")->begin().key(), head + tail);
        // The opening quote is column 1 and the head fills columns 2 to k + 1, so the first byte
        // of the middle part sits at k + 2.
        EXPECT_EQ(parse_error(text("\x01")), at(msg::kControlCharacter, k + 2));
        EXPECT_EQ(support::json::parse(text("\x7F"))->get<std::string>(), head + "\x7F" + tail);
        EXPECT_EQ(parse_error(text("\xFF")), at(msg::kInvalidUnicode, k + 2));
        // The escaped quote does not close the string, so input ends after quote, head, backslash
        // and quote, which is k + 3 bytes. The next two cases stop one and two bytes earlier.
        EXPECT_EQ(parse_error("\"" + head + "\\\""), at(msg::kEofString, k + 3));
        EXPECT_EQ(parse_error("\"" + head + "\\"), at(msg::kEofString, k + 2));
        EXPECT_EQ(parse_error("\"" + head), at(msg::kEofString, k + 1));

        // The skipped string holds an escaped quote. If skipping stopped there, the rest of the
        // string would be read as the next part of the object and the key n would not be found.
        const std::string object = R"({"skip": )" + text("\\\"") + R"(, "n": 1})";
        Reader skipped(object);
        ASSERT_TRUE(skipped.begin_object("a map").has_value());
        std::vector<std::string> keys;
        for (;;) {
            auto key = skipped.next_key();
            ASSERT_TRUE(key.has_value());
            // next_key has two layers: the outer one fails on bad input, the inner one is empty
            // once the closing brace is reached.
            if (!*key) break;
            keys.push_back(**key);
            if (**key == "skip") {
                // Each key's value has to be consumed, by a skip or a read, before next_key is
                // called again.
                ASSERT_TRUE(skipped.skip_value().has_value());
            } else {
                EXPECT_EQ(skipped.u64("an integer").value(), 1u);
            }
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"skip", "n"}));
    }
}

// A depth of 3 gives "[[[]]]": all openers first, so the opener of level n is at column n.
std::string nested(int depth, char open = '[', char close = ']') {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
}

TEST(JsonDepth, TheHundredTwentyEighthLevelFails) {
    EXPECT_TRUE(support::json::parse(nested(127)).has_value());
    EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    // Each round adds five bytes, so 127 objects take 635 and the brace that opens level 128 is
    // byte 636. The objects are left unclosed, yet the depth error comes first because reading
    // stops at that brace.
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_EQ(parse_error(nested(100000)), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonDepth, RecordReadsCountLevels) {
    // A record whose field holds raw JSON: begin_array counts like value().
    const std::string text = "[" + nested(126) + "]";
    // begin_array takes one level and the value inside takes 126, which makes 127, the deepest
    // allowed. The second half of the test adds one more and fails at the same column as parse
    // does.
    Reader ok(text);
    ASSERT_TRUE(ok.begin_array("a list").has_value());
    // next_element moves to the next item and says whether there is one; it comes before the read
    // of the value.
    ASSERT_TRUE(*ok.next_element());
    EXPECT_TRUE(ok.value().has_value());
    // The closing bracket is taken here directly, without a further next_element that returns
    // false. finish then checks that nothing else follows.
    EXPECT_TRUE(ok.end_array().has_value());
    EXPECT_TRUE(ok.finish().has_value());

    const std::string deeper = "[" + nested(127) + "]";
    Reader bad(deeper);
    ASSERT_TRUE(bad.begin_array("a list").has_value());
    ASSERT_TRUE(*bad.next_element());
    EXPECT_EQ(bad.value().error().to_string(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonSkip, DeepUnknownValueIsSkippedWithoutRecursion) {
    std::string mixed;
    // Each round opens an array and an object, so 50000 rounds nest 100000 levels. The mixed form
    // makes the skipper remember which closer belongs to which level, which a bare counter could
    // not do.
    for (int i = 0; i < 50000; ++i) mixed += "[{\"k\":";
    mixed += "1";
    for (int i = 0; i < 50000; ++i) mixed += "}]";
    for (const std::string& inner : {nested(100000), mixed}) {
        const std::string text = "{\"unknown\": " + inner + ", \"a\": 7}";
        Reader r(text);
        ASSERT_TRUE(r.begin_object("a record").has_value());
        auto key = r.next_key();
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(**key, "unknown");
        // The depth limit of parse does not apply to skipping, so this must succeed.
        ASSERT_TRUE(r.skip_value().has_value());
        key = r.next_key();
        ASSERT_TRUE(key.has_value());
        // Reading on to the next member shows that the skip stopped exactly at the end of the
        // unknown value.
        EXPECT_EQ(**key, "a");
        EXPECT_EQ(*r.u64(), 7u);
        // The empty key marks the closing brace as consumed; finish is called only after that.
        EXPECT_FALSE(r.next_key()->has_value());
        EXPECT_TRUE(r.finish().has_value());
    }
}

TEST(JsonSkip, ReportsSyntaxErrors) {
    // Skipping checks the syntax as strictly as parsing, though one message differs: "[1,]" is
    // reported as "expected value" here and as "trailing comma" by parse, both at column 4. The
    // first case keeps only the 100000 openers of the nested text, so input ends inside the
    // innermost list.
    const TextCase cases[] = {
        {"unterminated_deep", nested(100000).substr(0, 100000), "EOF while parsing a list at line 1 column 100000"},
        {"missing_comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"object_missing_comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"missing_colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"key_not_string", "{\"a\":1, 2:3}", "key must be a string at line 1 column 9"},
        {"wrong_closer", "[1}", "expected `,` or `]` at line 1 column 3"},
        {"list_trailing_comma", "[1,]", "expected value at line 1 column 4"},
        {"bad_string", "[\"a\\q\"]", "invalid escape at line 1 column 5"},
        {"bad_number", "[1.]", "invalid number at line 1 column 4"},
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.text);
        auto s = r.skip_value();
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().to_string(), c.want);
    }
    // The blank at the end is there on purpose: finish has to accept blanks after the value.
    Reader ok("[1, {\"a\": [true, null, \"x\\u00e9\"], \"b\": {}}, -2.5e3, []] ");
    EXPECT_TRUE(ok.skip_value().has_value());
    EXPECT_TRUE(ok.finish().has_value());
}

// Typed reads of one value from text.
struct ReadCase {
    const char* name;
    const char* text;
    // Picks the Reader method in read_one; a letter without a branch there gives "bad case", which
    // matches no expected text.
    char kind;  // u: u64, i: i64, f: f64, b: boolean, s: string, n: null
    std::string want;  // the value in text form, or the error text
};

// Runs one typed read on fresh input and turns the value or the error into a string. The generic
// lambda serves every result type, choosing the text form at compile time.
std::string read_one(const ReadCase& c) {
    Reader r(c.text);
    auto show = [](const auto& e) -> std::string {
        if (!e) return e.error().to_string();
        if constexpr (std::is_same_v<std::decay_t<decltype(*e)>, std::string>) {
            return *e;
        } else if constexpr (std::is_same_v<std::decay_t<decltype(*e)>, double>) {
            // std::to_string would print six decimals and turn 1.5e-7 into 0.000000; json_real
            // keeps the digits and marks whole reals, as in "-3.0".
            return support::json_real(*e);
        } else {
            // A boolean is promoted to int here, so false appears as "0" in the table.
            return std::to_string(*e);
        }
    };
    switch (c.kind) {
    case 'u': return show(r.u64("usize"));
    case 'i': return show(r.i64());
    case 'f': return show(r.f64());
    case 'b': return show(r.boolean());
    case 's': return show(r.string());
    case 'n': {
        // A successful null read has no value to show, so this branch does not go through the
        // lambda.
        auto e = r.null();
        return e ? "null" : e.error().to_string();
    }
    default: return "bad case";
    }
}

class TypedRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TypedRead, ValueOrError) { EXPECT_EQ(read_one(GetParam()), GetParam().want); }

// "Invalid type" means the wrong kind of value, "invalid value" an integer outside the target's
// range. So -1 as u64 is an invalid value, while 18446744073709551616 is already a real and
// becomes an invalid type. For scalars the column is the last byte of the token. For a list or map
// it is the byte before the opener, so "{}" gives 0 and " [1]" gives 1.
INSTANTIATE_TEST_SUITE_P(Json, TypedRead, ::testing::Values(
    ReadCase{"u64", " 5", 'u', "5"},
    ReadCase{"u64_max", "18446744073709551615", 'u', "18446744073709551615"},
    ReadCase{"u64_negative", "-1", 'u', "invalid value: integer `-1`, expected usize at line 1 column 2"},
    ReadCase{"u64_whole_real", "12.0", 'u', "invalid type: floating point `12.0`, expected usize at line 1 column 4"},
    ReadCase{"u64_exponent", "1e2", 'u', "invalid type: floating point `100.0`, expected usize at line 1 column 3"},
    ReadCase{"u64_negative_zero", "-0", 'u', "invalid type: floating point `-0.0`, expected usize at line 1 column 2"},
    ReadCase{"u64_past_range", "18446744073709551616", 'u',
             "invalid type: floating point `1.8446744073709552e19`, expected usize at line 1 column 20"},
    ReadCase{"u64_string", "\"5\"", 'u', "invalid type: string \"5\", expected usize at line 1 column 3"},
    ReadCase{"u64_null", "null", 'u', "invalid type: null, expected usize at line 1 column 4"},
    ReadCase{"u64_bool", "true", 'u', "invalid type: boolean `true`, expected usize at line 1 column 4"},
    ReadCase{"u64_list", " [1]", 'u', "invalid type: sequence, expected usize at line 1 column 1"},
    ReadCase{"u64_map", "{}", 'u', "invalid type: map, expected usize at line 1 column 0"},
    ReadCase{"u64_eof", "  ", 'u', "EOF while parsing a value at line 1 column 2"},
    ReadCase{"u64_junk", "x", 'u', "expected value at line 1 column 1"},
    ReadCase{"i64_min", "-9223372036854775808", 'i', "-9223372036854775808"},
    ReadCase{"i64_past_max", "9223372036854775808", 'i',
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
    ReadCase{"i64_real", "1.5", 'i', "invalid type: floating point `1.5`, expected i64 at line 1 column 3"},
    ReadCase{"f64_integer", "-3", 'f', "-3.0"},
    ReadCase{"f64_real", "1.5e-7", 'f', "1.5e-7"},
    ReadCase{"f64_big_integer", "18446744073709551616", 'f', "1.8446744073709552e19"},
    ReadCase{"f64_string", "\"1\"", 'f', "invalid type: string \"1\", expected f64 at line 1 column 3"},
    ReadCase{"f64_out_of_range", "-1e999", 'f', "number out of range at line 1 column 6"},
    ReadCase{"bool_false", "false", 'b', "0"},
    ReadCase{"bool_cut", "tru", 'b', "EOF while parsing a value at line 1 column 3"},
    ReadCase{"bool_integer", "1", 'b', "invalid type: integer `1`, expected a boolean at line 1 column 1"},
    ReadCase{"string", "\"a\\\"b\"", 's', "a\"b"},
    ReadCase{"string_integer", "5", 's', "invalid type: integer `5`, expected a string at line 1 column 1"},
    ReadCase{"string_negative", "-1", 's', "invalid type: integer `-1`, expected a string at line 1 column 2"},
    ReadCase{"string_real", "1.5", 's', "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
    ReadCase{"null", "null", 'n', "null"},
    ReadCase{"null_string", "\"x\"", 'n', "invalid type: string \"x\", expected unit at line 1 column 3"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(JsonReader, PeekAndTakeNull) {
    Reader r(" null 5");
    EXPECT_EQ(*r.peek(), Reader::Kind::Null);
    EXPECT_TRUE(*r.take_null());
    // A value other than null is left unread, so the 5 can still be peeked at and read below.
    EXPECT_FALSE(*r.take_null());
    EXPECT_EQ(*r.peek(), Reader::Kind::Number);
    EXPECT_EQ(*r.u64(), 5u);
    // At the end of input take_null answers false without an error, whereas peek fails there.
    EXPECT_FALSE(*r.take_null());
    EXPECT_EQ(r.peek().error().to_string(), "EOF while parsing a value at line 1 column 7");

    // A lone "[" or "{" is enough, because peek judges by how the value starts and does not look
    // for its end.
    const std::pair<const char*, Reader::Kind> kinds[] = {
        {"true", Reader::Kind::Bool}, {"false", Reader::Kind::Bool}, {"-1", Reader::Kind::Number},
        {"\"\"", Reader::Kind::String}, {"[", Reader::Kind::Array}, {"{", Reader::Kind::Object}};
    for (const auto& [text, kind] : kinds) EXPECT_EQ(*Reader(text).peek(), kind) << text;
    EXPECT_EQ(Reader("}").peek().error().to_string(), "expected value at line 1 column 1");
    // Input that starts like null but is cut short is an error, not a plain "no".
    EXPECT_EQ(Reader("nul").take_null().error().to_string(), "EOF while parsing a value at line 1 column 3");
}

// A two-field record read the way record readers do it: an object by key with unknown
// members skipped and a repeated member rejected before its value, or an array of the
// fields in order.
support::Expected<std::pair<std::uint64_t, std::uint64_t>, Error> read_dims(Reader& r) {
    using support::unexpected;
    std::uint64_t field[2] = {0, 0};
    // Peeking consumes no value, so the matching begin call below still finds its opener. Any kind
    // other than an array goes to begin_object, which produces the "invalid type" error for null
    // or a string.
    auto kind = r.peek();
    if (!kind) return unexpected(kind.error());
    if (*kind == Reader::Kind::Array) {
        if (auto b = r.begin_array("struct Dimensions"); !b) return unexpected(b.error());
        for (std::size_t i = 0; i < 2; ++i) {
            auto more = r.next_element();
            if (!more) return unexpected(more.error());
            if (!*more) {
                // At this point i equals the number of elements already read, so "[1920]" reports
                // length 1.
                return unexpected(r.error(msg::invalid_length(i, "struct Dimensions with 2 elements")));
            }
            auto v = r.u64("usize");
            if (!v) return unexpected(v.error());
            field[i] = *v;
        }
        // Also rejects surplus elements: in "[1920, 1080, 1]" the third one is reported as
        // trailing characters at column 14, and a bare comma before the bracket as a trailing
        // comma.
        if (auto e = r.end_array(); !e) return unexpected(e.error());
        return std::pair{field[0], field[1]};
    }
    if (auto b = r.begin_object("struct Dimensions"); !b) return unexpected(b.error());
    // The order of names fixes the indexes: w is 0 and h is 1, matching field and the name lookup
    // in the last loop.
    FieldSet fields({"w", "h"});
    for (;;) {
        auto key = r.next_key();
        if (!key) return unexpected(key.error());
        if (!*key) break;
        auto index = fields.find(**key);
        if (!index) {
            // The value of an unknown member must still be consumed, or the next next_key call
            // would start at that value.
            if (auto s = r.skip_value(); !s) return unexpected(s.error());
            continue;
        }
        // Marking before the value is read makes a repeated key fail at the key itself. In {"w":
        // 1, "w": [oops the error is at column 12, the key's closing quote, and the malformed list
        // is not reached.
        if (auto m = fields.mark(r, *index); !m) return unexpected(m.error());
        auto v = r.u64("usize");
        if (!v) return unexpected(v.error());
        field[*index] = *v;
    }
    // Runs after the closing brace has been read, so the position is the end of the object. With
    // both fields absent, w is reported because it is checked first.
    for (std::size_t i = 0; i < 2; ++i) {
        if (!fields.seen(i)) return unexpected(r.error(msg::missing_field(i == 0 ? "w" : "h")));
    }
    return std::pair{field[0], field[1]};
}

class RecordRead : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecordRead, ObjectOrArray) {
    Reader r(GetParam().text);
    auto d = read_dims(r);
    std::string got;
    if (!d) {
        // finish is called only if the record was read, so a read error is not hidden by a
        // complaint about the text left behind it.
        got = d.error().to_string();
    } else if (auto f = r.finish(); !f) {
        got = f.error().to_string();
    } else {
        got = std::to_string(d->first) + "x" + std::to_string(d->second);
    }
    EXPECT_EQ(got, GetParam().want);
}

// The array and object forms must give the same record, so 1920x1080 is expected from both. Keys
// differing only in case count as unknown: "W" and "H" are skipped, and w is then missing.
INSTANTIATE_TEST_SUITE_P(Json, RecordRead, ::testing::Values(
    TextCase{"object", "{\"w\": 1920, \"h\": 1080}", "1920x1080"},
    TextCase{"unknown_members_skipped", "{\"h\": 1, \"x\": [1, {\"y\": [2]}], \"H\": true, \"w\": 2}", "2x1"},
    TextCase{"keys_are_case_sensitive", "{\"W\": 1920, \"H\": 1080}", "missing field `w` at line 1 column 22"},
    TextCase{"missing_h", "{\"w\": 1920}", "missing field `h` at line 1 column 11"},
    TextCase{"duplicate", "{\"w\": 1920, \"w\": 1280, \"h\": 720}", "duplicate field `w` at line 1 column 15"},
    TextCase{"duplicate_before_malformed_value", "{\"w\": 1, \"w\": [oops", "duplicate field `w` at line 1 column 12"},
    TextCase{"duplicate_of_equal_value", "{\"h\": 1, \"h\": 1, \"w\": 1}", "duplicate field `h` at line 1 column 12"},
    TextCase{"array", " [1920, 1080] ", "1920x1080"},
    TextCase{"array_too_long", "[1920, 1080, 1]", "trailing characters at line 1 column 14"},
    TextCase{"array_trailing_comma", "[1920, 1080,]", "trailing comma at line 1 column 13"},
    TextCase{"array_too_short", "[1920]", "invalid length 1, expected struct Dimensions with 2 elements at line 1 column 6"},
    TextCase{"array_unterminated", "[1920, 1080", "EOF while parsing a list at line 1 column 11"},
    TextCase{"null", "null", "invalid type: null, expected struct Dimensions at line 1 column 4"},
    TextCase{"string", "\"1920x1080\"", "invalid type: string \"1920x1080\", expected struct Dimensions at line 1 column 11"},
    TextCase{"negative_width", "{\"w\": -1, \"h\": 2}", "invalid value: integer `-1`, expected usize at line 1 column 8"},
    TextCase{"whole_real_width", "{\"w\": 1920.0, \"h\": 2}", "invalid type: floating point `1920.0`, expected usize at line 1 column 12"},
    TextCase{"trailing_text", "{\"w\": 1, \"h\": 2} x", "trailing characters at line 1 column 18"}),
    case_name);

// The same kinds of read as TypedRead, taken from a Value already in memory. The messages match,
// but the position is left out because there is no text to point into.
TEST(JsonValueRead, TypedReadsWithoutPosition) {
    struct Case {
        const char* name;
        Value value;
        char kind;
        std::string want;
    };
    auto read = [](const Case& c) -> std::string {
        auto show = [](const auto& e) -> std::string {
            if (!e) {
                EXPECT_EQ(e.error().line, 0u);
                return e.error().to_string();
            }
            if constexpr (std::is_same_v<std::decay_t<decltype(*e)>, std::string>) {
                return *e;
            } else if constexpr (std::is_same_v<std::decay_t<decltype(*e)>, double>) {
                return support::json_real(*e);
            } else {
                return std::to_string(*e);
            }
        };
        switch (c.kind) {
        case 'u': return show(support::json::as_u64(c.value, "usize"));
        case 'i': return show(support::json::as_i64(c.value));
        case 'f': return show(support::json::as_f64(c.value));
        case 'b': return show(support::json::as_bool(c.value));
        case 's': return show(support::json::as_string(c.value));
        default: return "bad case";
        }
    };
    // Value(5) is held as a signed integer and still passes as u64, because only the number
    // counts. Value(12.0) fails although it is whole, since a real is not converted to an integer.
    const Case cases[] = {
        {"u64_unsigned", Value(std::uint64_t{5}), 'u', "5"},
        {"u64_non_negative_signed", Value(5), 'u', "5"},
        {"u64_negative", Value(-1), 'u', "invalid value: integer `-1`, expected usize"},
        {"u64_whole_real", Value(12.0), 'u', "invalid type: floating point `12.0`, expected usize"},
        {"u64_string", Value("5"), 'u', "invalid type: string \"5\", expected usize"},
        {"i64_past_max", Value(std::uint64_t{18446744073709551615u}), 'i',
         "invalid value: integer `18446744073709551615`, expected i64"},
        {"i64_negative", Value(-7), 'i', "-7"},
        {"f64_unsigned", Value(3u), 'f', "3.0"},
        {"f64_real", Value(0.1), 'f', "0.1"},
        {"f64_null", Value(nullptr), 'f', "invalid type: null, expected f64"},
        {"f64_string", Value("1"), 'f', "invalid type: string \"1\", expected f64"},
        {"bool", Value(true), 'b', "1"},
        {"bool_null", Value(nullptr), 'b', "invalid type: null, expected a boolean"},
        {"string", Value("ab"), 's', "ab"},
        {"string_array", Value::array(), 's', "invalid type: sequence, expected a string"},
        {"string_object", Value::object(), 's', "invalid type: map, expected a string"},
        {"string_false", Value(false), 's', "invalid type: boolean `false`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c), c.want);
    }
}

TEST(JsonMembers, ReserveKeepsMembersInOrderAndMakesRoom) {
    auto v = support::json::parse(R"({"b":[1,2],"a":{"x":"y"},"c":null})").value();
    // Binds a reference to the container under the object type, so the reservation acts on v's own
    // members and not on a copy.
    auto& members = static_cast<support::json::Value::object_t::Container&>(v.get_ref<support::json::Value::object_t&>());
    const auto before = v;
    support::json::reserve_members(members, 100);
    // The argument is room for further members, not a total: with 3 present, the capacity must be
    // at least 103.
    EXPECT_GE(members.capacity(), members.size() + 100);
    // Growing the storage may move the members, so the nested array and object must come through
    // with content and order unchanged.
    EXPECT_EQ(support::json::write(v), support::json::write(before));
    EXPECT_EQ(v.begin().key(), "b");
}

TEST(JsonDescribe, FoundValues) {
    EXPECT_EQ(support::json::describe(Value("a\"b\\c\nd\te\x01")), "string \"a\\\"b\\\\c\\nd\\te\\u{1}\"");
    EXPECT_EQ(support::json::describe(Value("\xc3\xa9")), "string \"\xc3\xa9\"");
    EXPECT_EQ(support::json::describe(Value(1.5)), "floating point `1.5`");
    EXPECT_EQ(support::json::describe(Value(1e16)), "floating point `1e16`");
    EXPECT_EQ(support::json::describe(Value(-3)), "integer `-3`");
    EXPECT_EQ(support::json::describe(Value(std::uint64_t{3})), "integer `3`");
}

TEST(JsonError, Text) {
    EXPECT_EQ((Error{"trailing characters", 2, 7}).to_string(), "trailing characters at line 2 column 7");
    EXPECT_EQ((Error{"missing field `w`", 0, 0}).to_string(), "missing field `w`");
    // The msg functions build only the message; the position is added separately when an Error is
    // turned into text.
    EXPECT_EQ(msg::invalid_length(3, "fewer elements in array"), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(msg::unknown_variant("bottomtotop", "one of `TopToBottom`, `BottomToTop`"),
              "unknown variant `bottomtotop`, expected one of `TopToBottom`, `BottomToTop`");
    EXPECT_EQ(msg::invalid_type("null", "f64"), "invalid type: null, expected f64");
    EXPECT_EQ(msg::invalid_value("integer `-1`", "u32"), "invalid value: integer `-1`, expected u32");
}

}  // namespace
