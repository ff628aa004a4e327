/*
 * Tests the MP4 helpers from the outside in: which parts of a large file are read, how parse_mp4
 * chooses between whole, buffered and full reads, and then the single steps for time scales,
 * trailing garbage, track info and text search. Several paths of parse_mp4 return the same tracks,
 * so the tests tell them apart by captured log texts and by the count of bytes read. LayoutStream
 * stands for the very large files, and failures are checked for the stream position they leave
 * behind.
 */
#include "motion-meta/src/util/mp4.h"

#include "motion-meta/tests/writers/mp4_fixtures.h"
#include "support/log.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace mt = motion_meta::test;
namespace util = motion_meta::util;
using motion_meta::IoError;
using motion_meta::IoErrorKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::string_view kTarget = "motion_meta::util";

// ---- read_beginning_and_end

TEST(ReadBeginningAndEnd, HeadThenTailOrTheWholeStream) {
    const mt::Bytes bytes = mt::counting(10);
    fs::MemoryStream s(bytes);
    // Starts off zero to show that the function seeks for itself and does not read from where the
    // stream stands.
    ASSERT_TRUE(s.seek(fs::SeekFrom::Start, 7).has_value());
    EXPECT_EQ(util::read_beginning_and_end(s, 10, 3).value(), (mt::Bytes{0, 1, 2, 7, 8, 9}));
    EXPECT_EQ(s.stream_position().value(), 0u);
    EXPECT_EQ(util::read_beginning_and_end(s, 10, 5).value(), bytes);  // 2n == size
    EXPECT_EQ(util::read_beginning_and_end(s, 10, 50).value(), bytes);
    // When 2n covers the claimed size, up to 2n bytes are read from the start. A claimed size of 0
    // therefore still yields 8 of the 10 bytes.
    EXPECT_EQ(util::read_beginning_and_end(s, 0, 4).value(), (mt::Bytes{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(ReadBeginningAndEnd, AClaimedSizeReservesOnlyWhatTheStreamHolds) {
    fs::MemoryStream s(mt::counting(1024));
    auto r = util::read_beginning_and_end(s, 200 * kGiB, 500 * kMiB);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, mt::counting(1024));
    // Equal content would not reveal a buffer reserved for the claimed 2 x 500 MiB, so the
    // capacity is checked too.
    EXPECT_LE(r->capacity(), 1024u);
}

// ---- parse_mp4

TEST(ParseMp4, BudgetGrowsWithTheSize) {
    // The upper bounds belong to the lower step: exactly 5 GiB gives 15 and one byte more gives
    // 40. The budget is for one end of the file, so up to twice as much is read.
    EXPECT_EQ(util::head_and_tail_budget_mib(5 * kGiB), 15u);
    EXPECT_EQ(util::head_and_tail_budget_mib(5 * kGiB + 1), 40u);
    EXPECT_EQ(util::head_and_tail_budget_mib(30 * kGiB), 40u);
    EXPECT_EQ(util::head_and_tail_budget_mib(30 * kGiB + 1), 180u);
    EXPECT_EQ(util::head_and_tail_budget_mib(60 * kGiB + 1), 220u);
    EXPECT_EQ(util::head_and_tail_budget_mib(100 * kGiB), 220u);
    EXPECT_EQ(util::head_and_tail_budget_mib(100 * kGiB + 1), 500u);
}

// A clip of `size` bytes whose small media box sits in the head: the buffer cannot stand
// for it, so the warning names the buffer's length, twice the budget.
std::string full_read_warning(std::uint64_t size, std::optional<std::uint32_t> trailer = {}) {
    mt::Mp4Writer w = mt::gopro_clip();
    if (trailer) w.tail = mt::insta360_trailer_end(*trailer);
    w.sized_to(size);
    // Built from the layout and not from w.bytes(), so no vector of several GiB is made here.
    mt::LayoutStream s(w.layout());
    support::LogCapture logs;
    auto f = util::parse_mp4(s, size);
    EXPECT_TRUE(f.has_value());
    if (f) {
        EXPECT_EQ(f->tracks.size(), 2u);
    }
    const auto texts = logs.texts(kTarget);
    return texts.empty() ? std::string() : texts.back();
}

std::string warning_text(std::uint64_t size, std::uint64_t budget_mib) {
    // For 5 GiB and a budget of 15 the buffer holds 31457280 bytes, which leaves 5337251840 cut
    // out. The media box has only 8 + 120 + 72 = 200 bytes, far fewer than the cut, so it cannot
    // be shrunk to hide it.
    const std::uint64_t length = 2 * budget_mib * kMiB;
    const std::uint64_t mdat = 8 + 3 * 40 + 3 * 24;  // the fixture's samples
    return fmt::format("Reading full mp4 {} {} {} {}", size - length, mdat, size, length);
}

TEST(ParseMp4, MediaBoxSmallerThanTheCutParsesTheFileItself) {
    EXPECT_EQ(full_read_warning(5 * kGiB), warning_text(5 * kGiB, 15));
    EXPECT_EQ(full_read_warning(5 * kGiB + 1), warning_text(5 * kGiB + 1, 40));
}

// 3000000 bytes are about 2.86 MiB and count as 3, so the budget is 15 + 3 = 18. Exactly 1 MiB
// adds 1 and is not rounded further.
TEST(ParseMp4, AnInsta360TrailerAddsItsSizeRoundedUpInMiB) {
    EXPECT_EQ(full_read_warning(5 * kGiB, 3000000), warning_text(5 * kGiB, 18));
    EXPECT_EQ(full_read_warning(5 * kGiB, 1048576), warning_text(5 * kGiB, 16));
}

// Here the media box is larger than the cut, so its size field can be lowered by the missing bytes
// and the boxes behind it still line up. That field has 32 or 64 bits, and the movie box may come
// before or after it. An empty log shows that no full read took place.
TEST(ParseMp4, ShrinksTheMediaBoxInItsOwnWidth) {
    for (bool wide : {false, true}) {
        for (bool moov_first : {false, true}) {
            mt::Mp4Writer w = mt::gopro_clip();
            w.mdat_wide = wide;
            w.moov_first = moov_first;
            w.mdat_tail = 64 * kMiB;
            mt::LayoutStream s(w.layout());
            support::LogCapture logs;
            auto f = util::parse_mp4(s, s.size());
            ASSERT_TRUE(f.has_value()) << wide << moov_first;
            EXPECT_EQ(f->tracks.size(), 2u);
            EXPECT_THAT(logs.texts(kTarget), IsEmpty());
            EXPECT_EQ(s.stream_position().value(), 0u);
            // Two budgets and the trailer check, no more.
            EXPECT_LE(s.bytes_read, 30 * kMiB + 72);
        }
    }
}

// The clip ends in 172 bytes that do not form whole boxes. As the only message, this also rules
// out a full read.
TEST(ParseMp4, TrailingGarbageIsCutFromTheBuffer) {
    mt::Mp4Writer w = mt::trailer_clip();
    w.mdat_tail = 64 * kMiB;
    mt::LayoutStream s(w.layout());
    support::LogCapture logs;
    auto f = util::parse_mp4(s, s.size());
    ASSERT_TRUE(f.has_value());
    EXPECT_THAT(logs.texts(kTarget), ElementsAre("Garbage found at the end of the file, removing 172 bytes from the end."));
}

TEST(ParseMp4, TenMiBIsParsedWholeAndOneByteMoreTakesTheBudgetPath) {
    for (std::uint64_t size : {10 * kMiB, 10 * kMiB + 1}) {
        mt::Mp4Writer w = mt::trailer_clip();
        // Pads the file to the exact size; the layout is measured before the padding is set.
        w.mdat_tail = size - w.layout().size;
        mt::LayoutStream s(w.layout());
        ASSERT_EQ(s.size(), size);
        support::LogCapture logs;
        ASSERT_TRUE(util::parse_mp4(s, size).has_value());
        // The budget path read the whole file (cut 0), so only the garbage shows it.
        EXPECT_EQ(logs.texts(kTarget).size(), size == 10 * kMiB ? 0u : 1u);
    }
}

// With no extra bytes the small file is parsed directly and its zero scale stays. With 64 MiB
// more, the head and tail buffer is patched before parsing and the scale reads 1000.
TEST(ParseMp4, PatchesZeroTimeScalesOfGoProTracksOnlyFromTheBuffer) {
    for (std::uint64_t extra : {std::uint64_t{0}, 64 * kMiB}) {
        mt::Mp4Writer w = mt::gopro_clip();
        w.tracks[1].timescale = 0;
        w.mdat_tail = extra;
        mt::LayoutStream s(w.layout());
        support::LogCapture logs;
        auto f = util::parse_mp4(s, s.size());
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->tracks[1].timescale, extra == 0 ? 0u : 1000u);
    }
    // Through the patched reader of the full read as well.
    mt::Mp4Writer w = mt::gopro_clip();
    w.tracks[1].timescale = 0;
    w.sized_to(5 * kGiB);
    mt::LayoutStream s(w.layout());
    support::LogCapture logs;
    auto f = util::parse_mp4(s, s.size());
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->tracks[1].timescale, 1000u);
    // Contains, not an exact list, because the full read logs its own warning as well.
    EXPECT_THAT(logs.texts(kTarget), ::testing::Contains("Track GoPro MET timescale is 0, trying patching it to 1000"));
}

TEST(ParseMp4, LeavesTheStreamAtItsStartOnFailure) {
    fs::MemoryStream s(mt::counting(100));
    ASSERT_TRUE(s.seek(fs::SeekFrom::Start, 50).has_value());
    EXPECT_FALSE(util::parse_mp4(s, 100).has_value());
    EXPECT_EQ(s.stream_position().value(), 0u);
}

// ---- patch_mdhd_timescale

struct PatchCase {
    const char* name;
    std::uint8_t version;
    std::uint32_t timescale;
    std::string handler;
    std::uint32_t want;
    std::vector<std::string> logs;
};

class PatchTimescale : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchTimescale, ByTheHandlerName) {
    const auto& c = GetParam();
    mt::Mp4Writer w;
    w.tracks = {mt::metadata_track(1)};
    w.tracks[0].timescale = c.timescale;
    w.tracks[0].mdhd_version = c.version;
    w.tracks[0].name = c.handler;
    mt::Bytes bytes = w.bytes();
    support::LogCapture logs;
    util::patch_mdhd_timescale(bytes);
    EXPECT_EQ(logs.texts(kTarget), c.logs);
    // Parsing the patched bytes again shows that the value landed in the field the reader uses.
    auto f = util::read_mp4(bytes);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->tracks[0].timescale, c.want);
}

// Only the names in "met" and "aac" have a scale to put in. Another name is still logged, with a
// value of 0, and keeps its zero. A scale other than 0 is neither changed nor logged.
INSTANTIATE_TEST_SUITE_P(
    Mp4, PatchTimescale,
    ::testing::Values(
        PatchCase{"met", 0, 0, "GoPro MET", 1000, {"Track GoPro MET timescale is 0, trying patching it to 1000"}},
        PatchCase{"aac", 0, 0, "GoPro AAC", 48000, {"Track GoPro AAC timescale is 0, trying patching it to 48000"}},
        PatchCase{"other_name", 0, 0, "GoPro TCD", 0, {"Track GoPro TCD timescale is 0, trying patching it to 0"}},
        PatchCase{"non_zero", 0, 25, "GoPro MET", 25, {}},
        // Version 1's header is longer: "hdlr" is not where the patch looks.
        PatchCase{"version_1", 1, 0, "GoPro MET", 0, {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(PatchTimescale, WritesBigEndianAndSkipsTheLast70Bytes) {
    mt::Bytes b(120, 0);
    // Places only what the patch looks at, counted from the "mdhd" type at m: the time scale at m
    // + 16, the "hdlr" type at m + 32 and the name text at m + 61. The rest stays zero.
    auto place = [&](std::size_t m, std::string_view name) {
        std::copy_n("mdhd", 4, b.begin() + static_cast<std::ptrdiff_t>(m));
        std::copy_n("hdlr", 4, b.begin() + static_cast<std::ptrdiff_t>(m + 32));
        std::copy(name.begin(), name.end(), b.begin() + static_cast<std::ptrdiff_t>(m + 61));
    };
    place(0, "GoPro MET");
    util::patch_mdhd_timescale(b);
    EXPECT_EQ(mt::Bytes(b.begin() + 16, b.begin() + 20), (mt::Bytes{0x00, 0x00, 0x03, 0xE8}));
    mt::Bytes short_one(b.begin(), b.begin() + 70);
    // The copy already holds the patched 1000, so the field must go back to 0 for the check to
    // mean anything. A header needs more than 70 bytes from m to the end to be patched.
    std::fill_n(short_one.begin() + 16, 4, 0);
    util::patch_mdhd_timescale(short_one);  // m + 70 == length
    EXPECT_EQ(mt::Bytes(short_one.begin() + 16, short_one.begin() + 20), (mt::Bytes{0, 0, 0, 0}));
}

// ---- valid_mp4_length

struct LengthCase {
    const char* name;
    mt::Bytes bytes;
    std::uint64_t want;
};

mt::Bytes concat(std::initializer_list<mt::Bytes> parts) {
    mt::Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class ValidLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ValidLength, EndsAtTheLastWholeBox) {
    const auto& c = GetParam();
    EXPECT_EQ(util::valid_mp4_length(c.bytes, c.bytes.size()).value(), c.want);
    fs::MemoryStream s(c.bytes);
    EXPECT_EQ(util::valid_mp4_length(s, c.bytes.size()).value(), c.want);
    EXPECT_EQ(s.stream_position().value(), 0u);
}

const mt::Bytes kFree = mt::box("free", mt::counting(4));  // 12 bytes

// Counting stops at the first box that cannot be used and keeps the end of the one before, here
// 12. The wide box adds a 16-byte header and 8 bytes, so 12 + 24 = 36. A size of 0 stops the count
// even with a whole box behind it, and a size of 99 reaches past the end.
INSTANTIATE_TEST_SUITE_P(
    Mp4, ValidLength,
    ::testing::Values(LengthCase{"whole_boxes", concat({kFree, kFree}), 24},
                      LengthCase{"wide_box", concat({kFree, mt::box("mdat", mt::counting(8), true)}), 36},
                      LengthCase{"garbage_after", concat({kFree, mt::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}}), 12},
                      LengthCase{"unusable_type", concat({kFree, mt::Bytes{0, 0, 0, 8, 'a', 0x80, 'c', 'd'}}), 12},
                      LengthCase{"size_zero", concat({kFree, mt::Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}, kFree}), 12},
                      LengthCase{"past_the_end", concat({kFree, mt::Bytes{0, 0, 0, 99, 'm', 'd', 'a', 't'}}), 12},
                      LengthCase{"no_type", concat({kFree, mt::Bytes{0, 0, 0, 99, 'm'}}), 12}),
    [](const auto& i) { return std::string(i.param.name); });

// A box cut inside its size field is an error, unlike one cut inside its type, which just ends the
// count. A size of 1 announces a 64-bit size after the type, and only 2 of those 8 bytes are
// there.
TEST(ValidLength, ASizeThatCannotBeReadIsUnexpectedEof) {
    const mt::Bytes cut = concat({kFree, mt::Bytes{0, 0}});
    EXPECT_EQ(util::valid_mp4_length(cut, cut.size()).error().kind, IoErrorKind::UnexpectedEof);
    const mt::Bytes wide = concat({kFree, mt::Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0}});
    EXPECT_EQ(util::valid_mp4_length(wide, wide.size()).error().kind, IoErrorKind::UnexpectedEof);
    fs::MemoryStream s(wide);
    EXPECT_EQ(util::valid_mp4_length(s, wide.size()).error().kind, IoErrorKind::UnexpectedEof);
    const mt::Bytes tiny_wide{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0};
    EXPECT_EQ(util::valid_mp4_length(tiny_wide, tiny_wide.size()).error().kind, IoErrorKind::UnexpectedEof);
}

// ---- PatchedReader

TEST(PatchedReader, PatchesBlocksStopsAtTheLimitAndSeeks) {
    mt::Mp4Writer w;
    w.tracks = {mt::metadata_track(1)};
    w.tracks[0].timescale = 0;
    const mt::Bytes file = w.bytes();
    fs::MemoryStream inner(file);
    util::PatchedReader r(inner, file.size() - 3);
    mt::Bytes got(file.size());
    std::size_t n = 0;
    for (;;) {
        // Blocks of 7 bytes split the header from the handler name that decides its scale, so the
        // patch must not depend on how much one read asks for.
        auto k = r.read(std::span(got).subspan(n, std::min<std::size_t>(7, got.size() - n)));
        ASSERT_TRUE(k.has_value());
        if (*k == 0) break;
        n += *k;
    }
    EXPECT_EQ(n, file.size() - 3);
    got.resize(n);
    mt::Bytes want = file;
    // Patched at full length and cut afterwards, as the limit must not change which headers are
    // patched. The EXPECT_NE below makes sure there was something to patch.
    util::patch_mdhd_timescale(want);
    want.resize(n);
    EXPECT_EQ(got, want);
    EXPECT_NE(got, mt::Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));

    ASSERT_EQ(r.seek(fs::SeekFrom::Start, 4).value(), 4u);
    std::uint8_t four[4];
    ASSERT_EQ(r.read(four).value(), 4u);
    EXPECT_EQ(std::string(four, four + 4), "ftyp");
    // The end is the limit given to the reader, not the end of the inner stream.
    EXPECT_EQ(r.seek(fs::SeekFrom::End, 0).value(), file.size() - 3);
    EXPECT_EQ(r.read(four).value(), 0u);
}

// ---- video_track_info

struct RotationCase {
    const char* name;
    std::array<std::int32_t, 9> matrix;
    std::int32_t want;
};

class VideoRotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(VideoRotation, FromTheMatrix) {
    util::Track t;
    t.tkhd = util::TrackHeader{};
    t.tkhd->matrix = GetParam().matrix;
    EXPECT_EQ(util::video_track_info(t).value().rotation, GetParam().want);
}

// Only pure quarter turns count. The last two matrices also flip the picture (their determinant is
// -1) and report 0.
INSTANTIATE_TEST_SUITE_P(Mp4, VideoRotation,
                         ::testing::Values(RotationCase{"r90", mt::rotation_matrix(0, 1, -1, 0), 90},
                                           RotationCase{"r180", mt::rotation_matrix(-1, 0, 0, -1), 180},
                                           RotationCase{"r270", mt::rotation_matrix(0, -1, 1, 0), 270},
                                           RotationCase{"identity", mt::kIdentity, 0},
                                           RotationCase{"mirrored", mt::rotation_matrix(0, 1, 1, 0), 0},
                                           RotationCase{"flipped", mt::rotation_matrix(-1, 0, 0, 1), 0}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(VideoTrackInfo, SizeDurationAndFrameRate) {
    mt::Mp4Writer w;
    mt::Mp4Track v = mt::video_track();
    v.timescale = 1000;
    v.samples.assign(300, mt::sample({}, 1));
    v.duration = 10010;
    w.tracks = {v};
    auto f = util::read_mp4(w.bytes());
    ASSERT_TRUE(f.has_value());
    auto info = util::video_track_info(f->tracks[0]);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 1920u);
    EXPECT_EQ(info->height, 1080u);
    // 10010 ticks at 1000 per second are 10.01 s, and 300 samples over that time give about 29.97.
    EXPECT_DOUBLE_EQ(info->duration_s, 10.01);
    EXPECT_NEAR(info->fps, 29.97, 0.001);

    util::Track bare;
    EXPECT_EQ(util::video_track_info(bare).error().kind, IoErrorKind::Other);
    // A track header alone is enough for success; without time scale, duration and samples the
    // other values stay at their defaults.
    bare.tkhd = util::TrackHeader{};
    EXPECT_EQ(util::video_track_info(bare).value(), util::VideoTrackInfo{});
}

// ---- find_between

TEST(FindBetween, CutsTheTextAfterTheMarker) {
    // The marker "id:" starts at 1, so the text starts at 4 and ';' is at 9. The offset moves that
    // start: -4 reaches 0 and takes in the marker, -5 would be before the bytes, 5 lands on the
    // ';' and gives an empty text, and 6 is beyond it.
    const mt::Bytes b = mt::bytes_of("xid:CAM-1;y");
    EXPECT_EQ(util::find_between(b, "id:", ';', 0), "CAM-1");
    EXPECT_EQ(util::find_between(b, "id:", ';', -4), "xid:CAM-1");
    EXPECT_EQ(util::find_between(b, "id:", ';', -5), std::nullopt);  // before the bytes
    EXPECT_EQ(util::find_between(b, "id:", ';', 6), std::nullopt);   // past the end byte
    EXPECT_EQ(util::find_between(b, "id:", ';', 5), "");
    EXPECT_EQ(util::find_between(b, "nope", ';', 0), std::nullopt);
    EXPECT_EQ(util::find_between(b, "id:", '#', 0), std::nullopt);
    // 0xFF is not valid UTF-8 and comes out as the replacement character U+FFFD.
    EXPECT_EQ(util::find_between(mt::Bytes{'a', '=', 0xFF, '"'}, "a=", '"', 0), "\xEF\xBF\xBD");
}

}  // namespace
