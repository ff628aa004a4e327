/*
 * Checks an MP4 box reader at three levels, using files built in memory. read_mp4 turns bytes or a
 * stream into a track list, SampleTable::make turns one of those tracks into sample offsets and
 * times, and walk_boxes and read_box_header handle bare headers. Positive tests compare exact
 * values. Table-driven tests break one thing at a time and expect either an empty result or a
 * given IoError. The helpers box and walk serve the header tests at the end: box writes headers
 * whose declared size may disagree with the bytes present, and walk records each visited box as
 * text.
 */
#include "motion-meta/src/util/isobmff.h"

#include "motion-meta/tests/writers/mp4_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace mt = motion_meta::test;
using motion_meta::IoError;
using motion_meta::IoErrorKind;
using motion_meta::util::BoxError;
using motion_meta::util::fourcc;
using motion_meta::util::read_mp4;
using motion_meta::util::SampleEntry;
using motion_meta::util::SampleTable;
using motion_meta::util::SttsEntry;
using motion_meta::util::TrackKind;

// Drains the cursor until it yields an empty optional, so the tests can index samples and compare
// counts.
std::vector<SampleEntry> entries(const SampleTable& t) {
    std::vector<SampleEntry> out;
    auto c = t.cursor();
    while (auto e = c.next()) out.push_back(*e);
    return out;
}

TEST(BoxReader, ReadsTracksInFileOrderFromBytesAndStreams) {
    mt::Mp4Writer w = mt::gopro_clip();
    // The metadata fixture is turned into an audio track by its handler alone. The missing tkhd
    // and the other name form must not stop the track from being listed.
    mt::Mp4Track audio = mt::metadata_track(1);
    audio.handler = "soun";
    audio.name = "SoundHandler";
    audio.counted_name = false;
    audio.tkhd = false;
    audio.timescale = 48000;
    w.tracks.push_back(audio);
    const mt::Bytes file = w.bytes();

    auto from_bytes = read_mp4(file);
    fs::MemoryStream stream(file);
    auto from_stream = read_mp4(stream);
    ASSERT_TRUE(from_bytes.has_value());
    ASSERT_TRUE(from_stream.has_value());
    // One loop checks both results, so the byte overload and the stream overload must agree on
    // every field tested here.
    for (const auto* f : {&*from_bytes, &*from_stream}) {
        ASSERT_EQ(f->tracks.size(), 3u);
        const auto& v = f->tracks[0];
        EXPECT_EQ(v.kind, TrackKind::Video);
        EXPECT_EQ(v.handler_name, "GoPro AVC");
        EXPECT_EQ(v.timescale, 30000u);
        EXPECT_EQ(v.duration, 3003u);
        ASSERT_TRUE(v.tkhd.has_value());
        // Track header sizes are 16.16 fixed point, so 1920 pixels are stored as 1920 * 65536 =
        // 125829120.
        EXPECT_EQ(v.tkhd->width, 1920u << 16);
        EXPECT_EQ(v.tkhd->height, 1080u << 16);
        EXPECT_EQ(v.tkhd->matrix, mt::rotation_matrix(0, 1, -1, 0));
        EXPECT_EQ(v.sample_entry_type, fourcc("avc1"));
        const auto& m = f->tracks[1];
        EXPECT_EQ(m.kind, TrackKind::Metadata);
        EXPECT_EQ(m.handler_type, fourcc("meta"));
        EXPECT_EQ(m.handler_name, "GoPro MET");
        // One run covers all three samples at 1001 ticks each, 3003 ticks in total.
        EXPECT_EQ(m.stts, (std::vector<SttsEntry>{{3, 1001}}));
        EXPECT_EQ(f->tracks[2].kind, TrackKind::Audio);
        EXPECT_EQ(f->tracks[2].handler_name, "SoundHandler");
        EXPECT_FALSE(f->tracks[2].tkhd.has_value());
    }
    EXPECT_EQ(from_stream->input_size, file.size());
}

TEST(BoxReader, NeverReadsTheMediaBox) {
    mt::Mp4Writer w = mt::gopro_clip();
    // Three GiB of media makes any read through the payload obvious against the 4096-byte limit
    // below. Both box orders are tried because with the media first the reader has to get past it
    // to find the movie box.
    w.mdat_tail = std::uint64_t{3} << 30;
    for (bool first : {true, false}) {
        w.moov_first = first;
        mt::LayoutStream s(w.layout());
        ASSERT_TRUE(read_mp4(s).has_value());
        EXPECT_LT(s.bytes_read, 4096u) << first;
    }
}

TEST(SampleTable, OffsetsAndCompositionTimes) {
    const mt::Mp4Writer w = mt::ctts_clip();
    const mt::Mp4Layout l = w.layout();
    auto f = read_mp4(l.flat());
    ASSERT_TRUE(f.has_value());
    // The input size goes in with the track because a table is also judged against how many bytes
    // the input has.
    auto t = SampleTable::make(f->tracks.at(0), f->input_size);
    ASSERT_TRUE(t.has_value());
    const auto got = entries(*t);
    ASSERT_EQ(got.size(), 5u);
    // The media payload follows ftyp (24 bytes) and the 16-byte media box header.
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Samples are 12 bytes each and contiguous: sample 1 spans 52 to 64, sample 2 spans 64 to
        // 76.
        EXPECT_EQ(got[i].start_offset, 40 + 12 * i) << i;
        EXPECT_EQ(got[i].end_offset, 52 + 12 * i) << i;
        // Odd samples are shifted by one tick. Sample 1 runs from 1002 to 2003 while sample 2
        // starts at 2002, so neighbouring times may overlap and must not be derived from each
        // other.
        EXPECT_EQ(got[i].start_time, static_cast<std::int64_t>(1001 * i + i % 2)) << i;
        EXPECT_EQ(got[i].end_time, static_cast<std::int64_t>(1001 * (i + 1) + i % 2)) << i;
    }
    // Negative offsets (version 1) and gaps between chunks.
    mt::Mp4Writer w2;
    mt::Mp4Track m = mt::metadata_track(3, 10);
    m.ctts = true;
    // The shift moves both ends: -5 + 1001 = 996. Times must stay signed for the start to survive.
    m.samples[0].composition_offset = -5;
    m.samples[2].gap = 1000;
    w2.tracks = {m};
    auto f2 = read_mp4(w2.bytes());
    ASSERT_TRUE(f2.has_value());
    auto t2 = SampleTable::make(f2->tracks.at(0), f2->input_size);
    ASSERT_TRUE(t2.has_value());
    const auto got2 = entries(*t2);
    ASSERT_EQ(got2.size(), 3u);
    EXPECT_EQ(got2[0].start_time, -5);
    EXPECT_EQ(got2[0].end_time, 996);
    EXPECT_EQ(got2[2].start_offset, got2[1].end_offset + 1000);
}

struct TableCase {
    const char* name;
    // A plain function pointer suffices because the lambdas in the case list capture nothing.
    void (*change)(mt::Mp4Track&);
};

class NoSampleTable : public ::testing::TestWithParam<TableCase> {};

// Each case starts from a consistent four-sample track and changes it. Reading the file must still
// succeed; the refusal comes from SampleTable::make, so one unusable table does not cost the
// caller the other tracks.
TEST_P(NoSampleTable, WhenABoxIsMissingOrTheTablesDisagree) {
    mt::Mp4Writer w;
    mt::Mp4Track m = mt::metadata_track(4, 8);
    GetParam().change(m);
    w.tracks = {m};
    auto f = read_mp4(w.bytes());
    ASSERT_TRUE(f.has_value());
    EXPECT_FALSE(SampleTable::make(f->tracks.at(0), f->input_size).has_value());
}

// The base track has four samples, so stts runs adding up to 3 or to 4 + 1 = 5 both disagree with
// it.
INSTANTIATE_TEST_SUITE_P(
    BoxReader, NoSampleTable,
    ::testing::Values(TableCase{"no_stsz", [](mt::Mp4Track& t) { t.omit_stsz = true; }},
                      TableCase{"no_stco", [](mt::Mp4Track& t) { t.omit_stco = true; }},
                      TableCase{"stts_counts_fewer", [](mt::Mp4Track& t) { t.stts = {{{3, 1}}}; }},
                      TableCase{"stts_counts_more", [](mt::Mp4Track& t) { t.stts = {{{4, 1}, {1, 1}}}; }},
                      TableCase{"chunks_hold_fewer", [](mt::Mp4Track& t) { t.claimed_count = 3; t.constant_size = true; }},
                      TableCase{"more_samples_than_bytes",
                                [](mt::Mp4Track& t) {
                                    // All the counts are set to 4294967295 so that they agree with
                                    // one another. That leaves the size of the input to rule the
                                    // table out, before anything is allocated or looped over per
                                    // sample.
                                    t.constant_size = true;
                                    t.claimed_count = 0xFFFFFFFF;
                                    t.stts = {{{0xFFFFFFFF, 1}}};
                                    t.samples_per_chunk = 0xFFFFFFFF;
                                }}),
    [](const auto& i) { return std::string(i.param.name); });

// Zero samples is a valid table of size 0, distinct from the empty optional that means no usable
// table. The first call to next already reports the end.
TEST(SampleTable, EmptyTableIsATable) {
    mt::Mp4Writer w;
    w.tracks = {mt::metadata_track(0)};
    auto f = read_mp4(w.bytes());
    ASSERT_TRUE(f.has_value());
    auto t = SampleTable::make(f->tracks.at(0), f->input_size);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->size(), 0u);
    EXPECT_FALSE(t->cursor().next().has_value());
}

// The expected error carries its message as well as its kind, so rewording a message in the reader
// means updating these cases.
struct ErrorCase {
    const char* name;
    mt::Bytes bytes;
    IoError want;
};

class BoxReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BoxReaderErrors, ConvertOnceToIoError) {
    auto f = read_mp4(GetParam().bytes);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(motion_meta::util::to_io_error(f.error()), GetParam().want);
}

// Builds the shortest nesting that reaches an stts box and writes the count with no entries after
// it. A count of 2 therefore claims 16 bytes that are not there.
mt::Bytes with_stts_count(std::uint32_t count) {
    mt::Bytes p;
    mt::put32(p, count);
    return mt::box("moov", mt::box("trak", mt::box("mdia", mt::box("minf", mt::box("stbl", mt::full_box("stts", 0, 0, p))))));
}

INSTANTIATE_TEST_SUITE_P(
    BoxReader, BoxReaderErrors,
    ::testing::Values(
        ErrorCase{"header_cut_short", mt::Bytes{0, 0, 0, 9, 'f'}, IoError(IoErrorKind::UnexpectedEof, "box header is cut short")},
        ErrorCase{"size_below_header", mt::Bytes{0, 0, 0, 4, 'f', 'r', 'e', 'e'},
                  IoError(IoErrorKind::Other, "box size is smaller than its header")},
        ErrorCase{"no_moov", mt::box("free", mt::counting(4)), IoError(IoErrorKind::Other, "no moov box found")},
        ErrorCase{"child_past_parent", mt::box("moov", mt::Bytes{0, 0, 0, 40, 't', 'r', 'a', 'k'}),
                  IoError(IoErrorKind::Other, "box runs past its parent")},
        ErrorCase{"table_count_past_box", with_stts_count(2), IoError(IoErrorKind::Other, "stts entry count exceeds its box")}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(BoxReader, MovieBoxCutShortIsUnexpectedEof) {
    mt::Mp4Writer w = mt::gopro_clip();
    const mt::Mp4Layout l = w.layout();
    mt::Bytes file = l.flat();
    // Twenty bytes in is beyond the box's own header, so the reader knows the type and size and
    // can name moov in the message, unlike the cut header case above.
    file.resize(l.pieces.at(1).offset + 20);  // inside the movie box
    auto f = read_mp4(file);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(motion_meta::util::to_io_error(f.error()), IoError(IoErrorKind::UnexpectedEof, "moov box is cut short"));
    // An error that began as an IoError must come back with its kind and text unchanged after the
    // trip through BoxError.
    EXPECT_EQ(motion_meta::util::to_io_error(BoxError::from_io(IoError(IoErrorKind::PermissionDenied, "x"))),
              IoError(IoErrorKind::PermissionDenied, "x"));
}

TEST(BoxReader, BytesAfterTheMovieBoxAreIgnored) {
    mt::Mp4Writer w = mt::trailer_clip();
    auto f = read_mp4(w.bytes());
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->tracks.size(), 2u);
}

// ---- The flat walk over box headers

// One box header: a 32-bit size and a type, or size 1 and the 64-bit size after them.
void box(std::vector<std::uint8_t>& out, std::uint64_t size, const char (&type)[5], bool wide = false,
         std::size_t payload = 0) {
    // Writes the low `bytes` bytes of v, most significant first: put(0x0102, 4) appends 0, 0, 1,
    // 2. The index is signed so that the loop can end below zero.
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(wide ? 1 : size, 4);
    out.insert(out.end(), type, type + 4);
    if (wide) put(size, 8);
    // The payload length is independent of the declared size. A container can thus be written as a
    // bare header with its children appended by later calls, and a test can declare a size the
    // data does not back.
    out.insert(out.end(), payload, 0xAB);
}

// Boxes and error are kept side by side, so a failed walk still shows what was visited before it
// failed.
struct Walked {
    std::vector<std::string> boxes;  // "type@start+size/header"
    std::optional<IoError> error;
};

Walked walk(std::vector<std::uint8_t> bytes, std::string_view descend = "moov") {
    fs::MemoryStream stream(std::move(bytes));
    Walked w;
    auto r = motion_meta::util::walk_boxes(stream, [&](const motion_meta::util::BoxHead& b)
                                                       -> support::Expected<motion_meta::util::BoxStep, IoError> {
        // The type is a 32-bit number with its first character in the highest byte, so it is
        // unpacked from the top down.
        const char t[4] = {char(b.type >> 24), char(b.type >> 16), char(b.type >> 8), char(b.type)};
        const std::string type(t, 4);
        // Recorded before the step is chosen, so the box that stops or fails the walk appears in
        // the list too.
        w.boxes.push_back(type + "@" + std::to_string(b.start) + "+" + std::to_string(b.size) + "/" +
                          std::to_string(b.header));
        // The stream stands at the payload.
        if (auto at = stream.stream_position(); !at || *at != b.start + b.header) ADD_FAILURE() << type;
        if (type == "fail") return support::unexpected(IoError(IoErrorKind::InvalidData, "bad box"));
        if (type == "stop") return motion_meta::util::BoxStep::Stop;
        if (type == descend) return motion_meta::util::BoxStep::Descend;
        return motion_meta::util::BoxStep::Next;
    });
    if (!r) w.error = r.error();
    return w;
}

TEST(BoxWalk, VisitsHeadersAndEndsWhereTheRulesSay) {
    using ::testing::ElementsAre;
    // Descending into moov goes on at offset 8, right after its header. udta then ends at 8 + 16 =
    // 24, which is also where moov ends, and the 20-byte free box, 16 of them header, leads to 44.
    std::vector<std::uint8_t> b;
    box(b, 24, "moov");         // a container: its first child follows the header
    box(b, 16, "udta", false, 8);
    box(b, 20, "free", true, 4);  // 64-bit size
    box(b, 8, "last");
    EXPECT_THAT(walk(b).boxes, ElementsAre("moov@0+24/8", "udta@8+16/8", "free@24+20/16", "last@44+8/8"));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> tail;
        std::vector<std::string> want;
        bool cut = false;  // the input ends inside the tail
    };
    // Lets each case build its input inside the initializer list with the box helper.
    const auto bytes = [](auto f) {
        std::vector<std::uint8_t> v;
        f(v);
        return v;
    };
    // Two kinds of ending are covered. A zero type, a zero size or a cut header ends the walk
    // before the visitor sees the box. An oversized box is visited first and ends the walk
    // afterwards: 8 + 18446744073709551612 wraps to 4, a position before the box itself.
    const Case cases[] = {
        {"type_zero", bytes([](auto& v) { v.insert(v.end(), {0, 0, 0, 9, 0, 0, 0, 0}); }), {}},
        {"size_zero", bytes([](auto& v) { box(v, 0, "zero"); }), {}},
        {"cut_header", {0, 0, 0, 8, 'a'}, {}, true},
        {"cut_wide_size", {0, 0, 0, 1, 'w', 'i', 'd', 'e', 0, 0}, {}, true},
        // Past what a stream can address, or wrapping back before the box: no seek back.
        {"size_past_int64", bytes([](auto& v) { box(v, std::uint64_t{1} << 63, "huge", true); }),
         {"huge@8+9223372036854775808/16"}},
        {"size_wraps", bytes([](auto& v) { box(v, ~std::uint64_t{0} - 3, "wrap", true); }),
         {"wrap@8+18446744073709551612/16"}},
        {"stop", bytes([](auto& v) { box(v, 8, "stop"); }), {"stop@8+8/8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> input;
        box(input, 8, "head");
        input.insert(input.end(), c.tail.begin(), c.tail.end());
        // The extra box proves that the walk stopped and did not simply run out of input. It is
        // left off the cut cases because its bytes would complete the truncated header.
        if (!c.cut) box(input, 8, "more");  // never reached
        std::vector<std::string> want{"head@0+8/8"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        const Walked w = walk(input);
        EXPECT_EQ(w.boxes, want);
        // None of these endings is an error for the caller; an error comes from the visitor, as
        // below.
        EXPECT_FALSE(w.error.has_value());
    }

    // The visitor's error is handed back unchanged and the box after it is not visited.
    std::vector<std::uint8_t> failing;
    box(failing, 8, "fail");
    box(failing, 8, "more");
    const Walked w = walk(failing);
    EXPECT_THAT(w.boxes, ElementsAre("fail@0+8/8"));
    EXPECT_EQ(w.error, IoError(IoErrorKind::InvalidData, "bad box"));
}


// Every walk decodes its headers through one reader, from a stream or from bytes in
// memory; both must agree on the 64-bit size, a size of 0 and a header cut short.
TEST(BoxHeader, DecodesCompactAndWideSizesFromStreamsAndCursors) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<motion_meta::util::BoxHeader> want;
    };
    const auto bytes = [](auto f) {
        std::vector<std::uint8_t> v;
        f(v);
        return v;
    };
    using motion_meta::util::BoxHeader;
    // Sizes with distinct bytes expose a wrong byte order. Just four payload bytes back them, so
    // decoding must not compare the size with the data. A zero size is reported as it stands, in
    // both forms, and the wide cut case has 15 of the 16 bytes needed.
    const Case cases[] = {
        {"compact", bytes([](auto& v) { box(v, 0x01020304, "moov", false, 4); }), BoxHeader{0x01020304, fourcc("moov"), 8}},
        {"wide", bytes([](auto& v) { box(v, 0x0102030405060708, "mdat", true, 4); }),
         BoxHeader{0x0102030405060708, fourcc("mdat"), 16}},
        {"size_zero_stays", bytes([](auto& v) { box(v, 0, "free"); }), BoxHeader{0, fourcc("free"), 8}},
        {"wide_zero", bytes([](auto& v) { box(v, 0, "wide", true); }), BoxHeader{0, fourcc("wide"), 16}},
        {"cut_type", {0, 0, 0, 8, 'm', 'o'}, std::nullopt},
        {"cut_wide_size", {0, 0, 0, 1, 'w', 'i', 'd', 'e', 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
    };
    // Two empty results count as equal; the first test ensures that b holds a value whenever a
    // does before either is dereferenced.
    const auto same = [](const std::optional<BoxHeader>& a, const std::optional<BoxHeader>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || (a->size == b->size && a->type == b->type && a->length == b->length);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::MemoryStream stream(c.bytes);
        const auto from_stream = motion_meta::util::read_box_header(stream);
        EXPECT_TRUE(same(from_stream, c.want));
        support::ByteCursor cursor(c.bytes);
        const auto from_cursor = motion_meta::util::read_box_header(cursor);
        EXPECT_TRUE(same(from_cursor, c.want));
        // Both stand right after the header, at the payload.
        if (c.want) {
            // Positions are checked just for complete headers, 8 or 16 bytes in; after a cut
            // header this test promises nothing about where the reader stands.
            EXPECT_EQ(stream.stream_position().value(), c.want->length);
            EXPECT_EQ(cursor.position(), c.want->length);
        }
    }
}

}  // namespace
