// GPMF values: the kind an item becomes, the TYPE expansion, and what each parse and
// format function makes of the item's bytes.

#include "motion-meta/src/gopro/klv.h"
#include "motion-meta/src/gopro/klv_values.h"
#include "motion-meta/tests/writers/gpmf_writer.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using gopro::klv::KlvHeader;
using writers::be;
using writers::Bytes;
using writers::GpmfWriter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Two log targets keep two failure messages apart: under this one the tests find "Parsing error
// ...", written when a value is parsed, and under kKlvTarget "Invalid tag: ...", written by the
// header check. One bad value can write to both.
constexpr std::string_view kTagsTarget = "motion_meta::tags_impl";
constexpr std::string_view kKlvTarget = "motion_meta::gopro::klv";

// The item bytes a walk hands over: header and payload, no padding.
Bytes item_bytes(std::string_view key, char type, std::uint8_t struct_size, std::uint16_t repeat,
                 const Bytes& payload) {
    // The header is 8 bytes: four of key, one of type, one of structure size and a two-byte repeat
    // with the high byte first. The writer does not compare the size and repeat with the payload,
    // so lying_value can build items that claim more than they hold.
    GpmfWriter w;
    w.header(key, type, struct_size, repeat).raw(payload);
    return w.bytes();
}

// A header that does not parse records a test failure and yields a default header, so the calling
// test runs on instead of dereferencing an empty result. The item itself is left as it is, and
// callers pass the same bytes on to parse_value.
KlvHeader header_of(const Bytes& item) {
    support::ByteCursor c(item);
    auto h = gopro::klv::parse_header(c);
    EXPECT_TRUE(h.has_value());
    return h ? *h : KlvHeader{};
}

TagValue value_of(std::string_view key, char type, std::uint8_t struct_size, std::uint16_t repeat,
                  const Bytes& payload, std::optional<std::string> complex_type = std::nullopt) {
    const Bytes item = item_bytes(key, type, struct_size, repeat, payload);
    KlvHeader h = header_of(item);
    // The item's own bytes do not carry the type text of a '?' structure, so it is set on the
    // header after parsing. It is passed as written, for example "f[3]"; parse_value expands it.
    h.complex_type = std::move(complex_type);
    return gopro::klv::parse_value(h, item);
}

// A value built from a header that claims more payload than the bytes hold, as a value
// cut from a corrupt file could be: the parse functions see the lie.
TagValue lying_value(std::string_view key, char type, std::uint8_t struct_size, std::uint16_t repeat,
                     const Bytes& payload) {
    const Bytes item = item_bytes(key, type, struct_size, repeat, payload);
    // The header is filled in by hand because parsing it would run into the check that the claimed
    // payload is present. The key must be no longer than the header's key field, since it is
    // copied without a bound.
    KlvHeader h;
    std::copy(key.begin(), key.end(), h.key.begin());
    h.type_char = static_cast<std::uint8_t>(type);
    h.struct_size = struct_size;
    h.repeat = repeat;
    return gopro::klv::parse_value(h, item);
}

template <TagKind K>
const kind_type_t<K>& get(const TagValue& v) {
    const auto* cell = v.as<K>();
    // A kind other than K is a test failure, while a parse without a result quietly gives the
    // empty value. An empty result alone therefore does not tell a failed parse from an item with
    // nothing in it, which is why the failure tests mostly look at the log as well.
    EXPECT_NE(cell, nullptr) << kind_name(v.kind());
    // The fallback is static because the function returns a reference, which must outlive the
    // call. References from a successful parse are used only while the TagValue lives: within one
    // expression for temporaries, or beside a named value.
    static const kind_type_t<K> empty{};
    if (cell == nullptr) return empty;
    auto got = cell->get();
    return got ? **got : empty;
}

// ---- Kinds ---------------------------------------------------------------------

struct KindCase {
    // Becomes part of the generated test name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const char* key;
    char type;
    std::uint8_t struct_size;
    std::uint16_t repeat;
    // No type at all and an empty type are separate cases: {} leaves the field unset, while
    // std::string() sets it to empty text.
    std::optional<std::string> complex_type;
    TagKind kind;
};

class GpmfValueKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(GpmfValueKind, FollowsTypeAndLayout) {
    const KindCase& c = GetParam();
    // The payload has exactly the size that the header claims, so header_of succeeds for each row.
    // Zeros will do, because only the kind is compared and no value is read.
    const Bytes payload(std::size_t{c.struct_size} * c.repeat, 0);
    const Bytes item = item_bytes(c.key, c.type, c.struct_size, c.repeat, payload);
    KlvHeader h = header_of(item);
    h.complex_type = c.complex_type;
    const TagValue v = gopro::klv::parse_value(h, item);
    EXPECT_EQ(v.kind(), c.kind) << kind_name(v.kind());
}

// For numbers the layout decides through n, the structure size divided by the element size and
// rounded down. With 'L' (4 bytes), 12 / 4 = 3 gives Vector3, 16 / 4 = 4 gives TimeVector3, 6 / 4
// = 1 gives a flat list, and 2 / 4 = 0 or 8 / 4 = 2 gives nested lists. A single number needs n =
// 1 and a repeat of exactly 1, so repeat 0 is a list. The keys CORI and IORI with type 's'
// override the layout, and a '?' item needs a type that is present, not empty and not too long.
INSTANTIATE_TEST_SUITE_P(
    Gpmf, GpmfValueKind,
    ::testing::Values(
        KindCase{"L_single", "ABCD", 'L', 4, 1, {}, TagKind::u32},
        KindCase{"L_list", "ABCD", 'L', 4, 10, {}, TagKind::Vec_u32},
        KindCase{"L_vector3", "ABCD", 'L', 12, 10, {}, TagKind::Vec_Vector3_u32},
        KindCase{"L_vector3_of_one", "ABCD", 'L', 12, 1, {}, TagKind::Vec_Vector3_u32},
        KindCase{"L_timevector3", "ABCD", 'L', 16, 10, {}, TagKind::Vec_TimeVector3_u32},
        KindCase{"L_pairs", "ABCD", 'L', 8, 10, {}, TagKind::Vec_Vec_u32},
        KindCase{"L_size6_is_list", "ABCD", 'L', 6, 10, {}, TagKind::Vec_u32},
        KindCase{"L_size2_is_nested", "ABCD", 'L', 2, 10, {}, TagKind::Vec_Vec_u32},
        KindCase{"L_repeat0", "ABCD", 'L', 4, 0, {}, TagKind::Vec_u32},
        KindCase{"b_single", "ABCD", 'b', 1, 1, {}, TagKind::i8},
        KindCase{"B_nested", "ABCD", 'B', 5, 2, {}, TagKind::Vec_Vec_u8},
        KindCase{"S_timevector3", "ABCD", 'S', 8, 3, {}, TagKind::Vec_TimeVector3_u16},
        KindCase{"l_nested_gps5", "GPS5", 'l', 20, 18, {}, TagKind::Vec_Vec_i32},
        KindCase{"j_list", "ABCD", 'j', 8, 2, {}, TagKind::Vec_i64},
        KindCase{"J_single", "STMP", 'J', 8, 1, {}, TagKind::u64},
        KindCase{"f_single", "TMPC", 'f', 4, 1, {}, TagKind::f32},
        KindCase{"q_vector3", "ABCD", 'q', 12, 2, {}, TagKind::Vec_Vector3_f32},
        KindCase{"d_list", "ABCD", 'd', 8, 3, {}, TagKind::Vec_f64},
        KindCase{"Q_single", "ABCD", 'Q', 8, 1, {}, TagKind::f64},
        KindCase{"s_cori_quaternions", "CORI", 's', 8, 200, {}, TagKind::Vec_Quaternioni16},
        KindCase{"s_cori_any_layout", "CORI", 's', 2, 1, {}, TagKind::Vec_Quaternioni16},
        KindCase{"s_iori_quaternions", "IORI", 's', 8, 60, {}, TagKind::Vec_Quaternioni16},
        KindCase{"s_gyro_vectors", "GYRO", 's', 6, 200, {}, TagKind::Vec_Vector3_i16},
        KindCase{"c_bytes", "STNM", 'c', 1, 9, {}, TagKind::String},
        KindCase{"c_one_structure", "STNM", 'c', 9, 1, {}, TagKind::String},
        KindCase{"c_texts", "STNM", 'c', 4, 3, {}, TagKind::Vec_String},
        KindCase{"F_codes", "TYPE", 'F', 4, 2, {}, TagKind::String},
        KindCase{"G_any_layout", "ABCD", 'G', 4, 4, {}, TagKind::Uuid},
        KindCase{"U_any_layout", "GPSU", 'U', 1, 16, {}, TagKind::u64},
        KindCase{"complex_one", "ABCD", '?', 12, 1, std::string("f[3]"), TagKind::Vec_Scalar},
        KindCase{"complex_many", "ABCD", '?', 12, 5, std::string("f[3]"), TagKind::Vec_Vec_Scalar},
        KindCase{"complex_empty_type", "ABCD", '?', 12, 1, std::string(), TagKind::Unknown},
        KindCase{"complex_no_type", "ABCD", '?', 12, 1, std::nullopt, TagKind::Unknown},
        KindCase{"complex_type_too_long", "ABCD", '?', 4, 1, std::string("f[4000000000]"), TagKind::Unknown},
        KindCase{"type_0", "ABCD", 0, 4, 1, {}, TagKind::Unknown},
        KindCase{"type_x", "ABCD", 'x', 4, 1, {}, TagKind::Unknown},
        KindCase{"type_h", "ABCD", 'h', 4, 1, {}, TagKind::Unknown}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(GpmfValue, KeepsTheItemBytes) {
    const Bytes item = item_bytes("GYRO", 's', 6, 3, Bytes(18, 7));
    const TagValue v = gopro::klv::parse_value(header_of(item), item);
    EXPECT_THAT(std::vector<std::uint8_t>(v.raw_bytes().begin(), v.raw_bytes().end()),
                ::testing::ElementsAreArray(item));
    // Building the value only stores bytes; parsing waits until the cell is asked for. Tests that
    // capture logs depend on this, since a bad payload is reported on reading and not on
    // construction.
    EXPECT_FALSE(v.as<TagKind::Vec_Vector3_i16>()->is_parsed());

    // A type without a kind prints its stored bytes in hex, header included: 8 header bytes and 2
    // of payload make the 10. Each byte is followed by a blank, the last one too.
    const Bytes odd = item_bytes("ABCD", 'x', 2, 1, {1, 2});
    EXPECT_EQ(gopro::klv::parse_value(header_of(odd), odd).to_string(), "10 bytes: 41 42 43 44 78 02 00 01 01 02 ");
}

// A '?' value stores its expanded type in front of the item, so that the bytes alone are enough to
// read the fields later. The layout is a two-byte length, the type text, then the whole item.
TEST(GpmfValue, ComplexBytesCarryTheExpandedType) {
    const TagValue v = value_of("ABCD", '?', 12, 1, Bytes(12, 0), std::string("f[3]"));
    const auto raw = v.raw_bytes();
    ASSERT_GE(raw.size(), 9u);
    // The length is 3 for "fff", not 4 for the "f[3]" that was passed in. The item's key follows
    // directly, without a separator.
    EXPECT_THAT(std::vector<std::uint8_t>(raw.begin(), raw.begin() + 9),
                ElementsAre(0x00, 0x03, 'f', 'f', 'f', 'A', 'B', 'C', 'D'));
    // Length prefix, expanded type, item header and payload, 25 bytes together.
    EXPECT_EQ(raw.size(), 2u + 3u + 8u + 12u);
}

// ---- TYPE expansion --------------------------------------------------------------

TEST(GpmfTypeExpansion, Table) {
    // A count gives the total number of copies, the character before it included: "f[4]" becomes
    // "ffff". Counts 0 and 1 both leave the one already written. A count that is no number, is
    // negative or has two plus signs is dropped together with its brackets, while a single plus or
    // leading zeros are accepted. A count with nothing before it repeats nothing, stray brackets
    // vanish, and an unclosed "[2" is ignored.
    const std::pair<const char*, const char*> cases[] = {
        {"ffffSSL", "ffffSSL"}, {"f[4]L", "ffffL"}, {"L[2]s[3]", "LLsss"}, {"[3]f", "f"},
        {"s[1]L", "sL"},        {"s[0]L", "sL"},    {"f[x]L", "fL"},       {"f[-2]L", "fL"},
        {"f[+2]L", "ffL"},      {"f[2]]L", "ffL"},  {"f[[2]L", "ffL"},     {"fL[2", "fL"},
        {"f[++2]L", "fL"},      {"f[]L", "fL"},     {"f[+]L", "fL"},       {"f[0002]L", "ffL"},
        {"f[18446744073709551616]L", "fL"},  // does not fit 64 bits: no count
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(gopro::klv::expand_type(in), std::optional<std::string>(out)) << in;
}

// The type is walked byte by byte, so the count applies to the last byte and not to the whole "é".
// Count 3 adds two copies to the one present, each written as the two bytes C2 A9.
TEST(GpmfTypeExpansion, RepeatsTheLastByteAsACharacter) {
    // "é" ends in the byte 0xA9, which repeats as U+00A9.
    EXPECT_EQ(gopro::klv::expand_type("\xC3\xA9[3]"), std::optional<std::string>("\xC3\xA9\xC2\xA9\xC2\xA9"));
}

// The expanded type is stored behind a two-byte length, so 65,535 bytes is the most it may have.
// "ff[65534]" makes 1 + 65,534 and just fits; one more is refused with no result instead of being
// cut short.
TEST(GpmfTypeExpansion, RefusesWhatItsLengthCannotTell) {
    EXPECT_EQ(gopro::klv::expand_type("f[65535]")->size(), 65'535u);
    EXPECT_EQ(gopro::klv::expand_type("ff[65534]")->size(), 65'535u);
    EXPECT_FALSE(gopro::klv::expand_type("ff[65535]").has_value());
    EXPECT_FALSE(gopro::klv::expand_type("f[4000000000]").has_value());
    // This is the largest count that fits 64 bits, so it is a real count and is refused for its
    // length. The number one higher, in the table above, is no count at all and leaves a single
    // "f".
    EXPECT_FALSE(gopro::klv::expand_type("f[18446744073709551615]").has_value());
    // Each repeat of a byte from 0x80 takes two bytes.
    EXPECT_EQ(gopro::klv::expand_type("\xC3\xA9[32767]")->size(), 65'534u);
    // The letter takes 2 bytes and the 32,767 added copies take 65,534, which makes 65,536, one
    // past the limit. With count 32,767 the sum is 65,534.
    EXPECT_FALSE(gopro::klv::expand_type("\xC3\xA9[32768]").has_value());
}

// ---- Numbers ---------------------------------------------------------------------

TEST(GpmfNumbers, FixedPoint) {
    // The first two bytes are a signed whole part and the last two a fraction of 65,536: 0xFFFF is
    // -1 and 0x8000 adds 0.5. The sign belongs to the whole part only, so the fraction is always
    // added.
    EXPECT_EQ(get<TagKind::f32>(value_of("ABCD", 'q', 4, 1, {0xFF, 0xFF, 0x80, 0x00})), -0.5f);
    EXPECT_EQ(get<TagKind::f64>(value_of("ABCD", 'Q', 8, 1, {0, 0, 0, 1, 0x80, 0, 0, 0})), 1.5);
    // The fraction is divided by 2^32 and not by its largest value, so a fraction of all ones must
    // stay just below 1.
    const double below_one = get<TagKind::f64>(value_of("ABCD", 'Q', 8, 1, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(below_one, 1.0 - std::ldexp(1.0, -32));
    EXPECT_LT(below_one, 1.0);
    // Single precision: -1 + 65535 / 65536 rounds to a float, not to the double.
    EXPECT_EQ(get<TagKind::f32>(value_of("ABCD", 'q', 4, 1, {0xFF, 0xFF, 0xFF, 0xFF})),
              -1.0f + 65'535.0f / 65'536.0f);

    support::ByteCursor c(std::span<const std::uint8_t>(be<std::uint8_t>({0, 2, 0x40})));
    auto r = gopro::klv::read_klv_q15_16(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ParseError(ParseErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    EXPECT_EQ(c.position(), 3u);
}

TEST(GpmfNumbers, SingleReadsOnlyTheFirstElement) {
    // Structure sizes 4 to 7 hold one 'L' (8 would hold two: a nested list).
    Bytes six = be<std::uint32_t>({7});
    // The 9s are spare bytes inside the structure. They fill the size that the header claims and
    // would change the result if they were read.
    six.insert(six.end(), {9, 9});
    EXPECT_EQ(get<TagKind::u32>(value_of("ABCD", 'L', 6, 1, six)), 7u);
    Bytes seven = be<std::uint32_t>({7});
    seven.insert(seven.end(), {9, 9, 9});
    EXPECT_EQ(get<TagKind::u32>(value_of("ABCD", 'L', 7, 1, seven)), 7u);
}

TEST(GpmfNumbers, Texts) {
    // A lone number prints in its shortest plain form, "1" for 1.0f and 1e20 with all its digits,
    // but inside a list a float keeps its point and a very small one uses an exponent. The first
    // two rows give the same byte 0xFE a signed and an unsigned reading. A vector stays in list
    // brackets even when there is only one.
    const std::pair<TagValue, const char*> cases[] = {
        {value_of("ABCD", 'b', 1, 1, {0xFE}), "-2"},
        {value_of("ABCD", 'B', 1, 1, {0xFE}), "254"},
        {value_of("ABCD", 's', 2, 1, be<std::int16_t>({-300})), "-300"},
        {value_of("ABCD", 'j', 8, 1, be<std::int64_t>({-5'000'000'000})), "-5000000000"},
        {value_of("ABCD", 'J', 8, 1, be<std::uint64_t>({18'446'744'073'709'551'615u})), "18446744073709551615"},
        {value_of("ABCD", 'f', 4, 1, be<float>({1.0f})), "1"},
        {value_of("ABCD", 'f', 4, 1, be<float>({0.1f})), "0.1"},
        {value_of("ABCD", 'd', 8, 1, be<double>({-2.25})), "-2.25"},
        {value_of("ABCD", 'd', 8, 1, be<double>({1e20})), "100000000000000000000"},
        {value_of("ABCD", 'f', 4, 3, be<float>({1.0f, 0.5f, 1e-5f})), "[1.0, 0.5, 1e-5]"},
        {value_of("ABCD", 'B', 2, 2, {1, 2, 3, 4}), "[[1, 2], [3, 4]]"},
        {value_of("ABCD", 'l', 12, 1, be<std::int32_t>({1, 2, 3})), "[Vector3 { x: 1, y: 2, z: 3 }]"},
        {value_of("ABCD", 'S', 8, 1, be<std::uint16_t>({1, 2, 3, 4})), "[TimeVector3 { t: 1, x: 2, y: 3, z: 4 }]"},
        {value_of("CORI", 's', 8, 1, be<std::int16_t>({1, 2, 3, 4})), "[Quaternion { w: 1, x: 2, y: 3, z: 4 }]"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(v.to_string(), text) << kind_name(v.kind());
}

TEST(GpmfNumbers, StructuresReadBackToBack) {
    EXPECT_EQ(get<TagKind::Vec_Vec_i16>(value_of("ABCD", 's', 4, 2, {0x00, 0x01, 0xFF, 0xFF, 0x7F, 0xFF, 0x80, 0x00})),
              (std::vector<std::vector<std::int16_t>>{{1, -1}, {32767, -32768}}));
    // Structure size 12 holds one double; the second structure starts 4 bytes early.
    Bytes d = be<double>({1.5, 2.5});
    // The header claims 2 x 12 = 24 bytes, so the payload is filled up to pass the length check.
    // Only the first 16 are read.
    d.resize(24, 0);
    EXPECT_EQ(get<TagKind::Vec_f64>(value_of("ABCD", 'd', 12, 2, d)), (std::vector<double>{1.5, 2.5}));
    // Structure size 6 of 'L': one element per structure, back to back.
    EXPECT_EQ(get<TagKind::Vec_u32>(value_of("ABCD", 'L', 6, 2, be<std::uint32_t>({1, 2, 3}))),
              (std::vector<std::uint32_t>{1, 2}));
    // n = 0: one empty list per structure.
    EXPECT_EQ(get<TagKind::Vec_Vec_u32>(value_of("ABCD", 'L', 2, 3, Bytes(6, 9))),
              (std::vector<std::vector<std::uint32_t>>{{}, {}, {}}));
    // Structure size 13 of 'L': three elements per structure, the spare byte read next.
    Bytes v3 = be<std::uint32_t>({1, 2, 3, 4, 5, 6});
    // 13 / 4 gives three elements, and 2 x 13 = 26 bytes are claimed while 24 are read. The two
    // zero bytes at the end are never reached.
    v3.resize(26, 0);
    EXPECT_EQ(get<TagKind::Vec_Vector3_u32>(value_of("ABCD", 'L', 13, 2, v3)), (std::vector<Vector3<std::uint32_t>>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(get<TagKind::Vec_f32>(value_of("ABCD", 'f', 4, 0, {})), std::vector<float>{});
}

TEST(GpmfNumbers, QuaternionsInStoredOrder) {
    std::vector<std::int16_t> words;
    // The 800 words run from -400 to 399 without a duplicate, so a swapped field or a shift by one
    // word shows up. Quaternion i starts at 4i - 400, which for i = 199 is 396.
    for (int i = 0; i < 800; ++i) words.push_back(static_cast<std::int16_t>(i - 400));
    Bytes payload;
    for (auto w : words) writers::append_be(payload, w);
    const TagValue v = value_of("CORI", 's', 8, 200, payload);
    const auto& q = get<TagKind::Vec_Quaternioni16>(v);
    ASSERT_EQ(q.size(), 200u);
    EXPECT_EQ(q[0], (Quaternion<std::int16_t>{-400, -399, -398, -397}));
    EXPECT_EQ(q[199], (Quaternion<std::int16_t>{396, 397, 398, 399}));

    EXPECT_EQ(get<TagKind::Vec_Quaternioni16>(value_of("IORI", 's', 8, 2, be<std::int16_t>({1, 2, 3, 4, 5, 6, 7, 8}))),
              (std::vector<Quaternion<std::int16_t>>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
}

// A parse that fails logs once and leaves the kind's default.
TEST(GpmfNumbers, FailedParsesGiveTheDefault) {
    // The capture must exist before the values are read, because reading is what logs.
    support::LogCapture logs;
    // The structure size is not consulted: 4 quaternions need 32 bytes, 8 are there.
    const TagValue short_cori = value_of("CORI", 's', 2, 4, be<std::int16_t>({1, 2, 3, 4}));
    EXPECT_TRUE(get<TagKind::Vec_Quaternioni16>(short_cori).empty());
    // The message ends with a dump of the whole item, so the length is 16: 8 header bytes and the
    // 8 bytes of payload.
    EXPECT_THAT(logs.texts(kTagsTarget, support::LogLevel::Error),
                ElementsAre(StartsWith("Parsing error failed to fill whole buffer: Length: 16 (0x10) bytes")));
    // This read fails too, as one quaternion needs 8 bytes and 2 are there. Its log entry comes
    // after the check above and is dropped by the next clear.
    EXPECT_TRUE(get<TagKind::Vec_Quaternioni16>(value_of("CORI", 's', 2, 1, {0, 1})).empty());

    // A payload shorter than its header says fails in the header check, which logs.
    logs.clear();
    // Three structures of 8 bytes claim 24 and 20 are present. Two whole structures could be read,
    // yet the result is empty.
    const TagValue short_list = lying_value("ABCD", 'L', 8, 3, Bytes(20, 1));
    EXPECT_EQ(short_list.kind(), TagKind::Vec_Vec_u32);
    EXPECT_TRUE(get<TagKind::Vec_Vec_u32>(short_list).empty());
    EXPECT_THAT(logs.texts(kKlvTarget, support::LogLevel::Error),
                ElementsAre("Invalid tag: ABCD, len: 24, Available: 20"));
    // The same failure is reported a second time under the tags target, once the error from the
    // header check reaches the cell.
    EXPECT_THAT(logs.texts(kTagsTarget), ElementsAre(StartsWith("Parsing error unexpected end of file: ")));

    // Single values only need their first element.
    EXPECT_EQ(get<TagKind::u32>(lying_value("ABCD", 'L', 4, 1, {0, 0, 1})), 0u);
    // The header claims 6 bytes and only 4 are there, but a single value does not go through the
    // check that list values do. The four bytes 00 00 01 00 give 256.
    EXPECT_EQ(get<TagKind::u32>(lying_value("ABCD", 'L', 6, 1, {0, 0, 1, 0})), 256u);
}

// ---- Texts -----------------------------------------------------------------------

TEST(GpmfText, OneText) {
    // Each byte becomes the character with that code, so 0xE9 turns into the two UTF-8 bytes of
    // "é" and no byte is refused. Zeros are cut at the end only; one between letters stays, which
    // is why that expected string is given its length of 5.
    const std::pair<Bytes, std::string> cases[] = {
        {{'G', 'y', 'r', 'o', 0, 0}, "Gyro"},
        {{'G', 'Y', 'R', 'O', 0, 0}, "GYRO"},
        {{0xE9}, "\xC3\xA9"},
        {{'m', 'm', 0xB5}, "mm\xC2\xB5"},
        {{'a', 'b', 0, 'c', 'd'}, std::string("ab\0cd", 5)},
        {{0, 0}, ""},
    };
    for (const auto& [payload, text] : cases) {
        const TagValue v = value_of("STNM", 'c', 1, static_cast<std::uint16_t>(payload.size()), payload);
        EXPECT_EQ(get<TagKind::String>(v), text);
        EXPECT_EQ(v.to_string(), text);
    }
    // The four-letter codes run together without a separator, and the kind is one text, not a
    // list.
    EXPECT_EQ(get<TagKind::String>(value_of("TYPE", 'F', 4, 2, writers::text_bytes("GYROACCL"))), "GYROACCL");
    // Two bytes are shorter than an item header, so there is no payload to read and the result is
    // empty text.
    EXPECT_EQ(gopro::klv::read_klv_text(Bytes{'A', 'B'}), "");
}

TEST(GpmfText, TextLists) {
    EXPECT_EQ(get<TagKind::Vec_String>(value_of("ABCD", 'c', 4, 2, {'a', 'b', 0, 0, 'c', 'd', 'e', 'f'})),
              (std::vector<std::string>{"ab", "cdef"}));
    // A lying header: the pieces follow the bytes, the last one shorter.
    EXPECT_EQ(get<TagKind::Vec_String>(lying_value("ABCD", 'c', 3, 3, {'a', 'b', 'c', 'd', 'e', 'f', 'g'})),
              (std::vector<std::string>{"abc", "def", "g"}));
    // Texts in a list are printed in quotes, while a single text prints bare.
    EXPECT_EQ(value_of("ABCD", 'c', 4, 2, {'a', 'b', 0, 0, 'c', 'd', 'e', 'f'}).to_string(), "[\"ab\", \"cdef\"]");

    support::LogCapture logs;
    // List pieces must be valid UTF-8, unlike a single text, where 0xE9 would become "é". One bad
    // piece costs the whole list, so "ab" is lost too.
    EXPECT_TRUE(get<TagKind::Vec_String>(value_of("ABCD", 'c', 2, 2, {'a', 'b', 0xE9, 0})).empty());
    EXPECT_THAT(logs.texts(kTagsTarget), ElementsAre(StartsWith("Parsing error invalid data: ")));

    // Structure size 0 cuts nothing.
    logs.clear();
    EXPECT_TRUE(get<TagKind::Vec_String>(value_of("ABCD", 'c', 0, 5, {})).empty());
    // An empty result without a log entry shows that the size of zero is handled as a case of its
    // own and not as a failed parse.
    EXPECT_TRUE(logs.texts(kTagsTarget).empty());
}

// ---- Dates and identifiers -------------------------------------------------------

TEST(GpmfDate, ReadsAndFormats) {
    struct Case {
        const char* text;
        std::uint64_t ms;
        const char* formatted;
    };
    // The text is cut at fixed places: six fields of two characters, one character that is skipped
    // whatever it is, then three for milliseconds. Each field may carry a sign, so "-5" is the
    // year 2000 - 5 = 1995 and "+12" is 12 ms. Numbers that form no real date give 0, which prints
    // as the start of 1970. Milliseconds are printed only when they are not zero.
    const Case cases[] = {
        {"210815102030.123", 1'629'022'830'123, "2021-08-15 10:20:30.123 UTC"},
        {"210815102030.000", 1'629'022'830'000, "2021-08-15 10:20:30 UTC"},
        {"211315102030.123", 0, "1970-01-01 00:00:00 UTC"},  // month 13
        {"210229000000.000", 0, "1970-01-01 00:00:00 UTC"},  // no 29 February in 2021
        {"200229000000.000", 1'582'934'400'000, "2020-02-29 00:00:00 UTC"},
        {"210815240000.000", 0, "1970-01-01 00:00:00 UTC"},  // hour 24
        {"210815235960.000", 0, "1970-01-01 00:00:00 UTC"},  // second 60
        {"-50101000000X007", 788'918'400'007, "1995-01-01 00:00:00.007 UTC"},
        {"+1+1+1+1+1+1.+12", 978'310'861'012, "2001-01-01 01:01:01.012 UTC"},
    };
    for (const auto& c : cases) {
        const TagValue v = value_of("GPSU", 'U', 16, 1, writers::text_bytes(c.text));
        EXPECT_EQ(get<TagKind::u64>(v), c.ms) << c.text;
        EXPECT_EQ(v.to_string(), c.formatted) << c.text;
    }
}

TEST(GpmfDate, Failures) {
    support::LogCapture logs;
    // The 'x' falls into the seconds field. A field that is no number is a parse error and is
    // logged.
    const TagValue letter = value_of("GPSU", 'U', 16, 1, writers::text_bytes("2108151020x0.123"));
    EXPECT_EQ(get<TagKind::u64>(letter), 0u);
    // The month field reads "-8". A minus sign is accepted in the year, as the table above shows,
    // but here it makes the text invalid.
    const TagValue minus_month = value_of("GPSU", 'U', 16, 1, writers::text_bytes("21-815102030.123"));
    EXPECT_EQ(get<TagKind::u64>(minus_month), 0u);
    // 0xFF stands at the skipped place between seconds and milliseconds, where an 'X' is accepted.
    // It still fails, because the whole text must be UTF-8 before it is cut into fields.
    const TagValue not_utf8 = value_of("GPSU", 'U', 16, 1, {'2', '1', '0', '8', '1', '5', '1', '0', '2', '0', '3',
                                                            '0', 0xFF, '1', '2', '3'});
    EXPECT_EQ(get<TagKind::u64>(not_utf8), 0u);
    // The date needs 16 bytes and gets 10, so this fails while reading the bytes and has another
    // message than the three before it.
    const TagValue short_text = value_of("GPSU", 'U', 10, 1, writers::text_bytes("2108151020"));
    EXPECT_EQ(get<TagKind::u64>(short_text), 0u);
    EXPECT_THAT(logs.texts(kTagsTarget),
                ElementsAre(StartsWith("Parsing error invalid data: "), StartsWith("Parsing error invalid data: "),
                            StartsWith("Parsing error invalid data: "),
                            StartsWith("Parsing error failed to fill whole buffer: ")));
}

TEST(GpmfDate, TextOfAnyValue) {
    EXPECT_EQ(gopro::klv::format_klv_date(0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(gopro::klv::format_klv_date(253'402'300'799'999), "9999-12-31 23:59:59.999 UTC");
    // One millisecond after the value above. Years of more than four digits get a plus sign in
    // front, and a year too large to print gives empty text instead of a wrong date.
    EXPECT_EQ(gopro::klv::format_klv_date(253'402'300'800'000), "+10000-01-01 00:00:00 UTC");
    EXPECT_EQ(gopro::klv::format_klv_date(971'890'963'200'000), "");  // year 32768
    EXPECT_EQ(gopro::klv::format_klv_date(18'446'744'073'709'551'615u), "");
}

TEST(GpmfUuid, ReadsAndFormats) {
    const Bytes id = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                      0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const TagValue v = value_of("CASN", 'G', 16, 1, id);
    // The 16 bytes are read as four 32-bit words with the high byte first, and the text shows the
    // same four groups of eight digits, not the usual 8-4-4-4-12 grouping.
    EXPECT_EQ(get<TagKind::Uuid>(v), (Uuid{0x00112233, 0x44556677, 0x8899aabb, 0xccddeeff}));
    EXPECT_EQ(v.to_string(), "{00112233-44556677-8899aabb-ccddeeff}");
    EXPECT_EQ(value_of("CASN", 'G', 16, 1, Bytes(16, 0)).to_string(), "{00000000-00000000-00000000-00000000}");

    support::LogCapture logs;
    // One byte is missing from the fourth word. The three words that could be read are not kept;
    // the value is the default as a whole.
    EXPECT_EQ(get<TagKind::Uuid>(value_of("CASN", 'G', 15, 1, Bytes(15, 1))), Uuid{});
    EXPECT_THAT(logs.texts(kTagsTarget), ElementsAre(StartsWith("Parsing error failed to fill whole buffer: ")));
}

// ---- Complex structures -------------------------------------------------------------

Scalar sc(auto v) { return Scalar{Scalar::Variant(v)}; }

TEST(GpmfComplex, ReadsScalarsByTheType) {
    // 'L' takes four bytes and 's' two, which fills the structure of 6. The expected scalars need
    // exact types, because the type picks the alternative and u32(7) is not equal to i16(7).
    const TagValue ls = value_of("ABCD", '?', 6, 1, {0, 0, 0, 7, 0xFF, 0xFE}, std::string("Ls"));
    EXPECT_EQ(get<TagKind::Vec_Scalar>(ls), (std::vector<Scalar>{sc(std::uint32_t{7}), sc(std::int16_t{-2})}));
    EXPECT_EQ(ls.to_string(), "[u32(7), i16(-2)]");

    // 'c' (and every character without an element) reads nothing.
    EXPECT_EQ(value_of("ABCD", '?', 4, 1, {0, 0, 0, 7}, std::string("cL")).to_string(), "[u32(7)]");
    // 'F', 'U' and '?' are item types of their own, but inside a structure they take up no bytes,
    // so 'L' still reads from the first byte.
    EXPECT_EQ(value_of("ABCD", '?', 4, 1, {0, 0, 0, 7}, std::string("F?U9L")).to_string(), "[u32(7)]");

    // With a repeat above 1 each structure becomes its own list, and the type starts again from
    // its first character.
    const TagValue many = value_of("ABCD", '?', 6, 2, {0, 0, 0, 7, 0xFF, 0xFE, 0, 0, 0, 8, 0, 5}, std::string("Ls"));
    EXPECT_EQ(many.to_string(), "[[u32(7), i16(-2)], [u32(8), i16(5)]]");

    // The fields are appended in the order of the type string below, 54 bytes in all, which still
    // fits the one-byte structure size.
    Bytes all;
    writers::append_be(all, std::uint8_t{1});
    writers::append_be(all, std::int8_t{-1});
    writers::append_be(all, std::uint16_t{2});
    writers::append_be(all, std::int16_t{-2});
    writers::append_be(all, std::uint32_t{3});
    writers::append_be(all, std::int32_t{-3});
    writers::append_be(all, std::uint64_t{4});
    writers::append_be(all, std::int64_t{-4});
    writers::append_be(all, 0.5f);
    writers::append_be(all, 0.25);
    // The last two fields are fixed point: -0.5 for 'q' and 1.5 for 'Q'. They come out as f32 and
    // f64, so the printed names do not tell them from 'f' and 'd'.
    all.insert(all.end(), {0xFF, 0xFF, 0x80, 0x00, 0, 0, 0, 1, 0x80, 0, 0, 0});
    EXPECT_EQ(value_of("ABCD", '?', static_cast<std::uint8_t>(all.size()), 1, all, std::string("BbSsLlJjfdqQ"))
                  .to_string(),
              "[u8(1), i8(-1), u16(2), i16(-2), u32(3), i32(-3), u64(4), i64(-4), f32(0.5), f64(0.25), f32(-0.5), "
              "f64(1.5)]");
    EXPECT_EQ(value_of("ABCD", '?', 8, 1, be<float>({1.0f, 2.0f}), std::string("f[2]")).to_string(),
              "[f32(1.0), f32(2.0)]");
}

TEST(GpmfComplex, StructuresFollowTheTypeNotTheStructureSize) {
    // One 16-bit field per 4-byte structure: the structures are read back to back.
    const TagValue shorter = value_of("ABCD", '?', 4, 2, be<std::int16_t>({1, 2, 3, 4}), std::string("s"));
    // Two structures of one field use 4 of the 8 bytes, so the second value is 2 and not the 3 at
    // which the second structure starts.
    EXPECT_EQ(shorter.to_string(), "[[i16(1)], [i16(2)]]");

    // Three fields per 4-byte structure read into the next one, and then past the end.
    support::LogCapture logs;
    // Two structures of three fields need 12 bytes and 8 are there. The first list, 1 2 3, is
    // complete, but the failure in the second discards it.
    const TagValue longer = value_of("ABCD", '?', 4, 2, be<std::int16_t>({1, 2, 3, 4}), std::string("sss"));
    EXPECT_TRUE(get<TagKind::Vec_Vec_Scalar>(longer).empty());
    const TagValue longer_one = value_of("ABCD", '?', 4, 1, be<std::int16_t>({1, 2}), std::string("sss"));
    EXPECT_TRUE(get<TagKind::Vec_Scalar>(longer_one).empty());
    EXPECT_THAT(logs.texts(kTagsTarget), ElementsAre(StartsWith("Parsing error failed to fill whole buffer: "),
                                                     StartsWith("Parsing error failed to fill whole buffer: ")));
}

// Only the kind and the stored bytes are looked at. Reading the value would fail, since 255 bytes
// cannot fill 65,535 fields.
TEST(GpmfComplex, AnExpansionAtTheLimit) {
    // 65,535 fields of one byte, the most a 2-byte length can carry.
    const TagValue v = value_of("ABCD", '?', 255, 1, Bytes(255, 3), std::string("b[65535]"));
    ASSERT_EQ(v.kind(), TagKind::Vec_Scalar);
    EXPECT_EQ(v.raw_bytes().size(), 2u + 65'535u + 8u + 255u);
    EXPECT_EQ(v.raw_bytes()[0], 0xFF);
    EXPECT_EQ(v.raw_bytes()[1], 0xFF);
}

}  // namespace
