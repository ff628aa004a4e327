/*
 * Builds small clips in memory, runs the Blackmagic detection and parser over them, and checks the
 * records, the reader state and the cancel flag that come back. The helpers at the top assemble
 * metadata, frames and motion samples into file bytes, and both parse overloads end in the same
 * bm::parse call. A successful result starts with one record for the clip, which holds the
 * metadata tags and the motion lists, followed by the frame records. Frames are handled before
 * motion samples, so a cancel raised after the first frame leaves the motion lists empty. Later
 * tests swap in streams that fail at a chosen offset or record what was read.
 */
#include "motion-meta/src/blackmagic/mod.h"

#include "motion-meta/src/detect.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/tests/writers/braw_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace bm = motion_meta::blackmagic;
namespace fs = motion_meta::filesystem;
namespace mt = motion_meta::test;
using motion_meta::GroupedTagMap;
using motion_meta::GroupId;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using mt::Bytes;
using Vec3 = std::vector<motion_meta::TimeVector3<double>>;

// Everything a parse leaves behind. The reader is kept beside the result because its model and
// readout time are checked even when the result is an error.
struct Parsed {
    support::Expected<std::vector<SampleInfo>, motion_meta::IoError> result;
    bm::BrawReader reader;
    // The same flag the parser was given, so a test can see whether the parser raised it.
    motion_meta::CancelFlag cancel;
};

// The default flag is made anew at each call. That matters because a first-sample-only parse
// raises its flag, and a shared one would cancel the next parse.
Parsed parse(fs::ReadSeek& s, std::uint64_t size, motion_meta::InputOptions options = {},
             motion_meta::CancelFlag cancel = motion_meta::make_cancel_flag()) {
    bm::BrawReader reader;
    auto r = bm::parse(reader, s, size, [](double) {}, cancel, std::move(options));
    return {std::move(r), reader, cancel};
}

Parsed parse(const Bytes& file, motion_meta::InputOptions options = {},
             motion_meta::CancelFlag cancel = motion_meta::make_cancel_flag()) {
    fs::MemoryStream s(file);
    return parse(s, file.size(), std::move(options), std::move(cancel));
}

// Gives null when the record has no tag map or lacks the group, so a test can check for absence as
// well as for a value. The pointer is used while the parse result is still held in a local
// variable.
template <TagKind K>
const motion_meta::kind_type_t<K>* get(const SampleInfo& s, const GroupId& g, const TagId& id) {
    if (!s.tag_map) return nullptr;
    const auto* map = motion_meta::grouped_tag_map_get(*s.tag_map, g);
    return map ? motion_meta::get_t<K>(*map, id) : nullptr;
}

// Reads the tag's text form rather than its typed value. Unlike get, it expects the tag map and
// the group to be present; only the tag itself may be missing.
std::string formatted(const SampleInfo& s, const GroupId& g, const TagId& id) {
    const auto* d = motion_meta::tag_map_get(s.tag_map->at(g), id);
    return d ? d->value.to_string() : "<none>";
}

Bytes frame(std::vector<std::pair<std::string, Bytes>> children) { return mt::bmdf(children, 32); }
// Eight bytes: numerator, then denominator, both big-endian. srte(24000, 1001) would stand for
// about 23.976 frames per second.
Bytes srte(std::uint32_t num, std::uint32_t den) {
    Bytes b = mt::be32(num);
    mt::put(b, mt::be32(den));
    return b;
}

// A clip of the given metadata, frames and motion samples (motion time scale 1000).
Bytes clip(Bytes meta, std::vector<Bytes> frames, std::vector<mt::Mp4Sample> motion = {}) {
    mt::Mp4Writer w;
    std::vector<mt::Mp4Sample> f;
    for (auto& b : frames) f.push_back(mt::sample(std::move(b), 1001));
    // A track is added only when it has samples, so an empty list means no track at all, not an
    // empty one. With motion but no frames, the motion track becomes the first track.
    if (!f.empty()) w.tracks.push_back(mt::braw_video_track(std::move(f)));
    if (!motion.empty()) w.tracks.push_back(mt::braw_motion_track(std::move(motion)));
    w.moov_extra = std::move(meta);
    return w.bytes();
}

// The first number of each entry is the one-based position of its key in the list above it. The
// line count and the line time of 10 us set the readout time: 2160 lines give 21.6 ms, 2000 give
// 20 ms and 1000 give 10 ms.
Bytes meta_of(const std::string& camera, const std::string& firmware, std::uint32_t lines = 2160) {
    return mt::braw_meta({"camera_type", "firmware_version", "sensor_area_captured", "sensor_line_time"},
                         {{1, 1, mt::braw_text(camera)},
                          {2, 1, mt::braw_text(firmware)},
                          {3, 71, mt::be_f32_pair(3840.0f, static_cast<float>(lines))},
                          {4, 77, mt::be32(10)}});
}

// Each marker alone must fail, and so must a maker name that is one letter short. The passing
// probe has other bytes around both markers, so neither has to stand at the start.
TEST(BrawDetect, NeedsBothMarkersAnywhere) {
    const auto probe = [](std::string_view s) { return bm::detect(mt::bytes_of(s)).has_value(); };
    EXPECT_TRUE(probe("..braw_codec_bitrate..Blackmagic Design.."));
    EXPECT_FALSE(probe("Blackmagic Design only"));
    EXPECT_FALSE(probe("braw_codec_bitrate only"));
    EXPECT_FALSE(probe("Blackmagic Desig"));
}

TEST(BrawParse, ClipAndFrameRecords) {
    const Bytes file = mt::braw_clip().bytes();
    auto p = parse(file);
    ASSERT_TRUE(p.result.has_value());
    const auto& out = *p.result;
    // One clip record and three frame records.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(p.reader.model, "Pocket Cinema Camera 6K");
    EXPECT_DOUBLE_EQ(p.reader.frame_readout_time.value_or(0), 21.6);

    const SampleInfo& c = out[0];
    EXPECT_EQ(c.sample_index, 0u);
    // Only the frame records carry a rotation; the loop below expects 0 there, which is not the
    // same as unset.
    EXPECT_FALSE(c.video_rotation.has_value());
    EXPECT_EQ(*get<TagKind::f32x2>(c, GroupId::Imager, TagId::CaptureAreaOrigin), (motion_meta::F32x2{-8.0f, 4.5f}));
    EXPECT_EQ(*get<TagKind::f32x2>(c, GroupId::Imager, TagId::CaptureAreaSize), (motion_meta::F32x2{3840.0f, 2160.0f}));
    EXPECT_EQ(*get<TagKind::u32x2>(c, GroupId::Imager, TagId::PixelPitch), (motion_meta::U32x2{3759, 3759}));
    // Compared exactly: this is the double nearest to 24000 / 1001.
    EXPECT_EQ(*get<TagKind::f64>(c, GroupId::Default, TagId::FrameRate), 23.976023976023978);
    EXPECT_EQ((*get<TagKind::Json>(c, GroupId::Default, TagId::Metadata))["firmware_version"], "7.2");
    EXPECT_EQ(*get<TagKind::String>(c, GroupId::Gyroscope, TagId::Unit), "rad/s");
    EXPECT_EQ(*get<TagKind::String>(c, GroupId::Accelerometer, TagId::Unit), "m/s²");
    EXPECT_EQ(*get<TagKind::String>(c, GroupId::Gyroscope, TagId::Orientation), "yxz");
    EXPECT_EQ(*get<TagKind::String>(c, GroupId::Accelerometer, TagId::Orientation), "yxz");

    // Motion samples 21 ms apart, moved back by half the 21.6 ms readout; moac negated.
    const Vec3& gyro = *get<TagKind::Vec_TimeVector3_f64>(c, GroupId::Gyroscope, TagId::Data);
    const Vec3& accl = *get<TagKind::Vec_TimeVector3_f64>(c, GroupId::Accelerometer, TagId::Data);
    ASSERT_EQ(gyro.size(), 3u);
    ASSERT_EQ(accl.size(), 3u);
    // Motion times are in seconds, while frame timestamps are in milliseconds. The second gyro
    // sample starts at 42 ms and ends up at 31.2 ms, which is 0.0312.
    EXPECT_DOUBLE_EQ(gyro[1].t, (42.0 - 10.8) / 1000.0);
    EXPECT_EQ(gyro[1].x, 0.5);
    EXPECT_DOUBLE_EQ(accl[0].t, (21.0 - 10.8) / 1000.0);
    EXPECT_EQ(accl[0].x, -1.0);
    EXPECT_EQ(accl[0].y, 2.0);
    EXPECT_EQ(accl[0].z, -9.5);

    for (std::size_t i = 1; i < 4; ++i) {
        const SampleInfo& f = out[i];
        // The clip record takes slot 0 of the output, so the frame in slot i has index i - 1.
        EXPECT_EQ(f.sample_index, i - 1);
        EXPECT_EQ(f.track_index, 0u);
        EXPECT_EQ(f.video_rotation, 0u);
        // Microseconds truncated from 1001 ticks of 1/24000 s.
        const auto us = [](std::uint64_t ticks) { return static_cast<double>(ticks * 1000000 / 24000) / 1000.0; };
        EXPECT_EQ(f.timestamp_ms, us(1001 * (i - 1)));
        // The duration is the difference of two truncated timestamps, not a truncated duration.
        // The frames start at 0, 41.708 and 83.416 ms and the last ends at 125.125 ms, so the
        // first two last 41.708 ms and the third 41.709 ms. Truncating 1001 ticks by themselves
        // would give 41.708 each time.
        EXPECT_EQ(f.duration_ms, us(1001 * i) - us(1001 * (i - 1)));
        EXPECT_EQ(formatted(f, GroupId::Lens, TagId::FocalLength), "35.00 mm");
        EXPECT_EQ(formatted(f, GroupId::Default, TagId::Metadata), R"({"sensor_rate":[24000,1001],"focal_length":"35mm"})");
    }
}

// The maker prefix is removed from the model even when it occurs twice, but a trailing space
// stays. The pitch lookup then needs an exact model name, so "Pocket Cinema Camera 4K " finds
// none. The "yXZ" orientation needs both the Micro Studio model and firmware "8.4" as exact text:
// "8.40" does not match, and the 6K Pro with "8.4" keeps "yxz".
TEST(BrawParse, ModelPitchAndOrientation) {
    struct Case {
        const char* camera;
        const char* firmware;
        const char* model;
        std::optional<std::uint32_t> pitch;
        const char* orientation;
    };
    const Case cases[] = {
        {"Blackmagic Pocket Cinema Camera 6K Pro", "8.4", "Pocket Cinema Camera 6K Pro", 3759, "yxz"},
        {"Blackmagic Blackmagic Pocket Cinema Camera 4K", "1", "Pocket Cinema Camera 4K", 4628, "yxz"},
        {"Pocket Cinema Camera 4K ", "1", "Pocket Cinema Camera 4K ", std::nullopt, "yxz"},
        {"Blackmagic Micro Studio Camera 4K G2", "8.4", "Micro Studio Camera 4K G2", 4628, "yXZ"},
        {"Blackmagic Micro Studio Camera 4K G2", "8.40", "Micro Studio Camera 4K G2", 4628, "yxz"},
        {"Blackmagic Micro Studio Camera 4K G2", "8.5", "Micro Studio Camera 4K G2", 4628, "yxz"},
    };
    for (const Case& c : cases) {
        auto p = parse(clip(meta_of(c.camera, c.firmware), {}));
        ASSERT_TRUE(p.result.has_value()) << c.camera;
        ASSERT_EQ(p.result->size(), 1u);  // no video track: the clip record only
        EXPECT_EQ(p.reader.model, c.model);
        const auto* pitch = get<TagKind::u32x2>((*p.result)[0], GroupId::Imager, TagId::PixelPitch);
        // Presence is checked first, so a model without a known pitch must have no tag at all
        // rather than a zero.
        EXPECT_EQ(pitch != nullptr, c.pitch.has_value()) << c.camera;
        if (pitch && c.pitch) {
            EXPECT_EQ((*pitch)[0], *c.pitch);
        }
        EXPECT_EQ(*get<TagKind::String>((*p.result)[0], GroupId::Gyroscope, TagId::Orientation), c.orientation);
        // No motion track: the lists are there, empty.
        EXPECT_TRUE(get<TagKind::Vec_TimeVector3_f64>((*p.result)[0], GroupId::Gyroscope, TagId::Data)->empty());
    }
}

// One NaN drops the whole pair: the origin loses its valid 1.0 too, instead of being stored half
// filled. The size is a separate tag and is unaffected.
TEST(BrawParse, CaptureAreaWithNullElement) {
    Bytes meta = mt::braw_meta({"crop_origin", "sensor_area_captured"},
                               {{1, 70, mt::be_f32_pair(1.0f, std::nanf(""))}, {2, 71, mt::be_f32_pair(6.0f, 7.0f)}});
    auto p = parse(clip(meta, {}));
    ASSERT_TRUE(p.result.has_value());
    EXPECT_EQ(get<TagKind::f32x2>((*p.result)[0], GroupId::Imager, TagId::CaptureAreaOrigin), nullptr);
    EXPECT_NE(get<TagKind::f32x2>((*p.result)[0], GroupId::Imager, TagId::CaptureAreaSize), nullptr);
}

// At 60 frames per second firmware "7.9" halves the readout time, from 20 to 10 ms. The same
// firmware at 24, or firmware "7.10" at 60, leaves it at 20. A zero denominator counts as 1, so
// 25/0 gives 25. With several frames the last one that carries a rate wins: 60, 30 and then a
// frame without a rate give 30.
TEST(BrawParse, FrameRateAndReadoutFix) {
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        const char* firmware;
        std::optional<double> rate;
        double readout;  // 20 ms from 2000 lines of 10 us
    };
    const Case cases[] = {
        {"fix_at_60", {frame({{"srte", srte(60, 1)}})}, "7.9", 60.0, 10.0},
        {"no_fix_at_24", {frame({{"srte", srte(24, 1)}})}, "7.9", 24.0, 20.0},
        {"no_fix_other_firmware", {frame({{"srte", srte(60, 1)}})}, "7.10", 60.0, 20.0},
        {"no_rate", {frame({{"isoe", mt::be32(1)}})}, "7.9", std::nullopt, 20.0},
        {"den_zero", {frame({{"srte", srte(25, 0)}})}, "1", 25.0, 20.0},
        {"last_decides", {frame({{"srte", srte(60, 1)}}), frame({{"srte", srte(30, 1)}}), frame({})}, "1", 30.0, 20.0},
    };
    for (const Case& c : cases) {
        auto p = parse(clip(meta_of("X", c.firmware, 2000), c.frames));
        ASSERT_TRUE(p.result.has_value()) << c.name;
        const auto* rate = get<TagKind::f64>((*p.result)[0], GroupId::Default, TagId::FrameRate);
        // Comparing optionals lets a missing rate be an expected outcome, as in the no_rate case.
        EXPECT_EQ(rate ? std::optional<double>(*rate) : std::nullopt, c.rate) << c.name;
        EXPECT_DOUBLE_EQ(p.reader.frame_readout_time.value_or(-1), c.readout) << c.name;
    }
}

// The text must be a number followed directly by "mm" and nothing else. A space before or after
// the unit leaves the tag out, while a sign and an exponent are accepted: "+2.5e1mm" is 25.
TEST(BrawParse, FocalLengthTexts) {
    const std::pair<const char*, std::optional<float>> cases[] = {
        {"35mm", 35.0f}, {"35 mm", std::nullopt}, {"35mm ", std::nullopt}, {"mm", std::nullopt}, {"+2.5e1mm", 25.0f},
    };
    for (const auto& [text, want] : cases) {
        auto p = parse(clip(meta_of("X", "1"), {frame({{"fcln", mt::braw_text(text)}})}));
        // A focal length that can't be read costs only its tag; the frame record is still there.
        ASSERT_EQ(p.result->size(), 2u) << text;
        const float* got = get<TagKind::f32>((*p.result)[1], GroupId::Lens, TagId::FocalLength);
        EXPECT_EQ(got ? std::optional<float>(*got) : std::nullopt, want) << text;
    }
}

// A sample that is too short or has an unknown name is passed over without an error, so four
// samples leave one entry in each list. Twenty bytes are enough, 19 are not, and the extra value
// in the 24-byte sample changes nothing.
TEST(BrawParse, MotionSamplesAndTiming) {
    // 10 ms readout (1000 lines of 10 us): a sample at 1000 ms has t = 0.995.
    Bytes short_sample = mt::motion_sample("mogy", 7, 7, 7);
    short_sample.pop_back();  // 19 bytes
    std::vector<mt::Mp4Sample> motion = {
        mt::sample(mt::motion_sample("mogy", 1, 2, 3), 1000),
        mt::sample(mt::motion_sample("moac", 1.0f, -2.0f, 9.5f, 4), 1000),  // 24 bytes
        mt::sample(short_sample, 1),
        mt::sample(mt::motion_sample("abcd", 7, 7, 7), 1),
    };
    auto p = parse(clip(meta_of("X", "1", 1000), {}, motion));
    ASSERT_TRUE(p.result.has_value());
    const Vec3& gyro = *get<TagKind::Vec_TimeVector3_f64>((*p.result)[0], GroupId::Gyroscope, TagId::Data);
    const Vec3& accl = *get<TagKind::Vec_TimeVector3_f64>((*p.result)[0], GroupId::Accelerometer, TagId::Data);
    ASSERT_EQ(gyro.size(), 1u);
    ASSERT_EQ(accl.size(), 1u);
    // The first sample starts at 0 and moves back by half of 10 ms. The negative time is kept, not
    // clamped to zero.
    EXPECT_DOUBLE_EQ(gyro[0].t, -0.005);
    EXPECT_DOUBLE_EQ(accl[0].t, 0.995);
    // All three axes of the accelerometer change sign: 1, -2, 9.5 becomes -1, 2, -9.5. Gyro values
    // are stored as they come.
    EXPECT_EQ(accl[0].x, -1.0);
    EXPECT_EQ(accl[0].y, 2.0);
    EXPECT_EQ(accl[0].z, -9.5);

    // Without a line count and a line time there is no readout time, so nothing is subtracted and
    // the sample at 1000 ms stays at 1.0.
    auto no_readout = parse(clip(mt::braw_meta({"a"}, {{1, 1, Bytes{}}}), {}, motion));
    EXPECT_DOUBLE_EQ(get<TagKind::Vec_TimeVector3_f64>((*no_readout.result)[0], GroupId::Accelerometer, TagId::Data)
                         ->at(0)
                         .t,
                     1.0);
}

TEST(BrawParse, ShortFramesAreNotCounted) {
    auto p = parse(clip(meta_of("X", "1"), {frame({}), Bytes{1, 2, 3, 4}, Bytes(8, 0), frame({})}));
    ASSERT_TRUE(p.result.has_value());
    // The 4-byte frame is skipped uncounted; the 8-byte one is no record but counts.
    ASSERT_EQ(p.result->size(), 3u);
    // A frame without children still gives a record. The four frames take index 0, none, 1 and 2,
    // and index 1 yields no record, so the output jumps from 0 to 2.
    EXPECT_EQ((*p.result)[1].sample_index, 0u);
    EXPECT_EQ((*p.result)[2].sample_index, 2u);
}

TEST(BrawParse, FirstSampleOnlyAndCancel) {
    motion_meta::InputOptions first;
    first.first_sample_only = true;
    const Bytes file = mt::braw_clip().bytes();
    auto p = parse(file, first);
    ASSERT_TRUE(p.result.has_value());
    EXPECT_EQ(p.result->size(), 2u);
    // The flag is raised once the first frame is recorded, so no motion sample is read. The list
    // itself is present, just empty.
    EXPECT_TRUE(get<TagKind::Vec_TimeVector3_f64>((*p.result)[0], GroupId::Gyroscope, TagId::Data)->empty());
    // The parser raises the caller's own flag to stop itself, so that flag can't be used again for
    // another parse without being reset.
    EXPECT_TRUE(p.cancel->load());

    // No frame record: the motion lists hold the first motion sample only.
    std::vector<mt::Mp4Sample> motion = {mt::sample(mt::motion_sample("mogy", 1, 2, 3), 10),
                                         mt::sample(mt::motion_sample("moac", 1, 2, 3), 10)};
    auto motion_only = parse(clip(meta_of("X", "1"), {}, motion), first);
    const auto& c = (*motion_only.result)[0];
    EXPECT_EQ(get<TagKind::Vec_TimeVector3_f64>(c, GroupId::Gyroscope, TagId::Data)->size(), 1u);
    EXPECT_TRUE(get<TagKind::Vec_TimeVector3_f64>(c, GroupId::Accelerometer, TagId::Data)->empty());

    // A null flag: the first-sample rule still holds, on a flag of the call's own.
    fs::MemoryStream s(file);
    bm::BrawReader reader;
    // The progress callback is empty here as well, so both optional arguments are left out in one
    // call.
    auto own = bm::parse(reader, s, file.size(), {}, nullptr, first);
    EXPECT_EQ(own->size(), 2u);

    auto set = motion_meta::make_cancel_flag();
    set->store(true);
    auto cancelled = parse(file, {}, set);
    // A flag that is set beforehand is not an error. The clip record is still made from the
    // metadata, but no frame is read, and so there is no frame rate.
    ASSERT_EQ(cancelled.result->size(), 1u);
    EXPECT_EQ(get<TagKind::f64>((*cancelled.result)[0], GroupId::Default, TagId::FrameRate), nullptr);
    EXPECT_TRUE(get<TagKind::Vec_TimeVector3_f64>((*cancelled.result)[0], GroupId::Gyroscope, TagId::Data)->empty());
}

// Fails every read that starts at one offset.
class FailingStream final : public fs::ReadSeek {
public:
    FailingStream(const Bytes& bytes, std::uint64_t fail_at) : inner_(bytes), fail_at_(fail_at) {}
    support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override {
        // Only a read that begins exactly at the offset fails; one that starts earlier and runs
        // across it succeeds. The position stays put, so a retry at the same place fails again.
        if (pos_ == fail_at_) return support::unexpected(motion_meta::IoError(motion_meta::IoErrorKind::Other, "boom"));
        auto n = inner_.read(buf);
        if (n) pos_ += *n;
        return n;
    }
    support::Expected<std::uint64_t, motion_meta::IoError> seek(fs::SeekFrom whence, std::int64_t offset) override {
        auto p = inner_.seek(whence, offset);
        // Updated only after a successful seek, so that it keeps matching the inner stream.
        if (p) pos_ = *p;
        return p;
    }

private:
    fs::MemoryStream inner_;
    std::uint64_t fail_at_;
    // Mirrors the position of inner_. Both read and seek must maintain it, or the failure would
    // hit the wrong read.
    std::uint64_t pos_ = 0;
};

// Takes the offsets from the file's own sample table, so the tests need no fixed positions. The
// file must be well formed and contain the track. In these clips track 0 is the video and track 1
// the motion data.
std::vector<motion_meta::util::SampleEntry> samples_of(const Bytes& file, std::size_t track) {
    auto parsed = motion_meta::util::read_mp4(std::span<const std::uint8_t>(file));
    std::vector<motion_meta::util::SampleEntry> out;
    auto table = motion_meta::util::SampleTable::make(parsed->tracks.at(track), parsed->input_size);
    auto cursor = table->cursor();
    while (auto e = cursor.next()) out.push_back(*e);
    return out;
}

// The two passes treat a failed read differently. In the motion pass it becomes the result,
// although three samples had been read before it. In the frame pass it only ends that pass: the
// frames so far are kept and all motion samples are still read.
TEST(BrawParse, ReadFailuresFailOnlyTheMotionPass) {
    const Bytes file = mt::braw_clip().bytes();
    FailingStream motion(file, samples_of(file, 1).at(3).start_offset);
    auto m = parse(motion, file.size());
    ASSERT_FALSE(m.result.has_value());
    EXPECT_EQ(m.result.error(), motion_meta::IoError(motion_meta::IoErrorKind::Other, "boom"));
    // The model and readout time were set before the motion pass, so they survive its failure.
    EXPECT_EQ(m.reader.model, "Pocket Cinema Camera 6K");
    EXPECT_DOUBLE_EQ(m.reader.frame_readout_time.value_or(0), 21.6);

    FailingStream frames(file, samples_of(file, 0).at(2).start_offset);
    auto f = parse(frames, file.size());
    ASSERT_TRUE(f.result.has_value());
    EXPECT_EQ(f.result->size(), 3u);  // the clip and two of three frames
    EXPECT_EQ(get<TagKind::Vec_TimeVector3_f64>((*f.result)[0], GroupId::Gyroscope, TagId::Data)->size(), 3u);

    // A claimed size past the file fails before anything is read or allocated.
    mt::Mp4Writer past = mt::braw_clip();
    // Nearly 4 GiB, far more than the file holds.
    past.tracks[1].samples.back().claimed_size = 0xFFFFFF00u;
    auto p = parse(past.bytes());
    ASSERT_FALSE(p.result.has_value());
    EXPECT_EQ(p.result.error(), motion_meta::IoError(motion_meta::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
}

// Only a frame's first 8192 bytes are read: a last frame whose claimed end lies past the
// file is read when those are there, and ends the frame pass when they are not.
TEST(BrawParse, FrameEndingPastTheFile) {
    struct Case {
        std::size_t picture;
        std::size_t frames;
    };
    // With 9000 picture bytes the last frame still has its full 8192-byte head in the file, so all
    // three frames are recorded. With 1000 it does not, and the pass ends after two, without an
    // error.
    for (const Case c : {Case{9000, 3}, Case{1000, 2}}) {
        mt::Mp4Writer w = mt::braw_clip(c.picture);
        w.tracks[1].samples.clear();  // the video's frames last in the data
        w.tracks[0].samples.back().claimed_size = 64u << 20;
        const Bytes file = w.bytes();
        const auto last = samples_of(file, 0).at(2);
        ASSERT_GT(last.end_offset, file.size());
        // Checks the test data itself: each case must really fall on its intended side of the
        // 8192-byte limit.
        ASSERT_EQ(last.start_offset + 8192 <= file.size(), c.frames == 3) << c.picture;
        auto p = parse(file);
        ASSERT_TRUE(p.result.has_value()) << c.picture;
        ASSERT_EQ(p.result->size(), 1 + c.frames) << c.picture;
        EXPECT_EQ((*p.result)[c.frames].sample_index, c.frames - 1);
    }
}

TEST(BrawParse, EveryPrefixGivesAResultOrAnError) {
    const Bytes file = mt::braw_clip().bytes();
    // Runs from the empty file up to and including the whole one, so the data is cut at every
    // possible byte. An error is acceptable; a success must hold at least the clip record.
    for (std::size_t n = 0; n <= file.size(); ++n) {
        const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        auto p = parse(prefix);
        if (p.result) {
            EXPECT_GE(p.result->size(), 1u);
        }
    }
}

TEST(BrawParse, ReadsOnlyTheHeadOfEachFrame) {
    // 10 frames of 4 MiB in a 40 MiB file: the structure reads cover its head and tail,
    // the middle frames are touched only in their first 8192 bytes.
    mt::Mp4Writer w = mt::braw_clip();
    w.tracks[0].samples.clear();
    for (int i = 0; i < 10; ++i) {
        mt::Mp4Sample s;
        // Only the size is claimed and no bytes are supplied, so the 40 MiB file never has to be
        // built in memory.
        s.claimed_size = 4u << 20;
        s.duration = 1001;
        w.tracks[0].samples.push_back(s);
    }
    mt::Mp4Layout layout = w.layout();
    // The frames' offsets from the file's own sample table.
    mt::LayoutStream probe(layout);
    auto parsed = motion_meta::util::read_mp4(probe);
    ASSERT_TRUE(parsed.has_value());
    auto table = motion_meta::util::SampleTable::make(parsed->tracks[0], parsed->input_size);
    ASSERT_TRUE(table.has_value());
    std::vector<motion_meta::util::SampleEntry> frames;
    auto cursor = table->cursor();
    while (auto e = cursor.next()) frames.push_back(*e);
    ASSERT_EQ(frames.size(), 10u);
    // The offsets are known only after the layout has been made, so the small frame heads are put
    // in afterwards, at the start of each claimed range.
    for (const auto& e : frames) layout.pieces.push_back({e.start_offset, frame({{"srte", srte(25, 1)}})});
    std::sort(layout.pieces.begin(), layout.pieces.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });

    mt::LayoutStream inner(layout);
    // Wraps a second stream, so the reads made above to find the offsets are not in the record.
    mt::RecordingStream rec(inner);
    auto p = parse(rec, layout.size);
    ASSERT_TRUE(p.result.has_value());
    ASSERT_EQ(p.result->size(), 11u);
    const std::uint64_t head_end = 16u << 20, tail_start = layout.size - (16u << 20);
    int middle = 0;
    for (const auto& e : frames) {
        // Frames within 16 MiB of either end are left out, as the structure reads may have covered
        // them. In a file of about 40 MiB that leaves some 8 MiB, room for at least one whole
        // frame.
        if (e.start_offset < head_end || e.end_offset > tail_start) continue;
        ++middle;
        EXPECT_TRUE(rec.touched(e.start_offset, e.start_offset + 8192));
        EXPECT_FALSE(rec.touched(e.start_offset + 8192, e.end_offset));
    }
    // Without this the test would pass even if the loop had skipped every frame.
    EXPECT_GE(middle, 1);
}

// The same clip through the general entry point: the format must be recognised from the data and
// file name, and the records and model must match those of a direct parse.
TEST(BrawDetectAndParse, FamilySeven) {
    const Bytes file = mt::braw_clip().bytes();
    fs::MemoryStream s(file);
    auto r = motion_meta::detect_and_parse(s, file.size(), "A001.braw", {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), motion_meta::FormatKind::Blackmagic);
    ASSERT_TRUE(r->samples.has_value());
    EXPECT_EQ(r->samples->size(), 4u);
    ASSERT_NE(r->camera_model(), nullptr);
    EXPECT_EQ(*r->camera_model(), "Pocket Cinema Camera 6K");
}

}  // namespace
