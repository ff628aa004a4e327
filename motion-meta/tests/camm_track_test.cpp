/*
 * Builds small MP4 files in memory with CAMM sample tracks and checks what detection and parsing
 * make of them. Tests put packets into samples, wrap them with track() and pass them to read(),
 * which runs camm::parse over a memory stream and returns the outcome together with the reader.
 * The accessors then pull one list out of the first sample's tag map. They dereference without
 * checking, so a test has to assert that samples holds a value before it calls them.
 */
#include "motion-meta/src/camm/mod.h"

#include "motion-meta/src/detect.h"
#include "motion-meta/tests/writers/mp4_writer.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace camm = motion_meta::camm;
namespace fs = motion_meta::filesystem;
namespace t = motion_meta::test;
using motion_meta::GpsData;
using motion_meta::GroupedTagMap;
using motion_meta::GroupId;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using motion_meta::TimeQuaternion;
using Samples = std::vector<motion_meta::TimeVector3<double>>;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A filler sample too short to be read, whose duration moves the next sample's time.
t::Mp4Sample filler(std::uint32_t duration) { return t::sample(t::Bytes(4, 0), duration); }

t::Mp4Track track(std::vector<t::Mp4Sample> samples, std::uint32_t timescale = 1000) {
    t::Mp4Track tr = t::camm_track({}, timescale);
    tr.samples = std::move(samples);
    return tr;
}

struct Result {
    support::Expected<std::vector<SampleInfo>, motion_meta::IoError> samples;
    camm::CammReader reader;
};

// The reader is copied into the Result only after parse() has returned, so the copy shows the
// state that parsing left behind, even after a failure.
Result read(const t::Bytes& b, motion_meta::CancelFlag cancel = motion_meta::make_cancel_flag()) {
    fs::MemoryStream s(b);
    camm::CammReader reader;
    auto r = camm::parse(reader, s, b.size(), [](double) {}, std::move(cancel), {});
    return {std::move(r), reader};
}
Result read(std::vector<t::Mp4Track> tracks) {
    t::Mp4Writer w;
    w.tracks = std::move(tracks);
    return read(w.bytes());
}

const GroupedTagMap& tags(const Result& r) { return *r.samples->at(0).tag_map; }
const Samples& list(const Result& r, GroupId g) {
    return *motion_meta::get_t<TagKind::Vec_TimeVector3_f64>(tags(r).at(g), TagId::Data);
}
const std::vector<TimeQuaternion>& quats(const Result& r) {
    return *motion_meta::get_t<TagKind::Vec_TimeQuaternion_f64>(tags(r).at(GroupId::Quaternion), TagId::Data);
}
const std::vector<GpsData>& gps(const Result& r) {
    return *motion_meta::get_t<TagKind::Vec_GpsData>(tags(r).at(GroupId::GPS), TagId::Data);
}

// The fields written take 8 + 4 + 8 + 8 + 4 = 32 bytes; the padding brings the payload to 56, and
// with the four header bytes the packet is 60 long.
t::Bytes gps6(std::int32_t fix) {
    t::Bytes p;
    t::putf64le(p, 1234.5);
    t::put32le(p, static_cast<std::uint32_t>(fix));
    t::putf64le(p, 48.5), t::putf64le(p, 11.25), t::putf32le(p, 520.5f);
    p.resize(56, 0);
    return t::camm_packet(6, p);
}

// "....ftyp", padding, "stsd", twelve bytes, "camm", then `after` bytes.
t::Bytes probe(std::size_t pad, std::size_t after, bool ftyp = true) {
    // The lengths are given because the text starts with zero bytes, at which a plain C string
    // would end. The literals are split after \x10 because the 'f' that follows is a hexadecimal
    // digit and would become part of the escape.
    t::Bytes b = t::bytes_of(std::string_view(ftyp ? "\0\0\0\x10" "ftyp" : "\0\0\0\x10" "free", 8));
    b.resize(b.size() + pad, '.');
    t::put(b, "stsd");
    b.resize(b.size() + 12, 0);
    t::put(b, "camm");
    b.resize(b.size() + after, '.');
    return b;
}

TEST(CammDetect, Conditions) {
    t::Mp4Writer w;
    w.tracks = {t::camm_track({t::camm_vec3(2, 0, 0, 0)})};
    EXPECT_TRUE(camm::detect(w.bytes()));
    // With no padding 'stsd' sits at offset 8 and 'camm' at 24, ending at 28. So 13 bytes after it
    // make 41 in all and are just enough.
    EXPECT_TRUE(camm::detect(probe(0, 13)));
    EXPECT_FALSE(camm::detect(probe(0, 12)));        // "camm" ends 12 bytes before the end
    EXPECT_FALSE(camm::detect(probe(0, 13, false)));  // no file type box at the start
    // The second entry of the sample description box.
    t::Bytes second = probe(0, 40);
    // Offset 24 is where probe() wrote 'camm'. Once it reads 'avc1', the only 'camm' left is the
    // one appended at offset 68, and 16 bytes before that lies filler instead of 'stsd'.
    std::copy_n("avc1", 4, second.begin() + 8 + 16);
    t::put(second, "camm");
    second.resize(second.size() + 20, '.');
    EXPECT_FALSE(camm::detect(second));
    // A "camm" fewer than 16 bytes into the probe cannot have "stsd" before it.
    t::Bytes early = t::bytes_of(std::string_view("\0\0\0\x10" "ftypcamm", 12));
    // Here 28 bytes follow 'camm', more than the 13 that suffice above, so a short tail cannot be
    // the reason for the refusal.
    early.resize(40, '.');
    EXPECT_FALSE(camm::detect(early));
    EXPECT_FALSE(camm::detect({}));
}

TEST(CammParse, FileWithoutCammTrackGivesTwelveTags) {
    t::Mp4Track other = track({t::sample(t::camm_vec3(2, 1, 2, 3))});
    other.sample_entry = "gpmd";
    auto r = read({other});
    ASSERT_TRUE(r.samples) << r.samples.error().text();
    ASSERT_EQ(r.samples->size(), 1u);
    std::size_t n = 0;
    for (const auto& [g, m] : tags(r)) n += m.size();
    EXPECT_EQ(n, 12u);
    EXPECT_TRUE(list(r, GroupId::Gyroscope).empty());
    EXPECT_EQ(tags(r).at(GroupId::Accelerometer).at(TagId::Unit).value.to_string(), "m/s\u00b2");
    EXPECT_EQ(tags(r).at(GroupId::Magnetometer).at(TagId::Unit).value.to_string(), "\u03bcT");
    EXPECT_EQ(tags(r).at(GroupId::Gyroscope).at(TagId::Orientation).value.to_string(), "yxz");
    EXPECT_EQ(r.samples->at(0).timestamp_ms, 0.0);
}

TEST(CammParse, TimesOfEachList) {
    // Start times add up the durations before a sample: 1500 for the filler, then 1001 for each
    // sample() without a duration of its own. That gives 1500, 2501, 3502 and 4503 units.
    auto r = read({track({filler(1500), t::sample(t::camm_vec3(2, 1, 2, 3)), t::sample(t::camm_vec3(4, 4, 5, 6)),
                          t::sample(t::camm_vec3(3, 7, 8, 9)), t::sample(t::camm_vec3(7, 1, 1, 1))})});
    ASSERT_TRUE(r.samples) << r.samples.error().text();
    // Gyroscope in seconds; position in milliseconds; each sample's start time.
    EXPECT_EQ(list(r, GroupId::Gyroscope), (Samples{{1.5, 1, 2, 3}}));
    EXPECT_EQ(list(r, GroupId::Position3D), (Samples{{1500 + 1001, 4, 5, 6}}));
    EXPECT_EQ(list(r, GroupId::Accelerometer), (Samples{{3.502, 7, 8, 9}}));
    EXPECT_EQ(list(r, GroupId::Magnetometer), (Samples{{4.503, 1, 1, 1}}));

    auto ntsc = read({track({filler(1001), t::sample(t::camm_vec3(2, 0, 0, 0))}, 30000)});
    ASSERT_TRUE(ntsc.samples);
    // 1001 / 30000 is 0.0333666...; the expected value is cut to whole microseconds, since
    // rounding would give 0.033367.
    EXPECT_EQ(list(ntsc, GroupId::Gyroscope)[0].t, 0.033366);
}

TEST(CammParse, RotationVectors) {
    const float half_pi = static_cast<float>(std::numbers::pi / 2);
    // The length of the vector is the angle and its direction the axis. A quarter turn about z
    // gives w = cos(pi/4) = sqrt(0.5) and a z of the same size with its sign turned.
    auto r = read({track({filler(1500), t::sample(t::camm_vec3(0, 0, 0, half_pi)), t::sample(t::camm_vec3(0, 0, 0, 0)),
                          t::sample(t::camm_vec3(0, 1, 2, 0))})});
    ASSERT_TRUE(r.samples);
    const auto& q = quats(r);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].t, 1500.0);
    // half_pi was rounded to a float, so this needs a wider tolerance than the third vector, whose
    // components 1 and 2 are exact.
    EXPECT_NEAR(q[0].v.w, std::sqrt(0.5), 1e-7);
    EXPECT_EQ(q[0].v.x, 0.0);
    EXPECT_EQ(q[0].v.y, 0.0);
    EXPECT_NEAR(q[0].v.z, -std::sqrt(0.5), 1e-7);
    // A zero rotation vector is the identity, not NaN.
    EXPECT_EQ(q[1].v, (motion_meta::Quaternion<double>{1, 0, 0, 0}));
    // The second component changes sign.
    const double theta = std::sqrt(5.0);
    EXPECT_NEAR(q[2].v.x, std::sin(theta / 2) / theta, 1e-12);
    EXPECT_NEAR(q[2].v.y, -2 * std::sin(theta / 2) / theta, 1e-12);
}

// The second field is in nanoseconds and signed; 16'000'000 is expected back as a
// frame_readout_time of 16.0, in milliseconds.
t::Bytes skew(std::int32_t ns) {
    t::Bytes p;
    t::put32le(p, 1000);
    t::put32le(p, static_cast<std::uint32_t>(ns));
    return t::camm_packet(1, p);
}

TEST(CammParse, SkewIsKeptAfterAFailure) {
    auto last = read({track({t::sample(skew(8'000'000)), t::sample(skew(16'000'000))})});
    ASSERT_TRUE(last.samples);
    EXPECT_EQ(last.reader.frame_readout_time, 16.0);

    // The second sample ends past the end of the file.
    t::Mp4Writer w;
    w.tracks = {track({t::sample(skew(16'000'000)), t::sample(t::camm_vec3(2, 0, 0, 0))})};
    t::Bytes cut = w.bytes();
    cut.resize(cut.size() - 2);
    auto failed = read(cut);
    ASSERT_FALSE(failed.samples);
    EXPECT_EQ(failed.samples.error().text(), "failed to fill whole buffer");
    EXPECT_EQ(failed.reader.frame_readout_time, 16.0);
}

TEST(CammParse, GpsFixes) {
    t::Bytes fix5;
    t::putf64le(fix5, 1.5), t::putf64le(fix5, 2.5), t::putf64le(fix5, 100.0);
    auto r = read({track({filler(2000), t::sample(t::camm_packet(5, fix5)), t::sample(gps6(0)), t::sample(gps6(-1)),
                          t::sample(gps6(3))})});
    ASSERT_TRUE(r.samples);
    const auto& g = gps(r);
    ASSERT_EQ(g.size(), 4u);
    // Type 5 carries neither a time nor a fix state: the time is the sample's start, 2000 / 1000 =
    // 2.0 s, and the position counts as acquired. Type 6 brings its own time, 1234.5.
    EXPECT_EQ(g[0], (GpsData{true, 2.0, 1.5, 2.5, 0, 0, 100.0}));
    EXPECT_EQ(g[1], (GpsData{false, 1234.5, 48.5, 11.25, 0, 0, 520.5}));
    // The fix is read as signed. Taken as unsigned, -1 would be 4294967295 and look acquired.
    EXPECT_FALSE(g[2].is_acquired);
    EXPECT_TRUE(g[3].is_acquired);
}

TEST(CammParse, ShortAndUnknownPackets) {
    support::LogCapture logs;
    // Each known packet is cut one byte below its full size, header included: 15 of 16, 27 of 28
    // and 59 of 60.
    t::Bytes short0 = t::camm_vec3(0, 1, 2, 3);
    short0.resize(15);
    t::Bytes short5 = t::camm_packet(5, t::Bytes(23, 0));
    t::Bytes short6 = gps6(3);
    short6.resize(59);
    t::Bytes two = t::camm_vec3(2, 1, 1, 1);
    t::put(two, t::camm_vec3(2, 2, 2, 2));
    auto r = read({track({t::sample(short0), t::sample(short5), t::sample(short6), t::sample(t::camm_packet(9, t::Bytes(2, 0xAB))),
                          t::sample(two)})});
    ASSERT_TRUE(r.samples);
    EXPECT_TRUE(quats(r).empty());
    EXPECT_TRUE(gps(r).empty());
    EXPECT_EQ(list(r, GroupId::Gyroscope).size(), 1u);  // only a sample's first packet
    const auto texts = logs.texts("motion_meta::camm");
    // Short packets of known types are dropped without a word, so the unknown type is the one
    // thing logged. Its length of 6 is the four header bytes plus two of payload.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_THAT(texts[0], StartsWith("Unknown CAMM type: 9: Length: 6 (0x6) bytes"));
}

TEST(CammParse, TracksInFileOrderAndOnlyCammEntries) {
    // Holds a readable gyroscope packet, so an x of 9 would turn up if the entry name were
    // ignored.
    t::Mp4Track timecode = track({t::sample(t::camm_vec3(2, 9, 9, 9))});
    timecode.sample_entry = "tmcd";
    auto r = read({track({t::sample(t::camm_vec3(2, 1, 0, 0))}), timecode, track({t::sample(t::camm_vec3(2, 2, 0, 0))})});
    ASSERT_TRUE(r.samples);
    const Samples& g = list(r, GroupId::Gyroscope);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].x, 1.0);
    EXPECT_EQ(g[1].x, 2.0);
}

TEST(CammParse, TimescaleZero) {
    const std::vector<t::Mp4Track> tracks{track({t::sample(t::camm_vec3(2, 1, 0, 0))}, 0)};
    t::Mp4Writer w;
    w.tracks = tracks;
    auto failed = read(w.bytes());
    ASSERT_FALSE(failed.samples);
    EXPECT_EQ(failed.samples.error().kind, motion_meta::IoErrorKind::Other);

    // With the flag set beforehand the same file succeeds with an empty list: cancelling is
    // noticed before the zero timescale is.
    auto cancel = motion_meta::make_cancel_flag();
    cancel->store(true);
    auto cancelled = read(w.bytes(), cancel);
    ASSERT_TRUE(cancelled.samples);
    EXPECT_TRUE(list(cancelled, GroupId::Gyroscope).empty());
}

TEST(CammDetectAndParse, LendsTheRecord) {
    t::Mp4Writer w;
    w.tracks = {track({t::sample(skew(16'000'000))})};
    const t::Bytes b = w.bytes();
    fs::MemoryStream s(b);
    auto r = motion_meta::detect_and_parse(s, b.size(), "clip.mp4", {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->kind(), motion_meta::FormatKind::Camm);
    EXPECT_EQ(std::get<camm::CammReader>(r->format).frame_readout_time, 16.0);
    EXPECT_TRUE(r->samples);
}

}  // namespace
