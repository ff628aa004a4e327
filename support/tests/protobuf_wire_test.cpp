/*
 * Drives support::protobuf::WireReader over hand-written byte sequences, from single varints and
 * keys up to length-delimited payloads and nested groups. Each read moves the reader forward, so
 * within a test the calls must follow the layout of the bytes. Failures come back as a DecodeError
 * in the result, and the tests compare its description word for word. The last test covers the
 * error's own debug text, including the stack of message and field names.
 */
#include "support/protobuf_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using support::protobuf::DecodeError;
using support::protobuf::Key;
using support::protobuf::WireReader;
using support::protobuf::WireType;
using Bytes = std::vector<std::uint8_t>;

std::string error_of(const DecodeError& e) { return e.description; }

TEST(ProtobufWire, Varints) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::uint64_t> want;  // none: "invalid varint"
    };
    // Each byte gives 7 bits, lowest group first, and its top bit says that another follows: 0x96
    // 0x01 is 22 + 1 * 128 = 150. Nine bytes carry 63 bits, so the tenth may add only one more; a
    // 2 there would need a 65th bit.
    const std::vector<Case> cases = {
        {"one_byte", {0x05}, 5},
        {"two_bytes", {0x96, 0x01}, 150},
        {"ten_bytes_max", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, UINT64_MAX},
        {"tenth_byte_two", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, std::nullopt},
        {"eleven_bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, std::nullopt},
        {"runs_out", {0x80, 0x80}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        WireReader r(c.bytes);
        auto v = r.varint();
        if (c.want) {
            ASSERT_TRUE(v.has_value()) << c.name;
            EXPECT_EQ(*v, *c.want) << c.name;
            // The reader must take exactly the bytes of the varint and leave none behind.
            EXPECT_TRUE(r.empty()) << c.name;
        } else {
            ASSERT_FALSE(v.has_value()) << c.name;
            EXPECT_EQ(error_of(v.error()), "invalid varint") << c.name;
        }
    }
}

TEST(ProtobufWire, KeyChecksRunInOrder) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string want;
    };
    // A key is the field number times 8 plus the wire type, so 0x0E is field 1 with type 6. The
    // byte 0x07 is wrong in both parts and reports the wire type, which shows that the type is
    // checked before the field number.
    const std::vector<Case> cases = {
        // 2^32 << 0 with wire type 7 and field 0 bits: the value check comes first.
        {"too_large", {0x87, 0x80, 0x80, 0x80, 0x10}, "invalid key value: 4294967303"},
        {"wire_type_seven_field_zero", {0x07}, "invalid wire type value: 7"},
        {"wire_type_six", {0x0E}, "invalid wire type value: 6"},
        {"field_zero", {0x00}, "invalid tag value: 0"},
        {"bad_varint", {0x80}, "invalid varint"},
    };
    for (const Case& c : cases) {
        WireReader r(c.bytes);
        auto k = r.key();
        ASSERT_FALSE(k.has_value()) << c.name;
        EXPECT_EQ(error_of(k.error()), c.want) << c.name;
    }
    // The varint is 0xFFFFFFFA: the low three bits are 2 and the upper 29 bits are all ones, the
    // largest field number a 32-bit key can hold.
    const Bytes ok = {0xFA, 0xFF, 0xFF, 0xFF, 0x0F};  // field 2^29-1, length-delimited
    WireReader r(ok);
    auto k = r.key();
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->field, 536870911u);
    EXPECT_EQ(k->wire_type, WireType::LengthDelimited);
}

TEST(ProtobufWire, WireTypeMismatchNamesBoth) {
    // The first argument is the type that was found, the second the one that the field needs.
    auto c = WireReader::check(WireType::Varint, WireType::ThirtyTwoBit);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().description, "invalid wire type: Varint (expected ThirtyTwoBit)");
    auto g = WireReader::check(WireType::StartGroup, WireType::LengthDelimited);
    EXPECT_EQ(g.error().description, "invalid wire type: StartGroup (expected LengthDelimited)");
    EXPECT_TRUE(WireReader::check(WireType::SixtyFourBit, WireType::SixtyFourBit).has_value());
    EXPECT_EQ(support::protobuf::wire_type_name(WireType::EndGroup), "EndGroup");
}

TEST(ProtobufWire, FixedAndDelimitedValues) {
    // 00 00 80 3F is 0x3F800000 in little-endian order, the float 1.0. Then come a string of
    // length 3 and one that claims 2 bytes but has only 1.
    const Bytes b = {0x00, 0x00, 0x80, 0x3F, 0x03, 'a', 'b', 'c', 0x02, 0xC3};
    WireReader r(b);
    EXPECT_EQ(*r.float32(), 1.0f);
    EXPECT_EQ(*r.string(), "abc");
    // Length 2 with one byte left.
    auto s = r.string();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().description, "buffer underflow");

    const Bytes three = {1, 2, 3};
    WireReader f(three);
    EXPECT_EQ(f.fixed32().error().description, "buffer underflow");
    // A failed fixed-width read leaves the position where it was.
    EXPECT_EQ(f.position(), 0u);

    // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the length is fine
    // and the text is not.
    const Bytes bad_text = {0x02, 0xC3, 0x28};
    WireReader t(bad_text);
    EXPECT_EQ(t.string().error().description, "invalid string value: data is not UTF-8 encoded");
}

TEST(ProtobufWire, DelimitedPayloadIsCheckedAfterItsLastField) {
    // A payload of 1 byte whose one field (a fixed32) reads 3 bytes past it.
    const Bytes b = {0x01, 0x0D, 0x00, 0x00, 0x00, 0x00};
    WireReader r(b);
    auto limit = r.begin_delimited();
    ASSERT_TRUE(limit.has_value());
    // The limit is an absolute position, not a length: the payload starts at 1, after the length
    // byte, and is 1 byte long.
    EXPECT_EQ(*limit, 2u);
    ASSERT_TRUE(r.key().has_value());
    ASSERT_TRUE(r.fixed32().has_value());
    // The key and the fixed32 have moved the reader to position 6, past the limit of 2. Neither
    // read failed, because the buffer itself had enough bytes; only this call notices the overrun.
    EXPECT_EQ(r.end_delimited(*limit).error().description, "delimited length exceeded");

    // A length beyond the end of the buffer is refused at once, before any field is read.
    const Bytes past = {0x05, 0x00};
    WireReader p(past);
    EXPECT_EQ(p.begin_delimited().error().description, "buffer underflow");
}

// The bytes after the key of the outermost of `levels` nested groups of field 1.
Bytes groups(int levels) {
    Bytes b;
    // Starts at 1 because the outermost start key is not in the bytes; the caller passes it to
    // skip() as the Key. groups(3) is therefore 0B 0B 0C 0C 0C.
    for (int i = 1; i < levels; ++i) b.push_back(0x0B);  // field 1, start group
    for (int i = 0; i < levels; ++i) b.push_back(0x0C);  // field 1, end group
    return b;
}

TEST(ProtobufWire, SkipsUnknownFields) {
    struct Case {
        const char* name;
        // The key counts as already read, so the bytes begin just after it.
        Key key;
        Bytes bytes;
        int budget;
        std::string want;  // empty: skipped to the end
    };
    // In the "group" row, 08 01 is a varint of field 1, 1B and 1C open and close field 3, and 14
    // closes field 2. An unclosed group runs out of bytes where the next key should be, hence
    // "invalid varint". With a budget of 1 an empty group passes but a field inside it does not:
    // the field costs a further level, the end key does not.
    const std::vector<Case> cases = {
        {"varint", {1, WireType::Varint}, {0x96, 0x01}, 100, ""},
        {"sixty_four", {1, WireType::SixtyFourBit}, Bytes(8, 0), 100, ""},
        {"sixty_four_short", {1, WireType::SixtyFourBit}, Bytes(7, 0), 100, "buffer underflow"},
        {"thirty_two_short", {1, WireType::ThirtyTwoBit}, Bytes(3, 0), 100, "buffer underflow"},
        {"delimited", {1, WireType::LengthDelimited}, {0x02, 9, 9}, 100, ""},
        {"delimited_short", {1, WireType::LengthDelimited}, {0x03, 9, 9}, 100, "buffer underflow"},
        // A group of field 2 holding a varint and an inner group of field 3.
        {"group", {2, WireType::StartGroup}, {0x08, 0x01, 0x1B, 0x1C, 0x14}, 100, ""},
        {"group_other_end", {2, WireType::StartGroup}, {0x1C}, 100, "unexpected end group tag"},
        {"group_unclosed", {2, WireType::StartGroup}, {0x08, 0x01}, 100, "invalid varint"},
        {"lone_end", {2, WireType::EndGroup}, {}, 100, "unexpected end group tag"},
        {"budget_zero", {1, WireType::Varint}, {0x01}, 0, "recursion limit reached"},
        // Each level costs one: 100 fit a budget of 100, 101 do not.
        {"groups_within_budget", {1, WireType::StartGroup}, groups(100), 100, ""},
        {"groups_past_budget", {1, WireType::StartGroup}, groups(101), 100, "recursion limit reached"},
        {"field_in_group_at_budget_one", {1, WireType::StartGroup}, {0x08, 0x01, 0x0C}, 1, "recursion limit reached"},
        {"empty_group_at_budget_one", {1, WireType::StartGroup}, {0x0C}, 1, ""},
    };
    for (const Case& c : cases) {
        WireReader r(c.bytes);
        auto s = r.skip(c.key, c.budget);
        if (c.want.empty()) {
            ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error().description;
            EXPECT_TRUE(r.empty()) << c.name;
        } else {
            ASSERT_FALSE(s.has_value()) << c.name;
            EXPECT_EQ(s.error().description, c.want) << c.name;
        }
    }
}

TEST(ProtobufWire, DebugText) {
    DecodeError e("invalid wire type: Varint (expected ThirtyTwoBit)");
    EXPECT_EQ(e.debug_text(), "DecodeError { description: \"invalid wire type: Varint (expected ThirtyTwoBit)\", stack: [] }");
    // Names are pushed from the innermost message outwards, and the text lists them in that order.
    e.push("DigitalFocalLength", "focal_length");
    e.push("ClipMeta", "digital_focal_length");
    EXPECT_EQ(e.debug_text(),
              "DecodeError { description: \"invalid wire type: Varint (expected ThirtyTwoBit)\", stack: "
              "[(\"DigitalFocalLength\", \"focal_length\"), (\"ClipMeta\", \"digital_focal_length\")] }");
    EXPECT_EQ(DecodeError("a \"q\" \\ \n\x01").debug_text(),
              "DecodeError { description: \"a \\\"q\\\" \\\\ \\n\\u{1}\", stack: [] }");
}

}  // namespace
