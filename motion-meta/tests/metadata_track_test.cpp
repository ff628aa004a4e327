/*
 * Feeds MP4 files built in memory to walk_metadata_track and checks the samples, times, offsets
 * and errors that come out, then tests read_sample and track_frame_rate on their own. The walk
 * tests go through the walk helpers, which record the handler's arguments, the progress values and
 * the final result in one Walk. Samples are recorded as they arrive, so a test can count those
 * handed over before a failure or a cancel.
 */
#include "motion-meta/src/metadata_track.h"

#include "motion-meta/tests/writers/mp4_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace mt = motion_meta::test;
namespace util = motion_meta::util;
using motion_meta::IoErrorKind;
using motion_meta::SampleInfo;

// One handler call, kept for checks after the walk. The bytes are copied because a span does not
// own what it points to.
struct Seen {
    SampleInfo skeleton;
    mt::Bytes bytes;
    std::uint64_t offset = 0;
    std::optional<util::VideoTrackInfo> video;
};

struct Walk {
    support::Expected<util::Mp4File, motion_meta::IoError> result;
    std::vector<Seen> seen;
    std::vector<double> progress;
};

Walk walk(fs::ReadSeek& s, std::uint64_t size, motion_meta::CancelFlag cancel = motion_meta::make_cancel_flag(),
          std::size_t stop_after = 0) {
    // The result needs a value before the walk has run, so it starts as a default error and is
    // replaced when walk_metadata_track returns. The lambdas fill the two lists during that call.
    Walk w{support::unexpected(motion_meta::IoError()), {}, {}};
    // A second handle on the same flag: what the handler stores through it reaches the walk
    // through cancel.
    auto flag = cancel;
    w.result = motion_meta::walk_metadata_track(
        s, size, [&](double p) { w.progress.push_back(p); }, cancel,
        [&](const SampleInfo& info, std::span<const std::uint8_t> bytes, std::uint64_t offset,
            const std::optional<util::VideoTrackInfo>& video) {
            w.seen.push_back({info, mt::Bytes(bytes.begin(), bytes.end()), offset, video});
            if (stop_after != 0 && w.seen.size() == stop_after) flag->store(true);
        });
    return w;
}

Walk walk(const mt::Bytes& file, motion_meta::CancelFlag cancel = motion_meta::make_cancel_flag(), std::size_t stop_after = 0) {
    fs::MemoryStream s(file);
    return walk(s, file.size(), std::move(cancel), stop_after);
}

// The video is track 0, and track 1 holds three metadata samples of 24 bytes. The skeletons carry
// index, times and rotation but no tag_map yet.
TEST(MetadataTrackWalk, HandsEverySampleWithItsSkeleton) {
    const mt::Mp4Writer w = mt::gopro_clip();
    const mt::Bytes file = w.bytes();
    const Walk r = walk(file);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.result->tracks.size(), 2u);
    ASSERT_EQ(r.seen.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Seen& s = r.seen[i];
        EXPECT_FALSE(s.skeleton.tag_map.has_value());
        EXPECT_EQ(s.skeleton.video_rotation, 90u);
        EXPECT_EQ(s.skeleton.sample_index, i);
        EXPECT_EQ(s.skeleton.track_index, 1u);
        EXPECT_DOUBLE_EQ(s.skeleton.timestamp_ms, 1001.0 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(s.skeleton.duration_ms, 1001.0);
        EXPECT_EQ(s.bytes, w.tracks[1].samples[i].bytes);
        EXPECT_EQ(mt::Bytes(file.begin() + static_cast<std::ptrdiff_t>(s.offset),
                            file.begin() + static_cast<std::ptrdiff_t>(s.offset + 24)),
                  s.bytes);
        ASSERT_TRUE(s.video.has_value());
        EXPECT_EQ(s.video->width, 1920u);
    }
    ASSERT_EQ(r.progress.size(), 3u);
    EXPECT_GT(r.progress[0], 0.0);
    EXPECT_LT(r.progress[2], 1.0);
}

// At 100 ticks per second the first sample's 15 ticks last 150 ms, which is where the second
// starts; its 3 ticks last 30 ms. Without a video track the rotation stays absent.
TEST(MetadataTrackWalk, TimesInTheTrackScale) {
    mt::Mp4Writer w;
    mt::Mp4Track m = mt::metadata_track(2, 8);
    m.timescale = 100;
    m.samples[0].duration = 15;
    m.samples[1].duration = 3;
    w.tracks = {m};
    const Walk r = walk(w.bytes());
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_DOUBLE_EQ(r.seen[1].skeleton.timestamp_ms, 150.0);
    EXPECT_DOUBLE_EQ(r.seen[1].skeleton.duration_ms, 30.0);
    EXPECT_FALSE(r.seen[1].skeleton.video_rotation.has_value());
}

// None of the three tracks can serve: one is video, one lacks a time scale and one lacks its
// sample size table. Finding no track is a success without handler calls.
TEST(MetadataTrackWalk, WithoutAMetadataTrackNothingIsHandled) {
    mt::Mp4Writer w;
    mt::Mp4Track no_scale = mt::metadata_track();
    no_scale.timescale.reset();
    mt::Mp4Track no_table = mt::metadata_track();
    no_table.omit_stsz = true;
    w.tracks = {mt::video_track(), no_scale, no_table};
    const Walk r = walk(w.bytes());
    ASSERT_TRUE(r.result.has_value());
    EXPECT_TRUE(r.seen.empty());
    // An empty table is the track, even with a usable one after it.
    w.tracks = {mt::metadata_track(0), mt::metadata_track()};
    const Walk e = walk(w.bytes());
    ASSERT_TRUE(e.result.has_value());
    EXPECT_TRUE(e.seen.empty());
}

TEST(MetadataTrackWalk, ZeroTimeScaleFailsAtTheFirstSampleUnlessCancelled) {
    mt::Mp4Writer w;
    w.tracks = {mt::metadata_track()};
    w.tracks[0].timescale = 0;
    const Walk r = walk(w.bytes());
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().kind, IoErrorKind::Other);
    EXPECT_EQ(r.result.error().message, "sample time does not convert to microseconds");
    auto cancel = motion_meta::make_cancel_flag();
    cancel->store(true);
    // The same file with the flag already set ends without an error, so the flag has to be looked
    // at before the first sample's time is converted.
    const Walk c = walk(w.bytes(), cancel);
    EXPECT_TRUE(c.result.has_value());
    EXPECT_TRUE(c.seen.empty());
}

TEST(MetadataTrackWalk, TimesThatOverflowFail) {
    // One tick per second and 2^32 - 1 ticks per sample: the end of sample 2147 is past
    // 2^63 microseconds.
    mt::Mp4Writer w;
    mt::Mp4Track m = mt::metadata_track(2200, 5);
    m.timescale = 1;
    // One run covers all 2200 samples. Each lasts about 4.295e15 microseconds: 2147 of them end
    // near 9.221e18, below 2^63 (about 9.223e18), and one more ends near 9.226e18.
    m.stts = {{{2200, 0xFFFFFFFF}}};
    w.tracks = {m};
    const Walk r = walk(w.bytes());
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().message, "sample time does not convert to microseconds");
    EXPECT_EQ(r.seen.size(), 2147u);
}

// Samples 0 and 2 hold 4 and 0 bytes and are passed over, yet their time still counts.
// sample_index numbers only what is handed out, so file samples 1 and 3 become 0 and 1, at 1001
// and 3003 ms.
TEST(MetadataTrackWalk, ShortSamplesAreSkippedWithoutUsingAnIndex) {
    mt::Mp4Writer w;
    mt::Mp4Track m = mt::metadata_track(4, 8);
    m.samples[0].bytes = mt::counting(4);
    m.samples[2].bytes.clear();
    w.tracks = {m};
    const Walk r = walk(w.bytes());
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0].skeleton.sample_index, 0u);
    EXPECT_EQ(r.seen[0].skeleton.timestamp_ms, 1001.0);
    EXPECT_EQ(r.seen[1].skeleton.sample_index, 1u);
    EXPECT_EQ(r.seen[1].skeleton.timestamp_ms, 3003.0);
}

TEST(MetadataTrackWalk, RotationOnlyFromAReadableVideoTrackBeforeTheMetadata) {
    // This matrix would give 90 degrees, but without a track header it cannot be read, so the next
    // video track decides with its 270.
    mt::Mp4Track headerless = mt::video_track(0, 1, -1, 0);
    headerless.tkhd = false;
    mt::Mp4Writer w;
    w.tracks = {headerless, mt::video_track(0, -1, 1, 0), mt::metadata_track(1)};
    const Walk r = walk(w.bytes());
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].skeleton.video_rotation, 270u);
    EXPECT_EQ(r.seen[0].skeleton.track_index, 2u);
    // With the video behind the metadata track, neither the rotation nor the video info is there
    // when the sample is handed out.
    w.tracks = {mt::metadata_track(1), mt::video_track(0, 1, -1, 0)};
    const Walk after = walk(w.bytes());
    ASSERT_EQ(after.seen.size(), 1u);
    EXPECT_FALSE(after.seen[0].skeleton.video_rotation.has_value());
    EXPECT_FALSE(after.seen[0].video.has_value());
}

TEST(MetadataTrackWalk, ASamplePastTheEndFailsAtThatSample) {
    mt::Mp4Writer w;
    w.tracks = {mt::metadata_track(3, 8)};
    // Puts the media data last, so dropping 4 bytes cuts only the third sample and leaves the
    // tables whole.
    w.moov_first = true;
    mt::Bytes file = w.bytes();
    file.resize(file.size() - 4);  // the last sample is cut
    const Walk r = walk(file);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(r.seen.size(), 2u);
    // A sample of 4 GiB on a small file makes no buffer of its size.
    w.tracks[0].samples[2].claimed_size = 0xFFFFFFFF;
    const Walk huge = walk(w.bytes());
    ASSERT_FALSE(huge.result.has_value());
    EXPECT_EQ(huge.result.error().kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(huge.seen.size(), 2u);
}

// A cancel is not an error: the result holds a value in both cases. When the handler sets the
// flag, the sample in hand still counts and no further one is handed out.
TEST(MetadataTrackWalk, CancelBeforeOrFromTheHandler) {
    mt::Mp4Writer w = mt::gopro_clip();
    auto cancel = motion_meta::make_cancel_flag();
    cancel->store(true);
    const Walk before = walk(w.bytes(), cancel);
    EXPECT_TRUE(before.result.has_value());
    EXPECT_TRUE(before.seen.empty());
    const Walk first_only = walk(w.bytes(), motion_meta::make_cancel_flag(), 1);
    EXPECT_TRUE(first_only.result.has_value());
    EXPECT_EQ(first_only.seen.size(), 1u);
}

// Reads past `limit` fail, as a broken disk would.
class FailingPast final : public fs::ReadSeek {
public:
    FailingPast(mt::Bytes b, std::uint64_t limit) : inner_(std::move(b)), limit_(limit) {}
    // Only the position where a read begins is tested: one that starts below the limit and runs
    // over it still goes through. Seeks are not limited, so a jump to the tail fails only at the
    // read after it.
    support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override {
        auto pos = inner_.stream_position();
        if (pos && *pos >= limit_ && !buf.empty()) return support::unexpected(motion_meta::IoError(IoErrorKind::Other, "bad block"));
        return inner_.read(buf);
    }
    support::Expected<std::uint64_t, motion_meta::IoError> seek(fs::SeekFrom w, std::int64_t o) override {
        return inner_.seek(w, o);
    }

private:
    fs::MemoryStream inner_;
    std::uint64_t limit_;
};

TEST(MetadataTrackWalk, FallsBackToTheBoxReaderFromTheStart) {
    // A file over 10 MiB whose tail cannot be read: parse_mp4 fails on its trailer check,
    // the direct read needs only the movie box at the start.
    mt::Mp4Writer w = mt::gopro_clip();
    w.mdat_tail = 11 * 1048576;
    const mt::Bytes file = w.bytes();
    FailingPast s(file, 1048576);
    const Walk r = walk(s, file.size());
    ASSERT_TRUE(r.result.has_value()) << r.result.error().text();
    EXPECT_EQ(r.seen.size(), 3u);
    // With a limit of 0 the read from the start fails as well, and the stream's own error reaches
    // the caller.
    FailingPast dead(file, 0);
    const Walk d = walk(dead, file.size());
    ASSERT_FALSE(d.result.has_value());
    EXPECT_EQ(d.result.error().text(), "bad block");
}

TEST(MetadataTrackWalk, ReadsEveryTruncationAsAnErrorOrFewerSamples) {
    for (const auto& [name, file] : mt::mp4_fixtures()) {
        const std::size_t full = walk(file).seen.size();
        ASSERT_GT(full, 0u) << name;
        // Tries each length from 0 to one byte short of the file. An error of any kind will do; a
        // success must not hold more samples than the uncut file.
        for (std::size_t n = 0; n < file.size(); ++n) {
            const mt::Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            const Walk r = walk(cut);
            if (r.result) {
                EXPECT_LE(r.seen.size(), full) << name << " at " << n;
            }
        }
    }
}

// ---- read_sample

TEST(ReadSample, ReadsIntoABufferThatOnlyGrows) {
    const mt::Bytes file = mt::counting(64);
    fs::MemoryStream s(file);
    std::vector<std::uint8_t> buffer;
    auto r = motion_meta::read_sample(s, 8, 40, file.size(), buffer);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(mt::Bytes(r->begin(), r->end()), mt::Bytes(file.begin() + 8, file.begin() + 40));
    // The result covers just the five bytes asked for while the buffer keeps its 32, so callers
    // must go by the returned range and not by buffer.size().
    r = motion_meta::read_sample(s, 59, 64, file.size(), buffer);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(mt::Bytes(r->begin(), r->end()), mt::Bytes(file.begin() + 59, file.end()));
    EXPECT_EQ(buffer.size(), 32u);
}

TEST(ReadSample, FailsAsTheReadWouldBeforeAnyBuffer) {
    const mt::Bytes file = mt::counting(64);
    const motion_meta::IoError eof(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
    // 2^63 is one more than the signed offset of a seek can hold. The case's stream_end is the
    // highest 64-bit value, so the bound lets the range through and only the start rules it out.
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    struct Case {
        const char* name;
        std::uint64_t start, end, stream_end;
        motion_meta::IoError error;
        bool buffer = false;  // a buffer is made before the read fails
    };
    const Case cases[] = {
        {"past_the_end", 60, 65, 64, eof},
        {"huge", 0, ~std::uint64_t{0}, 64, eof},
        {"start_no_seek_reaches", kTop, kTop + 8, ~std::uint64_t{0}, eof},
        {"ends_before_it_starts", 9, 8, 64, motion_meta::IoError(IoErrorKind::InvalidData, "sample ends before it starts")},
        // A bound past the stream's end: the read itself comes short.
        {"stream_shorter_than_bound", 60, 70, 100, eof, true},
    };
    for (const Case& c : cases) {
        fs::MemoryStream s(file);
        // New for each case, since its being empty shows that the failure came before any
        // allocation. With 60 to 70 under a bound of 100 the range looks possible, so the buffer
        // exists when the read finds only 4 bytes.
        std::vector<std::uint8_t> buffer;
        const auto r = motion_meta::read_sample(s, c.start, c.end, c.stream_end, buffer);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(buffer.empty(), !c.buffer) << c.name;
    }
}

// ---- track_frame_rate

util::Track track(std::vector<util::SttsEntry> stts, std::optional<std::uint64_t> timescale,
                  std::optional<std::uint64_t> duration) {
    util::Track t;
    t.stts = std::move(stts);
    t.timescale = timescale;
    t.duration = duration;
    return t;
}

// 300300 ticks at 30000 per second are 10.01 s, which for 300 samples gives about 29.97. EXPECT_EQ
// compares exactly, so reordering the divisions may change the last digit. Zeros follow
// floating-point rules: no samples or no scale gives 0, no duration infinity, and 0 over 0 NaN.
TEST(TrackFrameRate, MeanSampleDurationInThatOrder) {
    EXPECT_EQ(motion_meta::track_frame_rate(track({{300, 1001}}, 30000, 300300)), 29.970029970029973);
    EXPECT_EQ(motion_meta::track_frame_rate(track({{0, 1}, {0, 5}}, 30000, 300300)), 0.0);
    EXPECT_EQ(motion_meta::track_frame_rate(track({{300, 1}}, 0, 300300)), 0.0);
    // The 300 ticks in the table play no part; the zero in the duration field decides.
    EXPECT_EQ(motion_meta::track_frame_rate(track({{300, 1}}, 30000, 0)), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(motion_meta::track_frame_rate(track({{0, 1}}, 30000, 0)).value()));
    // The count wraps at 32 bits.
    EXPECT_EQ(motion_meta::track_frame_rate(track({{0xFFFFFFFF, 1}, {2, 1}}, 1, 1)), 1.0);
}

TEST(TrackFrameRate, AbsentWithoutItsFields) {
    EXPECT_EQ(motion_meta::track_frame_rate(track({}, 30000, 300300)), std::nullopt);
    EXPECT_EQ(motion_meta::track_frame_rate(track({{300, 1}}, std::nullopt, 300300)), std::nullopt);
    EXPECT_EQ(motion_meta::track_frame_rate(track({{300, 1}}, 30000, std::nullopt)), std::nullopt);
    util::Track none;
    none.timescale = 1;
    none.duration = 1;
    EXPECT_EQ(motion_meta::track_frame_rate(none), std::nullopt);
}

}  // namespace
