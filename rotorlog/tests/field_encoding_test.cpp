/*
 * Checks how field bytes become integers, from single encodings up to whole groups. Two tables
 * drive read_field_values: one lists byte sequences with their values and length, the other lists
 * inputs that must fail, with the error expected. The remaining tests cover the steps around it:
 * push_field_encoding, which builds the groups that the reader takes, value_count, which tells how
 * many values they yield, read_vb at the end of its data, and the mapping from numeric ids to
 * encodings.
 */
#include "rotorlog/src/frame/data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using rotorlog::DecodeErrorKind;
using rotorlog::FieldEncoding;
using rotorlog::FieldGroup;
using E = FieldEncoding;

struct Case {
    // Becomes part of the test's name, so it has to be unique within its table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<FieldGroup> groups;
    std::vector<std::uint8_t> bytes;
    // Can be longer than the number of fields: a Tag2_3S32 group of two fields still yields three
    // values.
    std::vector<std::int64_t> want;  // when the decoding succeeds
    std::size_t used = 0;            // bytes used, when it succeeds
};

class ReadFieldValues : public ::testing::TestWithParam<Case> {};

TEST_P(ReadFieldValues, DecodesValuesAndUsesTheirBytes) {
    const Case& c = GetParam();
    // A byte after the frame must be left alone.
    std::vector<std::uint8_t> data = c.bytes;
    // For the Null case this is the only byte there is, so a reader that consumed anything would
    // be noticed.
    data.push_back(0x7E);
    const auto r = rotorlog::read_field_values(c.groups, data);
    // Stops the test here on an error, because the lines below read the result's value.
    ASSERT_TRUE(r.has_value()) << rotorlog::message(r.error().kind);
    EXPECT_EQ(r->values, c.want);
    EXPECT_EQ(data.size() - r->rest.size(), c.used);
    // Has to be an ASSERT: front() on an empty rest would be undefined.
    ASSERT_FALSE(r->rest.empty());
    EXPECT_EQ(r->rest.front(), 0x7E);
}

// Worked by hand: 0x81 0x01 is 1 + (1 << 7) = 129 unsigned; the signed form maps odd n to -(n + 1)
// / 2, here -65. For Tag2_3S32 the top two bits of the lead byte choose the layout: 0x1B is 00 01
// 10 11, so the values are 1, -2, -1. Under layout 11 the lower pairs give byte counts less one,
// lowest pair first: 0xC4 means 1, 2 and 1 bytes, little-endian. Tag8_4S16 also takes its selector
// from the lowest pair: 0x0D means 4 bits, 16 bits, zero, zero, so A|1234 reads as -6 and 4660.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ReadFieldValues,
    ::testing::Values(
        Case{"vb_two_bytes_unsigned", {{E::UnsignedVB, 1}}, {0x81, 0x01}, {129}, 2},
        Case{"vb_two_bytes_signed", {{E::SignedVB, 1}}, {0x81, 0x01}, {-65}, 2},
        Case{"vb_five_bytes", {{E::UnsignedVB, 1}}, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {4294967295}, 5},
        // Of the fifth byte only bits 28-31 count.
        Case{"vb_fifth_byte_low_bits", {{E::UnsignedVB, 1}}, {0x80, 0x80, 0x80, 0x80, 0x7F}, {0xF0000000}, 5},
        Case{"signed_vb_extremes", {{E::SignedVB, 1}, {E::SignedVB, 1}},
             {0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {2147483647, -2147483648LL}, 10},
        Case{"negative_14bit_small", {{E::Negative14BitVB, 1}}, {0x05}, {-5}, 1},
        Case{"negative_14bit_minus_one", {{E::Negative14BitVB, 1}}, {0xFF, 0x7F}, {1}, 2},
        Case{"negative_14bit_sign_bit", {{E::Negative14BitVB, 1}}, {0x80, 0x40}, {8192}, 2},
        // With bit 13 clear, bits 14 and 15 still count: 0xC000 gives -49152.
        Case{"negative_14bit_high_bits", {{E::Negative14BitVB, 1}}, {0x80, 0x80, 0x03}, {-49152}, 3},
        Case{"null_reads_nothing", {{E::Null, 1}}, {}, {0}, 0},
        Case{"tag8_8svb_bitmask", {{E::Tag8_8SVB, 3}}, {0x05, 0x02, 0x03}, {1, 0, -2}, 3},
        Case{"tag8_8svb_single_field", {{E::Tag8_8SVB, 1}}, {0x03}, {-2}, 1},
        Case{"tag8_8svb_eight_fields", {{E::Tag8_8SVB, 8}}, {0x81, 0x02, 0x04}, {1, 0, 0, 0, 0, 0, 0, 2}, 3},
        Case{"tag2_3s32_two_bits", {{E::Tag2_3S32, 3}}, {0x1B}, {1, -2, -1}, 1},
        Case{"tag2_3s32_four_bits", {{E::Tag2_3S32, 3}}, {0x48, 0x7F}, {-8, 7, -1}, 2},
        Case{"tag2_3s32_six_bits", {{E::Tag2_3S32, 3}}, {0xA0, 0x1F, 0xFF}, {-32, 31, -1}, 3},
        Case{"tag2_3s32_sized", {{E::Tag2_3S32, 3}}, {0xC4, 0xFF, 0x34, 0x12, 0x80}, {-1, 4660, -128}, 5},
        Case{"tag2_3s32_sized_wide", {{E::Tag2_3S32, 3}},
             {0xEE, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80},
             {-8388608, 2147483647, -8388607}, 11},
        Case{"tag2_3s32_two_fields_three_values", {{E::Tag2_3S32, 2}}, {0x1B}, {1, -2, -1}, 1},
        Case{"tag8_4s16_zeros", {{E::Tag8_4S16, 4}}, {0x00}, {0, 0, 0, 0}, 1},
        Case{"tag8_4s16_nibbles", {{E::Tag8_4S16, 4}}, {0x55, 0x12, 0xF7}, {1, 2, -1, 7}, 3},
        Case{"tag8_4s16_mixed_widths", {{E::Tag8_4S16, 4}}, {0x0D, 0xA1, 0x23, 0x40}, {-6, 4660, 0, 0}, 4},
        Case{"tag8_4s16_bytes_and_words", {{E::Tag8_4S16, 3}}, {0x7E, 0x80, 0x80, 0x00, 0x7F, 0xFF, 0xF0},
             {-128, -32768, 32767, -1}, 7},
        Case{"groups_in_order", {{E::UnsignedVB, 1}, {E::Null, 1}, {E::Tag2_3S32, 3}, {E::SignedVB, 1}},
             {0x0A, 0x1B, 0x03}, {10, 0, 1, -2, -1, -2}, 3}),
    [](const auto& i) { return std::string(i.param.name); });

struct ErrorCase {
    const char* name;
    std::vector<FieldGroup> groups;
    std::vector<std::uint8_t> bytes;
    DecodeErrorKind want;
    // Offset in the whole input just past the integer's fifth byte: one good byte followed by five
    // continuation bytes gives 6.
    std::size_t position = 0;  // TooLarge
};

class ReadFieldValuesError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReadFieldValuesError, ReportsWhyItStopped) {
    const ErrorCase& c = GetParam();
    // The bytes go in without a trailing byte, unlike above: one more byte would complete the cut
    // integer 0x81 and the read would succeed.
    const auto r = rotorlog::read_field_values(c.groups, c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.want);
    // For the other kinds the table gives no position, so none is compared.
    if (c.want == DecodeErrorKind::TooLarge) {
        EXPECT_EQ(r.error().position, c.position);
    }
}

// The kind depends on where the data stops. A missing bitmask, lead byte or selector is Malformed,
// and so is a cut in the 4-bit and 6-bit layouts of Tag2_3S32. A cut in a variable-byte integer,
// in the sized layout of Tag2_3S32 or in the values of Tag8_4S16 is NeedMore.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ReadFieldValuesError,
    ::testing::Values(
        ErrorCase{"vb_sixth_byte_needed", {{E::UnsignedVB, 1}}, {0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x01},
                  DecodeErrorKind::TooLarge, 5},
        ErrorCase{"vb_too_large_after_values", {{E::UnsignedVB, 1}, {E::SignedVB, 1}},
                  {0x01, 0x80, 0x80, 0x80, 0x80, 0x80}, DecodeErrorKind::TooLarge, 6},
        // Five continuation bytes at the very end: the integer cannot end there either.
        ErrorCase{"vb_too_large_at_end", {{E::UnsignedVB, 1}}, {0x80, 0x80, 0x80, 0x80, 0x80},
                  DecodeErrorKind::TooLarge, 5},
        ErrorCase{"vb_cut", {{E::UnsignedVB, 1}}, {0x81}, DecodeErrorKind::NeedMore},
        ErrorCase{"vb_empty", {{E::SignedVB, 1}}, {}, DecodeErrorKind::NeedMore},
        ErrorCase{"tag8_8svb_no_bitmask", {{E::Tag8_8SVB, 2}}, {}, DecodeErrorKind::Malformed},
        ErrorCase{"tag8_8svb_value_cut", {{E::Tag8_8SVB, 2}}, {0x02}, DecodeErrorKind::NeedMore},
        ErrorCase{"tag2_3s32_no_lead", {{E::Tag2_3S32, 3}}, {}, DecodeErrorKind::Malformed},
        ErrorCase{"tag2_3s32_four_bits_cut", {{E::Tag2_3S32, 3}}, {0x40}, DecodeErrorKind::Malformed},
        ErrorCase{"tag2_3s32_six_bits_cut", {{E::Tag2_3S32, 3}}, {0x80, 0x01}, DecodeErrorKind::Malformed},
        ErrorCase{"tag2_3s32_sized_cut", {{E::Tag2_3S32, 3}}, {0xC4, 0xFF, 0x34}, DecodeErrorKind::NeedMore},
        ErrorCase{"tag8_4s16_no_selector", {{E::Tag8_4S16, 4}}, {}, DecodeErrorKind::Malformed},
        // Five nibbles need three bytes, even though the first value fits in the first.
        ErrorCase{"tag8_4s16_cut", {{E::Tag8_4S16, 4}}, {0x0D, 0xA1, 0x23}, DecodeErrorKind::NeedMore},
        ErrorCase{"tag2_3svariable", {{E::Tag2_3SVariable, 1}}, {0x00, 0x00, 0x00, 0x00},
                  DecodeErrorKind::Malformed},
        // An entry made by hand that no header gives is refused, not read past.
        ErrorCase{"group_larger_than_encoding", {{E::Tag8_8SVB, 9}}, {0xFF}, DecodeErrorKind::Malformed},
        ErrorCase{"group_of_no_field", {{E::SignedVB, 0}}, {0x01}, DecodeErrorKind::Malformed}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(PushFieldEncoding, GroupsRunsUpToTheirLimit) {
    std::vector<FieldGroup> g;
    // Ten fields pass the limit of eight that one bitmask byte can describe, so the ninth opens a
    // second entry.
    for (int k = 0; k < 10; ++k) rotorlog::push_field_encoding(g, E::Tag8_8SVB);
    EXPECT_EQ(g, (std::vector<FieldGroup>{{E::Tag8_8SVB, 8}, {E::Tag8_8SVB, 2}}));

    g.clear();
    // Each encoding is pushed past its limit where it has one; UnsignedVB and Null have a limit of
    // one. The final Tag2_3S32 follows another encoding and so opens a new entry: only the last
    // entry can grow, even though an earlier one has room.
    for (E e : {E::UnsignedVB, E::UnsignedVB, E::Tag2_3S32, E::Tag2_3S32, E::Tag2_3S32, E::Tag2_3S32, E::Tag8_4S16,
                E::Tag8_4S16, E::Tag8_4S16, E::Tag8_4S16, E::Tag8_4S16, E::Null, E::Null, E::Tag2_3SVariable,
                E::Tag2_3SVariable, E::Tag8_8SVB, E::Tag2_3S32})
        rotorlog::push_field_encoding(g, e);
    EXPECT_EQ(g, (std::vector<FieldGroup>{{E::UnsignedVB, 1},
                                          {E::UnsignedVB, 1},
                                          {E::Tag2_3S32, 3},
                                          {E::Tag2_3S32, 1},
                                          {E::Tag8_4S16, 4},
                                          {E::Tag8_4S16, 1},
                                          {E::Null, 1},
                                          {E::Null, 1},
                                          {E::Tag2_3SVariable, 2},
                                          {E::Tag8_8SVB, 1},
                                          {E::Tag2_3S32, 1}}));
    // A Tag2_3S32 entry always decodes to 3 values and a Tag8_4S16 entry to 4.
    EXPECT_EQ(rotorlog::value_count(g), 1u + 1 + 3 + 3 + 4 + 4 + 1 + 1 + 2 + 1 + 3);
}

// The events' read: no integer at or past the end of the data, and nothing read there.
TEST(ReadVb, AtOrPastTheEndNeedsMore) {
    // Only the first byte is handed to read_vb. The 0x01 behind it is a complete integer, so a
    // read past the end at position 1 would succeed and be caught.
    const std::vector<std::uint8_t> bytes{0x85, 0x01};
    // Position 1 is exactly the end; the larger ones catch a check that tests only for equality
    // with the size.
    for (std::size_t at : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
        std::size_t pos = at;
        // A value that none of these bytes would give, to show that a failed read leaves the
        // output untouched.
        std::uint32_t v = 7;
        const auto s = rotorlog::detail::read_vb(std::span(bytes).first(1), pos, v);
        EXPECT_FALSE(s.ok) << at;
        EXPECT_EQ(s.error, DecodeErrorKind::NeedMore) << at;
        EXPECT_EQ(pos, at);
        EXPECT_EQ(v, 7u);
    }
}

TEST(EncodingIds, OnlyTheEncodingsOfTheFormat) {
    // Going beyond 255 matters: an id cut to eight bits would turn 256 into 0 and 257 into 1, and
    // both would wrongly pass as known.
    for (std::uint16_t id = 0; id < 300; ++id) {
        FieldEncoding e{};
        const bool known = id == 0 || id == 1 || id == 3 || (id >= 6 && id <= 10);
        EXPECT_EQ(rotorlog::encoding_from_id(id, e), known) << id;
        if (known) {
            // The enumerators carry the ids as their numeric values, so converting back must give
            // the same id.
            EXPECT_EQ(static_cast<std::uint16_t>(e), id);
        }
    }
}

}  // namespace
