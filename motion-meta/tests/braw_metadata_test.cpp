/*
 * Tests for the Blackmagic clip and frame metadata readers, run on byte buffers assembled in
 * memory. Clip tests send a buffer through read(), which wraps it in a stream and calls
 * read_metadata, then compare the JSON text and sometimes the readout time left on the reader.
 * Frame tests pass a bmdf record straight to read_frame_metadata, and the box walker is tested on
 * bare byte ranges. Since the comparisons are on dumped text, they pin member order and number
 * formatting as well as values.
 */
#include "motion-meta/src/blackmagic/mod.h"

#include "motion-meta/tests/writers/braw_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace bm = motion_meta::blackmagic;
namespace fs = motion_meta::filesystem;
namespace mt = motion_meta::test;
using motion_meta::IoErrorKind;
using mt::Bytes;
using Json = support::json::Value;

// Keeps the reader beside the result, because read_metadata also reports through
// frame_readout_time, which tests inspect even after a failed read.
struct Read {
    support::Expected<Json, motion_meta::IoError> result;
    bm::BrawReader reader;
};

// The readout argument is stored on the reader before the call, so a test can tell a value that
// was left alone from one that was computed. The whole buffer length is passed as the window.
Read read(const Bytes& file, std::optional<double> readout = std::nullopt) {
    fs::MemoryStream s(file);
    bm::BrawReader reader;
    reader.frame_readout_time = readout;
    auto r = bm::read_metadata(reader, s, file.size());
    return {std::move(r), reader};
}

// Puts eight bytes ahead of the box and four after it, so the reader has to search for the box
// instead of finding it at offset 0.
Bytes with_junk(const Bytes& meta) {
    Bytes f = mt::bytes_of("junk....");
    mt::put(f, meta);
    mt::put(f, mt::bytes_of("tail"));
    return f;
}

// The object's text, or "<error>".
std::string dump(const Bytes& file) {
    auto r = read(file);
    return r.result ? r.result->dump() : "<error>";
}

// Collects offset and total size, header included, for each box: a 4-byte payload at the front
// gives {0, 12}.
std::vector<std::pair<std::size_t, std::size_t>> walk(const Bytes& range) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    auto w = bm::iter_boxes(range);
    while (auto b = w.next()) out.emplace_back(b->start, b->size);
    return out;
}

TEST(BrawIterBoxes, YieldsWellFormedChildrenAndAlwaysEnds) {
    // 12-byte box, a size of 4 stepped over, a 9-byte box, then 8 bytes never walked.
    Bytes r = mt::box("abcd", Bytes{1, 2, 3, 4});
    // These four bytes sit at offset 12, so the next box is expected at 16.
    mt::put32(r, 4);
    mt::put(r, mt::box("efgh", Bytes{5}));
    mt::put(r, mt::box("ijkl", Bytes{}));
    EXPECT_EQ(walk(r), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 12}, {16, 9}}));

    // A size of 0 ends the level; a child past the range is not yielded.
    Bytes zero = mt::box("abcd", Bytes{1});
    mt::put32(zero, 0);
    mt::put(zero, mt::box("efgh", Bytes{1, 2, 3}));
    EXPECT_EQ(walk(zero).size(), 1u);
    // The header still says 10 bytes, but only 9 remain.
    Bytes past = mt::box("abcd", Bytes{1, 2});
    past.pop_back();
    EXPECT_TRUE(walk(past).empty());
}

TEST(BrawReadMetadata, MembersInKeyOrderOfFirstInsertion) {
    // Item indexes count from 1. Index 2 comes first, so firmware_version leads; its second value,
    // 7, replaces 5 without moving it. Indexes 0 and 3 fall outside the two-key table and add
    // nothing, and the last item's type code 2 leaves "URSA" in place.
    const Bytes file = with_junk(mt::braw_meta({"camera_type", "firmware_version"},
                                               {{2, 77, Bytes{0, 0, 0, 5}},
                                                {1, 1, mt::braw_text("URSA")},
                                                {2, 77, Bytes{0, 0, 0, 7}},
                                                {0, 77, Bytes{0, 0, 0, 1}},
                                                {3, 77, Bytes{0, 0, 0, 1}},
                                                {1, 2, Bytes{1, 2, 3}}}));
    auto r = read(file);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.result->dump(), R"({"firmware_version":7,"camera_type":"URSA"})");
}

TEST(BrawReadMetadata, ValueTypes) {
    // Above the signed 64-bit maximum, so a detour through a signed integer or a double would
    // change it.
    const std::uint64_t big = (std::uint64_t{1} << 63) + 5;
    Bytes u64;
    mt::put64(u64, big);
    struct Case {
        std::uint32_t code;
        Bytes value;
        const char* json;
    };
    // The same bytes FF FF give -1 under code 66 and 65535 under 76, while code 65 uses just the
    // first of its four bytes. Non-finite floats become null, inside a pair only for the affected
    // element, and text that is not UTF-8 becomes an empty string.
    const Case cases[] = {
        {23, mt::be_f32(std::numeric_limits<float>::quiet_NaN()), "null"},
        {23, mt::be_f32(1.5f), "1.5"},
        {66, Bytes{0xFF, 0xFF}, "-1"},
        {76, Bytes{0xFF, 0xFF}, "65535"},
        {67, Bytes{0, 0, 0, 9}, "9"},
        {78, u64, "9223372036854775813"},
        {65, Bytes{0xFE, 1, 2, 3}, "-2"},
        {1, Bytes{}, R"("")"},
        {1, Bytes{0xFF, 0xFE}, R"("")"},
        {71, mt::be_f32_pair(std::numeric_limits<float>::infinity(), 2.0f), "[null,2.0]"},
    };
    for (const Case& c : cases) {
        auto r = read(mt::braw_meta({"k"}, {{1, c.code, c.value}}));
        ASSERT_TRUE(r.result.has_value()) << c.code;
        EXPECT_EQ((*r.result)["k"].dump(), c.json) << c.code;
    }
    auto exact = read(mt::braw_meta({"k"}, {{1, 78, u64}}));
    EXPECT_EQ((*exact.result)["k"].get<std::uint64_t>(), big);
}

TEST(BrawReadMetadata, ShortValueFailsWholeRead) {
    // Code 67 needs four bytes and gets two. The valid first item is not returned either, and the
    // preset readout time survives the error.
    auto r = read(mt::braw_meta({"a", "k"}, {{1, 1, mt::braw_text("x")}, {2, 67, Bytes{0, 1}}}), 5.0);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(), motion_meta::IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    EXPECT_EQ(r.reader.frame_readout_time, 5.0);
}

TEST(BrawReadMetadata, KeyTableShapes) {
    // Items before the keys find no key.
    Bytes late = mt::braw_ilst({{1, 1, mt::braw_text("x")}});
    mt::put(late, mt::braw_keys({"a"}));
    EXPECT_EQ(dump(mt::braw_meta(late)), "{}");

    // An entry whose name is not UTF-8 takes no position.
    Bytes keys;
    // A zero word, then the entry count. Each entry's size covers its own 8 bytes of size and
    // "mdta" as well as the name.
    mt::put32(keys, 0), mt::put32(keys, 3);
    for (const Bytes& name : {mt::bytes_of("camera_type"), Bytes{0xC3, 0x28}, mt::bytes_of("crop_size")}) {
        mt::put32(keys, static_cast<std::uint32_t>(name.size() + 8));
        mt::put(keys, "mdta");
        mt::put(keys, name);
    }
    Bytes c = mt::box("keys", keys);
    // Index 2 reaches crop_size, the third entry written, because the unreadable name before it
    // was not counted.
    mt::put(c, mt::braw_ilst({{2, 77, Bytes{0, 0, 0, 3}}}));
    EXPECT_EQ(dump(mt::braw_meta(c)), R"({"crop_size":3})");

    // A keys payload under 8 bytes is passed over.
    Bytes tiny = mt::box("keys", Bytes{0, 0, 0, 0, 0});
    mt::put(tiny, mt::braw_ilst({{1, 1, mt::braw_text("x")}}));
    EXPECT_EQ(dump(mt::braw_meta(tiny)), "{}");
}

TEST(BrawReadMetadata, MalformedDataAtomsArePassedOver) {
    // Atom sizes under 16 and past the item list.
    for (std::uint32_t atom : {15u, 1000u}) {
        // The fourth field replaces the data atom's stated size. Key b must still be read, so a
        // bad atom costs only its own item.
        auto r = read(mt::braw_meta({"a", "b"}, {{1, 77, Bytes{0, 0, 0, 1}, atom}, {2, 77, Bytes{0, 0, 0, 2}}}));
        ASSERT_TRUE(r.result.has_value());
        EXPECT_EQ(r.result->dump(), R"({"b":2})") << atom;
    }
}

TEST(BrawReadMetadata, ReadoutTimeFromCapturedLines) {
    const Bytes area = mt::be_f32_pair(3840.0f, 2160.0f);
    auto r = read(mt::braw_meta({"sensor_area_captured", "sensor_line_time"}, {{1, 71, area}, {2, 77, mt::be32(10)}}));
    ASSERT_TRUE(r.result.has_value());
    ASSERT_TRUE(r.reader.frame_readout_time.has_value());
    // Height times line time over 1000: 2160 * 10 / 1000 = 21.6. The width plays no part.
    EXPECT_DOUBLE_EQ(*r.reader.frame_readout_time, 21.6);

    // Without a line time nothing is computed and the preset 3.0 stays.
    auto without = read(mt::braw_meta({"sensor_area_captured"}, {{1, 71, area}}), 3.0);
    EXPECT_EQ(without.reader.frame_readout_time, 3.0);
    // A NaN height is stored as null, so there is no number to multiply.
    auto null_height = read(mt::braw_meta({"sensor_area_captured", "sensor_line_time"},
                                          {{1, 71, mt::be_f32_pair(1.0f, std::nanf(""))}, {2, 77, mt::be32(10)}}));
    EXPECT_FALSE(null_height.reader.frame_readout_time.has_value());
}

TEST(BrawReadMetadata, FindsTheQuickTimeBox) {
    // An ISO-style box (version and flags first) is passed over for a later one.
    Bytes iso = mt::full_box("meta", 0, 0, mt::box("hdlr", Bytes(24, 0)));
    Bytes file = iso;
    mt::put(file, mt::braw_meta({"k"}, {{1, 77, mt::be32(4)}}));
    EXPECT_EQ(dump(file), R"({"k":4})");

    // None qualifies, or "meta" with no room for the size before it.
    auto none = read(iso);
    ASSERT_FALSE(none.result.has_value());
    EXPECT_EQ(none.result.error(), motion_meta::IoError(IoErrorKind::InvalidData));
    Bytes front = mt::bytes_of("metaxxxxhdlrxxxx");
    EXPECT_FALSE(read(front).result.has_value());

    // A box of 8 payload bytes or less, and one that claims more than the window.
    EXPECT_EQ(dump(with_junk(mt::box("meta", mt::box("hdlr", Bytes{})))), "{}");
    Bytes cut = mt::braw_meta({"k"}, {{1, 77, mt::be32(4)}});
    // Raises the big-endian size by 0x100000, far past the end of the buffer; the items present
    // are still read.
    cut[1] = 0x10;
    EXPECT_EQ(dump(cut), R"({"k":4})");
}

TEST(BrawReadMetadata, EveryPrefixGivesAResult) {
    const Bytes file = mt::braw_clip().bytes();
    // Cuts the clip at every length from 0 to full. A cut may succeed or fail; the loop only
    // requires that the call returns.
    for (std::size_t n = 0; n <= file.size(); ++n) {
        const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        (void)read(prefix);
    }
    auto whole = read(file);
    ASSERT_TRUE(whole.result.has_value());
    EXPECT_EQ((*whole.result)["camera_type"], "Blackmagic Pocket Cinema Camera 6K");
}

Bytes record(const std::vector<std::pair<std::string, Bytes>>& children) { return mt::bmdf(children); }

TEST(BrawFrameMetadata, Members) {
    Bytes nan = mt::be_f32(std::numeric_limits<float>::quiet_NaN());
    // 0x5DC0 over 0x03E9 reads as 24000 and 1001. The tint is unsigned, so FF CE is 65486 and not
    // -50. The repeated isoe updates the value in its first position, the unknown xxxx is dropped,
    // and the zero padding after "35" is trimmed.
    auto r = bm::read_frame_metadata(record({{"srte", Bytes{0, 0, 0x5D, 0xC0, 0, 0, 0x03, 0xE9}},
                                             {"wtin", Bytes{0xFF, 0xCE}},
                                             {"isoe", mt::be32(400)},
                                             {"fcln", Bytes{'3', '5', 0, 0, 0}},
                                             {"expo", nan},
                                             {"xxxx", Bytes{1}},
                                             {"aptr", Bytes{}},
                                             {"isoe", mt::be32(800)}}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->dump(),
              R"({"sensor_rate":[24000,1001],"white_balance_tint":65486,"iso":800,"focal_length":"35",)"
              R"("exposure":null,"aperture":""})");
}

TEST(BrawFrameMetadata, Failures) {
    const motion_meta::IoError invalid(IoErrorKind::InvalidData);
    const motion_meta::IoError short_value(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
    // The first record has the wrong tag; the next has the right one but stops after its 8-byte
    // header.
    EXPECT_EQ(bm::read_frame_metadata(Bytes{0, 0, 0, 0x10, 'x', 'x', 'x', 'x', 0}).error(), invalid);
    EXPECT_EQ(bm::read_frame_metadata(Bytes{0, 0, 0, 0x10, 'b', 'm', 'd', 'f'}).error(), invalid);
    EXPECT_EQ(bm::read_frame_metadata(record({{"srte", Bytes(6, 0)}})).error(), short_value);
    // Unlike clip metadata, where bad UTF-8 becomes an empty string, here it fails the whole
    // record, including the valid isoe.
    EXPECT_EQ(bm::read_frame_metadata(record({{"isoe", mt::be32(1)}, {"dsnc", Bytes{0xC3, 0x28}}})).error(), invalid);
}

TEST(BrawFrameMetadata, RecordSizes) {
    Bytes sixteen = mt::box("bmdf", Bytes(8, 0));
    EXPECT_EQ(bm::read_frame_metadata(sixteen)->dump(), "{}");
    Bytes under = record({{"isoe", mt::be32(1)}});
    // A stated size smaller than the 8-byte header gives an empty object, not an error.
    under[3] = 7;
    EXPECT_EQ(bm::read_frame_metadata(under)->dump(), "{}");
    // A size past the bytes given is cut to them.
    Bytes over = record({{"isoe", mt::be32(1)}});
    over[2] = 0x10;
    EXPECT_EQ(bm::read_frame_metadata(over)->dump(), R"({"iso":1})");
}

}  // namespace
