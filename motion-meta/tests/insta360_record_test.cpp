/*
 * Feeds hand-built payloads to parse_record and to the payload parse functions, then checks the
 * tags, reader fields, errors and log lines that come back. The Insta360Reader ties records
 * together: extra metadata (id 1) fills it, and IMU data (id 3) is laid out and scaled by what it
 * holds, so the raw IMU tests set its fields first. Timed records leave parse_record as stored
 * bytes that are parsed on first use, which is why their parse functions are also run directly on
 * a cursor. The final test pushes all prefixes of several payloads through both stages.
 */
#include "motion-meta/src/insta360/record.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/util/hex.h"
#include "motion-meta/tests/writers/insta360_writer.h"
#include "support/json.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using insta360::Insta360Reader;
using insta360::parse_record;
using insta360::RecordIndex;
using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<TimeVector3<double>>;

// Options without a filter, so a tag missing from a result was never produced rather than denied.
const InputOptions kOptions{};

// Parses one record that is expected to succeed. A failure is reported with its error text and an
// empty map is returned, so the test runs on and its lookups come back null. The literal 0 is the
// format that the unknown-record warning prints.
GroupedTagMap record(Insta360Reader& reader, std::uint8_t id, const Bytes& payload,
                     const InputOptions& options = kOptions) {
    auto r = parse_record(reader, id, 0, payload, nullptr, options);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? std::move(*r) : GroupedTagMap{};
}

// Null covers both a missing group and a missing tag. The pointer leads into the map, so the map
// has to be held in a variable while it is used.
const TagDescription* tag(const GroupedTagMap& map, GroupId g, TagId t) {
    const TagMap* m = grouped_tag_map_get(map, g);
    return m ? tag_map_get(*m, t) : nullptr;
}

// Typed counterpart of tag(): K selects both the kind asked for and the C++ type returned. Callers
// that dereference the result directly rely on the tag being present.
template <TagKind K>
const kind_type_t<K>* value(const GroupedTagMap& map, GroupId g, TagId t) {
    const TagMap* m = grouped_tag_map_get(map, g);
    return m ? get_t<K>(*m, t) : nullptr;
}

// Keeps the first n bytes. n may equal b.size() but must not exceed it, as the end iterator would
// then lie outside the vector.
Bytes cut(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// ---- record index ------------------------------------------------------------------

Bytes index_entry(std::uint8_t id, std::uint32_t size, std::uint32_t offset) {
    // An entry takes 10 bytes: the id, a second byte, then size and offset with four bytes each.
    // The map holds the pair the other way round, so size 20 at offset 200 becomes {200, 20}.
    return test::InstaBytes().u8(id).u8(9).u32(size).u32(offset).out;
}

// Four entries yield two map items: the one for id 0 is dropped, and of the two for id 3 the later
// one replaces the earlier, leaving {300, 40}.
TEST(InstaRecordIndex, EntriesFillTheMap) {
    Bytes payload = index_entry(3, 100, 10);
    for (auto b : index_entry(0, 5, 5)) payload.push_back(b);
    for (auto b : index_entry(1, 20, 200)) payload.push_back(b);
    for (auto b : index_entry(3, 40, 300)) payload.push_back(b);
    Insta360Reader reader;
    RecordIndex index;
    auto r = parse_record(reader, 0, 0, payload, &index, kOptions);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(index, (RecordIndex{{1, {200, 20}}, {3, {300, 40}}}));

    // Without a map the entries are only checked.
    auto again = parse_record(reader, 0, 0, payload, nullptr, kOptions);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->empty());
}

TEST(InstaRecordIndex, CutEntryFailsAndEmptyIsNothing) {
    Insta360Reader reader;
    RecordIndex index;
    // No bytes means no entries, which is a success and leaves the map empty.
    EXPECT_TRUE(parse_record(reader, 0, 0, {}, &index, kOptions).has_value());
    EXPECT_TRUE(index.empty());
    // Lengths 1 and 9 end inside the first 10-byte entry. Length 11 holds one whole entry and one
    // byte of the next, and still fails: a good entry in front does not rescue the record.
    for (std::size_t n : {1u, 9u, 11u}) {
        Bytes payload = index_entry(1, 1, 1);
        for (auto b : index_entry(2, 1, 1)) payload.push_back(b);
        auto r = parse_record(reader, 0, 0, cut(payload, n), &index, kOptions);
        ASSERT_FALSE(r.has_value()) << n;
        EXPECT_EQ(r.error(), IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }
}

// ---- extra metadata ----------------------------------------------------------------

TEST(InstaRecordExtra, FillsTheReaderAndStoresTheJson) {
    test::InstaExtraFields f;
    f.camera_type = "Insta360 GO 3";
    f.first_frame_timestamp = 5000;
    f.rolling_shutter_time = 12.5;
    f.gyro_timestamp = 2000.0;
    f.is_has_gyro_timestamp = true;
    f.is_raw_gyro = true;
    // The accelerometer range comes first and the gyroscope range second, so {8, 1000} must arrive
    // as acc_range 8 and gyro_range 1000.
    f.gyro_cfg_info = std::array<std::uint32_t, 2>{8, 1000};
    const Bytes payload = test::insta_extra_metadata(f);
    Insta360Reader reader;
    const auto map = record(reader, 1, payload);
    EXPECT_EQ(reader.acc_range, 8.0);
    EXPECT_EQ(reader.gyro_range, 1000.0);
    EXPECT_EQ(reader.rolling_shutter_time, 12.5);
    EXPECT_EQ(reader.first_frame_timestamp, 5000.0);
    EXPECT_TRUE(reader.is_has_gyro_timestamp);
    EXPECT_EQ(reader.gyro_timestamp, 2000.0);
    EXPECT_TRUE(reader.is_raw_gyro);
    // Parsing the record leaves model unset although camera_type was given. It is filled in at a
    // later step of the trailer walk.
    EXPECT_FALSE(reader.model);

    const TagDescription* d = tag(map, GroupId::Default, TagId::Metadata);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->description, "Extra metadata");
    // The stored bytes are the payload unchanged, kept next to the decoded JSON.
    EXPECT_EQ(Bytes(d->value.raw_bytes().begin(), d->value.raw_bytes().end()), payload);
    const auto* cell = d->value.as<TagKind::Json>();
    ASSERT_NE(cell, nullptr);
    // Extra metadata is decoded at once because the reader needs its fields for later records.
    // Nothing is deferred, hence no parse function; timed records are the opposite case.
    EXPECT_TRUE(cell->is_parsed());
    EXPECT_EQ(cell->parse_fn(), nullptr);
    const auto& j = **cell->get();
    EXPECT_EQ(j["camera_type"], "Insta360 GO 3");
    // The test sets seven fields, yet the object has 65 keys, so fields that were left alone get a
    // key too.
    EXPECT_EQ(j.size(), 65u);
    EXPECT_EQ(d->value.to_string(), support::json::write(j));
}

TEST(InstaRecordExtra, UndecodableMessageLeavesTheReader) {
    Insta360Reader reader;
    reader.is_raw_gyro = true;
    // Starts at a value the message does not carry: had its 16 been copied before the decode
    // failed, the last check would no longer see 4.
    reader.acc_range = 4.0;
    // A whole gyro_cfg_info first, then a bad field: nothing of it may reach the reader.
    Bytes payload = test::ProtobufWriter().message(65, test::ProtobufWriter().uint(1, 16)).uint(62, 0).uint(2, 1).out;
    auto r = parse_record(reader, 1, 0, payload, nullptr, kOptions);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    // Field 2 arrives as a number, and the error names camera_type. Decoding therefore gets past
    // gyro_cfg_info before it stops, which is what makes the untouched reader meaningful.
    EXPECT_THAT(r.error().message, ::testing::HasSubstr("camera_type"));
    EXPECT_TRUE(reader.is_raw_gyro);
    EXPECT_EQ(reader.acc_range, 4.0);
}

// ---- IMU ---------------------------------------------------------------------------

TEST(InstaRecordImu, RawSamplesWithScalesFromTheRanges) {
    Insta360Reader reader;
    reader.is_raw_gyro = true;
    reader.acc_range = 8.0;
    reader.gyro_range = 1000.0;
    const Bytes payload = test::insta_raw_imu({{1500, {32768, 0, 65535, 32768, 32769, 0}}, {2500, {1, 2, 3, 4, 5, 6}}});
    // A raw entry is 20 bytes: an 8-byte timestamp and six 16-bit values, accelerometer first and
    // gyroscope second. Two entries make 40.
    ASSERT_EQ(payload.size(), 40u);
    const auto map = record(reader, 3, payload);
    const auto* acc = value<TagKind::Vec_TimeVector3_f64>(map, GroupId::Accelerometer, TagId::Data);
    const auto* gyro = value<TagKind::Vec_TimeVector3_f64>(map, GroupId::Gyroscope, TagId::Data);
    ASSERT_TRUE(acc && gyro);
    // Timestamps are divided by 1000 (1500 becomes 1.5). Values are unsigned with their zero at
    // 32768: 32768 gives 0, 0 gives -32768 and 65535 gives 32767. They stay raw counts; the scale
    // is stored beside them and not applied.
    EXPECT_EQ(*acc, (Samples{{1.5, 0.0, -32768.0, 32767.0}, {2.5, -32767.0, -32766.0, -32765.0}}));
    EXPECT_EQ(*gyro, (Samples{{1.5, 0.0, 1.0, -32768.0}, {2.5, -32764.0, -32763.0, -32762.0}}));
    // Scale is 32768 divided by the range: 32768 / 8 = 4096 counts per g, and 32768 / 1000 =
    // 32.768 counts per deg/s.
    EXPECT_EQ(*value<TagKind::f64>(map, GroupId::Accelerometer, TagId::Scale), 4096.0);
    EXPECT_EQ(*value<TagKind::f64>(map, GroupId::Gyroscope, TagId::Scale), 32.768);
    EXPECT_EQ(*value<TagKind::String>(map, GroupId::Gyroscope, TagId::Unit), "deg/s");
    EXPECT_EQ(*value<TagKind::String>(map, GroupId::Accelerometer, TagId::Unit), "g");
    EXPECT_EQ(tag(map, GroupId::Gyroscope, TagId::Scale)->description, "Gyroscope scale");
    EXPECT_EQ(tag(map, GroupId::Accelerometer, TagId::Data)->description, "Accelerometer data");
}

// One row of ranges set on the reader and the scales they must lead to. An empty optional stands
// for a reader that was given no range.
struct ScaleCase {
    const char* name;
    std::optional<double> acc_range, gyro_range;
    double acc_scale, gyro_scale;
};

class InstaRecordImuScale : public ::testing::TestWithParam<ScaleCase> {};

// Scales depend on the reader and not on samples, so an empty payload is enough to check them.
// Both Data tags must still exist, holding empty vectors.
TEST_P(InstaRecordImuScale, EmptyRawPayloadStillDeclaresUnitsAndScales) {
    Insta360Reader reader;
    reader.is_raw_gyro = true;
    reader.acc_range = GetParam().acc_range;
    reader.gyro_range = GetParam().gyro_range;
    const auto map = record(reader, 3, {});
    EXPECT_EQ(*value<TagKind::f64>(map, GroupId::Accelerometer, TagId::Scale), GetParam().acc_scale);
    EXPECT_EQ(*value<TagKind::f64>(map, GroupId::Gyroscope, TagId::Scale), GetParam().gyro_scale);
    EXPECT_TRUE(value<TagKind::Vec_TimeVector3_f64>(map, GroupId::Gyroscope, TagId::Data)->empty());
    EXPECT_TRUE(value<TagKind::Vec_TimeVector3_f64>(map, GroupId::Accelerometer, TagId::Data)->empty());
}

// Without a usable range the scales fall back to 2048 and 16.384, the same as ranges of 16 and
// 2000 would give: 32768 / 16 and 32768 / 2000. A range of zero is treated like a missing one.
INSTANTIATE_TEST_SUITE_P(Insta360, InstaRecordImuScale,
                         ::testing::Values(ScaleCase{"ranges", 8.0, 1000.0, 4096.0, 32.768},
                                           ScaleCase{"no_ranges", std::nullopt, std::nullopt, 2048.0, 16.384},
                                           // An infinite scale would zero every sample.
                                           ScaleCase{"zero_ranges", 0.0, 0.0, 2048.0, 16.384}),
                         [](const auto& i) { return std::string(i.param.name); });

// A default reader has is_raw_gyro false, which selects the layout with six doubles. Values pass
// through unchanged and only the timestamp is divided by 1000. The gyroscope unit is rad/s here
// instead of deg/s, and no Scale tag is written, so its absence marks samples that need no
// scaling.
TEST(InstaRecordImu, CalibratedSamplesAreTakenAsTheyAre) {
    Insta360Reader reader;
    const Bytes payload = test::insta_imu({{2000, {0.1, -0.2, 1.0, 0.01, 0.02, -0.03}}});
    const auto map = record(reader, 3, payload);
    EXPECT_EQ(*value<TagKind::Vec_TimeVector3_f64>(map, GroupId::Accelerometer, TagId::Data),
              (Samples{{2.0, 0.1, -0.2, 1.0}}));
    EXPECT_EQ(*value<TagKind::Vec_TimeVector3_f64>(map, GroupId::Gyroscope, TagId::Data),
              (Samples{{2.0, 0.01, 0.02, -0.03}}));
    EXPECT_EQ(*value<TagKind::String>(map, GroupId::Gyroscope, TagId::Unit), "rad/s");
    EXPECT_EQ(tag(map, GroupId::Gyroscope, TagId::Scale), nullptr);
    EXPECT_EQ(tag(map, GroupId::Accelerometer, TagId::Scale), nullptr);
}

TEST(InstaRecordImu, CutEntryFailsTheRecord) {
    for (bool raw : {true, false}) {
        Insta360Reader reader;
        reader.is_raw_gyro = raw;
        // One byte more than whole entries: 41 is 2 × 20 + 1 in the raw layout, 57 is 56 + 1 in
        // the calibrated one, where an entry is 8 bytes of timestamp and six doubles.
        const Bytes payload(raw ? 41 : 57, 0);
        auto r = parse_record(reader, 3, 0, payload, nullptr, kOptions);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }
}

// ---- thumbnails, timed records, unknown ids, filters --------------------------------

TEST(InstaRecordTags, ThumbnailsAreBytesCounted) {
    Insta360Reader reader;
    const auto map = record(reader, 2, Bytes(5, 1));
    // Thumbnails are filed under a file name, and their printed form gives the length instead of
    // the content.
    const auto* d = tag(map, GroupId::Default, TagId::file("thumbnail.h264"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->description, "Thumbnail");
    EXPECT_EQ(d->value.to_string(), "5 bytes");
    const auto ext = record(reader, 5, Bytes(300, 2));
    EXPECT_EQ(tag(ext, GroupId::Default, TagId::file("thumbnail-ext.h264"))->value.to_string(), "300 bytes");
}

// One record id with the place, description and kind its tag must have. The payload is the same
// for all rows, so it is not part of the row.
struct TimedCase {
    const char* name;
    std::uint8_t id;
    GroupId group;
    TagId tag;
    const char* description;
    TagKind kind;
};

class InstaRecordTimed : public ::testing::TestWithParam<TimedCase> {};

// The same 16 bytes go to each id, whether or not they form a whole entry there. parse_record must
// accept them all, as it stores the bytes without looking inside; a bad entry shows up when the
// value is first asked for.
TEST_P(InstaRecordTimed, IsKeptAsBytesAndParsedOnFirstUse) {
    Insta360Reader reader;
    const Bytes payload = test::insta_exposure({{1000, 0.5}});  // 16 bytes; a cut entry for some ids
    const auto map = record(reader, GetParam().id, payload);
    const TagDescription* d = tag(map, GetParam().group, GetParam().tag);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->description, GetParam().description);
    EXPECT_EQ(d->value.kind(), GetParam().kind);
    EXPECT_EQ(Bytes(d->value.raw_bytes().begin(), d->value.raw_bytes().end()), payload);
    std::visit(
        [](const auto& cell) {
            // std::visit compiles this lambda for each type the storage can hold. The check skips
            // types without is_parsed, which would otherwise not compile.
            if constexpr (requires { cell.is_parsed(); }) {
                EXPECT_FALSE(cell.is_parsed());
                support::LogCapture logs;  // a value that fails to parse logs; fine here
                (void)cell.get();
                // Holds for cut entries as well: a cell counts as parsed once parsing was tried,
                // whatever came of it.
                EXPECT_TRUE(cell.is_parsed());
            }
        },
        d->value.storage());
}

// Ids 4 and 12 share group, tag, description and kind. If a file has both, they compete for one
// slot, and the trailer walk decides which one stays.
INSTANTIATE_TEST_SUITE_P(
    Insta360, InstaRecordTimed,
    ::testing::Values(
        TimedCase{"exposure", 4, GroupId::Exposure, TagId::Data, "Shutter speed", TagKind::Vec_TimeScalar_f64},
        TimedCase{"exposure_12", 12, GroupId::Exposure, TagId::Data, "Shutter speed", TagKind::Vec_TimeScalar_f64},
        TimedCase{"timelapse", 6, GroupId::Default, TagId::custom("Timestamps"), "Timelapse timestamps",
                  TagKind::Vec_f64},
        TimedCase{"gps", 7, GroupId::GPS, TagId::Data, "GPS data", TagKind::Vec_GpsData},
        TimedCase{"aaa", 9, GroupId::Default, TagId::custom("AAAData"), "AAA data", TagKind::Vec_TimeScalar_Json},
        TimedCase{"anchors", 10, GroupId::Default, TagId::custom("Anchors"), "Anchors (highlight) data",
                  TagKind::Vec_Json},
        TimedCase{"time_map", 128, GroupId::Default, TagId::custom("TimeMap"), "TimeMap",
                  TagKind::Vec_TimeScalar_f64}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(InstaRecordTags, UnknownIdsWarnWithADump) {
    // Must exist before the records are parsed, or their warnings would not be captured.
    support::LogCapture logs;
    Insta360Reader reader;
    // An unknown id is a success with no tags, so a walk can carry on past it.
    EXPECT_TRUE(record(reader, 8, Bytes{0x41, 0x42}).empty());
    EXPECT_TRUE(record(reader, 11, Bytes(300, 0x30)).empty());
    const auto texts = logs.texts(insta360::kRecordTarget, support::LogLevel::Warn);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Unknown Insta360 record: 8, size: 2, format: 0, " + util::hex_dump(Bytes{0x41, 0x42}));
    // The size is the full 300, while the dump stops after the first 256 bytes.
    EXPECT_EQ(texts[1], "Unknown Insta360 record: 11, size: 300, format: 0, " + util::hex_dump(Bytes(256, 0x30)));
}

TEST(InstaRecordTags, DenyFilterDropsItsTag) {
    InputOptions options;
    // The two filters differ in reach: this one removes a single tag and leaves the group's Data
    // in place, the next one removes a group entirely.
    options.denied_tags.insert(TagFilter::tag_in_group(GroupId::Gyroscope, TagId::Unit));
    options.denied_tags.insert(TagFilter::whole_group(GroupId::Exposure));
    Insta360Reader reader;
    const auto map = record(reader, 3, {}, options);
    EXPECT_EQ(tag(map, GroupId::Gyroscope, TagId::Unit), nullptr);
    EXPECT_NE(tag(map, GroupId::Gyroscope, TagId::Data), nullptr);
    // With its only group denied the map itself is empty; no empty group stays behind.
    EXPECT_TRUE(record(reader, 4, {}, options).empty());
}

// ---- parse functions ---------------------------------------------------------------

const ParseError kCut(ParseErrorKind::UnexpectedEof, "failed to fill whole buffer");

// Runs a parse function from the first byte of b. The cursor is gone when this returns, so the
// result must not refer to it.
template <class F>
auto run(F parse, const Bytes& b) {
    support::ByteCursor c(b);
    return parse(c);
}

TEST(InstaTimedPayloads, ExposureAndTimelapse) {
    const Bytes two = test::insta_exposure({{1500, 0.004}, {2500, 0.008}});
    auto e = run(insta360::parse_exposure, two);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, (std::vector<TimeScalar<double>>{{1.5, 0.004}, {2.5, 0.008}}));
    Bytes odd = two;
    odd.push_back(0);
    // One spare byte after two whole 16-byte entries fails the whole payload; the two good entries
    // are not returned.
    EXPECT_EQ(run(insta360::parse_exposure, odd).error(), kCut);
    EXPECT_TRUE(run(insta360::parse_exposure, {})->empty());

    auto t = run(insta360::parse_timelapse_timestamps, test::InstaBytes().u64(250).u64(1000).out);
    // Each timestamp is an 8-byte count divided by 1000: 250 becomes 0.25.
    EXPECT_EQ(*t, (std::vector<double>{0.25, 1.0}));
    EXPECT_EQ(run(insta360::parse_timelapse_timestamps, Bytes(7, 0)).error(), kCut);
}

TEST(InstaTimedPayloads, GpsHemispheresFixAndSpeed) {
    const Bytes b = test::insta_gps({{1700000000, 250, 'A', 45.5, 'S', 7.25, 'W', 10.0, 90.0, 120.5},
                                     {1700000001, 0, 'V', 1.0, 'N', 2.0, 'X', 0.0, 0.0, 0.0}});
    // Two entries of 53 bytes each.
    ASSERT_EQ(b.size(), 106u);
    auto g = run(insta360::parse_gps, b);
    ASSERT_TRUE(g.has_value());
    ASSERT_EQ(g->size(), 2u);
    // 250 is added as thousandths of a second to the whole seconds. 'S' and 'W' turn the sign of
    // latitude and longitude, and the speed is multiplied by 3.6, so 10 becomes 36.
    EXPECT_EQ((*g)[0], (GpsData{true, 1700000000.25, -45.5, -7.25, 36.0, 90.0, 120.5}));
    // 'V' clears the flag, but the entry is still returned with its position. A hemisphere letter
    // such as 'X' leaves the sign as it is.
    EXPECT_FALSE((*g)[1].is_acquired);
    EXPECT_EQ((*g)[1].lat, 1.0);
    EXPECT_EQ((*g)[1].lon, 2.0);
    // The second entry is cut after its first byte and just before its last.
    for (std::size_t extra : {1u, 52u}) EXPECT_EQ(run(insta360::parse_gps, cut(b, 53 + extra)).error(), kCut);
}

// One packed 32-bit word and the four numbers it must unpack to.
struct AaaCase {
    const char* name;
    std::uint32_t packed;
    std::uint32_t grid, luma_y, sum_y, iso;
};

class InstaTimedAaa : public ::testing::TestWithParam<AaaCase> {};

TEST_P(InstaTimedAaa, UnpacksTheWeights) {
    auto a = run(insta360::parse_aaa, test::insta_aaa(77, 1.5f, 0.01f, 3, GetParam().packed));
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->size(), 1u);
    const auto& v = (*a)[0].v;
    // This timestamp is passed on undivided, unlike those of exposure records: 77 stays 77.
    EXPECT_EQ((*a)[0].t, 77.0);
    EXPECT_EQ(v["luma_wg_grid"], GetParam().grid);
    EXPECT_EQ(v["luma_wg_y"], GetParam().luma_y);
    EXPECT_EQ(v["sum_wg_y"], GetParam().sum_y);
    EXPECT_EQ(v["iso_value"], GetParam().iso);
}

// From the lowest bit up the word holds 7 bits of luma_wg_grid, 7 of luma_wg_y, 5 of sum_wg_y and
// 13 of iso_value. The first three are taken as they are: 5 | 6 << 7 | 7 << 14 gives 5, 6 and 7.
// The ISO bits are converted: 1 stays 1, but all 13 bits set, 8191, give 12798.
INSTANTIATE_TEST_SUITE_P(Insta360, InstaTimedAaa,
                         ::testing::Values(AaaCase{"iso_bit", 1u << 19, 0, 0, 0, 1},
                                           AaaCase{"iso_all", 0xFFF80000u, 0, 0, 0, 12798},
                                           AaaCase{"all_bits", 0xFFFFFFFFu, 127, 127, 31, 12798},
                                           AaaCase{"weights", 5u | (6u << 7) | (7u << 14), 5, 6, 7, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(InstaTimedPayloads, AaaObjectAndCutEntry) {
    // 0x7F800000 is the bit pattern of positive infinity. JSON has no such number, so the value is
    // written as null.
    const Bytes b = test::insta_aaa(1, std::bit_cast<float>(0x7F800000u), 0.5f, 9, 0);
    auto a = run(insta360::parse_aaa, b);
    EXPECT_EQ(support::json::write((*a)[0].v),
              R"({"ev_target":null,"exp_time":0.5,"data_stat":9,"luma_wg_grid":0,"luma_wg_y":0,"sum_wg_y":0,"iso_value":0})");
    EXPECT_EQ(run(insta360::parse_aaa, cut(b, 47)).error(), kCut);
}

TEST(InstaTimedPayloads, AnchorGroups) {
    test::InstaBytes b;
    test::insta_anchor_group(b, 18, {10, 20}, 1);
    test::insta_anchor_group(b, 1, {}, 0);
    test::insta_anchor_group(b, 1, {30, 40}, 2);
    auto a = run(insta360::parse_anchors, b.out);
    ASSERT_TRUE(a.has_value());
    // Three groups were written, and the one with an empty list is left out.
    ASSERT_EQ(a->size(), 2u);
    // Type 18 groups its timestamps in pairs, so a count of 1 covers both 10 and 20. In the type 1
    // group a count of 2 gives two lists of one.
    EXPECT_EQ(support::json::write((*a)[0]), R"({"type":18,"timestampType":0,"timestampList":[[10,20]]})");
    EXPECT_EQ(support::json::write((*a)[1]), R"({"type":1,"timestampType":0,"timestampList":[[30],[40]]})");

    test::InstaBytes over;
    test::insta_anchor_group(over, 2, {1, 2}, 0xFFFFFFFFu);  // a count far past the bytes
    EXPECT_EQ(run(insta360::parse_anchors, over.out).error(), kCut);
    EXPECT_EQ(run(insta360::parse_anchors, Bytes{1, 0, 0}).error(), kCut);
}

TEST(InstaTimedPayloads, TimeMapSkipsItsHeader) {
    const Bytes b = test::insta_time_map(2, {{0.5, 1.0}, {1.5, 2.0}});
    auto m = run(insta360::parse_time_map, b);
    ASSERT_TRUE(m.has_value());
    // Both numbers of an entry are taken as stored, with no division of the time.
    EXPECT_EQ(*m, (std::vector<TimeScalar<double>>{{0.5, 1.0}, {1.5, 2.0}}));
    EXPECT_TRUE(run(insta360::parse_time_map, test::insta_time_map(0, {}))->empty());
    EXPECT_EQ(run(insta360::parse_time_map, Bytes(23, 0)).error(), kCut);
    // An empty payload fails here, while for exposures it means no entries: the header is required
    // even when no entry follows.
    EXPECT_EQ(run(insta360::parse_time_map, {}).error(), kCut);
    // m × 32 in 64 bits: 0x08000000 × 32 is 2^32, which would wrap to 0 in 32 bits.
    Bytes wrap = test::InstaBytes().u32(0).u32(0x08000000u).u32(0).u32(0).u64(0).f64(1).f64(2).out;
    EXPECT_EQ(run(insta360::parse_time_map, wrap).error(), kCut);
}

TEST(InstaTimedPayloads, EveryTruncationFailsOrShortens) {
    test::InstaBytes anchors;
    test::insta_anchor_group(anchors, 2, {1, 2, 3, 4}, 2);
    const std::vector<std::pair<std::uint8_t, Bytes>> fixtures = {
        {4, test::insta_exposure({{1, 2}, {3, 4}})},
        {6, test::InstaBytes().u64(1).u64(2).out},
        {7, test::insta_gps({{}, {}})},
        {9, test::insta_aaa(1, 1, 1, 1, 1)},
        {10, anchors.out},
        {128, test::insta_time_map(1, {{1, 2}})},
        {3, test::insta_imu({{1, {}}, {2, {}}})},
        {1, test::insta_extra_metadata({"Insta360 X3", "1_2", {{10, 20}}, {{1, 2, 3, 4}}, 7, 1.5, 2.5, true, true,
                                        {{8, 1000}}})},
    };
    // Holds back the messages logged by the many values that fail to parse below.
    support::LogCapture logs;
    for (const auto& [id, full] : fixtures) {
        for (std::size_t n = 0; n <= full.size(); ++n) {
            // A new reader for each prefix, so that fields filled by one prefix cannot change how
            // the next is read. With its default fields the IMU payload is read in the calibrated
            // layout it was written in.
            Insta360Reader reader;
            auto r = parse_record(reader, id, 0, cut(full, n), nullptr, kOptions);
            // Failing is an accepted outcome. A cut at an entry boundary may also succeed with
            // fewer entries, so the loop asserts neither; it checks that each length is handled
            // without a crash.
            if (!r) continue;
            for (const auto& [g, tags] : *r) {
                // Printing forces the deferred parsing. Without it the timed records would be
                // stored and never read.
                for (const auto& [t, d] : tags) (void)d.value.to_string();
            }
        }
    }
}

}  // namespace
