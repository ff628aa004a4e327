// Film it recordings written by the tests' MP4 writer and read through the real box
// reader: sensor tracks announced by "mett" entries, their roles, samples and failures.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/phone_apps/filmit.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/tests/writers/mp4_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
namespace t = motion_meta::test;
namespace filmit = motion_meta::phone_apps::filmit;
using Series = std::vector<TimeVector3<double>>;
using Result = support::Expected<std::vector<SampleInfo>, IoError>;
using ::testing::ElementsAre;

constexpr std::string_view kGyroMime = "application/gyro";
constexpr std::string_view kAccelMime = "application/accel";

// A metadata track: a "mett" entry with the MIME text, or none naming a sensor.
t::Mp4Track meta(std::string_view mime, std::vector<t::Bytes> samples, std::uint32_t timescale = 1000) {
    t::Mp4Track track = t::mett_track(mime.empty() ? "text/plain" : mime, std::move(samples), timescale, 10);
    return track;
}

t::Mp4Track video() {
    t::Mp4Track v;
    v.handler = "vide";
    v.name = "Video";
    v.sample_entry = "avc1";
    v.timescale = 30000;
    v.samples.push_back(t::sample(t::Bytes(20, 0xAB)));
    return v;
}

t::Mp4Writer clip(std::vector<t::Mp4Track> tracks) {
    t::Mp4Writer w;
    w.tracks = std::move(tracks);
    return w;
}

Result run(const t::Mp4Writer& w, CancelFlag cancel = make_cancel_flag(), const ProgressCallback& progress = {},
           const InputOptions& options = {}) {
    filesystem::MemoryStream s(w.bytes());
    return filmit::parse(s, s.size(), progress, std::move(cancel), options);
}

const Series* series(const SampleInfo& s, GroupId g) {
    const TagMap* m = grouped_tag_map_get(*s.tag_map, g);
    return m ? get_t<TagKind::Vec_TimeVector3_f64>(*m, TagId::Data) : nullptr;
}

std::vector<double> xs(const Series* v) {
    std::vector<double> out;
    if (v != nullptr) {
        for (const auto& p : *v) out.push_back(p.x);
    }
    return out;
}

std::vector<std::string> tag_names(const SampleInfo& s) {
    std::vector<std::string> out;
    for (const auto& [group, tags] : *s.tag_map) {
        for (const auto& [id, tag] : tags) out.push_back(tag.description + "=" + (id == TagId::Data ? "" : tag.value.to_string()));
    }
    return out;
}

t::Bytes vec(float x) { return t::be_vector3(x, 0, 0); }

TEST(FilmIt, DecodesBigEndianFloatsAtTheirStartTime) {
    t::Mp4Track gyro = meta(kGyroMime, {t::Bytes{0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0xC0, 0x40, 0, 0}});
    gyro.ctts = true;
    gyro.samples[0].composition_offset = 1500;
    const auto r = run(clip({video(), std::move(gyro)}));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    const SampleInfo& s = (*r)[0];
    EXPECT_EQ(*series(s, GroupId::Gyroscope), (Series{{1.5, 1.0, 2.0, -3.0}}));
    // Gyroscope samples only: no Accelerometer tags.
    EXPECT_THAT(tag_names(s), ElementsAre("Gyroscope data=", "Gyroscope unit=rad/s", "IMU orientation=XYZ"));
    EXPECT_EQ(s.timestamp_ms, 0);
    EXPECT_EQ(s.duration_ms, 0);
    EXPECT_EQ(s.sample_index, 0u);
    EXPECT_EQ(s.track_index, 0u);
}

// Roles by the entries' MIME texts, else tracks 2 and 3 counted over all tracks.
TEST(FilmIt, TrackRoles) {
    struct Case {
        const char* name;
        std::vector<std::string_view> mimes;  // one metadata track each, after a video track
        std::vector<double> gyro, accel;
    };
    const Case cases[] = {
        {"no_names", {"", "", "", ""}, {20}, {30}},
        {"named", {kGyroMime, "", kAccelMime, ""}, {10}, {30}},
        {"accel_first", {kAccelMime, "", "", kGyroMime}, {40}, {10}},
        {"both_roles_on_one_track", {"", "", kGyroMime, ""}, {30}, {}},
    };
    for (const Case& c : cases) {
        std::vector<t::Mp4Track> tracks = {video()};
        for (std::size_t i = 0; i < c.mimes.size(); ++i) {
            tracks.push_back(meta(c.mimes[i], {vec(10.0f * static_cast<float>(i + 1))}));
        }
        const auto r = run(clip(std::move(tracks)));
        ASSERT_TRUE(r.has_value()) << c.name << r.error().text();
        EXPECT_EQ(xs(series((*r)[0], GroupId::Gyroscope)), c.gyro) << c.name;
        EXPECT_EQ(xs(series((*r)[0], GroupId::Accelerometer)), c.accel) << c.name;
        EXPECT_EQ(tag_names((*r)[0]).size(), c.accel.empty() ? 3u : 6u) << c.name;
    }
}

TEST(FilmIt, SampleLengths) {
    t::Bytes sixteen = t::be_vector3(1, 2, 3);
    t::put32(sixteen, 0xFFFFFFFF);
    const t::Mp4Writer w =
        clip({meta(kGyroMime, {sixteen, t::Bytes(8, 0x41), t::Bytes{0x42, 0x42, 0x42, 0x42}, t::be_vector3(4, 5, 6)})});
    const auto r = run(w);
    ASSERT_TRUE(r.has_value());
    const Series& gyro = *series((*r)[0], GroupId::Gyroscope);
    EXPECT_EQ(gyro, (Series{{0, 1, 2, 3}, {0.03, 4, 5, 6}}));

    // The 4-byte sample is not even read; the 8-byte one is. parse_mp4 reads a small
    // file whole, so what counts is a read of the sample's bytes alone.
    const t::Bytes flat = w.bytes();
    const auto at = [&](std::uint8_t marker, std::size_t length) {
        const t::Bytes run(length, marker);
        return static_cast<std::uint64_t>(std::search(flat.begin(), flat.end(), run.begin(), run.end()) - flat.begin());
    };
    filesystem::MemoryStream inner(flat);
    t::RecordingStream recorded(inner);
    ASSERT_TRUE(filmit::parse(recorded, inner.size(), {}, make_cancel_flag(), {}).has_value());
    const auto read_alone = [&](std::uint64_t from, std::uint64_t length) {
        return std::any_of(recorded.reads.begin(), recorded.reads.end(),
                           [&](const auto& rd) { return rd.first == from && rd.second == from + length; });
    };
    EXPECT_TRUE(read_alone(at(0x41, 8), 8));
    EXPECT_FALSE(read_alone(at(0x42, 4), 4));
}

TEST(FilmIt, CancelledBeforehandGivesTheEmptyGyroscopeTags) {
    const auto cancel = make_cancel_flag();
    cancel->store(true);
    const auto r = run(clip({meta(kGyroMime, {vec(1)}), meta(kAccelMime, {vec(2)})}), cancel);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(series((*r)[0], GroupId::Gyroscope)->empty());
    EXPECT_EQ(tag_names((*r)[0]).size(), 3u);
}

// A 64-bit media box before the movie box is skipped by its 64-bit size, so the roles
// are still found; a box that would end before its body or past 2^64 ends the walk.
TEST(FilmIt, BoxSizes) {
    t::Mp4Writer w = clip({meta(kGyroMime, {vec(1)}), meta("", {vec(2)})});
    w.moov_first = false;
    w.mdat_wide = true;
    w.free_hole = 64;
    auto r = run(w);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(xs(series((*r)[0], GroupId::Gyroscope)), (std::vector<double>{1}));

    for (const t::Bytes& tail : {t::Bytes{0, 0, 0, 4, 'j', 'u', 'n', 'k'},
                                 t::Bytes{0, 0, 0, 1, 'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0},
                                 t::Bytes{0, 0, 0, 1, 'j', 'u', 'n', 'k', 0, 0, 0, 0, 0, 0, 0, 9}}) {
        t::Mp4Writer bad = clip({meta(kGyroMime, {vec(1)})});
        bad.tail = tail;
        r = run(bad);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(xs(series((*r)[0], GroupId::Gyroscope)), (std::vector<double>{1}));
    }
}

TEST(FilmIt, ProgressIsThePositionInTheFile) {
    const t::Mp4Writer w = clip({meta(kGyroMime, {vec(1), vec(2)}), meta(kAccelMime, {vec(3)})});
    std::vector<double> seen;
    const auto r = run(w, make_cancel_flag(), [&](double p) { seen.push_back(p); });
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.front(), 0.0);
    EXPECT_LE(seen.back(), 1.0);
}

TEST(FilmIt, Failures) {
    // A time scale of 0 with a sample, unless the read is cancelled first.
    const t::Mp4Writer zero = clip({meta(kGyroMime, {vec(1)}, 0)});
    auto r = run(zero);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoErrorKind::Other);
    const auto cancel = make_cancel_flag();
    cancel->store(true);
    EXPECT_TRUE(run(zero, cancel).has_value());

    // A sample the table puts past the end of the file fails as the short read it would
    // be, before a buffer is made.
    t::Mp4Writer past = clip({meta(kGyroMime, {vec(1), vec(2)})});
    past.tracks[0].samples[1].claimed_size = 0x7FFFFFF0;
    r = run(past);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));

    // Bytes that hold the entry text in a box cut short: the box reader's own error.
    const t::Bytes junk = t::bytes_of(std::string_view("\0\0\0\x40mettapplication/gyro........", 32));
    ASSERT_EQ(junk.size(), 32u);
    filesystem::MemoryStream s(junk);
    r = filmit::parse(s, junk.size(), {}, make_cancel_flag(), {});
    ASSERT_FALSE(r.has_value());
    auto direct = util::read_mp4(junk);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(r.error(), util::to_io_error(direct.error()));
}

// The options filter the tags as every reader's do.
TEST(FilmIt, OptionsFilterTheTags) {
    InputOptions options;
    options.denied_tags.insert(TagFilter::whole_group(GroupId::Accelerometer));
    const auto r = run(clip({meta(kGyroMime, {vec(1)}), meta(kAccelMime, {vec(2)})}), make_cancel_flag(), {}, options);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(tag_names((*r)[0]).size(), 3u);
}

}  // namespace
