// GPMF items: the header decoder, the key tables and the walk of a block into one
// sample's tags.

#include "motion-meta/src/gopro/klv.h"
#include "motion-meta/tests/writers/gpmf_writer.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using gopro::klv::KlvHeader;
using writers::be;
using writers::Bytes;
using writers::GpmfWriter;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Log target under which the header decoder reports a bad item. Passing it to `LogCapture::texts`
// keeps records from other parts of the library out of the comparison.
constexpr std::string_view kKlvTarget = "motion_meta::gopro::klv";

// `k` must hold at least four bytes, since the indexing is unchecked. The casts keep a byte such
// as 0xE9 at 233 where `char` is signed, and the braces would reject the narrowing without them.
std::array<std::uint8_t, 4> key(std::string_view k) {
    return {static_cast<std::uint8_t>(k[0]), static_cast<std::uint8_t>(k[1]), static_cast<std::uint8_t>(k[2]),
            static_cast<std::uint8_t>(k[3])};
}

// ---- Header --------------------------------------------------------------------

TEST(GpmfHeader, Decodes) {
    GpmfWriter w;
    // The repeat count 0x0102 has two different bytes, so reading it in the wrong order would give
    // 0x0201 and fail below. The payload has to be present in full, 6 * 258 = 1548 bytes, because
    // the decoder checks it against what is left.
    w.header("GYRO", 's', 6, 0x0102).raw(Bytes(6 * 0x0102, 0));
    support::ByteCursor c(w.span());
    auto h = gopro::klv::parse_header(c);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->key, key("GYRO"));
    // The first key character is the top byte: 'G' 0x47, 'Y' 0x59, 'R' 0x52, 'O' 0x4F.
    EXPECT_EQ(h->key_code(), 0x4759524Fu);
    EXPECT_EQ(h->type_char, 's');
    EXPECT_EQ(h->struct_size, 6);
    EXPECT_EQ(h->repeat, 0x0102);
    EXPECT_EQ(h->complex_type, std::nullopt);
    // The cursor stops right after the 8 header bytes. The payload has been measured but not
    // consumed, so the caller reads it from here.
    EXPECT_EQ(c.position(), 8u);
}

// Two ways to run out of bytes, told apart by message and cursor. A buffer shorter than a header
// fails before anything is read and leaves the cursor in place; a longer buffer with too little
// left after the cursor fails during the read, with a message and the cursor at the end.
TEST(GpmfHeader, TooFewBytes) {
    const Bytes five(5, 0);
    support::ByteCursor c5(five);
    auto r5 = gopro::klv::parse_header(c5);
    ASSERT_FALSE(r5.has_value());
    EXPECT_EQ(r5.error(), ParseError(ParseErrorKind::UnexpectedEof));
    EXPECT_EQ(c5.position(), 0u);

    GpmfWriter w;
    // Eight header bytes plus four more make 12, so after the seek to 8 only four remain for the
    // second header.
    w.header("ABCD", 'B', 0, 0).raw({1, 2, 3, 4});
    support::ByteCursor c12(w.span());
    ASSERT_TRUE(c12.seek(8).has_value());
    auto r12 = gopro::klv::parse_header(c12);
    ASSERT_FALSE(r12.has_value());
    EXPECT_EQ(r12.error(), ParseError(ParseErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    EXPECT_EQ(c12.position(), 12u);
}

TEST(GpmfHeader, PayloadLongerThanTheRest) {
    support::LogCapture logs;
    GpmfWriter w;
    // The header states 6 * 100 = 600 bytes and 596 follow, four too few.
    w.header("GYRO", 's', 6, 100).raw(Bytes(596, 0));
    support::ByteCursor c(w.span());
    auto r = gopro::klv::parse_header(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ParseError(ParseErrorKind::UnexpectedEof));
    // Unlike a short header, an overlong payload is noticed after the header has been read, so the
    // cursor has already moved by 8.
    EXPECT_EQ(c.position(), 8u);
    EXPECT_THAT(logs.texts(kKlvTarget, support::LogLevel::Error),
                ElementsAre("Invalid tag: GYRO, len: 600, Available: 596"));

    // Exactly the payload, without padding, is enough.
    logs.clear();
    GpmfWriter exact;
    exact.header("GYRO", 's', 6, 100).raw(Bytes(600, 0));
    support::ByteCursor ce(exact.span());
    EXPECT_TRUE(gopro::klv::parse_header(ce).has_value());
    EXPECT_THAT(logs.records(), IsEmpty());

    // The key is shown as UTF-8 text.
    GpmfWriter odd;
    // The literal is split because `\xE9D` would be read as one longer hex escape. 0xE9 followed
    // by 'D' is not valid UTF-8, so the log shows U+FFFD (EF BF BD) in its place.
    odd.header("AB\xE9" "D", 'B', 1, 9).raw(Bytes(4, 0));
    support::ByteCursor co(odd.span());
    EXPECT_FALSE(gopro::klv::parse_header(co).has_value());
    EXPECT_THAT(logs.texts(kKlvTarget), ElementsAre("Invalid tag: AB\xEF\xBF\xBD" "D, len: 9, Available: 4"));
}

// ---- Key tables ----------------------------------------------------------------

struct KeyCase {
    const char* key;
    std::optional<GroupId> group;  // none: Custom with the key as text
    std::optional<TagId> tag;      // none: Unknown with the key's number
};

// Checks each key twice: by direct lookup in the two tables, and through `parse_klv`, so that a
// table entry the walk fails to use would show up as well.
TEST(GpmfKeys, Tables) {
    // Group and tag are looked up independently. MAGN has a group but no named tag, SCAL a tag but
    // no named group, and MINF and TICK neither. Lowercase "gyro" shows that the match is
    // case-sensitive.
    const KeyCase cases[] = {
        {"AALP", GroupId::custom("AGCAudioLevel"), TagId::Data},
        {"ACCL", GroupId::Accelerometer, TagId::Data},
        {"CORI", GroupId::CameraOrientation, TagId::Data},
        {"DVNM", std::nullopt, TagId::Name},
        {"FASC", GroupId::custom("FovAdaptationScore"), TagId::Data},
        {"GPS5", GroupId::GPS, TagId::Data},
        {"GRAV", GroupId::GravityVector, TagId::Data},
        {"GYRO", GroupId::Gyroscope, TagId::Data},
        {"IORI", GroupId::ImageOrientation, TagId::Data},
        {"ISOE", GroupId::custom("SensorISO"), TagId::Data},
        {"MAGN", GroupId::Magnetometer, std::nullopt},
        {"MTRX", std::nullopt, TagId::Matrix},
        {"MWET", GroupId::custom("MicrophoneWet"), TagId::Data},
        {"ORIN", std::nullopt, TagId::OrientationIn},
        {"ORIO", std::nullopt, TagId::OrientationOut},
        {"SCAL", std::nullopt, TagId::Scale},
        {"SHUT", GroupId::Exposure, TagId::Data},
        {"SIUN", std::nullopt, TagId::Unit},
        {"STMP", std::nullopt, TagId::TimestampUs},
        {"STNM", std::nullopt, TagId::Name},
        {"TMPC", std::nullopt, TagId::Temperature},
        {"TSMP", std::nullopt, TagId::Count},
        {"UNIF", GroupId::custom("ImageUniformity"), TagId::Data},
        {"UNIT", std::nullopt, TagId::Unit},
        {"WBAL", GroupId::custom("WhiteBalanceTemperature"), TagId::Data},
        {"WNDM", GroupId::custom("WindProcessing"), TagId::Data},
        {"WRGB", GroupId::custom("WhiteBalanceRGBGains"), TagId::Data},
        {"MINF", std::nullopt, std::nullopt},
        {"gyro", std::nullopt, std::nullopt},
        {"TICK", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // An empty column stands for the fallback: a Custom group carrying the key text, or an
        // Unknown tag carrying the key as a number.
        const GroupId want_group = c.group.value_or(GroupId::custom(c.key));
        const TagId want_tag = c.tag.value_or(TagId::unknown(fourcc(c.key)));
        EXPECT_EQ(gopro::klv::group_for_key(key(c.key)), want_group) << c.key;
        EXPECT_EQ(gopro::klv::tag_id_for_key(key(c.key)), want_tag) << c.key;

        // Through the walk: a stream that ends with the key.
        GpmfWriter stream;
        // A stream's group comes from its last key, so a stream of one item gets both its group
        // and its tag from the same key. The value is a plain 'L' for each row, which shows that
        // key and not value type decides both.
        stream.values<std::uint32_t>(c.key, 'L', 1, {7});
        GpmfWriter block;
        block.nest("STRM", stream);
        auto map = gopro::parse_klv(block.span(), GroupId::Default, false, {});
        ASSERT_TRUE(map.has_value());
        ASSERT_EQ(map->size(), 1u) << c.key;
        EXPECT_EQ(map->begin()->first, want_group) << c.key;
        ASSERT_EQ(map->begin()->second.size(), 1u) << c.key;
        EXPECT_EQ(map->begin()->second.begin()->first, want_tag) << c.key;
    }
}

// ---- The walk --------------------------------------------------------------------

std::vector<GroupId> groups_of(const GroupedTagMap& map) {
    // Keeps the map's own order, so the `ElementsAre` checks on the result also pin the order of
    // groups, with named groups ahead of Custom ones.
    std::vector<GroupId> out;
    for (const auto& [g, tags] : map) out.push_back(g);
    return out;
}

// A missing group gives an empty list, the same as a group without tags; use `groups_of` where the
// difference matters.
std::vector<TagId> tags_of(const GroupedTagMap& map, const GroupId& group) {
    std::vector<TagId> out;
    if (const TagMap* tags = grouped_tag_map_get(map, group)) {
        for (const auto& [id, tag] : *tags) out.push_back(id);
    }
    return out;
}

// Returns null when either the group or the tag is missing. The result points into `map`, so a map
// passed as a temporary may be used only within the same full expression.
const TagDescription* find(const GroupedTagMap& map, const GroupId& group, const TagId& id) {
    const TagMap* tags = grouped_tag_map_get(map, group);
    return tags == nullptr ? nullptr : tag_map_get(*tags, id);
}

// The placeholder turns a missing tag into a readable mismatch instead of a null dereference.
std::string text_of(const GroupedTagMap& map, const GroupId& group, const TagId& id) {
    const TagDescription* d = find(map, group, id);
    return d == nullptr ? "<none>" : d->value.to_string();
}

// Walks a block that is expected to parse, starting in the Default group. `EXPECT_TRUE` is used
// because the `ASSERT_` macros need a function returning void; after a failure the caller goes on
// with an empty map. The error is read only when there is one.
GroupedTagMap walk(std::span<const std::uint8_t> block, bool single_group = false,
                   const InputOptions& options = {}) {
    auto r = gopro::parse_klv(block, GroupId::Default, single_group, options);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? std::move(*r) : GroupedTagMap{};
}

// Map order: named tags by position, then Unknown.
const std::vector<TagId> kStreamTags = {TagId::Name,  TagId::Data,        TagId::Unit,  TagId::Temperature,
                                        TagId::Scale, TagId::TimestampUs, TagId::Count, TagId::OrientationIn};

// Walks the items inside the device container, without the container's own header. They therefore
// sit at the top level and stay in the Default group passed in, while each stream takes the group
// of its last key.
TEST(GpmfWalk, WorkedDeviceBlock) {
    const GpmfWriter devc = writers::worked_device_contents();
    const GroupedTagMap map = walk(devc.span());

    EXPECT_THAT(groups_of(map), ElementsAre(GroupId::Default, GroupId::Gyroscope, GroupId::Accelerometer));
    EXPECT_THAT(tags_of(map, GroupId::Default), ElementsAre(TagId::Name, TagId::unknown(fourcc("MINF"))));
    EXPECT_EQ(tags_of(map, GroupId::Gyroscope), kStreamTags);
    EXPECT_EQ(tags_of(map, GroupId::Accelerometer), kStreamTags);

    const TagDescription* gyro = find(map, GroupId::Gyroscope, TagId::Data);
    ASSERT_NE(gyro, nullptr);
    EXPECT_EQ(gyro->group, GroupId::Gyroscope);
    // The tag keeps its origin in two forms, the key as a number here and as text in
    // `description`.
    EXPECT_EQ(gyro->native_id, 0x4759524Fu);
    EXPECT_EQ(gyro->description, "GYRO");
    EXPECT_EQ(gyro->value.kind(), TagKind::Vec_Vector3_i16);
    // Samples stay as the stored 16-bit integers. The factor 939 is a separate Scale tag and has
    // not been applied to them.
    EXPECT_EQ(*get_t<TagKind::Vec_Vector3_i16>(*grouped_tag_map_get(map, GroupId::Gyroscope), TagId::Data),
              (std::vector<Vector3<std::int16_t>>{{1, 2, 3}, {-4, -5, -6}}));

    EXPECT_EQ(text_of(map, GroupId::Default, TagId::Name), "Camera");
    EXPECT_EQ(text_of(map, GroupId::Default, TagId::unknown(fourcc("MINF"))), "HERO9 Black");
    EXPECT_EQ(text_of(map, GroupId::Gyroscope, TagId::Name), "Gyroscope");
    EXPECT_EQ(text_of(map, GroupId::Gyroscope, TagId::TimestampUs), "1000000");
    EXPECT_EQ(text_of(map, GroupId::Gyroscope, TagId::Scale), "939");
    EXPECT_EQ(text_of(map, GroupId::Gyroscope, TagId::Temperature), "41.5");
    // C2 B2 is the superscript two in UTF-8.
    EXPECT_EQ(text_of(map, GroupId::Accelerometer, TagId::Unit), "m/s\xC2\xB2");
    EXPECT_EQ(text_of(map, GroupId::Accelerometer, TagId::TimestampUs), "1000500");
    EXPECT_EQ(text_of(map, GroupId::Accelerometer, TagId::Data), "[Vector3 { x: 10, y: 20, z: 30 }]");
}

TEST(GpmfWalk, WholeDeviceItem) {
    // The block is a temporary that is gone after this statement. Using the map afterwards relies
    // on its values owning their bytes, which ValuesOutliveTheBlock checks.
    const GroupedTagMap map = walk(writers::worked_device_block().span());
    // The device block ends with a stream, so its own items land in Custom "STRM".
    EXPECT_THAT(groups_of(map),
                ElementsAre(GroupId::Gyroscope, GroupId::Accelerometer, GroupId::custom("STRM")));
    EXPECT_THAT(tags_of(map, GroupId::custom("STRM")), ElementsAre(TagId::Name, TagId::unknown(fourcc("MINF"))));
}

// With `single_group` set, the streams no longer get groups of their own and their tags share
// Default, so equal tag ids collide and the last one written stays.
TEST(GpmfWalk, SingleGroup) {
    const GroupedTagMap map = walk(writers::worked_device_contents().span(), true);
    EXPECT_THAT(groups_of(map), ElementsAre(GroupId::Default));
    std::vector<TagId> want = kStreamTags;
    // MINF goes to the end of the expected list because Unknown tags sort after the named ones.
    want.push_back(TagId::unknown(fourcc("MINF")));
    EXPECT_EQ(tags_of(map, GroupId::Default), want);
    // Later items replace earlier ones: the last stream's name and samples.
    EXPECT_EQ(text_of(map, GroupId::Default, TagId::Name), "Accelerometer");
    EXPECT_EQ(text_of(map, GroupId::Default, TagId::Data), "[Vector3 { x: 10, y: 20, z: 30 }]");
    // The description names the item that supplied the surviving value, here the second stream's
    // samples.
    EXPECT_EQ(find(map, GroupId::Default, TagId::Data)->description, "ACCL");

    // The outer container makes no "STRM" group in this mode either.
    EXPECT_THAT(groups_of(walk(writers::worked_device_block().span(), true)), ElementsAre(GroupId::Default));
}

TEST(GpmfWalk, ShortBlocksAndStrayBytes) {
    // Zero to seven bytes cannot hold a header, and at the top level that means an empty map
    // rather than an error.
    for (std::size_t n = 0; n < 8; ++n) EXPECT_THAT(walk(Bytes(n, 0x41)), IsEmpty()) << n;

    Bytes block = writers::worked_device_contents().bytes();
    const auto full = walk(block);
    for (std::size_t stray = 1; stray < 8; ++stray) {
        Bytes b = block;
        // One to seven trailing bytes after whole items are ignored in the same way. Each round
        // starts from a fresh copy, so the stray bytes do not add up.
        b.resize(block.size() + stray, 0x55);
        EXPECT_EQ(groups_of(walk(b)), groups_of(full)) << stray;
    }

    // Stray bytes inside a nested payload: the group scan reads them as a header.
    GpmfWriter stream;
    // After the sample item fewer than 8 bytes remain in a payload that is itself longer than a
    // header. That is the second case of TooFewBytes, hence the error with a message below.
    stream.values<std::int16_t>("GYRO", 's', 3, {1, 2, 3}).raw({0, 0, 0, 0});
    GpmfWriter nested;
    nested.nest("STRM", stream);
    support::LogCapture logs;
    auto clear = gopro::parse_klv(nested.span(), GroupId::Default, false, {});
    ASSERT_FALSE(clear.has_value());
    EXPECT_EQ(clear.error(), IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    // In single-group mode the group is already known and no scan runs. The walk itself just stops
    // at the stray bytes, so the same block now succeeds and yields its samples.
    auto set = gopro::parse_klv(nested.span(), GroupId::Default, true, {});
    ASSERT_TRUE(set.has_value());
    EXPECT_THAT(tags_of(*set, GroupId::Default), ElementsAre(TagId::Data));
    EXPECT_THAT(logs.records(), IsEmpty());

    // A nested payload shorter than a header cannot be scanned either.
    GpmfWriter tiny;
    // The whole payload is four bytes, less than one header, so the scan's error carries no
    // message this time.
    tiny.item("STRM", 0, 4, 1, {1, 2, 3, 4});
    EXPECT_EQ(gopro::parse_klv(tiny.span(), GroupId::Default, false, {}).error(),
              IoError(IoErrorKind::UnexpectedEof));
    EXPECT_THAT(walk(tiny.span(), true), IsEmpty());
}

TEST(GpmfWalk, ZeroSizeItemsYieldNothing) {
    GpmfWriter inner;
    inner.values<std::int16_t>("GYRO", 's', 3, {1, 2, 3});
    GpmfWriter w;
    // An item's size is struct size times repeat, so either factor being zero makes it empty: 4 *
    // 0 here, 0 * 9 for STNM. Neither leaves a tag, so Count and Name are absent from the result.
    w.header("TSMP", 'L', 4, 0)
        .header("STNM", 'c', 0, 9)
        .header("STRM", 0, 0, 3)  // a container of size 0: nothing inside is visited
        .raw(inner.bytes())       // ... so these bytes are items of this level
        .header("TYPE", 'c', 1, 0)
        .item("ABCD", '?', 4, 1, {0, 0, 0, 1});
    const GroupedTagMap map = walk(w.span());
    // GYRO lands in Default instead of Gyroscope: it belongs to this level, and the level's group
    // was given by the caller.
    EXPECT_THAT(groups_of(map), ElementsAre(GroupId::Default));
    EXPECT_THAT(tags_of(map, GroupId::Default), ElementsAre(TagId::Data, TagId::unknown(fourcc("ABCD"))));
    // The empty TYPE set none, so the '?' item has no layout.
    EXPECT_EQ(find(map, GroupId::Default, TagId::unknown(fourcc("ABCD")))->value.kind(), TagKind::Unknown);
}

TEST(GpmfWalk, PayloadPastTheEndFailsTheBlock) {
    support::LogCapture logs;
    GpmfWriter w;
    // The name item is complete and comes first, yet its tag is lost too: the call returns either
    // a map for the whole block or an error.
    w.text("DVNM", "Camera").header("GYRO", 's', 6, 100).raw(Bytes(596, 0));
    auto r = gopro::parse_klv(w.span(), GroupId::Default, false, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), IoError(IoErrorKind::UnexpectedEof));
    EXPECT_THAT(logs.texts(kKlvTarget, support::LogLevel::Error),
                ElementsAre("Invalid tag: GYRO, len: 600, Available: 596"));

    // Several device blocks, the last one cut short: nothing at all.
    Bytes blocks = writers::worked_device_block().bytes();
    const Bytes one = blocks;
    // The second copy loses its last 12 bytes while its header still states the full length, so it
    // fails the length check and takes the first, intact block down with it.
    blocks.insert(blocks.end(), one.begin(), one.end() - 12);
    for (bool single : {false, true}) {
        EXPECT_FALSE(gopro::parse_klv(blocks, GroupId::Default, single, {}).has_value());
    }
}

// `whole_items_length` tells how many leading bytes can be walked without hitting a cut item. A
// length equal to the input means nothing is cut off.
TEST(GpmfWholeItems, TheLongestPrefixOfWholeItems) {
    const Bytes one = writers::worked_device_block().bytes();
    Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    // A 5-byte text: its padding is 3 bytes, which the last item may lack.
    const Bytes text = GpmfWriter().text("DVNM", "abcde").bytes();
    support::LogCapture logs;
    struct Case {
        const char* name;
        // Owns its bytes, since several rows are built from temporaries.
        Bytes block;
        std::size_t want;
    };
    // An item counts only when header and payload are both there, so the 8 bytes of a bare device
    // header give 0. Missing padding is accepted: "abcde" takes 8 + 5 + 3 = 16 bytes, and the 13
    // without padding are still whole. An empty item counts with its 8 header bytes.
    const Case cases[] = {
        {"empty", {}, 0},
        {"short_of_a_header", Bytes(one.begin(), one.begin() + 7), 0},
        {"header_of_a_cut_item", Bytes(one.begin(), one.begin() + 8), 0},
        {"whole", one, one.size()},
        {"second_cut", Bytes(two.begin(), two.end() - 1), one.size()},
        {"stray_bytes", [&] { Bytes b = one; b.insert(b.end(), {1, 2, 3}); return b; }(), one.size()},
        {"unpadded_last", Bytes(text.begin(), text.end() - 3), text.size() - 3},
        {"empty_item", GpmfWriter().header("EMPT", 'L', 4, 0).bytes(), 8},
    };
    for (const auto& c : cases) EXPECT_EQ(gopro::klv::whole_items_length(c.block), c.want) << c.name;
    // A cut item is an ordinary outcome of measuring, so it must not leave the "Invalid tag"
    // record that decoding the same header leaves.
    EXPECT_THAT(logs.texts(kKlvTarget), IsEmpty());
}

TEST(GpmfWalk, EveryTruncationGivesAnErrorOrAMap) {
    const Bytes block = writers::worked_device_block().bytes();
    support::LogCapture logs;
    // The bound is inclusive, so the last round is the complete block and must succeed.
    for (std::size_t n = 0; n <= block.size(); ++n) {
        const std::span<const std::uint8_t> prefix(block.data(), n);
        for (bool single : {false, true}) {
            auto r = gopro::parse_klv(prefix, GroupId::Default, single, {});
            if (r) {
                for (const auto& [g, tags] : *r) {
                    // Formatting reads every value in full, so a value built with wrong bounds
                    // would be touched here. The text itself is not needed.
                    for (const auto& [id, tag] : tags) (void)tag.value.to_string();
                }
            } else {
                EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof) << n;
            }
            // The container's payload runs to the end, so only the whole block parses.
            EXPECT_EQ(r.has_value(), n < 8 || n == block.size()) << n << " " << single;
        }
    }
}

// MAGN selects the group but has no named tag, so its samples keep the key number as their id
// while the unit next to them becomes a normal Unit tag.
TEST(GpmfWalk, MagnetometerSamplesStayUnknown) {
    GpmfWriter stream;
    stream.text("SIUN", "uT").values<std::int16_t>("MAGN", 's', 3, {1, 2, 3});
    GpmfWriter block;
    block.nest("STRM", stream);
    const GroupedTagMap map = walk(block.span());
    EXPECT_THAT(groups_of(map), ElementsAre(GroupId::Magnetometer));
    EXPECT_THAT(tags_of(map, GroupId::Magnetometer), ElementsAre(TagId::Unit, TagId::unknown(fourcc("MAGN"))));
}

// Both streams end with GYRO and so share one group. They merge tag by tag: the second stream
// replaces Name and Data, while Count from the first survives because nothing overwrites it.
TEST(GpmfWalk, StreamsOfOneGroupMerge) {
    GpmfWriter first;
    first.text("STNM", "first").values<std::uint32_t>("TSMP", 'L', 1, {1}).values<std::int16_t>("GYRO", 's', 3,
                                                                                            {1, 2, 3});
    GpmfWriter second;
    second.text("STNM", "second").values<std::int16_t>("GYRO", 's', 3, {4, 5, 6});
    GpmfWriter block;
    block.nest("STRM", first).nest("STRM", second);
    const GroupedTagMap map = walk(block.span());
    EXPECT_THAT(groups_of(map), ElementsAre(GroupId::Gyroscope));
    EXPECT_EQ(text_of(map, GroupId::Gyroscope, TagId::Name), "second");
    EXPECT_EQ(text_of(map, GroupId::Gyroscope, TagId::Data), "[Vector3 { x: 4, y: 5, z: 6 }]");
    EXPECT_EQ(text_of(map, GroupId::Gyroscope, TagId::Count), "1");  // only the first has it
}

// A TYPE item gives the layout for the '?' items that follow it on the same level. It is not
// passed down into a nested block, and a nested block does not disturb it.
TEST(GpmfWalk, TypeScopesToItsLevel) {
    GpmfWriter nested;
    nested.item("INNR", '?', 4, 1, be<std::uint32_t>({9}));
    GpmfWriter w;
    w.text("TYPE", "L")
        .item("ONE_", '?', 4, 1, be<std::uint32_t>({7}))
        .nest("STRM", nested)
        .text("TYPE", "sS")
        .item("TWO_", '?', 4, 2, be<std::uint16_t>({1, 2, 3, 4}));
    // A single group puts the nested item beside the others, so one tag list covers both levels.
    const GroupedTagMap map = walk(w.span(), true);
    // No tag for the TYPE items themselves.
    EXPECT_THAT(tags_of(map, GroupId::Default),
                ElementsAre(TagId::unknown(fourcc("INNR")), TagId::unknown(fourcc("ONE_")),
                            TagId::unknown(fourcc("TWO_"))));
    // "L" describes one 32-bit unsigned number, which fits the item's four bytes.
    EXPECT_EQ(text_of(map, GroupId::Default, TagId::unknown(fourcc("ONE_"))), "[u32(7)]");
    // The nested block has no TYPE of its own, whatever its parent had.
    EXPECT_EQ(find(map, GroupId::Default, TagId::unknown(fourcc("INNR")))->value.kind(), TagKind::Unknown);
    // A second TYPE replaces the first for what follows.
    EXPECT_EQ(text_of(map, GroupId::Default, TagId::unknown(fourcc("TWO_"))),
              "[[i16(1), u16(2)], [i16(3), u16(4)]]");

    // The parent's TYPE is still in force after the nested block.
    GpmfWriter after;
    // 0xFF read as "b", a signed byte, is -1. The result would be Unknown if the nested block had
    // cleared the layout.
    after.text("TYPE", "b").nest("STRM", nested).item("THRE", '?', 1, 1, {0xFF});
    EXPECT_EQ(text_of(walk(after.span(), true), GroupId::Default, TagId::unknown(fourcc("THRE"))), "[i8(-1)]");
}

TEST(GpmfWalk, TypeThatIsNoTextIsATag) {
    GpmfWriter w;
    // Struct size 4 with repeat 3 makes the 12 characters a list of three texts rather than one
    // text. Such a value sets no layout and is stored as an ordinary Unknown tag. ABCD precedes it
    // in the map because Unknown tags are ordered by number.
    w.item("TYPE", 'c', 4, 3, writers::text_bytes("abcdefghijkl")).item("ABCD", '?', 4, 1, {0, 0, 0, 1});
    const GroupedTagMap map = walk(w.span());
    EXPECT_THAT(tags_of(map, GroupId::Default),
                ElementsAre(TagId::unknown(fourcc("ABCD")), TagId::unknown(fourcc("TYPE"))));
    EXPECT_EQ(text_of(map, GroupId::Default, TagId::unknown(fourcc("TYPE"))), "[\"abcd\", \"efgh\", \"ijkl\"]");
    EXPECT_EQ(find(map, GroupId::Default, TagId::unknown(fourcc("ABCD")))->value.kind(), TagKind::Unknown);

    // An 'F' TYPE is a text.
    GpmfWriter f;
    f.item("TYPE", 'F', 4, 1, writers::text_bytes("LLLL")).item("ABCD", '?', 4, 1, {0, 0, 0, 1});
    // Vec_Scalar instead of Unknown shows that the layout was taken. The temporary map lives until
    // the end of this statement, long enough for the pointer.
    EXPECT_EQ(find(walk(f.span()), GroupId::Default, TagId::unknown(fourcc("ABCD")))->value.kind(),
              TagKind::Vec_Scalar);
}

TEST(GpmfWalk, KeyBytesAboveAscii) {
    GpmfWriter stream;
    stream.values<std::uint32_t>("AB\xE9" "D", 'L', 1, {1});
    GpmfWriter block;
    block.nest("STRM", stream);
    const GroupedTagMap map = walk(block.span());
    // The group name maps byte 0xE9 to the character U+00E9, written C3 A9 in UTF-8. The
    // description below treats the same key as UTF-8 and gets U+FFFD, so the two texts of one key
    // differ; the number keeps the raw byte.
    const GroupId group = GroupId::custom("AB\xC3\xA9" "D");
    EXPECT_THAT(groups_of(map), ElementsAre(group));
    const TagDescription* d = find(map, group, TagId::unknown(0x4142E944));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->description, "AB\xEF\xBF\xBD" "D");
    EXPECT_EQ(d->native_id, 0x4142E944u);
}

TEST(GpmfWalk, FiltersReachNestedBlocks) {
    const GpmfWriter devc = writers::worked_device_contents();
    InputOptions deny;
    // One filter removes a single tag and the other a whole group. The stream still becomes
    // Gyroscope although its GYRO item is dropped, so the group is found from the keys regardless
    // of the filters.
    deny.denied_tags = {TagFilter::tag_in_group(GroupId::Gyroscope, TagId::Data),
                        TagFilter::whole_group(GroupId::Accelerometer)};
    const GroupedTagMap denied = walk(devc.span(), false, deny);
    EXPECT_THAT(groups_of(denied), ElementsAre(GroupId::Default, GroupId::Gyroscope));
    EXPECT_EQ(find(denied, GroupId::Gyroscope, TagId::Data), nullptr);
    EXPECT_NE(find(denied, GroupId::Gyroscope, TagId::Scale), nullptr);

    InputOptions allow;
    allow.allowed_tags = {TagFilter::tag_in_any_group(TagId::Data)};
    const GroupedTagMap allowed = walk(devc.span(), false, allow);
    // Default has disappeared: none of its tags passed the filter, and a group left without tags
    // is not listed.
    EXPECT_THAT(groups_of(allowed), ElementsAre(GroupId::Gyroscope, GroupId::Accelerometer));
    EXPECT_THAT(tags_of(allowed, GroupId::Gyroscope), ElementsAre(TagId::Data));
}

// `containers` containers inside one another, the innermost holding one value item.
// Every payload is exactly its items, so the group scans succeed at every level;
// zero-size items fill a payload up to a size its header can state.
Bytes nesting(std::size_t containers) {
    const Bytes inner = [] {
        GpmfWriter w;
        w.values<std::uint32_t>("ABCD", 'L', 1, {1, 2});
        return w.bytes();
    }();
    struct Level {
        std::uint8_t struct_size;
        std::uint16_t repeat;
        std::size_t fill;
    };
    std::vector<Level> levels(containers);
    std::size_t size = inner.size();
    // A container's size depends on what it holds, so the innermost comes first. The
    // test-then-decrement form keeps the unsigned index from wrapping, also for zero containers.
    for (std::size_t i = containers; i-- > 0;) {
        std::size_t step = 8;
        while ((size + step - 1) / step * step / step > 0xFFFF) step += 8;
        // The repeat count has 16 bits, so 8-byte structs reach 524280 bytes. A content of 524296
        // bytes needs structs of 16, is rounded up to 524304 and gets one 8-byte filler. Sizes
        // remain multiples of 8, so the division is exact. At 100'000 levels the step reaches 24,
        // well within its 8 bits.
        const std::size_t padded = (size + step - 1) / step * step;
        levels[i] = {static_cast<std::uint8_t>(step), static_cast<std::uint16_t>(padded / step), (padded - size) / 8};
        size = padded + 8;
    }
    GpmfWriter w;
    for (const Level& l : levels) {
        w.header("NEST", 0, l.struct_size, l.repeat);
        // Fillers go ahead of the nested item, not after it. The last key decides a container's
        // group, and a trailing FILL would replace ABCD there.
        for (std::size_t f = 0; f < l.fill; ++f) w.header("FILL", 'B', 0, 0);
    }
    w.raw(inner);
    return w.bytes();
}

// Pins both sides of the limit, in both modes: 31 containers pass and one more fails the whole
// call.
TEST(GpmfWalk, NestingDepth) {
    for (bool single : {false, true}) {
        // 31 containers: 32 levels with the top one.
        auto deepest = gopro::parse_klv(nesting(31), GroupId::Default, single, {});
        ASSERT_TRUE(deepest.has_value()) << deepest.error().text();
        // The innermost container takes its group from its only value item, ABCD, which has no
        // table entry and so becomes Custom.
        const GroupId group = single ? GroupId::Default : GroupId::custom("ABCD");
        EXPECT_EQ(text_of(*deepest, group, TagId::unknown(fourcc("ABCD"))), "[1, 2]");

        auto too_deep = gopro::parse_klv(nesting(32), GroupId::Default, single, {});
        ASSERT_FALSE(too_deep.has_value());
        EXPECT_EQ(too_deep.error(), IoError(IoErrorKind::InvalidData, "nesting deeper than 32 levels"));
    }
}

TEST(GpmfWalk, HundredThousandLevelsFailCleanly) {
    // About a megabyte of input, nearly all of it container headers and fillers. The depth limit
    // has to end the walk near the top, since following every level with nested calls could
    // exhaust the stack.
    const Bytes deep = nesting(100'000);
    for (bool single : {false, true}) {
        auto r = gopro::parse_klv(deep, GroupId::Default, single, {});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    }
}

TEST(GpmfWalk, ValuesOutliveTheBlock) {
    // The metadata-track walk reuses its sample buffer: the values must own their bytes.
    auto block = std::make_unique<Bytes>(writers::worked_device_contents().bytes());
    GroupedTagMap map = walk(*block);
    // Overwriting before freeing matters: a value that still pointed into the buffer might
    // otherwise read the old, correct bytes and pass.
    std::fill(block->begin(), block->end(), std::uint8_t{0xEE});
    block.reset();
    EXPECT_EQ(text_of(map, GroupId::Gyroscope, TagId::Data),
              "[Vector3 { x: 1, y: 2, z: 3 }, Vector3 { x: -4, y: -5, z: -6 }]");
    EXPECT_EQ(text_of(map, GroupId::Default, TagId::Name), "Camera");
}

// The conversion must change the type of the error and nothing else: same kind, same message, and
// for an error without a message the same default text.
TEST(IoErrorFromParse, KindsMapOneToOne) {
    const std::pair<ParseErrorKind, IoErrorKind> kinds[] = {
        {ParseErrorKind::UnexpectedEof, IoErrorKind::UnexpectedEof},
        {ParseErrorKind::InvalidData, IoErrorKind::InvalidData},
        {ParseErrorKind::InvalidInput, IoErrorKind::InvalidInput},
        {ParseErrorKind::Unsupported, IoErrorKind::Unsupported},
        {ParseErrorKind::Other, IoErrorKind::Other},
    };
    for (const auto& [from, to] : kinds) {
        EXPECT_EQ(to_io_error(ParseError(from)), IoError(to));
        EXPECT_EQ(to_io_error(ParseError(from, "Invalid table")), IoError(to, "Invalid table"));
        EXPECT_EQ(to_io_error(ParseError(from)).text(), ParseError(from).text());
    }
}

}  // namespace
