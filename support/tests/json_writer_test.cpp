/*
 * Pins the exact text produced by support::json's write, write_pretty and write_string, and feeds
 * some of it back through parse to show that writer and reader agree. Expected strings are
 * compared byte for byte, so a change in number form, key order, escaping or indentation fails
 * here. sample() and deep_tree() build the trees behind the layout and nesting tests.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using support::json::Value;

TEST(JsonWrite, NumbersInTheirForms) {
    struct Case {
        Value value;
        const char* want;
    };
    // Doubles keep a ".0" or an exponent, so 1.0 stays distinct from the integer 5. The rows
    // bracket both switches to exponent form: 1e15 is spelled out but 1e16 is not, and 0.00001 is
    // spelled out but 1e-6 is not. NaN and the infinities have no JSON spelling and become null.
    const Case cases[] = {
        {Value(1.0), "1.0"},
        {Value(0.1), "0.1"},
        {Value(1e16), "1e16"},
        {Value(1e15), "1000000000000000.0"},
        {Value(1.5e-7), "1.5e-7"},
        {Value(1e-6), "1e-6"},
        {Value(0.00001), "0.00001"},
        {Value(-0.0), "-0.0"},
        {Value(-2.5e300), "-2.5e300"},
        {Value(5), "5"},
        {Value(-5), "-5"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value(std::numeric_limits<double>::quiet_NaN()), "null"},
        {Value(std::numeric_limits<double>::infinity()), "null"},
        {Value(-std::numeric_limits<double>::infinity()), "null"},
        {Value(true), "true"},
        {Value(nullptr), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(support::json::write(c.value), c.want);
    }
}

TEST(JsonWrite, StringEscapes) {
    std::string out;
    // The slash, 0x7f and the UTF-8 bytes must pass through unescaped. The space before "end" is
    // needed because a hex escape takes every hex digit after it, so the "e" would otherwise join
    // \xa9.
    support::json::write_string(out, "q\"b\\s/\n\r\t\b\f\x01\x1f\x7f\xc3\xa9 end");
    EXPECT_EQ(out, "\"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\xc3\xa9 end\"");
    out.clear();
    // The explicit length keeps the embedded NUL; built from the bare literal, the string would
    // stop after "a".
    support::json::write_string(out, std::string("a\0b", 3));
    EXPECT_EQ(out, "\"a\\u0000b\"");
}

Value sample() {
    // Keys are added out of alphabetical order, so the expected texts also prove that insertion
    // order is kept.
    Value v = Value::object();
    v["name"] = "lens";
    v["list"] = Value::array({1, 2.5, Value::object({{"b", nullptr}})});
    v["empty_list"] = Value::array();
    v["empty_map"] = Value::object();
    v["flag"] = false;
    return v;
}

TEST(JsonWrite, CompactAndPretty) {
    EXPECT_EQ(support::json::write(sample()),
              "{\"name\":\"lens\",\"list\":[1,2.5,{\"b\":null}],\"empty_list\":[],\"empty_map\":{},\"flag\":false}");
    EXPECT_EQ(support::json::write_pretty(sample()),
              "{\n"
              "  \"name\": \"lens\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    {\n"
              "      \"b\": null\n"
              "    }\n"
              "  ],\n"
              "  \"empty_list\": [],\n"
              "  \"empty_map\": {},\n"
              "  \"flag\": false\n"
              "}");
    EXPECT_EQ(support::json::write_pretty(Value::array()), "[]");
    EXPECT_EQ(support::json::write_pretty(Value(3)), "3");
}

TEST(JsonWrite, RoundTrips) {
    // Canonical compact texts come back unchanged, and so does the tree.
    for (const char* text : {
             "{\"a\":[0.1,0.30000000000000004,1e-7,1.2345678901234568e17,-1e-300,5e-324],\"b\":{}}",
             "[1.7976931348623157e308,2.2250738585072014e-308,-0.0,0.0,18446744073709551615]",
             "[\"\\u0000\\u001f\\\"\\\\\xf0\x9f\x98\x80\",true,false,null,[[],[{}]]]",
             "{\"z\":1,\"a\":2,\"m\":-3}",
         }) {
        SCOPED_TRACE(text);
        auto v = support::json::parse(text);
        ASSERT_TRUE(v.has_value()) << v.error().to_string();
        EXPECT_EQ(support::json::write(*v), text);
        // Pretty text differs from the input in whitespace, so this pass compares trees instead of
        // strings.
        auto again = support::json::parse(support::json::write_pretty(*v));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *v);
    }
    // Equality is exact, so the written digits must identify the same double. The literal
    // 9007199254740993.0 is 2^53 + 1, which a double cannot hold; it is already 9007199254740992
    // before it is written.
    for (double d : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-200, 123.456e100, 9007199254740993.0, 4.9e-324}) {
        auto v = support::json::parse(support::json::write(Value(d)));
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->get<double>(), d);
    }
}

// Each pass puts an object into the current array and a new empty array under its "k", then moves
// down to that array. The loop keeps building free of recursion at any depth.
Value deep_tree(int depth) {
    Value root = Value::array();
    Value* leaf = &root;
    for (int i = 0; i < depth; ++i) {
        leaf->push_back(Value::object());
        // The pointer into the tree stays valid because an array gets no further elements once
        // leaf has moved below it.
        leaf = &(*leaf)[0]["k"];
        *leaf = Value::array();
    }
    return root;
}

TEST(JsonWrite, DeepTreeBuiltInCode) {
    EXPECT_EQ(support::json::write(deep_tree(2)), "[{\"k\":[{\"k\":[]}]}]");
    EXPECT_EQ(support::json::write_pretty(deep_tree(2)),
              "[\n  {\n    \"k\": [\n      {\n        \"k\": []\n      }\n    ]\n  }\n]");
    // Deeper than any text may nest; writing must not recurse on it.
    const std::string text = support::json::write(deep_tree(100000));
    // Each level adds six opening characters and two closing ones, and the innermost "[]" adds the
    // last 2; depth 2 gives 18.
    EXPECT_EQ(text.size(), 100000u * 8 + 2);
    EXPECT_EQ(text.substr(0, 13), "[{\"k\":[{\"k\":[");
    EXPECT_EQ(text.substr(text.size() - 6), "}]}]}]");
}

// What the writer gives, the reader takes: ill-formed UTF-8 in values and keys becomes
// U+FFFD, valid text is untouched.
TEST(JsonWrite, IllFormedUtf8WrittenAsReplacement) {
    Value v = Value::object();
    // The cut-off sequence e2 82 yields one replacement, not one per byte, and the stray 80 yields
    // another, while c3 a9 is kept.
    v[std::string("k\xff")] = std::string("caf\xc3\xa9 \xe2\x82 x\x80");
    const std::string text = support::json::write(v);
    EXPECT_EQ(text, "{\"k\xef\xbf\xbd\":\"caf\xc3\xa9 \xef\xbf\xbd x\xef\xbf\xbd\"}");
    const auto back = support::json::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(support::json::write(*back), text);
}

}  // namespace
