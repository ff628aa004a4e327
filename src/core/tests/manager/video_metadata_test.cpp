#include "src/core/manager/video_metadata.h"

#include "motion-meta/src/filesystem/stream.h"
#include "src/core/manager/loading.h"
#include "src/core/tests/filesystem/fs_test_util.h"
#include "src/core/tests/manager/video_metadata_fakes.h"
#include "support/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tarvelon_core {
namespace {

using motion_meta::IoErrorKind;
using motion_meta::filesystem::MemoryStream;
using support::LogLevel;
using testing::append;
using testing::Bytes;
using testing::Fakes;
using testing::klv;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// The log target under which the resynchronising warning is looked up.
constexpr const char* kMxfTarget = "motion_meta::sony::mxf";

support::Expected<VideoMetadata, CoreError> read(const Bytes& bytes, std::string_view name = "clip.mxf") {
    MemoryStream stream(bytes);
    // The stream and the service table are locals that outlive the call; the result holds values,
    // so it can be returned after both are gone.
    const VideoLoadServices services = Fakes::services();
    return read_video_metadata_from(stream, bytes.size(), name, services);
}

// The IOError's kind, or none when the result is something else.
std::optional<IoErrorKind> io_kind(const support::Expected<VideoMetadata, CoreError>& r) {
    if (r) return std::nullopt;
    // get_if gives null for the other error alternatives, so an unsupported format or a filesystem
    // error shows up as none, just like a success.
    const auto* e = r.error().get_if<CoreError::IOError>();
    return e ? std::optional<IoErrorKind>(e->error.kind) : std::nullopt;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    // The order of the parts is the order of the packets in the file, which matters because the
    // MXF walk goes from front to back.
    for (const Bytes& p : parts) append(out, p);
    return out;
}

// Not an MXF start: the MP4/QuickTime route.
Bytes mp4_bytes(std::size_t size) {
    Bytes b(size, 0);
    const std::string ftyp = "\0\0\0\x18" "ftypqt  ";
    std::copy(ftyp.begin(), ftyp.end(), b.begin());
    return b;
}

// None of the five values equals what the MXF route falls back to (25 fps, zero size, duration and
// rotation), so comparing with kTrack proves that the track's data came through.
const VideoMetadata kTrack{1920, 1080, 29.97, 10.01, 90};

class VideoMetadataTest : public ::testing::Test {
protected:
    void SetUp() override { Fakes::reset(); }
    void TearDown() override { Fakes::reset(); }
};

TEST(VideoMetadataText, DebugForm) {
    // A whole number keeps its ".0", and a fraction keeps its full digits.
    EXPECT_EQ(debug_text(VideoMetadata{1920, 1080, 25.0, 10.0, 0}),
              "VideoMetadata { width: 1920, height: 1080, fps: 25.0, duration_s: 10.0, rotation: 0 }");
    EXPECT_EQ(debug_text(VideoMetadata{3840, 2160, 29.97002997002997, 0.5, 270}),
              "VideoMetadata { width: 3840, height: 2160, fps: 29.97002997002997, duration_s: 0.5, rotation: 270 }");
}

struct NameCase {
    // Used as the suffix of the generated test's name, so it must be unique in the list and made
    // of letters, digits and underscores.
    const char* test_name;
    const char* file_name;
    bool accepted;
};

// Deriving from the fixture gives each name its own reset, so the count of 0 below refers to that
// one case.
class NameGate : public VideoMetadataTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameGate, EndingDecides) {
    const auto& c = GetParam();
    EXPECT_EQ(is_video_file_name(c.file_name), c.accepted);
    // Set for refused names too, so that the name is the only thing that can make them fail.
    Fakes::tracks = std::vector<Mp4Track>{testing::video_track(kTrack)};
    // The bytes are the same for each name, and even C0001.MXF is answered by the box reader here.
    auto r = read(mp4_bytes(64), c.file_name);
    if (c.accepted) {
        ASSERT_TRUE(r.has_value()) << debug_text(r.error());
        EXPECT_EQ(*r, kTrack);
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), CoreError(CoreError::UnsupportedFormat{c.file_name}));
        // The refusal comes before the container is parsed.
        EXPECT_EQ(Fakes::parse_mp4_calls, 0);
    }
}

// Three rules are pinned: case does not matter, no dot is needed ("clipmp4"), and the match must
// be at the very end ("clip.mp4.txt" is refused).
INSTANTIATE_TEST_SUITE_P(
    VideoMetadata, NameGate,
    ::testing::Values(NameCase{"upper_mp4", "CLIP.MP4", true}, NameCase{"mixed_mov", "clip.Mov", true},
                      NameCase{"no_dot", "clipmp4", true}, NameCase{"braw", "A001.braw", true},
                      NameCase{"insv", "VID.insv", true}, NameCase{"ends_360", "x.360", true},
                      NameCase{"mxf", "C0001.MXF", true}, NameCase{"avi", "clip.avi", false},
                      NameCase{"no_ending", "clip", false}, NameCase{"empty", "", false},
                      NameCase{"ending_inside", "clip.mp4.txt", false}),
    [](const auto& i) { return std::string(i.param.test_name); });

TEST_F(VideoMetadataTest, RouteFollowsTheFirstBytes) {
    // An MXF start in a .mov file is walked as MXF.
    auto mxf = read(join({testing::partition(), testing::descriptor(1280, 720)}), "clip.mov");
    ASSERT_TRUE(mxf.has_value()) << debug_text(mxf.error());
    EXPECT_EQ(mxf->width, 1280u);
    // Fakes::tracks is still none at this point, so going to the box reader would have failed the
    // read above as well.
    EXPECT_EQ(Fakes::parse_mp4_calls, 0);
    // Anything else in a .mxf file goes to the box reader.
    Fakes::tracks = std::vector<Mp4Track>{testing::video_track(kTrack)};
    auto mp4 = read(mp4_bytes(100), "clip.mxf");
    ASSERT_TRUE(mp4.has_value());
    EXPECT_EQ(Fakes::parse_mp4_calls, 1);
}

TEST_F(VideoMetadataTest, ProbeFailures) {
    // With no tracks set, the box reader would answer InvalidData; UnexpectedEof shows that the
    // read stopped before reaching it.
    EXPECT_EQ(io_kind(read(Bytes{0x06, 0x0E}, "clip.mp4")), IoErrorKind::UnexpectedEof);
    EXPECT_EQ(io_kind(read(Bytes{}, "clip.mp4")), IoErrorKind::UnexpectedEof);
}

TEST_F(VideoMetadataTest, Mp4TakesTheFirstVideoTrack) {
    // Differs from kTrack in the width alone, which is enough for the comparison to tell the two
    // tracks apart. The leading non-video track rules out simply taking the first entry.
    VideoMetadata second = kTrack;
    second.width = 640;
    Fakes::tracks = std::vector<Mp4Track>{testing::other_track(), testing::video_track(kTrack),
                                          testing::video_track(second)};
    auto r = read(mp4_bytes(100), "clip.mp4");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, kTrack);
}

TEST_F(VideoMetadataTest, Mp4Failures) {
    // The box reader fails.
    EXPECT_EQ(io_kind(read(mp4_bytes(100), "clip.mp4")), IoErrorKind::InvalidData);
    // No video track: an I/O error of the general kind, with no text of its own.
    Fakes::tracks = std::vector<Mp4Track>{testing::other_track()};
    auto none = read(mp4_bytes(100), "clip.mp4");
    ASSERT_FALSE(none.has_value());
    // Compares the whole error, since the kind alone would not do: the missing track header below
    // is of kind Other too, but carries a text.
    EXPECT_EQ(none.error(), CoreError(CoreError::IOError{motion_meta::IoError(IoErrorKind::Other)}));
    // The first video track has no track header; the next one is not tried.
    Fakes::tracks = std::vector<Mp4Track>{Mp4Track{true, {}}, testing::video_track(kTrack)};
    // Had the second track been tried, the read would have succeeded with kTrack.
    EXPECT_EQ(io_kind(read(mp4_bytes(100), "clip.mp4")), IoErrorKind::Other);
}

// A file with "Blackmagic Design" `from_end` bytes before its end.
Bytes braw_file(std::size_t size, std::size_t from_end) {
    Bytes b = mp4_bytes(size);
    const std::string marker = "Blackmagic Design";
    // from_end is measured from the marker's first byte, so it must be at least the marker's 17
    // bytes and at most size. With 40000 and 100 the marker fills offsets 39900 to 39916.
    std::copy(marker.begin(), marker.end(), b.end() - static_cast<std::ptrdiff_t>(from_end));
    return b;
}

struct CropCase {
    const char* name;
    const char* crop_json;  // the metadata's crop_size, or nothing for a failed read
    std::uint64_t width, height;
};

class BlackmagicCrop : public VideoMetadataTest, public ::testing::WithParamInterface<CropCase> {};

TEST_P(BlackmagicCrop, ReplacesTheTrackSize) {
    const auto& c = GetParam();
    if (c.crop_json) Fakes::braw_answer = support::json::Value{{"crop_size", support::json::Value::parse(c.crop_json)}};
    Fakes::tracks = std::vector<Mp4Track>{testing::video_track(kTrack)};
    auto r = read(braw_file(40000, 100), "A001.braw");
    ASSERT_TRUE(r.has_value()) << debug_text(r.error());
    // One call in each case, including those that keep 1920x1080: there the crop was asked for and
    // then not used.
    EXPECT_EQ(Fakes::braw_calls, 1);
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
    // The crop touches width and height only; the other three fields stay the track's.
    EXPECT_EQ(r->fps, kTrack.fps);
    EXPECT_EQ(r->duration_s, kTrack.duration_s);
    EXPECT_EQ(r->rotation, kTrack.rotation);
}

// Numbers are forced into the unsigned range: -5 becomes 0, 1920.9 is cut to 1920 and 1e30 stops
// at the largest 64-bit value. The crop is taken whole or not at all: in ["1", 2] the valid 2 is
// dropped along with the text.
INSTANTIATE_TEST_SUITE_P(
    VideoMetadata, BlackmagicCrop,
    ::testing::Values(CropCase{"crop", "[6144, 3456]", 6144, 3456}, CropCase{"negative", "[-5, 100]", 0, 100},
                      CropCase{"reals", "[1920.9, 1e30]", 1920, std::numeric_limits<std::uint64_t>::max()},
                      CropCase{"three_entries", "[1, 2, 3]", 1920, 1080},
                      CropCase{"not_numbers", "[\"1\", 2]", 1920, 1080}, CropCase{"not_a_list", "7", 1920, 1080},
                      CropCase{"read_fails", nullptr, 1920, 1080}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(VideoMetadataTest, BlackmagicMarkerOnlyInTheTail) {
    Fakes::braw_answer = support::json::Value{{"crop_size", {6144, 3456}}};
    Fakes::tracks = std::vector<Mp4Track>{testing::video_track(kTrack)};
    // A file of at most 16 KiB has no tail to search.
    auto small = read(braw_file(16384, 100), "a.braw");
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->width, 1920u);
    // The marker before the last 16 KiB is not looked at; at their very start it is.
    auto early = read(braw_file(40000, 16385), "a.braw");
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->width, 1920u);
    // Covers both reads so far: without the marker the Blackmagic reader is not called at all,
    // even though an answer is waiting.
    EXPECT_EQ(Fakes::braw_calls, 0);
    auto edge = read(braw_file(40000, 16384), "a.braw");
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->width, 6144u);
    EXPECT_EQ(Fakes::braw_calls, 1);
}

// ---- MXF ----

TEST_F(VideoMetadataTest, MxfWithoutRateData) {
    const Bytes file = join({testing::partition(),
                             klv(testing::descriptor_key(0x29), testing::LocalSet()
                                                                    .u32(testing::kDisplayWidthTag, 3840)
                                                                    .u32(testing::kDisplayHeightTag, 2160)
                                                                    .u64(testing::kContainerDurationTag, 250)
                                                                    .bytes())});
    auto r = read(file);
    ASSERT_TRUE(r.has_value()) << debug_text(r.error());
    // Without a rate from either source 25 fps is assumed, and 250 frames / 25 = 10 s.
    EXPECT_EQ(*r, (VideoMetadata{3840, 2160, 25.0, 10.0, 0}));
}

TEST_F(VideoMetadataTest, MxfDurationFromTheLongestSourceClip) {
    // The longest clip sits in the middle, so neither the first nor the last clip can give the
    // right result: 250 / 25 = 10 s.
    const Bytes file = join({testing::partition(), testing::source_clip(100), testing::source_clip(250),
                             testing::source_clip(120), testing::descriptor(1920, 1080)});
    auto r = read(file);
    ASSERT_TRUE(r.has_value()) << debug_text(r.error());
    EXPECT_EQ(r->duration_s, 10.0);
    EXPECT_EQ(r->fps, 25.0);
}

TEST_F(VideoMetadataTest, MxfDescriptorValuesWin) {
    // ContainerDuration before Duration, SampleRate before the RTMD rate.
    const Bytes file = join({testing::source_clip(999), testing::anc(testing::rtmd_f64(50.0)),
                             klv(testing::descriptor_key(0x5F), testing::LocalSet()
                                                                    .u64(testing::kDurationTag, 100)
                                                                    .u64(testing::kContainerDurationTag, 600)
                                                                    .rational(testing::kSampleRateTag, 60000, 1001)
                                                                    .bytes())});
    auto r = read(file);
    ASSERT_TRUE(r.has_value()) << debug_text(r.error());
    EXPECT_EQ(r->fps, 60000.0 / 1001.0);
    // Written as the same division of doubles, so the rounding matches and an exact comparison
    // works; the value is about 10.01 s.
    EXPECT_EQ(r->duration_s, 600.0 / (60000.0 / 1001.0));
    // A descriptor without size items is accepted, and the size stays 0.
    EXPECT_EQ(r->width, 0u);
    EXPECT_EQ(r->height, 0u);
    // Duration alone, and a rate that is not a number (zero denominator).
    const Bytes other = join({testing::anc(testing::rtmd_f64(50.0)),
                              klv(testing::descriptor_key(0x27), testing::LocalSet()
                                                                     .u64(testing::kDurationTag, 100)
                                                                     .rational(testing::kSampleRateTag, 1, 0)
                                                                     .bytes())});
    auto o = read(other);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->fps, 50.0);
    // The unusable rate falls back to the packet's: 100 frames / 50 fps = 2 s.
    EXPECT_EQ(o->duration_s, 2.0);
}

TEST_F(VideoMetadataTest, MxfFrameRateFromRtmd) {
    // The packet has to come before the descriptor, as the walk stops there and later packets
    // would not be seen.
    auto f64 = read(join({testing::anc(testing::rtmd_f64(23.976)), testing::source_clip(240),
                          testing::descriptor(1, 1)}));
    ASSERT_TRUE(f64.has_value());
    EXPECT_EQ(f64->fps, 23.976);
    EXPECT_EQ(f64->duration_s, 240 / 23.976);
    // An f32 rate, then one that fails to parse and one without a rate: the last rate read stays.
    auto f32 = read(join({testing::anc(testing::rtmd_f32(100.0f)), testing::anc(Bytes{'X'}),
                          testing::anc(Bytes{'-'}), testing::descriptor(1, 1)}));
    ASSERT_TRUE(f32.has_value());
    // 100 is exact in a float, so widening it to double leaves it unchanged and the comparison can
    // be exact.
    EXPECT_EQ(f32->fps, 100.0);
    // The ANC packets themselves cannot be read: the walk ends.
    EXPECT_EQ(io_kind(read(join({testing::anc(Bytes{0xEE}), testing::descriptor(1, 1)}))), IoErrorKind::InvalidData);
}

TEST_F(VideoMetadataTest, MxfSkipsADescriptorThatDoesNotParse) {
    const Bytes file = join({klv(testing::descriptor_key(0x51), testing::LocalSet().broken().bytes()),
                             testing::descriptor(720, 576)});
    auto r = read(file);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->width, 720u);
    // Two calls: the broken set was tried and failed, then the walk went on to the next
    // descriptor.
    EXPECT_EQ(Fakes::local_set_calls, 2);
}

TEST_F(VideoMetadataTest, MxfResynchronisesOnACorruptKey) {
    support::LogCapture logs;
    // Longer than one 16-byte key, so five bytes of garbage are left after the bad key has been
    // read and the search has to step through them.
    Bytes garbage(21, 0x55);
    garbage[3] = 0x06;  // a lone label byte does not resynchronise
    // The extra 06 06 0E puts false starts right before the real key, which itself begins with 06
    // 0E. The search must not lose the key by running past its beginning.
    const Bytes file = join({testing::partition(), garbage, Bytes{0x06, 0x06, 0x0E},
                             testing::descriptor(1920, 1080)});
    auto r = read(file);
    ASSERT_TRUE(r.has_value()) << debug_text(r.error());
    EXPECT_EQ(r->width, 1920u);
    // The bad key starts right after the 57-byte partition packet, so the text ends in 0x39.
    // Exactly one warning is expected: the false starts must not be reported as further unknown
    // keys.
    const std::size_t at = testing::partition().size();
    EXPECT_THAT(logs.texts(kMxfTarget, LogLevel::Warn),
                ElementsAre("Unknown ID 55 55 55 06 55 55 55 55 55 55 55 55 55 55 55 55  at 0x" +
                            fmt::format("{:x}", at)));
}

TEST_F(VideoMetadataTest, MxfEndsBeforeADescriptor) {
    auto r = read(join({testing::partition(), testing::source_clip(100)}));
    // The clip's duration alone is no result; without a descriptor the read fails instead of
    // returning a partly filled one.
    EXPECT_EQ(io_kind(r), IoErrorKind::UnexpectedEof);
    // Resynchronising runs into the end too.
    EXPECT_EQ(io_kind(read(join({testing::partition(), Bytes(30, 0x01)}))), IoErrorKind::UnexpectedEof);
}

TEST_F(VideoMetadataTest, MxfLengthFaults) {
    Bytes nine(testing::kPartitionKey.begin(), testing::kPartitionKey.end());
    // 0x89 announces nine length bytes. They encode just 1, yet the count itself is refused.
    append(nine, {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(io_kind(read(join({nine, testing::descriptor(1, 1)}))), IoErrorKind::InvalidData);

    // A descriptor claiming 2^60 bytes: the short read's error, nothing allocated.
    Bytes huge(testing::kSourceClipKey.begin(), testing::kSourceClipKey.end());
    // 0x88 announces eight length bytes, and 0x10 in the highest of them makes 2^60. The key is
    // the source clip's, a set that would be parsed if its value could be read.
    append(huge, {0x88, 0x10, 0, 0, 0, 0, 0, 0, 0});
    append(huge, testing::descriptor(1, 1));
    EXPECT_EQ(io_kind(read(huge)), IoErrorKind::UnexpectedEof);
    EXPECT_EQ(Fakes::local_set_calls, 0);
    // An unknown packet claiming more than the file holds.
    Bytes past(testing::kEssenceKey.begin(), testing::kEssenceKey.end());
    // The largest signed 64-bit number: adding the current position to it no longer fits a signed
    // offset, so the skip has to cope with that and still report the end of the file.
    append(past, {0x88, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(io_kind(read(past)), IoErrorKind::UnexpectedEof);
    // Eight length bytes are allowed; zero length bytes give an empty value.
    Bytes eight(testing::kEssenceKey.begin(), testing::kEssenceKey.end());
    // The length is 2, so AA BB is the value. The closing 80 belongs to a second packet, whose key
    // the next line inserts in front of it.
    append(eight, {0x88, 0, 0, 0, 0, 0, 0, 0, 2, 0xAA, 0xBB, 0x80});
    eight.insert(eight.end() - 1, testing::kEssenceKey.begin(), testing::kEssenceKey.end());
    auto ok = read(join({eight, testing::descriptor(2, 3)}));
    ASSERT_TRUE(ok.has_value()) << debug_text(ok.error());
    EXPECT_EQ(ok->height, 3u);
}

TEST_F(VideoMetadataTest, MxfSkipsOversizedSets) {
    // A descriptor larger than a header set can be is passed over unread.
    const Bytes big(static_cast<std::size_t>(detail::kMaxMxfSetBytes) + 1, 0);
    const Bytes file = join({klv(testing::descriptor_key(), big), testing::descriptor(4096, 2160)});
    auto r = read(file);
    ASSERT_TRUE(r.has_value()) << debug_text(r.error());
    EXPECT_EQ(r->width, 4096u);
    // The count separates skipping from a failed parse: a set that does not parse is passed over
    // as well, but it would have been counted.
    EXPECT_EQ(Fakes::local_set_calls, 1);
}

TEST_F(VideoMetadataTest, MxfCutAtEveryByte) {
    const Bytes file = join({testing::partition(), testing::source_clip(100), Bytes(20, 0x42),
                             testing::anc(testing::rtmd_f64(30.0)), testing::source_clip(300),
                             testing::descriptor(1920, 1080), Bytes(20, 0)});
    auto full = read(file);
    ASSERT_TRUE(full.has_value());
    // The longer clip wins over the garbage between them: 300 frames / 30 fps = 10 s.
    EXPECT_EQ(*full, (VideoMetadata{1920, 1080, 30.0, 10.0, 0}));
    support::LogCapture quiet;
    // Begins with an empty file and stops one byte short of the whole, which was read above.
    for (std::size_t n = 0; n < file.size(); ++n) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        auto r = read(cut);
        if (r) {
            // A cut inside the 20 trailing bytes leaves the descriptor intact and may succeed, but
            // then with the full result; a shortened file must not yield different metadata.
            EXPECT_EQ(*r, *full) << "cut at " << n;
        } else {
            EXPECT_TRUE(r.error().get_if<CoreError::IOError>() != nullptr) << "cut at " << n;
        }
    }
}

// Counts the bytes read through a stream.
class CountingStream final : public motion_meta::filesystem::ReadSeek {
public:
    // Keeps a reference, so the inner stream has to outlive this one.
    explicit CountingStream(motion_meta::filesystem::ReadSeek& inner) : inner_(inner) {}
    support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override {
        auto n = inner_.read(buf);
        // Adds what was really delivered, which can be less than the buffer's size. Failed reads
        // add nothing, and seeks are not counted.
        if (n) bytes_read += *n;
        return n;
    }
    support::Expected<std::uint64_t, motion_meta::IoError> seek(motion_meta::filesystem::SeekFrom whence,
                                                               std::int64_t offset) override {
        return inner_.seek(whence, offset);
    }
    std::uint64_t bytes_read = 0;

private:
    motion_meta::filesystem::ReadSeek& inner_;
};

TEST_F(VideoMetadataTest, MxfSeeksOverEssence) {
    // The descriptor after 1 GiB of essence, in a sparse file.
    filesystem::testing::TempDir dir;
    const std::string path = dir.file("sparse.mxf");
    const std::uint64_t essence = std::uint64_t{1} << 30;
    Bytes head = testing::partition();
    // The packet's head is written by hand because klv would need the whole 1 GiB value in memory.
    append(head, Bytes(testing::kEssenceKey.begin(), testing::kEssenceKey.end()));
    head.push_back(0x88);
    testing::append_be(head, essence, 8);
    const Bytes tail = testing::descriptor(3840, 2160);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // The head is 82 bytes long (57 + 16 + 1 + 8), so the descriptor starts at 2^30 + 82. Writing
    // there leaves a hole that takes up hardly any disk space where the file system supports it.
    const auto tail_at = static_cast<off_t>(head.size() + essence);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), tail_at), static_cast<ssize_t>(tail.size()));
    ::close(fd);

    auto file = motion_meta::filesystem::FileStream::open(path.c_str());
    ASSERT_TRUE(file.has_value());
    CountingStream counted(**file);
    const VideoLoadServices services = Fakes::services();
    auto r = read_video_metadata_from(counted, (*file)->size(), "sparse.mxf", services);
    ASSERT_TRUE(r.has_value()) << debug_text(r.error());
    EXPECT_EQ(r->width, 3840u);
    // 1 MiB leaves room for buffered reading yet is a thousandth of the essence, so reading
    // through it instead of seeking would break the limit.
    EXPECT_LE(counted.bytes_read, std::uint64_t{1} << 20);
}

// ---- through the file-access layer ----

TEST_F(VideoMetadataTest, FromAFile) {
    filesystem::testing::TempDir dir;
    const Bytes file = join({testing::partition(), testing::descriptor(1920, 1080)});
    // The view is given its size explicitly because the bytes contain zeros, at which a C string
    // would end.
    filesystem::testing::write_file(dir.file("clip.mxf"),
                                    std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    const VideoLoadServices services = Fakes::services();
    auto r = read_video_metadata(dir.url("clip.mxf"), services);
    ASSERT_TRUE(r.has_value()) << debug_text(r.error());
    EXPECT_EQ(r->width, 1920u);
    // A plain path is accepted as well as a URL.
    auto by_path = read_video_metadata(dir.file("clip.mxf"), services);
    ASSERT_TRUE(by_path.has_value());

    // The name is checked before anything is opened.
    support::LogCapture logs;
    // The file exists, so the error below can only come from its name.
    filesystem::testing::write_file(dir.file("clip.avi"), "whatever");
    auto avi = read_video_metadata(dir.url("clip.avi"), services);
    ASSERT_FALSE(avi.has_value());
    EXPECT_EQ(avi.error(), CoreError(CoreError::UnsupportedFormat{"clip.avi"}));
    for (const auto& t : logs.texts("tarvelon_core::filesystem")) EXPECT_FALSE(t.starts_with("open_file")) << t;

    auto missing = read_video_metadata(dir.url("missing.mp4"), services);
    ASSERT_FALSE(missing.has_value());
    // A failed open is wrapped twice: the filesystem layer's error sits inside the CoreError and
    // holds the I/O error. io_kind would give none here, hence the unwrapping by hand.
    const auto* fs_error = missing.error().get_if<CoreError::FilesystemError>();
    ASSERT_NE(fs_error, nullptr) << debug_text(missing.error());
    const auto* io = fs_error->error.get_if<FsError::IOError>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.kind, IoErrorKind::NotFound);
}

TEST_F(VideoMetadataTest, DefaultServices) {
    // The box reader is in: a file without a movie box is its error, not "unavailable".
    MemoryStream stream(mp4_bytes(64));
    auto r = read_video_metadata_from(stream, 64, "clip.mp4", default_video_load_services());
    ASSERT_FALSE(r);
    EXPECT_NE(io_kind(r), IoErrorKind::Unsupported);
    // The Sony set reader understands the descriptor: its size, at the default 25 fps
    // since neither it nor a packet names a rate, and no duration.
    const Bytes mxf = join({testing::partition(), testing::descriptor(1920, 1080)});
    MemoryStream s2(mxf);
    auto m = read_video_metadata_from(s2, mxf.size(), "clip.mxf", default_video_load_services());
    ASSERT_TRUE(m) << debug_text(m.error());
    // No frame count is found either, so the duration is 0 rather than an error.
    EXPECT_EQ(*m, (VideoMetadata{1920, 1080, 25.0, 0.0, 0}));
}

}  // namespace
}  // namespace tarvelon_core
