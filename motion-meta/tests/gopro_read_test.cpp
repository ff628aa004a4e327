// The GoPro reading: raw GPMF files cut at each "DEVC", the samples of the metadata
// track with their times, the HERO5 settings walk, and the family through format
// detection.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/gopro/gopro.h"
#include "motion-meta/src/tags_impl/value_format.h"

#include "motion-meta/tests/writers/gopro_fixtures.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
namespace mt = motion_meta::test;
using writers::Bytes;
using writers::GpmfWriter;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Joins the parts in the order given, with no padding between them, so that damaged files can be
// put together byte by byte.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The tags the probe would hand over, named "probe" so that their sample can be told from the
// blocks, whose names come from their DVNM.
GroupedTagMap probe_tags() {
    GroupedTagMap m;
    insert_tag(m,
               TagDescription{GroupId::Default, TagId::Name, std::nullopt, "probe",
                              TagValue::ready<TagKind::String>("probe", &format_string)},
               {});
    return m;
}

struct Read {
    // Holds either the samples or the error; a test must check it before it looks at the samples.
    support::Expected<std::vector<SampleInfo>, IoError> samples;
    // The reader as it is after the reading, since the parse may change it.
    gopro::GoProReader reader;
    // The flag that was passed in, kept so that a test can see whether the reading itself set it.
    CancelFlag cancel;
};

// Takes the reader by value and moves it back out, so each call starts from its own state and the
// caller's is not touched.
Read read(const Bytes& file, gopro::GoProReader reader, InputOptions options = {},
          CancelFlag cancel = make_cancel_flag()) {
    filesystem::MemoryStream s(file);
    auto r = gopro::parse(s, file.size(), {}, cancel, options, reader);
    return {std::move(r), std::move(reader), std::move(cancel)};
}

gopro::GoProReader with_probe_tags() {
    gopro::GoProReader r;
    r.probe_tags = probe_tags();
    return r;
}

// The is_raw_gpmf mark sends the parse to the block reading instead of the MP4 walk. Without probe
// tags no sample is put in front of the blocks.
gopro::GoProReader raw_reader(bool with_probe_tags = true) {
    gopro::GoProReader r;
    r.is_raw_gpmf = true;
    if (with_probe_tags) r.probe_tags = probe_tags();
    return r;
}

// Null when the map, the Default group or the name is missing. The text belongs to the sample, so
// the pointer must not outlive it.
const std::string* name_of(const SampleInfo& s) {
    if (!s.tag_map) return nullptr;
    const TagMap* d = grouped_tag_map_get(*s.tag_map, GroupId::Default);
    return d ? get_t<TagKind::String>(*d, TagId::Name) : nullptr;
}

std::vector<std::string> names(const std::vector<SampleInfo>& samples) {
    std::vector<std::string> out;
    for (const auto& s : samples) {
        const std::string* n = name_of(s);
        // A nameless sample still takes a place, so comparing the names also checks the number and
        // the order of the samples.
        out.push_back(n ? *n : "-");
    }
    return out;
}

// A device block's contents named by its DVNM.
GpmfWriter named(std::string_view name) {
    GpmfWriter w;
    w.text("DVNM", name);
    GpmfWriter gyro;
    // Gives the stream texts from which an orientation can be built, so that a test can tell
    // whether the post-pass ran on the block.
    gyro.text("ORIN", "ZXY").text("ORIO", "XYZ").values<std::int16_t>("GYRO", 's', 3, {1, 2, 3});
    w.nest("STRM", gyro);
    return w;
}

// ---- Raw GPMF ---------------------------------------------------------------------

TEST(GoProRaw, ProbeTagsThenOneSamplePerBlockAllAtZero) {
    const Bytes file = writers::raw_gpmf({named("a"), named("b"), named("c")});
    // A flag that is set beforehand makes no difference to a raw file: the blocks are read to the
    // end in both rounds.
    for (bool cancelled : {false, true}) {
        auto cancel = make_cancel_flag();
        cancel->store(cancelled);
        const Read r = read(file, raw_reader(), {}, cancel);
        ASSERT_TRUE(r.samples.has_value());
        EXPECT_THAT(names(*r.samples), ElementsAre("probe", "a", "b", "c"));
        for (const auto& s : *r.samples) {
            EXPECT_EQ(s.timestamp_ms, 0.0);
            EXPECT_EQ(s.duration_ms, 0.0);
            // Blocks of a raw file have no track to take times or numbers from, so index and times
            // stay zero instead of counting up.
            EXPECT_EQ(s.sample_index, 0u);
            EXPECT_EQ(s.track_index, 0u);
            EXPECT_FALSE(s.video_rotation.has_value());
        }
        // Each block got its orientation: ZXY read as XYZ.
        const TagMap& gyro = r.samples->at(1).tag_map->at(GroupId::Gyroscope);
        const auto* orientation = get_t<TagKind::String>(gyro, TagId::Orientation);
        ASSERT_NE(orientation, nullptr);
        // X is the second letter of ZXY and gives Y, Y is the third and gives Z, Z is the first
        // and gives X.
        EXPECT_EQ(*orientation, "YZX");
    }
}

TEST(GoProRaw, AFailedBlockIsSkippedAndTheLastEightBytesStartNone) {
    // The inner header announces 99 characters and none follow within the block, so its decoding
    // fails.
    const Bytes bad = cat({text("DEVC"), Bytes{0, 1, 0, 12}, GpmfWriter().header("DVNM", 'c', 1, 99).bytes()});
    const Bytes tiny = cat({text("DEVC"), Bytes{0, 1, 0, 4}, text("abc")});  // payload under 8 bytes
    // The two damaged blocks surround a good one, to show that the reading goes on after a
    // failure. The DEVC at the end is a bare header of exactly eight bytes.
    const Bytes file = cat({writers::raw_gpmf({named("a")}), bad, writers::raw_gpmf({named("c")}), tiny,
                            text("DEVC"), Bytes{0, 0, 0, 0}});
    const Read r = read(file, raw_reader(false));
    ASSERT_TRUE(r.samples.has_value());
    // The failed block leaves no gap in the list, while the tiny one gives a sample without a
    // name, shown as "-".
    EXPECT_THAT(names(*r.samples), ElementsAre("a", "c", "-"));
    ASSERT_TRUE(r.samples->back().tag_map.has_value());
    // A payload too short for an item counts as an empty block, not as a failed one: the map is
    // there and has no groups.
    EXPECT_THAT(*r.samples->back().tag_map, IsEmpty());
}

TEST(GoProRaw, FirstSampleOnlyKeepsTheFirstBlockThatDecodes) {
    const Bytes bad = cat({text("DEVC"), Bytes{0, 1, 0, 12}, GpmfWriter().header("DVNM", 'c', 1, 99).bytes()});
    InputOptions first;
    first.first_sample_only = true;
    // The failed block comes first, so the reading may not stop at the first DEVC, only at the
    // first that gives a sample.
    const Read r = read(cat({bad, writers::raw_gpmf({named("b"), named("c")})}), raw_reader(), first);
    ASSERT_TRUE(r.samples.has_value());
    // The probe's sample does not count as the first one; a block is still read after it.
    EXPECT_THAT(names(*r.samples), ElementsAre("probe", "b"));
}

// A stream whose bytes cannot be read past the first 100.
class FailsAfter final : public filesystem::ReadSeek {
public:
    explicit FailsAfter(Bytes b) : inner_(std::move(b)) {}
    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        auto p = inner_.stream_position();
        // From byte 100 on nothing can be read, wherever the reader got there from: by reading on
        // or by a seek.
        if (*p >= 100) return support::unexpected(IoError(IoErrorKind::PermissionDenied, "no"));
        // Cuts a read that would cross byte 100, so the bytes before it are still delivered and
        // the error comes with the next read. The check above keeps 100 - *p from going below
        // zero.
        return inner_.read(buf.first(std::min<std::size_t>(buf.size(), 100 - *p)));
    }
    // Seeking past byte 100 is allowed and succeeds; it is the read there that fails.
    support::Expected<std::uint64_t, IoError> seek(filesystem::SeekFrom w, std::int64_t o) override {
        return inner_.seek(w, o);
    }

private:
    filesystem::MemoryStream inner_;
};

TEST(GoProRaw, AReadErrorFailsTheReading) {
    // Three blocks reach past byte 100, so the error comes when some data has already been read.
    FailsAfter s(writers::raw_gpmf({named("a"), named("b"), named("c")}));
    gopro::GoProReader reader = raw_reader();
    // The caller's size does not decide what is reserved.
    auto r = gopro::parse(s, std::numeric_limits<std::uint64_t>::max(), {}, make_cancel_flag(), {}, reader);
    ASSERT_FALSE(r.has_value());
    // The stream's own error comes back unchanged, and the samples read up to then are not
    // returned. A block that fails to decode is skipped instead.
    EXPECT_EQ(r.error(), IoError(IoErrorKind::PermissionDenied, "no"));
}

// ---- MP4 ---------------------------------------------------------------------------

Bytes block(std::string_view name) { return writers::device_block(named(name)).bytes(); }

TEST(GoProMp4, SamplesCarryTheWalksTimesIndicesAndRotation) {
    // 0-4 byte samples are not counted; a 6-byte one is, without a sample.
    mt::Mp4Writer w = mt::gopro_mp4({block("a"), Bytes(3, 1), text("abcdef"), block("b")});
    // The raw mark is not set, so the file is walked as an MP4.
    const Read r = read(w.bytes(), with_probe_tags());
    ASSERT_TRUE(r.samples.has_value());
    ASSERT_THAT(names(*r.samples), ElementsAre("probe", "a", "b"));
    const SampleInfo& a = r.samples->at(1);
    const SampleInfo& b = r.samples->at(2);
    EXPECT_EQ(a.timestamp_ms, 0.0);
    EXPECT_EQ(a.duration_ms, 1001.0);
    EXPECT_EQ(a.sample_index, 0u);
    // The three-byte sample gets no index and the six-byte one gets 1, so block b has index 2
    // although it is the fourth sample of the track.
    EXPECT_EQ(b.sample_index, 2u);
    // The time does count the samples that were passed over: three of 1001 ms lie before this one.
    EXPECT_EQ(b.timestamp_ms, 3003.0);
    for (const SampleInfo* s : {&a, &b}) {
        EXPECT_EQ(s->track_index, 1u);
        EXPECT_EQ(s->video_rotation, 90u);
    }
    // The probe's sample comes from no track, so it has no rotation to carry.
    EXPECT_FALSE(r.samples->front().video_rotation.has_value());
}

TEST(GoProMp4, TimesInA90kScale) {
    // The first sample is too short for a device block and gives none, but its 3003 ticks still
    // move the next one on.
    mt::Mp4Writer w = mt::gopro_mp4({text("abcdef"), block("a")}, 90000, 3003);
    const Read r = read(w.bytes(), gopro::GoProReader{});
    ASSERT_TRUE(r.samples.has_value());
    ASSERT_EQ(r.samples->size(), 1u);
    // 3003 / 90000 s is 33.3666... ms, cut down to the microsecond and not rounded up to 33.367.
    EXPECT_DOUBLE_EQ(r.samples->at(0).timestamp_ms, 33.366);
    // The duration is the difference of two cut times: 6006 ticks end at 66.733, so it comes to
    // 33.367, not 33.366.
    EXPECT_DOUBLE_EQ(r.samples->at(0).duration_ms, 66.733 - 33.366);
}

TEST(GoProMp4, FirstSampleOnlyStopsAfterTheFirstSampleRead) {
    InputOptions first;
    first.first_sample_only = true;
    const Bytes gpmf = mt::gopro_mp4({block("a"), block("b")}).bytes();
    const Read r = read(gpmf, with_probe_tags(), first);
    ASSERT_TRUE(r.samples.has_value());
    EXPECT_THAT(names(*r.samples), ElementsAre("probe", "a"));
    // The reading stops the walk by setting the caller's own flag, so a caller that uses the flag
    // again must clear it first.
    EXPECT_TRUE(r.cancel->load());

    const Read other = read(mt::gopro_mp4({text("abcdef"), block("b")}).bytes(), gopro::GoProReader{}, first);
    ASSERT_TRUE(other.samples.has_value());
    // The six-byte sample was the first one read and ended the walk, although it gave nothing.
    // Block b is not reached.
    EXPECT_THAT(*other.samples, IsEmpty());

    // Without a flag of the caller's the walk still stops.
    filesystem::MemoryStream s(gpmf);
    gopro::GoProReader reader;
    // A null flag is allowed: the walk must have some other means to stop, since the option works
    // through the flag.
    auto none = gopro::parse(s, gpmf.size(), {}, nullptr, first, reader);
    ASSERT_TRUE(none.has_value());
    // Only block a; this reader has no probe tags to put in front.
    EXPECT_EQ(none->size(), 1u);
}

TEST(GoProMp4, WithoutAMetadataTrackOnlyTheProbeTagsRemain) {
    mt::Mp4Writer w;
    w.tracks = {mt::video_track()};
    // The outcome is the same with the flag set beforehand: the probe's tags do not depend on the
    // walk finding anything.
    for (bool cancelled : {false, true}) {
        auto cancel = make_cancel_flag();
        cancel->store(cancelled);
        const Read r = read(w.bytes(), with_probe_tags(), {}, cancel);
        ASSERT_TRUE(r.samples.has_value());
        EXPECT_THAT(names(*r.samples), ElementsAre("probe"));
    }
}

TEST(GoProMp4, AFailedWalkLosesTheProbeTagsToo) {
    const Read r = read(text("not an mp4 file at all"), with_probe_tags());
    // The result is either samples or an error, so a failed walk has no place to return the
    // probe's sample.
    EXPECT_FALSE(r.samples.has_value());
}

// ---- HERO5 settings -------------------------------------------------------------------

const TagId kEisa = TagId::unknown(0x45495341);
// The id is the four letters of the name as ASCII codes, highest byte first.
const TagId kVfov = TagId::unknown(0x56464F56);

// Gives the value of a setting and checks the rest of its tag on the way, so each test that reads
// a setting also checks its description and its printed form.
std::optional<std::string> setting(const SampleInfo& s, const TagId& id) {
    if (!s.tag_map) return std::nullopt;
    const TagMap* d = grouped_tag_map_get(*s.tag_map, GroupId::Default);
    const std::string* v = d ? get_t<TagKind::String>(*d, id) : nullptr;
    if (v == nullptr) return std::nullopt;
    const TagDescription& t = d->at(id);
    EXPECT_EQ(t.native_id, std::nullopt);
    // Knows just the two ids above; any other id would be compared with the wrong name.
    EXPECT_EQ(t.description, id == kEisa ? "EISA" : "VFOV");
    EXPECT_EQ(t.value.to_string(), *v);
    return *v;
}

gopro::GoProReader hero(std::string model) {
    gopro::GoProReader r;
    r.model = std::move(model);
    return r;
}

// A file of boxes: ftyp, then the given ones.
Bytes boxes(std::initializer_list<Bytes> parts) {
    // The ftyp in front means the walk has to step over a box that holds nothing for it before it
    // meets the given ones.
    return cat({mt::box("ftyp", text("isom")), cat(parts)});
}

// A clip without a metadata track whose user data holds a "SETT" box.
Bytes sett_clip(const Bytes& payload) {
    mt::Mp4Writer w;
    // With no metadata track the parse yields no samples of its own, so whatever comes back was
    // added for the settings.
    w.tracks = {mt::video_track()};
    w.udta = mt::box("SETT", payload);
    return w.bytes();
}

struct Walked {
    support::Expected<void, IoError> result;
    SampleInfo first;
};

// Calls the settings walk directly, without the check of the model and without the MP4 walk, which
// files this broken would not pass.
Walked walk_sett(const Bytes& file) {
    filesystem::MemoryStream s(file);
    Walked w{{}, {}};
    // The walk writes into a map that already exists, so the optional has to be filled before it
    // is dereferenced.
    w.first.tag_map.emplace();
    w.result = gopro::parse_sett(s, *w.first.tag_map, {});
    return w;
}

struct SettCase {
    const char* name;
    std::uint8_t stab, lens;
    // Nullopt means that the byte is in no table: the tag must be absent and a debug message must
    // name the byte.
    std::optional<std::string> eisa, vfov;
};

class GoProSett : public ::testing::TestWithParam<SettCase> {};

TEST_P(GoProSett, TheTwoBytesByTheirTables) {
    const auto& c = GetParam();
    support::LogCapture logs;
    spdlog::level::level_enum was = support::logger(gopro::kTarget).level();
    // The messages are logged at debug level, so the level is lowered for the reading. It is put
    // back before the first ASSERT, which could leave the test early and keep the change for the
    // tests after it.
    support::logger(gopro::kTarget).set_level(spdlog::level::debug);
    const Bytes payload = writers::sett_payload(c.stab, c.lens);
    const Read r = read(sett_clip(payload), hero("HERO5 Black"));
    support::logger(gopro::kTarget).set_level(was);
    ASSERT_TRUE(r.samples.has_value());
    ASSERT_EQ(r.samples->size(), 1u);  // the placeholder
    EXPECT_EQ(setting(r.samples->at(0), kEisa), c.eisa);
    EXPECT_EQ(setting(r.samples->at(0), kVfov), c.vfov);
    std::vector<std::string> want;
    // The message shows nine payload bytes in hex, each with a space after it. The stabilisation
    // byte is the sixth and the lens byte the eighth; the rest is filler.
    const std::string hex = "ee ee ee ee ee " + fmt::format("{:02x} ee {:02x} ee ", c.stab, c.lens);
    // The stabilisation byte is reported first, so the order of these two lines matters for the
    // comparison.
    if (!c.eisa) want.push_back("Unknown stab byte " + hex);
    if (!c.vfov) want.push_back("Unknown lens byte " + hex);
    EXPECT_EQ(logs.texts(gopro::kTarget, support::LogLevel::Debug), want);
}

// Several bytes can share a value: 0x00 and 0x02 both give N, 0x00 and 0x40 both give W. The two
// bytes are looked up independently, so in unknown_stab the lens still gives M.
INSTANTIATE_TEST_SUITE_P(Hero5, GoProSett,
                         ::testing::Values(SettCase{"y_s", 0x10, 0x63, "Y", "S"}, SettCase{"n_w", 0x00, 0x00, "N", "W"},
                                           SettCase{"n_w40", 0x02, 0x40, "N", "W"},
                                           SettCase{"m", 0x10, 0x41, "Y", "M"}, SettCase{"n", 0x10, 0x42, "Y", "N"},
                                           SettCase{"l", 0x10, 0x44, "Y", "L"},
                                           SettCase{"unknown_stab", 0x01, 0x41, std::nullopt, "M"},
                                           SettCase{"unknown_both", 0x11, 0x45, std::nullopt, std::nullopt}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(GoProSettWalk, OnlyHero5ModelsAndOnlyPayloadsOfNineBytes) {
    const Bytes file = sett_clip(writers::sett_payload(0x10, 0x63));
    // The model's text may hold the name anywhere, not just at the start.
    for (const char* model : {"HERO5 Black", "GoPro HERO5 Session"}) {
        const Read r = read(file, hero(model));
        ASSERT_TRUE(r.samples.has_value());
        EXPECT_EQ(setting(r.samples->at(0), kEisa), "Y") << model;
    }
    for (const char* model : {"HERO6 Black", "HERO 5"}) {
        const Read r = read(file, hero(model));
        ASSERT_TRUE(r.samples.has_value());
        // Another model gets no settings and no placeholder sample either, so the list is empty.
        EXPECT_THAT(*r.samples, IsEmpty()) << model;
    }
    const Read eight = read(sett_clip(writers::sett_payload(0x10, 0x63, 8)), hero("HERO5 Black"));
    ASSERT_TRUE(eight.samples.has_value());
    ASSERT_EQ(eight.samples->size(), 1u);
    // One byte too few: the placeholder is still made, but neither tag is read from the part that
    // is there.
    EXPECT_THAT(*eight.samples->at(0).tag_map, IsEmpty());

    InputOptions deny;
    // The settings go through the same filter as other tags. The placeholder is made all the same
    // and stays empty.
    deny.denied_tags.insert(TagFilter::whole_group(GroupId::Default));
    const Read denied = read(file, hero("HERO5 Black"), deny);
    ASSERT_TRUE(denied.samples.has_value());
    EXPECT_THAT(*denied.samples->at(0).tag_map, IsEmpty());
}

TEST(GoProSettWalk, DescendsMoovAndUdtaAndTheLaterBoxWins) {
    const Bytes inner = mt::box("udta", mt::box("SETT", writers::sett_payload(0x10, 0x63)));
    const Bytes in_trak = mt::box("trak", mt::box("SETT", writers::sett_payload(0x00, 0x41)));
    // The later box's lens byte is unknown: the earlier "VFOV" stays.
    const Bytes later = mt::box("SETT", writers::sett_payload(0x02, 0x99));
    // The box in udta stores Y and S. The last box, at the top level behind a free box, then turns
    // the first into N, while its unknown lens byte writes nothing and so cannot clear the S.
    const Walked w = walk_sett(boxes({mt::box("moov", cat({in_trak, inner})), mt::box("free", text("xyz")), later}));
    ASSERT_TRUE(w.result.has_value());
    EXPECT_EQ(setting(w.first, kEisa), "N");
    EXPECT_EQ(setting(w.first, kVfov), "S");
}

TEST(GoProSettWalk, TheFirstSampleTakesTheTags) {
    mt::Mp4Writer w = mt::small_gopro_mp4();
    const Read r = read(w.bytes(), hero("HERO5 Black"));
    ASSERT_TRUE(r.samples.has_value());
    ASSERT_EQ(r.samples->size(), 3u);
    // A clip with samples of its own gets no placeholder: the settings join the tags of the first
    // sample and no other.
    EXPECT_EQ(setting(r.samples->at(0), kEisa), "Y");
    EXPECT_EQ(setting(r.samples->at(1), kEisa), std::nullopt);
}

// Box sizes are written highest byte first. A size of 1 says that the true size follows the type
// as a 64-bit number.
Bytes u32(std::uint32_t v) { return writers::be<std::uint32_t>({v}); }
Bytes u64(std::uint64_t v) { return writers::be<std::uint64_t>({v}); }

TEST(GoProSettWalk, EndsQuietlyOrFails) {
    const Bytes sett = mt::box("SETT", writers::sett_payload(0x10, 0x63));
    struct Case {
        const char* name;
        Bytes file;
        // False stands for one certain error, the end of the file inside a payload. A damaged
        // header ends the walk without an error.
        bool ok;
        std::optional<std::string> eisa;
    };
    // Most cases put a good box behind the damage, so the expected value tells whether the walk
    // got that far. In size_below_header the size 6 leads into the middle of the first header,
    // where the bytes 0, 0, 0, 17 and "SETT" form a box of 8 + 9 bytes. A payload of 2^62 bytes
    // must fail like any other that is cut short.
    const Case cases[] = {
        {"ends_after_the_last_box", boxes({sett}), true, "Y"},
        {"cut_inside_a_header", cat({boxes({sett}), Bytes{0, 0, 1}}), true, "Y"},
        {"size_zero", boxes({u32(0), text("SETT"), sett}), true, std::nullopt},
        {"type_zero", boxes({u32(20), u32(0), sett}), true, std::nullopt},
        // A 64-bit size whose end overflows ends the walk instead of wrapping back.
        {"wide_size_overflows", boxes({sett, u32(1), text("free"), u64(~std::uint64_t{0} - 4), sett}), true, "Y"},
        // Sizes below the header: on at the box start plus the size.
        {"size_below_header",
         boxes({u32(6), text("xx"), Bytes{0, 0}, Bytes{0, 17}, text("SETT"), writers::sett_payload(0x02, 0x63)}),
         true, "N"},
        // On at byte 3 of the box, where no box can be read: the walk ends.
        {"wide_size_below_header", boxes({u32(1), text("SETT"), u64(3), sett}), true, std::nullopt},
        {"payload_cut_short", boxes({u32(8 + 20), text("SETT"), writers::sett_payload(0x10, 0x63)}), false,
         std::nullopt},
        {"huge_payload", boxes({u32(1), text("SETT"), u64(std::uint64_t{1} << 62), sett}), false, std::nullopt},
    };
    for (const auto& c : cases) {
        const Walked w = walk_sett(c.file);
        ASSERT_EQ(w.result.has_value(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(w.result.error(), IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")) << c.name;
            // A failed case has no tags worth comparing, so its check ends with the error.
            continue;
        }
        EXPECT_EQ(setting(w.first, kEisa), c.eisa) << c.name;
    }
}

// ---- Through format detection ------------------------------------------------------

TEST(GoProDetectAndParse, AGoProClipWithItsSamples) {
    const Bytes file = mt::small_gopro_mp4().bytes();
    // An extension in capitals, another container's extension and none at all: the contents
    // decide.
    for (const char* path : {"/v/GX010001.MP4", "/v/clip.mov", "/v/clip"}) {
        // A new stream for each path, because the reading moves the position.
        filesystem::MemoryStream s(file);
        auto r = detect_and_parse(s, file.size(), path, {}, make_cancel_flag(), {});
        ASSERT_TRUE(r.has_value()) << path;
        EXPECT_EQ(r->kind(), FormatKind::GoPro);
        ASSERT_TRUE(r->samples.has_value());
        ASSERT_EQ(r->samples->size(), 3u);
        const auto& reader = std::get<gopro::GoProReader>(r->format);
        EXPECT_FALSE(reader.is_raw_gpmf);
        EXPECT_EQ(reader.model, std::nullopt);  // "GoPro MET" only
        const TagMap& gyro = r->samples->at(0).tag_map->at(GroupId::Gyroscope);
        EXPECT_NE(get_t<TagKind::Vec_Vector3_i16>(gyro, TagId::Data), nullptr);
        // The third sample starts after two of 1001 ms.
        EXPECT_EQ(r->samples->at(2).timestamp_ms, 2002.0);
    }
    filesystem::MemoryStream s(file);
    auto mxf = detect_and_parse(s, file.size(), "/v/clip.mxf", {}, make_cancel_flag(), {});
    // The extension keeps the clip from being taken for this format. Whether another format takes
    // it or the detection fails is left open.
    EXPECT_TRUE(!mxf.has_value() || mxf->kind() != FormatKind::GoPro);
}

TEST(GoProDetectAndParse, ARawGpmfFile) {
    const Bytes file = writers::raw_gpmf({named("a"), named("b")});
    filesystem::MemoryStream s(file);
    auto r = detect_and_parse(s, file.size(), "/v/telemetry.gpmf", {}, make_cancel_flag(), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), FormatKind::GoPro);
    EXPECT_TRUE(std::get<gopro::GoProReader>(r->format).is_raw_gpmf);
    ASSERT_TRUE(r->samples.has_value());
    // The probe's single-group walk first, then each block grouped by its streams.
    ASSERT_EQ(r->samples->size(), 3u);
    // The probe walks the file into the Default group alone, so its map has one group however many
    // streams there are.
    EXPECT_EQ(r->samples->at(0).tag_map->size(), 1u);
    EXPECT_TRUE(r->samples->at(1).tag_map->contains(GroupId::Gyroscope));
}

// Past two probe blocks (4 MiB each) the probe joins the file's head and tail, which is
// no whole GPMF stream: the head alone is walked.
TEST(GoProDetectAndParse, ARawGpmfFileLargerThanTheProbe) {
    const Bytes one = writers::device_block(writers::one_second_device_contents()).bytes();
    // The whole number of blocks that fits in 9 MiB. The division rounds down, so the size is
    // checked below to be still above the 8 MiB of two probe blocks.
    const std::size_t blocks = (std::size_t{9} << 20) / one.size();
    Bytes file;
    file.reserve(blocks * one.size());
    for (std::size_t i = 0; i < blocks; ++i) file.insert(file.end(), one.begin(), one.end());
    ASSERT_GT(file.size(), std::size_t{8} << 20);
    ASSERT_NE((std::size_t{4} << 20) % one.size(), 0u);  // the head ends inside a block
    filesystem::MemoryStream s(file);
    auto r = detect_and_parse(s, file.size(), "/v/telemetry.gpmf", {}, make_cancel_flag(), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), FormatKind::GoPro);
    const auto& reader = std::get<gopro::GoProReader>(r->format);
    EXPECT_TRUE(reader.is_raw_gpmf);
    // The model has to be found in the head alone, even though the head ends inside a block.
    EXPECT_EQ(reader.model, "HERO11 Black");
    ASSERT_TRUE(r->samples.has_value());
    // One sample for the probe's tags and one for each block: the cut head limits the probe, not
    // the reading.
    EXPECT_EQ(r->samples->size(), blocks + 1);
}

// Every prefix of a raw file and of a small clip reads without fault.
TEST(GoProTruncation, EveryPrefixReads) {
    for (const Bytes& file : {writers::raw_gpmf({named("a"), named("b")}), mt::small_gopro_mp4().bytes()}) {
        // Runs from the empty file to the whole one, both included, so each possible cut is tried
        // once.
        for (std::size_t n = 0; n <= file.size(); ++n) {
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            auto reader = gopro::detect(cut, {});
            // A prefix too short to be recognised is passed over; the detection only has to
            // survive it.
            if (!reader) continue;
            // Set by hand so that the settings walk runs on the cut files as well.
            reader->model = "HERO5 Black";
            filesystem::MemoryStream s(cut);
            auto r = gopro::parse(s, cut.size(), {}, make_cancel_flag(), {}, *reader);
            // An error is a fair answer to a cut file. The test makes no checks of its own and
            // fails only if something crashes or throws.
            if (!r) continue;
            for (const auto& sample : *r) {
                if (!sample.tag_map) continue;
                for (const auto& [g, tags] : *sample.tag_map) {
                    // Printing reads each stored value in full, so a value that was decoded with a
                    // wrong length can show itself here.
                    for (const auto& [id, tag] : tags) (void)tag.value.to_string();
                }
            }
        }
    }
}

}  // namespace
