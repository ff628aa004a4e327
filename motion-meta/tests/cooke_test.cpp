/*
 * Runs cooke::parse over YAML text made of records and checks the samples, tags and log lines that
 * result. Records are handled in order: header and general records become JSON tags, calibration
 * records are held for the readings that follow them, and raw records become timed readings. A
 * record whose timecode differs from the previous one joins the current sample and then closes it.
 * tag(), json_tag() and readings() look into one sample and give null for what is absent, so tests
 * can check for absence as well. read_rows() and read_timecode() are tested directly on parsed
 * JSON.
 */
#include "motion-meta/src/cooke/mod.h"

#include "motion-meta/src/detect.h"
#include "motion-meta/tests/writers/cooke_writer.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace cooke = motion_meta::cooke;
namespace ck = motion_meta::test::cooke;
namespace fs = motion_meta::filesystem;
using motion_meta::GroupedTagMap;
using motion_meta::GroupId;
using motion_meta::InputOptions;
using motion_meta::IoError;
using motion_meta::IoErrorKind;
using motion_meta::Json;
using motion_meta::SampleInfo;
using motion_meta::TagFilter;
using motion_meta::TagId;
using motion_meta::TagKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kTarget = "motion_meta::cooke";

using Readings = std::vector<motion_meta::TimeVector3<double>>;

support::Expected<std::vector<SampleInfo>, IoError> run(std::string_view text, InputOptions options = {},
                                                        motion_meta::CancelFlag cancel = motion_meta::make_cancel_flag()) {
    fs::MemoryStream s(ck::text(text));
    return cooke::parse(s, std::move(cancel), std::move(options));
}

// Null can mean no tag map, no such group or no such tag. The pointer leads into s, which has to
// outlive it.
const motion_meta::TagDescription* tag(const SampleInfo& s, const GroupId& g, const TagId& id) {
    if (!s.tag_map) return nullptr;
    const auto* group = motion_meta::grouped_tag_map_get(*s.tag_map, g);
    return group == nullptr ? nullptr : motion_meta::tag_map_get(*group, id);
}

const Json* json_tag(const SampleInfo& s, const GroupId& g, const TagId& id) {
    const auto* group = s.tag_map ? motion_meta::grouped_tag_map_get(*s.tag_map, g) : nullptr;
    return group == nullptr ? nullptr : motion_meta::get_t<TagKind::Json>(*group, id);
}

// Null means that the group is absent, which is not the same as an empty list: a record with empty
// Datavals still creates the group.
const Readings* readings(const SampleInfo& s, const GroupId& g) {
    const auto* group = s.tag_map ? motion_meta::grouped_tag_map_get(*s.tag_map, g) : nullptr;
    return group == nullptr ? nullptr : motion_meta::get_t<TagKind::Vec_TimeVector3_f64>(*group, TagId::Data);
}

std::vector<double> times(const Readings& r) {
    std::vector<double> out;
    for (const auto& v : r) out.push_back(v.t);
    return out;
}

// "type" of every JSON tag in the sample, in tag-map order.
std::vector<std::string> json_types(const SampleInfo& s) {
    std::vector<std::string> out;
    // Follows the order of the tag map, not of the records, so expected lists may differ from the
    // order in the text. Tags of other kinds, such as readings, are skipped.
    for (const auto& [g, tags] : *s.tag_map) {
        for (const auto& [id, t] : tags) {
            if (const auto* cell = t.value.as<TagKind::Json>()) out.push_back((**cell->get())["RecordType"]);
        }
    }
    return out;
}

// ---- detection

TEST(CookeDetect, FindsEitherHeaderTextAnywhere) {
    struct Case {
        std::string probe;
        bool want;
    };
    // The text may stand anywhere, but its spelling must match exactly, with the space after the
    // colon and the case of the letters. A temporal record alone is not enough.
    const Case cases[] = {
        {"RecordType: rt.header.lens.info", true},
        {"xx\nRecordType: rt.header.recorder.info\nyy", true},
        {"RecordType: rt.header.lens.inf", false},
        {"RecordType:rt.header.lens.info", false},
        {"recordtype: rt.header.lens.info", false},
        {"RecordType: rt.temporal.lens.general", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto r = cooke::detect(ck::text(c.probe));
        EXPECT_EQ(r.has_value(), c.want) << c.probe;
        if (r) {
            EXPECT_EQ(r->model, "YAML metadata");
        }
    }
}

TEST(CookeDetect, IsFamilyEighteenForYamlFiles) {
    const std::string text = ck::file({ck::record("rt.header.lens.info", "Name: a\n")});
    // The extension is compared without regard to case, and a path without one is accepted; the
    // same text under '.txt' is refused below.
    for (const char* path : {"/v/lens.yml", "/v/lens.YAML", "/v/lens"}) {
        fs::MemoryStream s(ck::text(text));
        auto r = motion_meta::detect_and_parse(s, text.size(), path, {}, motion_meta::make_cancel_flag(), {});
        ASSERT_TRUE(r.has_value()) << path;
        EXPECT_EQ(r->kind(), motion_meta::FormatKind::Cooke);
        ASSERT_NE(r->camera_model(), nullptr);
        EXPECT_EQ(*r->camera_model(), "YAML metadata");
        ASSERT_TRUE(r->samples.has_value());
        EXPECT_EQ(r->samples->size(), 1u);
    }
    fs::MemoryStream s(ck::text(text));
    EXPECT_FALSE(
        motion_meta::detect_and_parse(s, text.size(), "/v/lens.txt", {}, motion_meta::make_cancel_flag(), {}).has_value());
}

// ---- records to tags and samples

TEST(CookeParse, HeaderRecordsBecomeJsonTags) {
    // None of these records has a timecode, so they all stay in one sample. Each goes to its own
    // pair of group and tag id; recorder info is the one kept outside the Lens group.
    auto r = run(ck::file({ck::record("rt.header.lens.info", "Name: S7i\nSerial: 12\n"),
                           ck::record("rt.header.recorder.info"), ck::record("rt.header.lens.shading"),
                           ck::record("rt.header.lens.distortion"), ck::record("rt.temporal.lens.general")}));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    const SampleInfo& s = (*r)[0];
    EXPECT_EQ(s.sample_index, 0u);
    EXPECT_EQ(s.track_index, 0u);
    EXPECT_FALSE(s.video_rotation.has_value());
    const auto* info = tag(s, GroupId::Lens, TagId::Metadata);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->description, "Lens info");
    EXPECT_FALSE(info->native_id.has_value());
    EXPECT_TRUE(info->value.raw_bytes().empty());
    EXPECT_EQ(*json_tag(s, GroupId::Lens, TagId::Metadata),
              Json::parse(R"({"RecordType":"rt.header.lens.info","Name":"S7i","Serial":12})"));
    EXPECT_EQ(info->value.to_string(),
              R"(Object {"RecordType": String("rt.header.lens.info"), "Name": String("S7i"), "Serial": Number(12)})");
    EXPECT_EQ(tag(s, GroupId::Default, TagId::Metadata)->description, "Recorder info");
    EXPECT_EQ(tag(s, GroupId::Lens, TagId::Shading)->description, "Lens shading");
    EXPECT_EQ(tag(s, GroupId::Lens, TagId::Distortion)->description, "Lens distortion");
    EXPECT_EQ(tag(s, GroupId::Lens, TagId::Data)->description, "Lens data");
}

TEST(CookeParse, TimecodesGroupRecords) {
    const std::string t0 = ck::timecode(1, 0, 0, 0);
    const std::string t1 = ck::timecode(1, 0, 0, 1);
    // The shading record is the first with a timecode. It differs from the absent one before it,
    // so it joins the first sample and closes it. The distortion record repeats t0 and opens the
    // second, which the change to t1 closes. The gyroscope record repeats t1 and is left in the
    // third when the input ends.
    auto r = run(ck::file({ck::record("rt.header.lens.info"), ck::record("rt.header.recorder.info"),
                           ck::record("rt.header.lens.shading", t0), ck::record("rt.header.lens.distortion", t0),
                           ck::record("rt.temporal.lens.general", t1),
                           ck::raw_record("gyro", 10, {{1, 2, 3}}, t1)}));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 3u);
    EXPECT_THAT(json_types((*r)[0]), ElementsAre("rt.header.recorder.info", "rt.header.lens.info", "rt.header.lens.shading"));
    EXPECT_THAT(json_types((*r)[1]), ElementsAre("rt.header.lens.distortion", "rt.temporal.lens.general"));
    EXPECT_THAT(json_types((*r)[2]), IsEmpty());
    ASSERT_NE(readings((*r)[2], GroupId::Gyroscope), nullptr);
    for (std::size_t i = 0; i < r->size(); ++i) EXPECT_EQ((*r)[i].sample_index, i);
}

TEST(CookeParse, CalibrationsAloneGiveNoSample) {
    // Calibrations only set state for later readings and add no tag. A sample still empty at the
    // end of the input is not delivered.
    auto r = run(ck::file({ck::record("rt.header.lens.cal.gyro", "Row_1: [1]\nRow_2: [1]\nRow_3: [1]\n"),
                           ck::record("rt.header.lens.cal.accelerometer", "Row_1: [1]\n")}));
    ASSERT_TRUE(r.has_value());
    EXPECT_THAT(*r, IsEmpty());
}

TEST(CookeParse, RawReadingsAreTimedAndAppendedWithinASample) {
    auto r = run(ck::file({ck::raw_record("gyro", 15000, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}),
                           ck::raw_record("gyro", 30000, {{4, 4, 4}, {5, 5, 5}})}));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    const Readings* g = readings((*r)[0], GroupId::Gyroscope);
    ASSERT_NE(g, nullptr);
    // Timestamps count 150000 ticks per second and belong to the last reading of a record; the
    // others are spread evenly since the previous timestamp, or since 0 at the start. The first
    // record gives 5000, 10000 and 15000 ticks, the second, with two readings, 22500 and 30000.
    EXPECT_THAT(times(*g), ElementsAre(1.0 / 30, 1.0 / 15, 0.1, 0.15, 0.2));
    EXPECT_EQ((*g)[4], (motion_meta::TimeVector3<double>{0.2, 5, 5, 5}));
    const auto* unit = tag((*r)[0], GroupId::Gyroscope, TagId::Unit);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->description, "Gyroscope unit");
    EXPECT_EQ(unit->value.to_string(), "rad/s");
    const auto* orientation = tag((*r)[0], GroupId::Gyroscope, TagId::Orientation);
    EXPECT_EQ(orientation->description, "IMU orientation");
    EXPECT_EQ(orientation->value.to_string(), "XYZ");
    EXPECT_EQ(tag((*r)[0], GroupId::Gyroscope, TagId::Data)->description, "Gyroscope data");
}

TEST(CookeParse, EachRawTypeHasItsUnitsAndTimeBase) {
    // Each type keeps its own last timestamp. Were it shared, the magnetometer's 300 after the
    // accelerometer's 1500 would count as a wrap and come out as (300 + 65535) / 150000 instead of
    // 0.002.
    auto r = run(ck::file({ck::raw_record("accelerometer", 1500, {{1, 2, 3}}), ck::raw_record("magnetometer", 300, {{4, 5, 6}}),
                           ck::raw_record("accelerometer", 3000, {{1, 2, 3}})}));
    ASSERT_TRUE(r.has_value());
    const SampleInfo& s = (*r)[0];
    EXPECT_THAT(times(*readings(s, GroupId::Accelerometer)), ElementsAre(0.01, 0.02));
    EXPECT_THAT(times(*readings(s, GroupId::Magnetometer)), ElementsAre(0.002));
    EXPECT_EQ(tag(s, GroupId::Accelerometer, TagId::Unit)->value.to_string(), "m/s²");
    EXPECT_EQ(tag(s, GroupId::Accelerometer, TagId::Data)->description, "Accelerometer data");
    EXPECT_EQ(tag(s, GroupId::Magnetometer, TagId::Unit)->value.to_string(), "T");
    EXPECT_EQ(tag(s, GroupId::Magnetometer, TagId::Unit)->description, "Magnetometer unit");
    EXPECT_EQ(tag(s, GroupId::Magnetometer, TagId::Data)->description, "Magnetometer data");
}

TEST(CookeParse, LaterJsonRecordsReplaceEarlierOnes) {
    auto r = run(ck::file({ck::record("rt.temporal.lens.general", "Focus: 1\n"),
                           ck::record("rt.temporal.lens.general", "Focus: 2\n")}));
    ASSERT_TRUE(r.has_value());
    // Within one sample a JSON tag holds one record, so the later one wins, whereas raw readings
    // are appended.
    EXPECT_EQ((*json_tag((*r)[0], GroupId::Lens, TagId::Data))["Focus"], 2u);
}

TEST(CookeParse, ReadingsOfEachSampleStayInIt) {
    auto r = run(ck::file({ck::raw_record("gyro", 150, {{1, 1, 1}}, ck::timecode(0, 0, 0, 1)),
                           ck::raw_record("gyro", 300, {{2, 2, 2}}, ck::timecode(0, 0, 0, 2))}));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_THAT(times(*readings((*r)[0], GroupId::Gyroscope)), ElementsAre(0.001));
    EXPECT_THAT(times(*readings((*r)[1], GroupId::Gyroscope)), ElementsAre(0.002));
}

TEST(CookeParse, ADecreasingTimestampWrapsBy65535) {
    // 100 is below 65000, so 65535 is added: the second reading falls at 65635 ticks, 635 after
    // the first, and not before it.
    auto r = run(ck::file({ck::raw_record("gyro", 65000, {{0, 0, 0}}), ck::raw_record("gyro", 100, {{0, 0, 0}})}));
    ASSERT_TRUE(r.has_value());
    EXPECT_THAT(times(*readings((*r)[0], GroupId::Gyroscope)), ElementsAre(65000 / 150000.0, 65635 / 150000.0));
}

TEST(CookeParse, TimestampsThatAreNoIntegerLeaveTheTimeBase) {
    // Without an integer Timestamp the ticks do not move on, so all readings of such a record get
    // the last time, 0.01. The real number 3000.0 counts as none. Had the 90000 of the lens record
    // been taken over, the final 3000 would have been treated as a wrap instead of giving 0.02.
    auto r = run(ck::file({ck::raw_record("gyro", 1500, {{0, 0, 0}}), ck::raw_record("gyro", std::nullopt, {{1, 1, 1}, {2, 2, 2}}),
                           ck::record("rt.temporal.lens.gyro.raw", "Timestamp: 3000.0\nDatavals: {X: 3, Y: 3, Z: 3}\n"),
                           // A Timestamp on another type is not used.
                           ck::record("rt.temporal.lens.general", "Timestamp: 90000\n"),
                           ck::raw_record("gyro", 3000, {{4, 4, 4}})}));
    ASSERT_TRUE(r.has_value());
    EXPECT_THAT(times(*readings((*r)[0], GroupId::Gyroscope)), ElementsAre(0.01, 0.01, 0.01, 0.01, 0.02));
}

TEST(CookeParse, DatavalsForms) {
    // A single mapping is taken as a list of one reading.
    auto one = run(ck::file({ck::record("rt.temporal.lens.gyro.raw", "Timestamp: 150\nDatavals: {X: 1, Y: 2, Z: 3}\n")}));
    ASSERT_TRUE(one.has_value());
    EXPECT_THAT(*readings((*one)[0], GroupId::Gyroscope), ElementsAre(motion_meta::TimeVector3<double>{0.001, 1, 2, 3}));

    // A reading without Z makes the record unusable: no tag is added, not even the unit, so the
    // sample stays empty and is not delivered.
    auto missing_z = run(ck::file({ck::record("rt.temporal.lens.gyro.raw", "Datavals: [{X: 1, Y: 2}]\n")}));
    ASSERT_TRUE(missing_z.has_value());
    EXPECT_THAT(*missing_z, IsEmpty());

    auto empty = run(ck::file({ck::record("rt.temporal.lens.magnetometer.raw", "Datavals: []\n")}));
    ASSERT_TRUE(empty.has_value());
    ASSERT_EQ(empty->size(), 1u);
    ASSERT_NE(readings((*empty)[0], GroupId::Magnetometer), nullptr);
    EXPECT_THAT(*readings((*empty)[0], GroupId::Magnetometer), IsEmpty());
    EXPECT_NE(tag((*empty)[0], GroupId::Magnetometer, TagId::Unit), nullptr);
    EXPECT_NE(tag((*empty)[0], GroupId::Magnetometer, TagId::Orientation), nullptr);
}

TEST(CookeParse, CalibrationAppliesToTheReadingsAfterIt) {
    const std::string gyro_cal = ck::record("rt.header.lens.cal.gyro",
                                            "Row_1: [0, 1, 0, 0, 0, 0, 0.5]\nRow_2: [1, 0, 0, 0, 0, 0, 0]\nRow_3: [0, 0, -1]\n");
    // The first gyroscope record comes before any calibration and stays raw. The second gets x = 3
    // + 0.5 = 3.5 from Row_1, y = 2 from Row_2 and z = -4 from Row_3, whose missing coefficients
    // count as zero. The next calibration lacks Row_3: it is not usable and also ends the earlier
    // one, so the third record is raw again.
    auto r = run(ck::file({ck::raw_record("gyro", 0, {{2, 3, 4}}), gyro_cal, ck::raw_record("gyro", 0, {{2, 3, 4}}),
                           ck::record("rt.header.lens.cal.gyro", "Row_1: [1]\nRow_2: [1]\n"),
                           ck::raw_record("gyro", 0, {{2, 3, 4}})}));
    ASSERT_TRUE(r.has_value());
    const Readings& g = *readings((*r)[0], GroupId::Gyroscope);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0], (motion_meta::TimeVector3<double>{0, 2, 3, 4}));
    EXPECT_EQ(g[1], (motion_meta::TimeVector3<double>{0, 3.5, 2, -4}));
    EXPECT_EQ(g[2], (motion_meta::TimeVector3<double>{0, 2, 3, 4}));
}

TEST(CookeParse, GyroCalibrationHasSquareTermsAndOthersAnOffset) {
    // A gyroscope row has seven coefficients: three for the values, three for their squares and an
    // offset. Row_1 gives 2 * 2 = 4, Row_2 3 * 3 = 9 and Row_3 2 * 4 * 4 + 1 = 33.
    auto r = run(ck::file({ck::record("rt.header.lens.cal.gyro",
                                      "Row_1: [0, 0, 0, 1, 0, 0, 0]\nRow_2: [0, 0, 0, 0, 1, 0, 0]\nRow_3: [0, 0, 0, 0, 0, 2, 1, 99]\n"),
                           ck::record("rt.header.lens.cal.accelerometer", "Row_1: [2, 0, 0, 1]\nRow_2: [0, 0, 0, 0, 7]\nRow_3: []\n"),
                           ck::raw_record("gyro", 0, {{2, 3, 4}}), ck::raw_record("accelerometer", 0, {{2, 3, 4}})}));
    ASSERT_TRUE(r.has_value());
    // A row longer than its coefficients keeps the first ones.
    EXPECT_THAT(*readings((*r)[0], GroupId::Gyroscope), ElementsAre(motion_meta::TimeVector3<double>{0, 4, 9, 33}));
    // Accelerometer rows have four coefficients, the last an offset: 2 * 2 + 1 = 5. The 7 in fifth
    // place is dropped, and an empty row gives 0.
    EXPECT_THAT(*readings((*r)[0], GroupId::Accelerometer), ElementsAre(motion_meta::TimeVector3<double>{0, 5, 0, 0}));
}

TEST(CookeRows, ReadAsThreeRowsOfTheColumns) {
    const Json record = Json::parse(R"({"Row_1":[1,2.5],"Row_2":[-3,4,5,6,7],"Row_3":[]})");
    auto rows = cooke::read_rows(record, 4);
    ASSERT_TRUE(rows.has_value());
    EXPECT_THAT((*rows)[0], ElementsAre(1, 2.5, 0, 0));
    EXPECT_THAT((*rows)[1], ElementsAre(-3, 4, 5, 6));
    EXPECT_THAT((*rows)[2], ElementsAre(0, 0, 0, 0));
    // One bad row rejects all three. The 'x' lies beyond the four columns and would be cut off,
    // yet it still spoils its row; a row that is no list, a missing row and a record that is no
    // mapping fail too.
    for (const char* bad : {R"({"Row_1":[1],"Row_2":[1]})", R"({"Row_1":[1],"Row_2":[1],"Row_3":[1,2,3,4,"x"]})",
                            R"({"Row_1":[1],"Row_2":{},"Row_3":[1]})", R"([1])"}) {
        EXPECT_FALSE(cooke::read_rows(Json::parse(bad), 4).has_value()) << bad;
    }
}

TEST(CookeTimecode, TextAndItsRejections) {
    auto tc = [](const char* text) { return cooke::read_timecode(Json::parse(text)); };
    EXPECT_EQ(tc(R"({"Timecode":{"hh":1,"mm":2,"ss":3,"ff":4}})"), "01:02:03:04");
    EXPECT_EQ(tc(R"({"Timecode":{"ff":4,"ss":3,"mm":2,"hh":100}})"), "100:02:03:04");
    // Parts are padded to two characters and not cut, so 100 stays as it is and -1, already two
    // wide, gets no zero.
    EXPECT_EQ(tc(R"({"Timecode":{"hh":-1,"mm":0,"ss":0,"ff":0}})"), "-1:00:00:00");
    EXPECT_EQ(tc(R"({"Timecode":{"hh":1,"mm":2,"ss":3,"ff":4.0}})"), std::nullopt);
    EXPECT_EQ(tc(R"({"Timecode":{"hh":1,"mm":2,"ss":3}})"), std::nullopt);
    // The largest unsigned 64-bit number does not fit a signed one and is refused, not wrapped to
    // -1.
    EXPECT_EQ(tc(R"({"Timecode":{"hh":1,"mm":2,"ss":3,"ff":18446744073709551615}})"), std::nullopt);
    EXPECT_EQ(tc(R"({"Timecode":"01:02:03:04"})"), std::nullopt);
    EXPECT_EQ(tc(R"([1])"), std::nullopt);
}

TEST(CookeParse, ARealFrameCountIsNoTimecode) {
    // The second record's timecode is absent, as the first's: one sample.
    auto r = run(ck::file({ck::record("rt.header.lens.info"),
                           ck::record("rt.header.lens.shading", "Timecode: {hh: 1, mm: 2, ss: 3, ff: 4.0}\n")}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 1u);
}

TEST(CookeParse, OnlyTwoLineFeedsSeparateRecords) {
    // CR LF CR LF is no separator: one mapping whose repeated key took the later value.
    auto r = run("RecordType: rt.header.lens.info\r\nName: a\r\n\r\nRecordType: rt.header.recorder.info\r\nModel: b\r\n");
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(json_tag((*r)[0], GroupId::Lens, TagId::Metadata), nullptr);
    EXPECT_EQ(*json_tag((*r)[0], GroupId::Default, TagId::Metadata),
              Json::parse(R"({"RecordType":"rt.header.recorder.info","Name":"a","Model":"b"})"));
    // Nor is LF CR LF; LF LF is, and white space alone between separators is no record.
    auto split = run("RecordType: rt.header.lens.info\n\r\nName: a\n\n \t\u3000\n\nRecordType: rt.header.lens.shading\n\n");
    ASSERT_TRUE(split.has_value());
    // The stretch between the separators holds a space, a tab and an ideographic space, which
    // counts as white space as well. The trailing separator adds no record either.
    EXPECT_THAT(json_types((*split)[0]), ElementsAre("rt.header.lens.info", "rt.header.lens.shading"));
    EXPECT_EQ((*json_tag((*split)[0], GroupId::Lens, TagId::Metadata))["Name"], "a");
}

TEST(CookeParse, AYamlErrorKeepsWhatWasReadAndIsLoggedOnce) {
    support::LogCapture logs;
    // Reading stops at the broken record, so the general record after it is not reached. The
    // sample that is open at that point, with the distortion record, is still delivered.
    auto r = run(ck::file({ck::record("rt.header.lens.info", ck::timecode(0, 0, 0, 1)),
                           ck::record("rt.header.recorder.info", ck::timecode(0, 0, 0, 1)),
                           ck::record("rt.header.lens.shading", ck::timecode(0, 0, 0, 2)),
                           ck::record("rt.header.lens.distortion", ck::timecode(0, 0, 0, 2)), "RecordType: [unclosed\n",
                           ck::record("rt.temporal.lens.general")}));
    ASSERT_TRUE(r.has_value());
    // Each record that changes the timecode closes the sample it joined.
    ASSERT_EQ(r->size(), 3u);
    EXPECT_THAT(json_types((*r)[0]), ElementsAre("rt.header.lens.info"));
    EXPECT_THAT(json_types((*r)[1]), ElementsAre("rt.header.recorder.info", "rt.header.lens.shading"));
    EXPECT_THAT(json_types((*r)[2]), ElementsAre("rt.header.lens.distortion"));
    // The position counts within the record's own text, which is one line long, and not within the
    // whole input.
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error),
                ElementsAre("Failed to parse YAML: did not find expected ',' or ']' at line 2 column 1"));
    EXPECT_THAT(logs.records(), ::testing::SizeIs(1));
}

TEST(CookeParse, UnknownRecordsAreLoggedAndSkippedButCountForTheGrouping) {
    support::LogCapture logs;
    auto r = run(ck::file({ck::record("rt.header.lens.info"),
                           ck::record("rt.header.lens.other", ck::timecode(0, 0, 0, 1)), "- a list\n",
                           ck::record("rt.header.lens.shading", ck::timecode(0, 0, 0, 1))}));
    ASSERT_TRUE(r.has_value());
    // The unknown record brings a timecode and closes the first sample without adding to it. The
    // list has none, which is a change again, so it closes a second sample that is empty. A change
    // of timecode thus delivers even an empty sample, unlike the end of the input.
    ASSERT_EQ(r->size(), 3u);
    EXPECT_THAT(json_types((*r)[0]), ElementsAre("rt.header.lens.info"));
    EXPECT_THAT(json_types((*r)[1]), IsEmpty());
    EXPECT_THAT(json_types((*r)[2]), ElementsAre("rt.header.lens.shading"));
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Warn),
                ElementsAre("Unknown record: Object {\"RecordType\": String(\"rt.header.lens.other\"), \"Timecode\": "
                            "Object {\"hh\": Number(0), \"mm\": Number(0), \"ss\": Number(0), \"ff\": Number(1)}}",
                            "Unknown record: Array [String(\"a list\")]"));
}

TEST(CookeParse, FiltersApplyToEveryTag) {
    InputOptions options;
    options.denied_tags = {TagFilter::tag_in_group(GroupId::Gyroscope, TagId::Unit), TagFilter::whole_group(GroupId::Lens)};
    auto r = run(ck::file({ck::record("rt.header.lens.info"), ck::raw_record("gyro", 0, {{1, 1, 1}}),
                           ck::raw_record("gyro", 0, {{2, 2, 2}})}),
                 options);
    ASSERT_TRUE(r.has_value());
    const GroupedTagMap& m = *(*r)[0].tag_map;
    // The denied Lens group is missing altogether rather than present and empty. Without the unit
    // tag, the second record still has to find the first one's readings and append to them.
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(readings((*r)[0], GroupId::Gyroscope)->size(), 2u);
    EXPECT_EQ(tag((*r)[0], GroupId::Gyroscope, TagId::Unit), nullptr);
    EXPECT_NE(tag((*r)[0], GroupId::Gyroscope, TagId::Orientation), nullptr);
}

TEST(CookeParse, StopsAtTheCancelFlag) {
    auto cancel = motion_meta::make_cancel_flag();
    // Set before the start, so no record is handled. Cancelling counts as a success with no
    // samples, not as an error.
    cancel->store(true);
    auto r = run(ck::file({ck::record("rt.header.lens.info")}), {}, cancel);
    ASSERT_TRUE(r.has_value());
    EXPECT_THAT(*r, IsEmpty());
}

TEST(CookeParse, TextThatIsNotUtf8IsAnError) {
    // Unlike a YAML error, which keeps the samples read so far and is only logged, bytes that are
    // not UTF-8 fail the whole call.
    auto r = run("RecordType: rt.header.lens.info\nName: \xFF\n");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
}

TEST(CookeParse, EveryPrefixGivesAResult) {
    const std::string text = ck::file({ck::record("rt.header.lens.info", "Name: \"S7/i\"\n"),
                                       ck::record("rt.header.lens.cal.gyro", "Row_1: [1, 0]\nRow_2: [0, 1]\nRow_3: [0, 0, 1]\n"),
                                       ck::raw_record("gyro", 100, {{1, 2, 3}, {4, 5, 6}}, ck::timecode(1, 2, 3, 4)),
                                       ck::raw_record("accelerometer", 200, {{-1, 0.5, 9.81}}, ck::timecode(1, 2, 3, 5))});
    support::LogCapture logs;  // cut records are logged
    // The text is plain ASCII, so no cut can split a character and raise the UTF-8 error; what a
    // cut can break is the YAML of the last record, which still gives a result.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        auto r = run(std::string_view(text).substr(0, n));
        ASSERT_TRUE(r.has_value()) << n;
        // The gyroscope record closes the first sample and the accelerometer record, with another
        // timecode, the second, so the whole text gives two and a prefix no more.
        EXPECT_LE(r->size(), 2u) << n;
    }
}

}  // namespace
