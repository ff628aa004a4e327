/*
 * Builds small MP4 files in memory and checks how the Freefly reader detects and decodes them. A
 * Sample turns stamps, calibrations and readings into GPMF bytes, clip() puts such samples into a
 * metadata track beside an optional video track, and parse() runs the reader over the result. The
 * tests then look up series and tags through Parsed. With the default track order the metadata
 * track is index 1, and tests that alter the writer's tracks rely on that.
 */
#include "motion-meta/src/freefly/mod.h"

#include "motion-meta/src/detect.h"
#include "motion-meta/tests/writers/gpmf_writer.h"
#include "motion-meta/tests/writers/mp4_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

namespace {

namespace freefly = motion_meta::freefly;
namespace fs = motion_meta::filesystem;
namespace t = motion_meta::test;
namespace gw = motion_meta::writers;
using motion_meta::GroupId;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using Bytes = std::vector<std::uint8_t>;
using Series = std::vector<motion_meta::TimeVector3<double>>;
using Reading = std::array<std::int16_t, 6>;  // accelerometer x, y, z, gyroscope x, y, z

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One frame-metadata sample: eight bytes before the items, then the stamps, the
// calibrations and the readings as the cameras lay them out.
struct Sample {
    // Unset fields and an empty readings list leave their items out, so each test writes only what
    // it is about.
    std::optional<std::uint64_t> frame, imu;
    std::vector<Reading> readings;
    std::optional<std::vector<float>> accl_scale, gyro_scale;
    // Layout of the stamp structures: "LJ" is a 32-bit number followed by a 64-bit stamp. With
    // another text the stamp is written in 32 bits.
    std::string stamp_type = "LJ";

    Bytes bytes() const {
        gw::GpmfWriter w;
        // A '?' item is decoded by the TYPE before it, so this one must precede the stamps.
        w.text("TYPE", stamp_type);
        // Writes one structure of the number 7 and the stamp: 4 + 8 = 12 bytes for "LJ", 4 + 4 = 8
        // for "LL".
        const auto stamp = [&](const char* key, std::uint64_t v) {
            Bytes p = gw::be<std::uint32_t>({7});
            if (stamp_type == "LJ") {
                gw::append_be(p, v);
            } else {
                gw::append_be(p, static_cast<std::uint32_t>(v));
            }
            w.item(key, '?', static_cast<std::uint8_t>(p.size()), 1, p);
        };
        if (frame) stamp("FRTS", *frame);
        if (imu) stamp("IMTS", *imu);
        if (accl_scale) w.values<float>("CAAC", 'f', accl_scale->size(), *accl_scale);
        if (gyro_scale) w.values<float>("CAGY", 'f', gyro_scale->size(), *gyro_scale);
        if (!readings.empty()) {
            // A second TYPE replaces the stamp layout for the readings. One L and six s make 4 + 6
            // * 2 = 16 bytes, the structure size given to the ACGY item.
            w.text("TYPE", "Lssssss");
            Bytes p;
            for (const Reading& r : readings) {
                gw::append_be(p, std::uint32_t{1});
                for (std::int16_t v : r) gw::append_be(p, v);
            }
            w.item("ACGY", '?', 16, static_cast<std::uint16_t>(readings.size()), p);
        }
        return cat(Bytes(8, 0xEE), w.bytes());
    }
};

// Where the video track stands relative to the metadata track; the reader's results depend on that
// order.
enum class Video { Before, After, None };

// A video track of `fps` (0: no duration) placed as asked, and the metadata track in ms.
t::Mp4Writer clip(const std::vector<Bytes>& samples, double fps = 25, Video where = Video::Before) {
    t::Mp4Track video;
    video.handler = "vide";
    video.name = "Video";
    video.timescale = 25000;
    video.sample_entry = "avc1";
    video.width = 1920, video.height = 1080;
    // This matrix is the one that the reader reports as a rotation of 90.
    video.matrix = t::rotation_matrix(0, 1, -1, 0);
    // In ticks of 1/25000 s, 25 fps is a duration of 1000. The test for 0 avoids a division by
    // zero and writes a duration of 0.
    video.samples.push_back(t::sample(Bytes(16, 1), static_cast<std::uint32_t>(fps == 0 ? 0 : 25000 / fps)));
    t::Mp4Track meta;
    meta.name = "Frame metadata";
    meta.sample_entry = "ffmd";
    for (const Bytes& b : samples) meta.samples.push_back(t::sample(b, 40));
    t::Mp4Writer w;
    if (where == Video::None) {
        w.tracks = {std::move(meta)};
    } else if (where == Video::After) {
        w.tracks = {std::move(meta), std::move(video)};
    } else {
        w.tracks = {std::move(video), std::move(meta)};
    }
    return w;
}

// The reader's result with the cancel flag it was given. The accessors need a successful result,
// so tests assert r first.
struct Parsed {
    support::Expected<std::vector<SampleInfo>, motion_meta::IoError> r;
    motion_meta::CancelFlag cancel;

    const SampleInfo& at(std::size_t i) const { return r->at(i); }
    // Gives null when the group is absent or holds no vector series under Data. The pointer refers
    // into this object and must not outlive it.
    const Series* list(std::size_t i, GroupId g) const {
        const auto* m = motion_meta::grouped_tag_map_get(*at(i).tag_map, g);
        return m ? motion_meta::get_t<TagKind::Vec_TimeVector3_f64>(*m, TagId::Data) : nullptr;
    }
    // The rate, when there is one, is looked up in the first entry only.
    std::optional<double> frame_rate() const {
        const auto* m = motion_meta::grouped_tag_map_get(*at(0).tag_map, GroupId::Default);
        const double* v = m ? motion_meta::get_t<TagKind::f64>(*m, TagId::FrameRate) : nullptr;
        return v ? std::optional(*v) : std::nullopt;
    }
};

Parsed parse(const Bytes& file, motion_meta::InputOptions o = {}, bool cancelled = false) {
    fs::MemoryStream s(file);
    // The result starts as a plain error until the reader's answer replaces it. The flag is kept
    // in Parsed so that a test can see whether the reader changed it.
    Parsed p{support::unexpected(motion_meta::IoError()), motion_meta::make_cancel_flag()};
    p.cancel->store(cancelled);
    p.r = freefly::parse(s, file.size(), [](double) {}, p.cancel, std::move(o));
    return p;
}

TEST(FreeflyDetect, KeyAnywhere) {
    const Bytes key = t::bytes_of(freefly::kFrameMetadataKey);
    ASSERT_EQ(key.size(), 33u);
    EXPECT_TRUE(freefly::detect(key, ""));
    EXPECT_TRUE(freefly::detect(cat(Bytes(100, 0), cat(key, Bytes(3, 0))), ""));
    // All 33 bytes are needed: the key without its last byte is not found.
    EXPECT_FALSE(freefly::detect(Bytes(key.begin(), key.end() - 1), ""));
    EXPECT_FALSE(freefly::detect({}, ""));
}

TEST(FreeflyParse, TimeBaseScalesAndTags) {
    Sample s;
    // The stamps begin at 5000000, yet the reading times below start at 0 and step by 0.001.
    s.frame = 5000000, s.imu = 5020000;
    for (int i = 0; i < 20; ++i) s.readings.push_back({1000, 0, -1, static_cast<std::int16_t>(i), 0, 0});
    const Parsed p = parse(clip({s.bytes()}).bytes());
    ASSERT_TRUE(p.r) << p.r.error().text();
    ASSERT_EQ(p.r->size(), 1u);  // one frame stamp: no finite frame rate
    const Series& a = *p.list(0, GroupId::Accelerometer);
    const Series& g = *p.list(0, GroupId::Gyroscope);
    ASSERT_EQ(g.size(), 20u);
    for (std::size_t j = 0; j < 20; ++j) EXPECT_NEAR(g[j].t, 0.001 * static_cast<double>(j), 1e-12) << j;
    // The default scales are given as float bit patterns, so that the widened doubles can be
    // compared exactly. The raw x of 1000 becomes -1000 * 0.000244148 = -0.244148, and the raw z
    // of -1 becomes plus one scale step: these accelerometer axes change sign, while the gyroscope
    // x keeps its own.
    const double accl_scale = std::bit_cast<float>(std::uint32_t{0x39800100});
    const double gyro_scale = std::bit_cast<float>(std::uint32_t{0x3A0BA16F});
    EXPECT_EQ(a[0].x, -1000 * accl_scale);
    EXPECT_NEAR(a[0].x, -0.244148, 1e-6);
    EXPECT_EQ(a[0].z, accl_scale);
    EXPECT_EQ(g[5].x, 5 * gyro_scale);
    const SampleInfo& info = p.at(0);
    EXPECT_EQ(info.video_rotation, 90u);
    EXPECT_EQ(info.sample_index, 0u);
    EXPECT_EQ(info.track_index, 1u);
    EXPECT_EQ(info.timestamp_ms, 0.0);
    EXPECT_EQ(info.duration_ms, 40.0);
    const auto& tags = *info.tag_map;
    EXPECT_EQ(tags.at(GroupId::Gyroscope).at(TagId::Unit).value.to_string(), "rad/s");
    EXPECT_EQ(tags.at(GroupId::Accelerometer).at(TagId::Unit).value.to_string(), "m/s\u00b2");
    EXPECT_EQ(tags.at(GroupId::Accelerometer).at(TagId::Orientation).value.to_string(), "xYz");
    // The values in Data are already scaled, and no Scale tag is left from which they could be
    // scaled a second time.
    EXPECT_FALSE(tags.at(GroupId::Gyroscope).contains(TagId::Scale));
    // The undecoded item stays in the Default group under its four-character key, beside the
    // series made from it.
    EXPECT_TRUE(tags.at(GroupId::Default).contains(TagId::unknown(motion_meta::fourcc("ACGY"))));
}

TEST(FreeflyParse, CalibrationItems) {
    Sample first;
    // Two readings are the least that produce a series; a single ACGY structure is ignored.
    first.readings = {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}};
    // Of the five values, 2 and 4 are seen below as the x and z scales, so raw ones become -2 and
    // -4.
    first.accl_scale = std::vector<float>{2, 3, 4, 5, 6};
    first.gyro_scale = std::vector<float>{7, 8, 9};  // three floats arrive as vectors: ignored
    Sample second;
    second.readings = {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}};
    const Parsed p = parse(clip({first.bytes(), second.bytes()}).bytes());
    ASSERT_TRUE(p.r);
    ASSERT_EQ(p.r->size(), 2u);
    const double gyro_scale = std::bit_cast<float>(std::uint32_t{0x3A0BA16F});
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_NE(p.list(i, GroupId::Accelerometer), nullptr) << i;
        ASSERT_NE(p.list(i, GroupId::Gyroscope), nullptr) << i;
        const Series& a = *p.list(i, GroupId::Accelerometer);
        EXPECT_EQ(a[0].x, -2.0);  // the new scale stays for later samples
        EXPECT_EQ(a[0].z, -4.0);
        // The gyroscope stays at its default scale in both samples, since its calibration item was
        // not accepted.
        EXPECT_EQ(p.list(i, GroupId::Gyroscope)->at(0).y, gyro_scale);
    }
}

TEST(FreeflyParse, FrameRates) {
    std::vector<Bytes> four;
    // The stamps span 120000 microseconds. Divided by four stamps that is 30000 each, or 33.3 per
    // second, reported as 33.0; three intervals would have given 25.
    for (std::uint64_t f : {0, 40000, 80000, 120000}) {
        Sample s;
        s.frame = f, s.imu = f + 1000, s.readings = {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
        four.push_back(s.bytes());
    }
    const Parsed p = parse(clip(four).bytes());
    ASSERT_TRUE(p.r);
    // A measured rate adds an entry in front of the four samples. It carries the FrameRate tag,
    // time 0 and no rotation, and it shifts the others by one, so entry 4 is sample index 3.
    ASSERT_EQ(p.r->size(), 5u);
    EXPECT_EQ(p.frame_rate(), 33.0);  // the span over four stamps, not three intervals
    EXPECT_EQ(p.at(0).tag_map->at(GroupId::Default).at(TagId::FrameRate).value.to_string(), "33.0");
    EXPECT_EQ(p.at(0).timestamp_ms, 0.0);
    EXPECT_FALSE(p.at(0).video_rotation);
    EXPECT_EQ(p.at(4).sample_index, 3u);

    std::vector<Bytes> many;
    for (std::uint64_t f = 0; f < 1000; ++f) {
        Sample s;
        s.frame = f * 40000;
        // Samples with a stamp and no readings still feed the rate. The span of 999 * 40000 over
        // 1000 stamps is 39960 microseconds, or 25.025 per second, reported as 25.0.
        if (f == 999) s.readings = {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
        many.push_back(s.bytes());
    }
    EXPECT_EQ(parse(clip(many).bytes()).frame_rate(), 25.0);

    // No video track before the metadata track: no rate.
    const Parsed after = parse(clip(four, 25, Video::After).bytes());
    ASSERT_TRUE(after.r);
    // Without a rate there is no extra entry, so entry 0 is the first metadata sample. It has no
    // rotation either, because the video track comes later in the file.
    EXPECT_EQ(after.r->size(), 4u);
    EXPECT_FALSE(after.at(0).video_rotation);
    // A video rate of 0 measures nothing finite.
    const Parsed zero = parse(clip(four, 0).bytes());
    ASSERT_TRUE(zero.r);
    EXPECT_EQ(zero.r->size(), 4u);
}

TEST(FreeflyParse, StampOfAnotherKindSkipsTheGroup) {
    Sample s;
    // The stamp is now a pair of 32-bit numbers, not the kind that the reader accepts. The
    // readings of that sample are dropped with it, but the sample still gives an entry.
    s.stamp_type = "LL";
    s.frame = 10, s.readings = {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}};
    const Parsed p = parse(clip({s.bytes()}).bytes());
    ASSERT_TRUE(p.r);
    ASSERT_EQ(p.r->size(), 1u);
    EXPECT_EQ(p.list(0, GroupId::Gyroscope), nullptr);
    // An ACGY of one structure reaches the reader as a plain list and is ignored.
    Sample one;
    one.readings = {{1, 2, 3, 4, 5, 6}};
    Bytes b = one.bytes();
    const Parsed q = parse(clip({b}).bytes());
    ASSERT_TRUE(q.r);
    EXPECT_EQ(q.list(0, GroupId::Gyroscope), nullptr);
}

TEST(FreeflyParse, SampleIndexRules) {
    Sample s;
    s.readings = {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}};
    Bytes no_type(8, 0xEE);
    gw::GpmfWriter plain;
    plain.text("NAME", "Freefly");
    no_type = cat(no_type, plain.bytes());
    // "TYPE" at offset 10 ends at 14, which leaves only two of the 16 bytes after it.
    Bytes type_at_end(16, 0);
    std::copy_n("TYPE", 4, type_at_end.begin() + 10);
    // Five samples give three entries: the 4-byte and the 15-byte samples are too short to produce
    // one. They differ in that only the 15-byte one uses up an index.
    const Parsed p = parse(clip({Bytes(4, 0), s.bytes(), Bytes(15, 0), no_type, type_at_end}).bytes());
    ASSERT_TRUE(p.r);
    ASSERT_EQ(p.r->size(), 3u);
    EXPECT_EQ(p.at(0).sample_index, 0u);  // the 4-byte sample takes no index
    // The skipped first sample still takes its 40 ms, so times follow the track and not the
    // entries.
    EXPECT_EQ(p.at(0).timestamp_ms, 40.0);
    EXPECT_EQ(p.list(0, GroupId::Gyroscope)->size(), 2u);
    EXPECT_EQ(p.at(1).sample_index, 2u);  // the 15-byte one took index 1
    EXPECT_EQ(p.at(1).tag_map->at(GroupId::Default).size(), 1u);  // decoded from byte 8
    EXPECT_EQ(p.at(2).sample_index, 3u);
    EXPECT_TRUE(p.at(2).tag_map->empty());  // fewer than 8 bytes after "TYPE"
}

TEST(FreeflyParse, FirstSampleOnlyCancelAndFilters) {
    Sample s;
    s.readings = {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}};
    const Bytes file = clip({s.bytes(), s.bytes(), s.bytes()}).bytes();
    motion_meta::InputOptions first;
    first.first_sample_only = true;
    const Parsed one = parse(file, first);
    ASSERT_TRUE(one.r);
    EXPECT_EQ(one.r->size(), 1u);
    // The reader stops by setting the caller's own flag, so a flag that has been through such a
    // call must be reset or replaced before the next one.
    EXPECT_TRUE(one.cancel->load());
    // A flag set from the start gives an empty list and no error; the caller has to look at the
    // flag to tell this from a file without samples.
    const Parsed none = parse(file, {}, true);
    ASSERT_TRUE(none.r);
    EXPECT_TRUE(none.r->empty());
    // Filtered items never reach the reader.
    motion_meta::InputOptions deny;
    deny.denied_tags.insert(motion_meta::TagFilter::tag_in_any_group(TagId::unknown(motion_meta::fourcc("ACGY"))));
    const Parsed denied = parse(file, deny);
    ASSERT_TRUE(denied.r);
    // The filter removes the item, not the sample: all three entries remain, without their series.
    ASSERT_EQ(denied.r->size(), 3u);
    EXPECT_EQ(denied.list(0, GroupId::Gyroscope), nullptr);
}

TEST(FreeflyParse, Failures) {
    // A time scale of 0 fails at the first sample; without samples nothing does.
    t::Mp4Writer w = clip({Sample{}.bytes()});
    // Track 1 is the metadata track. The file is built anew by each bytes() call, so the later
    // change to the same writer takes effect.
    w.tracks[1].timescale = 0;
    EXPECT_FALSE(parse(w.bytes()).r);
    w.tracks[1].samples.clear();
    const Parsed empty = parse(w.bytes());
    ASSERT_TRUE(empty.r);
    EXPECT_TRUE(empty.r->empty());
    // A file that is no box structure.
    EXPECT_FALSE(parse(Bytes(64, 0xFF)).r);
    // A sample that ends past the file fails before it is read.
    Sample big;
    big.readings.assign(40, Reading{1, 2, 3, 4, 5, 6});
    Bytes cut = clip({big.bytes()}).bytes();
    // The sample table still states the full size of 40 readings while the last four bytes of the
    // file are gone.
    cut.resize(cut.size() - 4);
    const Parsed past = parse(cut);
    ASSERT_FALSE(past.r);
    EXPECT_EQ(past.r.error().kind, motion_meta::IoErrorKind::UnexpectedEof);
}

TEST(FreeflyParse, EveryPrefixGivesAResult) {
    Sample s;
    s.frame = 1, s.imu = 2, s.readings = {{1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}};
    s.accl_scale = std::vector<float>{1, 1, 1, 1, 1};
    const Bytes file = clip({s.bytes()}).bytes();
    // Runs from the empty file to the whole one. There is no expectation on the result, since a
    // prefix may parse or fail; the test requires that each call returns instead of crashing or
    // throwing.
    for (std::size_t n = 0; n <= file.size(); ++n) {
        (void)parse(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
    }
}

TEST(FreeflyDetect, ThroughFormatDetection) {
    Sample s;
    s.readings = {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}};
    t::Mp4Writer w = clip({s.bytes()});
    // Detection searches for the key, which the default name "Frame metadata" does not supply. The
    // other tests call the reader directly and do without it.
    w.tracks[1].name = std::string(freefly::kFrameMetadataKey);
    const Bytes file = w.bytes();
    fs::MemoryStream stream(file);
    auto r = motion_meta::detect_and_parse(stream, file.size(), "/clips/A001.MOV", {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind(), motion_meta::FormatKind::Freefly);
    EXPECT_EQ(r->camera_type(), "Freefly");
    ASSERT_TRUE(r->samples);
    EXPECT_EQ(r->samples->size(), 1u);
}

}  // namespace
