/*
 * Builds complete files with a trailer, runs insta360::parse over them and checks the tags, the
 * reader, the errors and the exact reads made. CountingStream logs positions and lengths, and
 * walk() returns that log together with the results. Two routes are covered: by index in ascending
 * id order, or backwards from the end of the file. Order matters because extra metadata decides
 * how the IMU record is read, so the backward walk holds that record back until the metadata has
 * been seen. The later tests enter through detect_and_parse, where a file keeps its format even if
 * reading it fails.
 */
#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/insta360/trailer.h"
#include "motion-meta/tests/writers/insta360_writer.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace motion_meta;
using insta360::Insta360Reader;
using test::InstaRecord;
using Bytes = std::vector<std::uint8_t>;
using Range = std::pair<std::uint64_t, std::uint64_t>;  // (position, length) of one read

const InputOptions kOptions{};

// `media` bytes that are never stored (each reads as 0x55), then the trailer's own
// bytes; every read is logged.
class CountingStream final : public filesystem::ReadSeek {
public:
    // media is just a length, so a file of many megabytes costs no memory. With 0 the stream is
    // simply the bytes of tail.
    CountingStream(std::uint64_t media, Bytes tail) : media_(media), tail_(std::move(tail)) {}

    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        const std::uint64_t size = this->size();
        // A seek may go past the end. Checking that first keeps size - pos_ from wrapping around,
        // and such a read delivers 0 bytes.
        const std::uint64_t n = pos_ >= size ? 0 : std::min<std::uint64_t>(buf.size(), size - pos_);
        // Logs the bytes delivered, not the bytes asked for. Reads of length 0 are logged too, so
        // a read missing from the log was never made.
        reads.emplace_back(pos_, n);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t p = pos_ + i;
            buf[i] = p < media_ ? 0x55 : tail_[static_cast<std::size_t>(p - media_)];
        }
        pos_ += n;
        return static_cast<std::size_t>(n);
    }
    support::Expected<std::uint64_t, IoError> seek(filesystem::SeekFrom whence, std::int64_t offset) override {
        const std::int64_t base = whence == filesystem::SeekFrom::Start     ? 0
                                  : whence == filesystem::SeekFrom::Current ? static_cast<std::int64_t>(pos_)
                                                                            : static_cast<std::int64_t>(size());
        // Positions before the start fail and leave pos_ where it was. Positions past the end are
        // accepted.
        if (base + offset < 0) return support::unexpected(IoError(IoErrorKind::InvalidInput));
        pos_ = static_cast<std::uint64_t>(base + offset);
        return pos_;
    }
    std::uint64_t size() const { return media_ + tail_.size(); }

    // In call order, which the walk tests compare element by element.
    std::vector<Range> reads;

private:
    std::uint64_t media_;
    Bytes tail_;
    std::uint64_t pos_ = 0;
};

// Results of one walk, held by value because the stream and reader that produced them end with
// walk().
struct Walked {
    support::Expected<std::vector<SampleInfo>, IoError> samples;
    Insta360Reader reader;
    std::vector<Range> reads;
};

// Nothing is put in front of the file, so logged positions are offsets into it. An error from
// parse is kept in samples for the caller to judge.
Walked walk(const Bytes& file, CancelFlag cancel = nullptr, const ProgressCallback& progress = nullptr) {
    CountingStream s(0, file);
    Insta360Reader reader;
    auto r = insta360::parse(s, s.size(), progress, cancel, kOptions, reader);
    return {std::move(r), reader, s.reads};
}

// Expects a successful walk and gives the tags of its single sample. The reference points into w,
// so w must be a named variable that outlives it. The fallback map is static for the same reason.
const GroupedTagMap& tags(const Walked& w) {
    EXPECT_TRUE(w.samples.has_value()) << (w.samples ? "" : w.samples.error().text());
    static const GroupedTagMap kEmpty;
    if (!w.samples || w.samples->size() != 1 || !(*w.samples)[0].tag_map) return kEmpty;
    return *(*w.samples)[0].tag_map;
}

// The one sample's tags of a walk over `file`, kept by value.
GroupedTagMap walked_tags(const Bytes& file) { return tags(walk(file)); }

const TagDescription* tag(const GroupedTagMap& map, GroupId g, TagId t) {
    const TagMap* m = grouped_tag_map_get(map, g);
    return m ? tag_map_get(*m, t) : nullptr;
}

// A missing tag gives the same empty result as an empty payload, so comparisons are made against
// payloads that have bytes.
Bytes raw_of(const TagDescription* d) { return d ? Bytes(d->value.raw_bytes().begin(), d->value.raw_bytes().end()) : Bytes{}; }

// The first-frame timestamp of 1000 set here is the 1 that is subtracted from raw IMU times
// further down.
Bytes extra(bool raw_gyro, const char* model = "Insta360 GO 3") {
    test::InstaExtraFields f;
    f.camera_type = model;
    f.is_raw_gyro = raw_gyro;
    f.first_frame_timestamp = 1000;
    f.rolling_shutter_time = 10.0;
    return test::insta_extra_metadata(f);
}

// Five values sit at the raw zero of 32768 and the last at 32769, so after decoding just the
// gyroscope's z is 1.
const Bytes kRawImu = test::insta_raw_imu({{5000000, {32768, 32768, 32768, 32768, 32768, 32769}}});
// The two exposure payloads differ in their bytes, which lets a test tell which record ended up in
// the shared tag.
const Bytes kExposureA = test::insta_exposure({{1000, 0.01}});
const Bytes kExposureB = test::insta_exposure({{2000, 0.02}});

// ---- the two walks -----------------------------------------------------------------

TEST(InstaTrailer, IndexedWalkReadsByAscendingId) {
    test::InstaFileLayout layout;
    const Bytes file = test::insta_file({{3, kRawImu}, {7, Bytes{}}, {1, extra(true)}}, true, 16, &layout);
    const auto w = walk(file);
    const GroupedTagMap& map = tags(w);
    // Extra metadata first, so the IMU record is read in the raw layout.
    ASSERT_NE(tag(map, GroupId::Gyroscope, TagId::Scale), nullptr);
    EXPECT_EQ(w.reader.model, "Insta360 GO 3");
    const std::uint64_t e = file.size();
    const auto& p = layout.payloads;  // 3, 7, 1, index
    // The footer is the last 72 bytes, and the 6-byte header in front of it starts at e - 78. One
    // byte of that header, at e - 77, picks the route; for an index its size follows from e - 76.
    // Records stored as 3, 7, 1 are then read as 1, 3, 7. A header lies behind its payload and is
    // read before it.
    EXPECT_EQ(w.reads, (std::vector<Range>{{e - 72, 72},
                                           {e - 77, 1},
                                           {e - 76, 4},
                                           {p[3].first, p[3].second},
                                           {p[2].first + p[2].second, 6},
                                           {p[2].first, p[2].second},
                                           {p[0].first + p[0].second, 6},
                                           {p[0].first, p[0].second},
                                           {p[1].first + p[1].second, 6}}));  // a 0-byte payload reads nothing
}

TEST(InstaTrailer, BackwardWalkReadsFromTheEnd) {
    test::InstaFileLayout layout;
    const Bytes file = test::insta_file({{4, kExposureA}, {12, kExposureB}, {2, Bytes(3, 9)}}, false, 16, &layout);
    const auto w = walk(file);
    const GroupedTagMap& map = tags(w);
    // The record met later (stored earlier) wins a shared tag.
    EXPECT_EQ(raw_of(tag(map, GroupId::Exposure, TagId::Data)), kExposureA);
    EXPECT_NE(tag(map, GroupId::Default, TagId::file("thumbnail.h264")), nullptr);
    const std::uint64_t e = file.size();
    const auto& p = layout.payloads;
    // The probe at e - 77 finds no index, so the header at e - 78 is read in full. From there each
    // payload leads to the header in front of it, and the records come in the order 2, 12, 4.
    EXPECT_EQ(w.reads, (std::vector<Range>{{e - 72, 72},
                                           {e - 77, 1},
                                           {e - 78, 6},
                                           {p[2].first, 3},
                                           {p[1].first + p[1].second, 6},
                                           {p[1].first, p[1].second},
                                           {p[0].first + p[0].second, 6},
                                           {p[0].first, p[0].second}}));
}

TEST(InstaTrailer, EmptyIndexFallsBackToTheBackwardWalk) {
    test::InstaFileLayout layout;
    Bytes file = test::insta_file({{4, kExposureA}}, true, 16, &layout);
    // Entries for id 0 are not kept, so the map ends up with nothing in it, and the walk proceeds
    // as if there were no index.
    file[layout.payloads[1].first] = 0;  // the one entry now names id 0
    const auto w = walk(file);
    EXPECT_EQ(raw_of(tag(tags(w), GroupId::Exposure, TagId::Data)), kExposureA);
    // The index is read twice: once as the index, once as the backward walk's first record.
    const Range index = layout.payloads[1];
    EXPECT_EQ(std::count(w.reads.begin(), w.reads.end(), index), 2);
}

TEST(InstaTrailer, IndexEntryWithADisagreeingHeaderIsSkipped) {
    test::InstaFileLayout layout;
    Bytes file = test::insta_file({{4, kExposureA}, {2, Bytes(3, 9)}, {7, Bytes{}}}, true, 16, &layout);
    const std::size_t entries = layout.payloads[3].first;
    // Entries are 10 bytes with the size at byte 2, so this is the low byte of the first size. The
    // third entry starts at byte 20 with its id.
    file[entries + 2] = 15;       // size of the first entry (id 4): 16 in its header
    file[entries + 20] = 6;       // id of the third entry: 7 in its header
    const GroupedTagMap map = walked_tags(file);
    // A mismatch drops that one record and is not an error. It does not start the backward walk
    // either, as that would have found this exposure record.
    EXPECT_EQ(tag(map, GroupId::Exposure, TagId::Data), nullptr);
    EXPECT_EQ(tag(map, GroupId::GPS, TagId::Data), nullptr);
    EXPECT_NE(tag(map, GroupId::Default, TagId::file("thumbnail.h264")), nullptr);
}

// By index the later entry of an id replaces the earlier one, so B is kept. The backward walk has
// the opposite result, where the record stored first wins a shared tag.
TEST(InstaTrailer, LaterIndexEntryOfAnIdDecides) {
    const Bytes file = test::insta_file({{4, kExposureA}, {4, kExposureB}}, true);
    EXPECT_EQ(raw_of(tag(walked_tags(file), GroupId::Exposure, TagId::Data)), kExposureB);
}

TEST(InstaTrailer, CancelSetBeforehandReadsNoRecord) {
    for (bool index : {true, false}) {
        auto cancel = make_cancel_flag();
        // Set before the walk starts, so both routes must check the flag ahead of their first
        // record. The walk still counts as a success, with one sample and no tags.
        cancel->store(true);
        int calls = 0;
        const auto w = walk(test::insta_file({{1, extra(false)}, {4, kExposureA}}, index), cancel,
                            [&](double) { ++calls; });
        EXPECT_TRUE(tags(w).empty()) << index;
        EXPECT_EQ(calls, 0);
        EXPECT_FALSE(w.reader.model);
    }
}

TEST(InstaTrailer, ProgressOncePerRecordAfterTheCancelCheck) {
    std::vector<double> seen;
    const Bytes file = test::insta_file({{4, kExposureA}, {12, kExposureB}});
    const auto w = walk(file, nullptr, [&](double f) { seen.push_back(f); });
    ASSERT_EQ(seen.size(), 2u);
    // The value is the start of the record's header divided by the file size. The first header met
    // is the last one stored, at size - 78.
    EXPECT_DOUBLE_EQ(seen[0], static_cast<double>(file.size() - 78) / static_cast<double>(file.size()));
}

// ---- the held-back IMU record --------------------------------------------------------

TEST(InstaTrailer, BackwardWalkHoldsTheImuRecordUntilTheExtraMetadata) {
    // Stored last, the IMU record is met first, when the reader does not yet know that its samples
    // are raw. Read at that point it would be taken for the calibrated layout.
    const auto w = walk(test::insta_file({{1, extra(true)}, {3, kRawImu}}));
    const GroupedTagMap& map = tags(w);
    const auto* scale = tag(map, GroupId::Gyroscope, TagId::Scale);
    ASSERT_NE(scale, nullptr);
    const TagMap& gyro = *grouped_tag_map_get(map, GroupId::Gyroscope);
    const auto* data = get_t<TagKind::Vec_TimeVector3_f64>(gyro, TagId::Data);
    ASSERT_TRUE(data && data->size() == 1);
    // 32769 less the zero point of 32768. The value shows that the raw layout was used.
    EXPECT_EQ((*data)[0].z, 1.0);
    // 5000000 / 1000 = 5000, less first_frame 1, then / 1000 for raw timestamps.
    EXPECT_DOUBLE_EQ((*data)[0].t, (5000.0 - 1.0) / 1000.0);
    EXPECT_EQ(*get_t<TagKind::String>(gyro, TagId::Unit), "deg/s");
}

// With no extra metadata to wait for, the held record is read once the walk is over, using the
// reader's defaults. That means the calibrated layout, hence rad/s and an x of 0.5 from the fourth
// value.
TEST(InstaTrailer, HeldImuRecordWithoutExtraMetadataIsReadAtTheEnd) {
    const Bytes imu = test::insta_imu({{2000, {0, 0, 1, 0.5, 0, 0}}});
    const GroupedTagMap map = walked_tags(test::insta_file({{3, imu}, {4, kExposureA}}));
    const TagMap* gyro = grouped_tag_map_get(map, GroupId::Gyroscope);
    ASSERT_NE(gyro, nullptr);
    EXPECT_EQ(*get_t<TagKind::String>(*gyro, TagId::Unit), "rad/s");
    EXPECT_EQ(get_t<TagKind::Vec_TimeVector3_f64>(*gyro, TagId::Data)->at(0).x, 0.5);
}

TEST(InstaTrailer, CancelledWalkDropsTheHeldRecord) {
    auto cancel = make_cancel_flag();
    // The callback sets the flag while the IMU record is handled. The check before the next record
    // stops the walk, and the held record is then dropped instead of being read at the end.
    const auto w = walk(test::insta_file({{1, extra(true)}, {3, kRawImu}}), cancel, [&](double) { cancel->store(true); });
    EXPECT_EQ(grouped_tag_map_get(tags(w), GroupId::Gyroscope), nullptr);
}

// ---- failures and bounds ----------------------------------------------------------

TEST(InstaTrailer, ShortTrailersReadNoRecord) {
    // No record: the byte before the footer's last header slot is media (not 0).
    const auto none = walk(test::insta_file({}));
    EXPECT_TRUE(tags(none).empty());
    // The reader compares equal to a new one: with no record, nothing is filled in.
    EXPECT_EQ(none.reader, Insta360Reader{});
    // One empty record: a trailer of 78 bytes.
    EXPECT_TRUE(walked_tags(test::insta_file({{4, Bytes{}}})).empty());
}

// parse compares the marker itself and does not depend on detection having run first. A mismatch
// is reported as NotFound.
TEST(InstaTrailer, FooterReadBackMustEndWithTheMarker) {
    Bytes file = test::insta_file({{4, kExposureA}});
    file[file.size() - 32] ^= 1;  // the marker's first byte
    const auto w = walk(file);
    ASSERT_FALSE(w.samples.has_value());
    EXPECT_EQ(w.samples.error().kind, IoErrorKind::NotFound);
}

// A name and a complete damaged file.
struct BadCase {
    const char* name;
    Bytes file;
};

// Overwrites four bytes, lowest first, beginning from_end bytes before the end. At 76 that is the
// size in the last record's header, at 40 the trailer size in the footer. from_end must be at
// least 4 and at most the file size.
Bytes patched(Bytes b, std::size_t from_end, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[b.size() - from_end + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}

class InstaTrailerFails : public ::testing::TestWithParam<BadCase> {};

TEST_P(InstaTrailerFails, WithoutReadingOutsideTheFile) {
    CountingStream s(0, GetParam().file);
    Insta360Reader reader;
    auto r = insta360::parse(s, s.size(), nullptr, nullptr, kOptions, reader);
    EXPECT_FALSE(r.has_value());
    // Logged lengths already stop at the end of the file, so this trips on a read that begins past
    // it.
    for (const auto& [pos, n] : s.reads) EXPECT_LE(pos + n, s.size());
}

// Sizes of 0xFFFFFFF0 would place the start of a payload or of the trailer before the file. The
// cut IMU record is one byte longer than a 56-byte entry. The bad metadata is field 2 sent as a
// number where a string belongs.
INSTANTIATE_TEST_SUITE_P(
    Insta360, InstaTrailerFails,
    ::testing::Values(
        BadCase{"shorter_than_the_footer", Bytes(test::kInstaMarker.begin(), test::kInstaMarker.end())},
        BadCase{"record_before_the_file", patched(test::insta_file({{4, kExposureA}}), 76, 0xFFFFFFF0u)},
        BadCase{"index_before_the_file", patched(test::insta_file({{4, kExposureA}}, true), 76, 0xFFFFFFF0u)},
        BadCase{"trailer_larger_than_the_file", patched(test::insta_file({{4, kExposureA}}, true), 40, 0xFFFFFFF0u)},
        BadCase{"index_entry_past_the_end", [] {
                    test::InstaFileLayout l;
                    Bytes b = test::insta_file({{4, kExposureA}}, true, 16, &l);
                    // The offset fills bytes 6 to 9 of the entry, lowest first. 0x7F in the last
                    // of them moves it to at least 0x7F000000, far beyond this small file.
                    b[l.payloads[1].first + 9] = 0x7F;  // offset high byte
                    return b;
                }()},
        BadCase{"index_of_nine_bytes", [] {
                    // A last record with id 0 is taken as the index, and nine bytes are one short
                    // of an entry.
                    Bytes b = test::insta_file({{0, Bytes(9, 1)}});
                    return b;
                }()},
        BadCase{"cut_imu_record", test::insta_file({{3, Bytes(57, 0)}})},
        BadCase{"bad_extra_metadata", test::insta_file({{1, Bytes{0x10, 0x01}}})}),
    [](const auto& i) { return std::string(i.param.name); });

// The exposure record lies in front of the unknown one, so the backward walk reaches it only by
// continuing past id 8.
TEST(InstaTrailer, UnknownRecordWarnsAndTheRestIsRead) {
    support::LogCapture logs;
    const GroupedTagMap map = walked_tags(test::insta_file({{4, kExposureA}, {8, Bytes{1}}, {2, Bytes(3, 9)}}));
    EXPECT_NE(tag(map, GroupId::Exposure, TagId::Data), nullptr);
    EXPECT_NE(tag(map, GroupId::Default, TagId::file("thumbnail.h264")), nullptr);
    EXPECT_EQ(logs.texts("motion_meta::insta360::record", support::LogLevel::Warn).size(), 1u);
}

// ---- through the detection chain ----------------------------------------------------

support::Expected<MotionInput, IoError> detect(const Bytes& file, std::string_view path = "clip.insv") {
    // The stream ends with this call, so the returned input has to be usable without it.
    filesystem::MemoryStream s(file);
    return detect_and_parse(s, file.size(), path, nullptr, nullptr, kOptions);
}

TEST(InstaTrailer, DetectionReadsTheWholeFile) {
    test::InstaExtraFields f;
    f.camera_type = "Insta360 GO 3";
    f.offset_v3 = "0_0.01_1000_1100_2000_1500_0_0_0_0_0_0_0.1_0.2_0.3_0.4_0.5_4000_3000_0_0";
    f.dimension = std::array<std::int32_t, 2>{4000, 3000};
    f.window_crop_info = std::array<std::uint32_t, 4>{4000, 3000, 2000, 1500};
    f.rolling_shutter_time = 12.5;
    const Bytes file = test::insta_file({{1, test::insta_extra_metadata(f)}, {3, test::insta_imu({{3000, {}}})}}, true);
    // The extension is in capitals here, unlike the default path.
    auto in = detect(file, "CLIP.INSV");
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->kind(), FormatKind::Insta360);
    ASSERT_TRUE(in->samples && in->samples->size() == 1);
    const SampleInfo& s = (*in->samples)[0];
    // The whole file becomes one sample, at time 0 and index 0.
    EXPECT_EQ(s.timestamp_ms, 0.0);
    EXPECT_EQ(s.sample_index, 0u);
    const GroupedTagMap& map = *s.tag_map;
    // The file has no lens record; this tag is built from the fields of the extra metadata.
    EXPECT_NE(tag(map, GroupId::Lens, TagId::Data), nullptr);
    EXPECT_EQ(*get_t<TagKind::String>(*grouped_tag_map_get(map, GroupId::Gyroscope), TagId::Orientation), "XYZ");
    ASSERT_NE(in->camera_model(), nullptr);
    EXPECT_EQ(*in->camera_model(), "Insta360 GO 3");
    EXPECT_EQ(std::get<Insta360Reader>(in->format).rolling_shutter_time, 12.5);
}

TEST(InstaTrailer, FailedReadingKeepsTheRecord) {
    // Going backwards, the IMU record is held, the metadata sets is_raw_gyro, and then 41 bytes
    // fail as 2 × 20 + 1. The failure shows as missing samples instead of an error, and the reader
    // keeps what was read before it.
    auto in = detect(test::insta_file({{1, extra(true, "Insta360 X3")}, {3, Bytes(41, 0)}}));
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->kind(), FormatKind::Insta360);
    EXPECT_FALSE(in->samples);
    EXPECT_TRUE(std::get<Insta360Reader>(in->format).is_raw_gyro);
    EXPECT_FALSE(std::get<Insta360Reader>(in->format).model);  // camera_info never ran

    // One byte and the marker are enough to be detected, but too short for the 72-byte footer.
    Bytes tiny(1, 0);
    tiny.insert(tiny.end(), test::kInstaMarker.begin(), test::kInstaMarker.end());
    auto small = detect(tiny);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->kind(), FormatKind::Insta360);
    EXPECT_FALSE(small->samples);
}

// Cuts the file after n bytes and puts the marker right behind, so the footer and header fields
// are whatever bytes happen to lie there. Detection must still name the format and return no
// error.
TEST(InstaTrailer, EveryCutFileWithTheMarkerStaysInsta360) {
    test::InstaExtraFields f;
    f.camera_type = "Insta360 ONE X2";
    f.is_raw_gyro = true;
    const Bytes full = test::insta_file(
        {{1, test::insta_extra_metadata(f)}, {3, kRawImu}, {4, kExposureA}, {2, Bytes(5, 1)}}, true);
    support::LogCapture logs;
    // From one byte on: the marker alone is too short to be detected.
    for (std::size_t n = 1; n < full.size(); ++n) {
        Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        cut.insert(cut.end(), test::kInstaMarker.begin(), test::kInstaMarker.end());
        auto in = detect(cut);
        ASSERT_TRUE(in.has_value()) << n;
        EXPECT_EQ(in->kind(), FormatKind::Insta360) << n;
        // Missing samples are accepted, since most such footers make no sense. If there are
        // samples, there is exactly one.
        if (in->samples) {
            EXPECT_EQ(in->samples->size(), 1u) << n;
        }
    }
}

TEST(InstaTrailer, OnlyTheTrailerIsReadBehindLargeMedia) {
    test::InstaFileLayout layout;
    const Bytes trailer =
        test::insta_file({{1, extra(false)}, {3, test::insta_imu({{1, {}}, {2, {}}})}, {4, kExposureA}}, true, 0,
                         &layout);
    constexpr std::uint64_t kMedia = 64ull << 20;
    // The trailer was laid out with no media before it and now sits behind 64 MiB. Its index still
    // resolves, so the offsets count from the start of the trailer and not of the file.
    CountingStream s(kMedia, trailer);
    Insta360Reader reader;
    auto r = insta360::parse(s, s.size(), nullptr, nullptr, kOptions, reader);
    ASSERT_TRUE(r.has_value());
    std::uint64_t total = 0;
    for (const auto& [pos, n] : s.reads) {
        // No read may begin in the media.
        EXPECT_GE(pos, kMedia);
        total += n;
    }
    // The footer, the one-byte probe and the index size. The index payload is part of
    // layout.payloads, and its header is not read in full, so just three headers of 6 bytes are
    // added below.
    std::uint64_t expected = 72 + 1 + 4;
    for (const auto& [pos, n] : layout.payloads) expected += n;
    expected += 3 * 6;  // the three records' headers
    EXPECT_EQ(total, expected);
}

}  // namespace
