#include "support/protobuf_schema.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace schema_test {

// A message that holds itself, so that the input alone decides the nesting depth.
struct Node {
    std::uint32_t value = 0;
    std::vector<Node> children;
};

SUPPORT_PROTOBUF_SCHEMA(Node, {1, "value", support::protobuf::varint_field<&Node::value>},
                        {2, "children", support::protobuf::repeated_message_field<&Node::children>})

}  // namespace schema_test

namespace {

using schema_test::Node;
using Bytes = std::vector<std::uint8_t>;

void put_varint(Bytes& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// `levels` nodes, each the only child of the one before, the innermost holding `inner`.
Bytes chain(int levels, const Bytes& inner) {
    Bytes body = inner;
    for (int i = 0; i < levels; ++i) {
        Bytes outer = {0x12};
        put_varint(outer, body.size());
        outer.insert(outer.end(), body.begin(), body.end());
        body = std::move(outer);
    }
    return body;
}

int depth_of(const Node& n) { return n.children.empty() ? 0 : 1 + depth_of(n.children[0]); }

TEST(ProtobufSchema, FieldsMergeByTheirRule) {
    // value 5, a child of value 7, value 9 again, an unknown fixed32 field 3.
    const Bytes bytes = {0x08, 0x05, 0x12, 0x02, 0x08, 0x07, 0x08, 0x09, 0x1D, 1, 2, 3, 4};
    Node n;
    ASSERT_TRUE(support::protobuf::merge_message(n, bytes).has_value());
    EXPECT_EQ(n.value, 9u);
    ASSERT_EQ(n.children.size(), 1u);
    EXPECT_EQ(n.children[0].value, 7u);
}

TEST(ProtobufSchema, NestingStopsAtTheDepthBudget) {
    struct Case {
        const char* name;
        int levels;
        Bytes inner;
        const char* error;  // null: decodes
    };
    const Bytes unknown_varint = {0x18, 0x01};  // field 3: skipped with the message's budget
    const std::vector<Case> cases = {
        {"hundred_levels", 100, {}, nullptr},
        {"hundred_and_one", 101, {}, "recursion limit reached"},
        {"skip_at_ninety_nine", 99, unknown_varint, nullptr},
        {"skip_at_hundred", 100, unknown_varint, "recursion limit reached"},
    };
    for (const Case& c : cases) {
        Node n;
        auto r = support::protobuf::merge_message(n, chain(c.levels, c.inner));
        if (!c.error) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().debug_text();
            EXPECT_EQ(depth_of(n), c.levels) << c.name;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().description, c.error) << c.name;
        // Every message on the way out names the field it failed in.
        ASSERT_FALSE(r.error().stack.empty()) << c.name;
        EXPECT_EQ(r.error().stack.back(), std::make_pair(std::string_view("Node"), std::string_view("children")))
            << c.name;
    }
}

TEST(ProtobufSchema, FailureNamesThePathInnermostFirst) {
    // A child whose value has the wrong wire type (fixed32).
    const Bytes bytes = {0x12, 0x05, 0x0D, 1, 2, 3, 4};
    Node n;
    auto r = support::protobuf::merge_message(n, bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().description, "invalid wire type: ThirtyTwoBit (expected Varint)");
    using Step = std::pair<std::string_view, std::string_view>;
    EXPECT_EQ(r.error().stack, (std::vector<Step>{{"Node", "value"}, {"Node", "children"}}));
}

}  // namespace
