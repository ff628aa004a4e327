/*
 * Runs a comma-separated motion log reader through its two entry points: detection, which takes a
 * probe of bytes and returns a reader carrying what the header says, and parsing, which turns a
 * stream into samples with grouped tags. Small helpers wrap string literals as bytes or as a
 * memory stream, and lookups by group and tag give null for absence, so the tests can tell a
 * missing tag from an empty one. Detection tests look at the header and at the 500-byte window;
 * parse tests look at scaling, row widths, logging, tags, filters and errors. The last test goes
 * through a real file and the general format chain.
 */
#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/tarvelon/tcsv.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using Series = std::vector<TimeVector3<double>>;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::optional<tarvelon::TcsvReader> detect(std::string_view text) { return tarvelon::detect(bytes_of(text)); }

support::Expected<std::vector<SampleInfo>, IoError> parse(std::string_view text, InputOptions options = {}) {
    filesystem::MemoryStream s(bytes_of(text));
    return tarvelon::parse(s, nullptr, std::move(options));
}

// A failed parse is recorded with its error text, but the caller still gets a vector, an empty
// one. Callers therefore assert a size of 1 before they touch element 0.
std::vector<SampleInfo> parse_ok(std::string_view text, InputOptions options = {}) {
    auto r = parse(text, std::move(options));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? std::move(*r) : std::vector<SampleInfo>{};
}

// The caller names the kind, so the expected value type is fixed at each use. The sample's tag map
// is dereferenced without a check and must be set. An absent group gives null before the tag is
// looked up.
template <TagKind K>
const kind_type_t<K>* tag(const SampleInfo& s, GroupId g, TagId id) {
    const TagMap* m = grouped_tag_map_get(*s.tag_map, g);
    return m ? get_t<K>(*m, id) : nullptr;
}

// Returns a reference, so the fallback has to be static to outlive the call. A missing tag and an
// empty list look the same here; a test that cares about the difference must use the pointer from
// tag() instead.
const Series& gyro(const SampleInfo& s) {
    static const Series none;
    const Series* v = tag<TagKind::Vec_TimeVector3_f64>(s, GroupId::Gyroscope, TagId::Data);
    return v ? *v : none;
}

TEST(TcsvDetect, FirstLineAndSpanLength) {
    struct Case {
        const char* name;
        std::string text;
        bool want;
    };
    // The match is on a prefix. "CAMERA IMU LOG" is 14 bytes, so 14 and 15 bytes both pass, while
    // 15 bytes of the 16-byte "TARVELON IMU LOG" do not. Case, a byte order mark or a leading
    // blank breaks the match. In the last row the first line matches, yet the bad byte on the
    // second line rejects the probe.
    const Case cases[] = {
        {"tarvelon", "TARVELON IMU LOG\nt,x,y,z\n", true},
        {"camera", "CAMERA IMU LOG\r\n", true},
        {"lower_case", "tarvelon imu log\n", false},
        {"bom", "\xEF\xBB\xBFTARVELON IMU LOG\n", false},
        {"space", " CAMERA IMU LOG\n", false},
        {"camera_14", "CAMERA IMU LOG", true},
        {"camera_15", "CAMERA IMU LOGX", true},
        {"tarvelon_15", "TARVELON IMU LO", false},
        {"short", "CAMERA IMU LO", false},
        {"empty", "", false},
        {"invalid_utf8", "CAMERA IMU LOG\nvendor,\xFF\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(detect(c.text).has_value(), c.want) << c.name;
}

TEST(TcsvDetect, CameraFromTheHeader) {
    struct Case {
        const char* name;
        std::string header;
        std::string vendor;
        std::string model;
    };
    // Without header pairs the reader reports "tcsv" and "NoID". Underscores in the id become
    // blanks, blanks and tabs around names and values are dropped, and a quoted value keeps its
    // comma. A repeated name overwrites the earlier value. A row that starts with "t" ends the
    // header, so the vendor after it is ignored, but detection reads on past a row that starts
    // with "time".
    const Case cases[] = {
        {"defaults", "", "tcsv", "NoID"},
        {"id_blanks", "id,My_Cam_2\n", "tcsv", "My Cam 2"},
        {"padded", " \tvendor\t , \t Acme \t\nid , X\n", "Acme", "X"},
        {"quoted_comma", "vendor,\"Acme, Inc.\"\n", "Acme, Inc.", "NoID"},
        {"later_wins", "vendor,A\nvendor,B\n", "B", "NoID"},
        {"stops_at_t", "vendor,A\nt,x,y,z\nvendor,B\n", "A", "NoID"},
        {"time_row_is_passed_over", "time,x,y,z\nvendor,B\n", "B", "NoID"},
    };
    for (const Case& c : cases) {
        auto r = detect("TARVELON IMU LOG\n" + c.header);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->vendor, c.vendor) << c.name;
        EXPECT_EQ(r->model, c.model) << c.name;
    }
}

TEST(TcsvDetect, FoldedReadout) {
    struct Case {
        std::string rows;
        std::optional<double> want;
    };
    // One number carries both the time and the direction. The sign marks the reversed direction
    // and an offset of 10000 marks the sideways ones: 20.5 with direction 3 becomes -(20.5 +
    // 10000) = -10020.5. A direction is matched as exact text, so "0.0" is not "0", and an unknown
    // one removes the value altogether. A time that is no number counts as 0, which is why "fast"
    // with direction 3 gives -10000.
    const Case cases[] = {
        {"frame_readout_time,20.5\n", 20.5},
        {"frame_readout_time,20.5\nframe_readout_direction,0\n", 20.5},
        {"frame_readout_time,20.5\nframe_readout_direction,TopToBottom\n", 20.5},
        {"frame_readout_time,20.5\nframe_readout_direction,1\n", -20.5},
        {"frame_readout_time,20.5\nframe_readout_direction,180\n", -20.5},
        {"frame_readout_time,20.5\nframe_readout_direction,BottomToTop\n", -20.5},
        {"frame_readout_time,20.5\nframe_readout_direction,2\n", 10020.5},
        {"frame_readout_time,20.5\nframe_readout_direction,270\n", 10020.5},
        {"frame_readout_time,20.5\nframe_readout_direction,LeftToRight\n", 10020.5},
        {"frame_readout_time,20.5\nframe_readout_direction,3\n", -10020.5},
        {"frame_readout_time,20.5\nframe_readout_direction,90\n", -10020.5},
        {"frame_readout_time,20.5\nframe_readout_direction,RightToLeft\n", -10020.5},
        {"frame_readout_time,20.5\nframe_readout_direction,4\n", std::nullopt},
        {"frame_readout_time,20.5\nframe_readout_direction,topToBottom\n", std::nullopt},
        {"frame_readout_time,20.5\nframe_readout_direction,0.0\n", std::nullopt},
        {"frame_readout_direction,1\n", std::nullopt},
        {"frame_readout_time,fast\n", 0.0},
        {"frame_readout_time,fast\nframe_readout_direction,3\n", -10000.0},
    };
    for (const Case& c : cases) {
        auto r = detect("CAMERA IMU LOG\n" + c.rows);
        ASSERT_TRUE(r) << c.rows;
        EXPECT_EQ(r->frame_readout_time, c.want) << c.rows;
    }
    // The table above cannot cover this case, because 0.0 == -0.0 holds. Only the sign bit shows
    // that the direction survived a time of zero.
    auto neg = detect("CAMERA IMU LOG\nframe_readout_time,x\nframe_readout_direction,1\n");
    ASSERT_TRUE(neg && neg->frame_readout_time);
    EXPECT_TRUE(std::signbit(*neg->frame_readout_time));
}

TEST(TcsvDetect, FiveHundredByteWindow) {
    const std::string first = "TARVELON IMU LOG\n";
    // The first line has 17 bytes, so 500 - 17 - 5 - 1 - 11 = 466 fill characters make the pad 472
    // bytes long, and 17 + 472 = 489. That leaves 11 bytes of the window, exactly the length of
    // "vendor,Acme".
    const std::string pad = "note," + std::string(500 - first.size() - 5 - 1 - 11, 'x') + "\n";  // ends at 489
    // The cases below rely on this count. If the first line or the pad changes length, they would
    // cut at another byte and test something else.
    ASSERT_EQ(first.size() + pad.size(), 489u);
    // A pair beginning after byte 500 is not seen.
    EXPECT_EQ(detect(first + pad + "xxxxxxxxxxx\nvendor,Acme\n")->vendor, "tcsv");
    // A pair cut by byte 500 is seen with its value cut there.
    EXPECT_EQ(detect(first + pad + "vendor,AcmeCorp\n")->vendor, "Acme");
    // A character cut there is left out; the value ends before it.
    EXPECT_EQ(detect(first + pad + "vendor,Acm\xCE\xBC" "e\n")->vendor, "Acm");
    // The three-byte character starts at offset 489 + 9 = 498, so two of its bytes lie inside the
    // window and one outside. Both inner bytes have to go, not just the last one.
    EXPECT_EQ(detect(first + pad + "vendor,Ac\xE3\x80\x80" "e\n")->vendor, "Ac");
    // An invalid sequence inside the window still rejects the file.
    EXPECT_FALSE(detect(first + pad + "vendor,Ac\xCE" "ee\n"));
    // So does a sequence cut by the end of a probe that is no longer than the window.
    EXPECT_FALSE(detect(first + pad + "vendor,Acm\xCE"));
}

TEST(TcsvParse, TimeScaleAndRows) {
    struct Case {
        const char* name;
        std::string rows;
        Series want;
    };
    // Without a tscale a time is divided by 1000, so 1000000 becomes 1000.0. A tscale takes effect
    // only at the column row: in "before_column_row" the time 1000 is still divided by 1000, and
    // 1000000 after that row is multiplied by 1e-6, so both rows land on 1.0. Rows with fewer than
    // four fields give no vector, and an axis that is empty or no number reads as 0.
    const Case cases[] = {
        {"tscale", "tscale,1e-6\nt,x,y,z\n1000000,0.1,0.2,0.3\n", {{1.0, 0.1, 0.2, 0.3}}},
        {"default_tscale", "t,x,y,z\n1000000,0.1,0.2,0.3\n", {{1000.0, 0.1, 0.2, 0.3}}},
        {"before_column_row", "tscale,1e-6\n1000,1,2,3\ntime,x,y,z\n1000000,4,5,6\n",
         {{1.0, 1, 2, 3}, {1.0, 4, 5, 6}}},
        {"short_rows", "t,x,y,z\n0.01,1,2\n7\n", {}},
        {"not_numbers_are_zero", "t,x,y,z\n10,a,,3\n", {{0.01, 0, 0, 3}}},
        {"two_field_rows_after_header", "t,x,y,z\nvendor,B\n", {}},
    };
    for (const Case& c : cases) {
        const auto s = parse_ok("TARVELON IMU LOG\n" + c.rows);
        ASSERT_EQ(s.size(), 1u) << c.name;
        EXPECT_EQ(gyro(s[0]), c.want) << c.name;
    }
}

TEST(TcsvParse, SensorsByFieldCount) {
    // The field count of each row decides which sensors it feeds, not the column names. The first
    // row has seven fields, so its three empty ones give an accelerometer vector of zeros but no
    // magnetometer entry. The second has eleven, and the last is ignored.
    const auto s = parse_ok("CAMERA IMU LOG\nt,gx,gy,gz,ax,ay,az,mx,my,mz\n"
                            "10,1,2,3,,,\n"
                            "20,1,2,3,4,5,6,7,8,9,99\n");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(gyro(s[0]), (Series{{0.01, 1, 2, 3}, {0.02, 1, 2, 3}}));
    EXPECT_EQ(*tag<TagKind::Vec_TimeVector3_f64>(s[0], GroupId::Accelerometer, TagId::Data),
              (Series{{0.01, 0, 0, 0}, {0.02, 4, 5, 6}}));
    // The lists of one sample can differ in length, so entries of different sensors have to be
    // paired by time and not by index.
    EXPECT_EQ(*tag<TagKind::Vec_TimeVector3_f64>(s[0], GroupId::Magnetometer, TagId::Data),
              (Series{{0.02, 7, 8, 9}}));
}

TEST(TcsvParse, BadTimesAreLogged) {
    // The capture has to exist before the parse so that it can receive the parser's messages.
    support::LogCapture logs;
    // Each row whose time cannot be read is dropped and logged with its fields, and an empty time
    // is told apart from an invalid one. The last row has three fields and is left out without a
    // message.
    const auto s = parse_ok("TARVELON IMU LOG\ntscale,1\nTime,x,y,z\n5,1,2,3\nabc,1,2,3\n,4,5,6\n0.01,1,2\n");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(gyro(s[0]), (Series{{0.005, 1, 2, 3}}));  // "Time" is no column row: tscale stays unused
    EXPECT_EQ(logs.texts("motion_meta::tarvelon"),
              (std::vector<std::string>{
                  R"(Failed to parse time: ["Time", "x", "y", "z"] - ParseFloatError { kind: Invalid })",
                  R"(Failed to parse time: ["abc", "1", "2", "3"] - ParseFloatError { kind: Invalid })",
                  R"(Failed to parse time: ["", "4", "5", "6"] - ParseFloatError { kind: Empty })"}));
}

TEST(TcsvParse, TagsOfAnEmptyLog) {
    const auto s = parse_ok("TARVELON IMU LOG\nvendor,Acme\nid,X\nt,x,y,z\n");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].timestamp_ms, 0.0);
    EXPECT_EQ(s[0].duration_ms, 0.0);
    // A log without rows still lists the three sensors with their data, unit, scale and
    // orientation. The pointer is checked first, since an absent list would otherwise pass for an
    // empty one.
    for (const GroupId& g : {GroupId::Gyroscope, GroupId::Accelerometer, GroupId::Magnetometer}) {
        ASSERT_NE(tag<TagKind::Vec_TimeVector3_f64>(s[0], g, TagId::Data), nullptr);
        EXPECT_TRUE(tag<TagKind::Vec_TimeVector3_f64>(s[0], g, TagId::Data)->empty());
        EXPECT_EQ(*tag<TagKind::String>(s[0], g, TagId::Orientation), "xzY");
    }
    EXPECT_EQ(*tag<TagKind::String>(s[0], GroupId::Gyroscope, TagId::Unit), "deg/s");
    EXPECT_EQ(*tag<TagKind::String>(s[0], GroupId::Accelerometer, TagId::Unit), "g");
    EXPECT_EQ(*tag<TagKind::String>(s[0], GroupId::Magnetometer, TagId::Unit), "\u03BCT");
    // This is pi / 180, the factor from degrees to radians, and it applies when the header has no
    // gscale.
    EXPECT_EQ(*tag<TagKind::f64>(s[0], GroupId::Gyroscope, TagId::Scale), 0.017453292519943295);
    EXPECT_EQ(*tag<TagKind::f64>(s[0], GroupId::Accelerometer, TagId::Scale), 1.0);
    EXPECT_EQ(*tag<TagKind::f64>(s[0], GroupId::Magnetometer, TagId::Scale), 100.0);
    // The lens name is written only when the header has a lensprofile line, so here the lookup
    // gives null.
    EXPECT_EQ(tag<TagKind::String>(s[0], GroupId::Lens, TagId::Name), nullptr);
    const Json* extra = tag<TagKind::Json>(s[0], GroupId::Default, TagId::Metadata);
    ASSERT_NE(extra, nullptr);
    // The names come out sorted and not in file order: the log has vendor before id.
    EXPECT_EQ(extra->dump(), R"({"id":"X","vendor":"Acme"})");
    // The tags in their stored order within each group.
    const TagMap* g = grouped_tag_map_get(*s[0].tag_map, GroupId::Gyroscope);
    // The four are the data, orientation, unit and scale looked up above, so an extra tag in this
    // group fails the test.
    EXPECT_EQ(g->size(), 4u);
}

TEST(TcsvParse, HeaderValues) {
    // Header scales are divisors. An ascale of 4 gives 1 / 4 = 0.25, an mscale of 0.5 gives 100 /
    // 0.5 = 200, and a gscale of 2 gives half of pi / 180.
    const auto s = parse_ok("TARVELON IMU LOG\ngscale,2\nascale,4\nmscale,0.5\norientation,YXz\n"
                            "lensprofile,\"My lens/{\"\"a\"\"}\"\nextra,\"a, b\"\nt,x,y,z\n");
    ASSERT_EQ(s.size(), 1u);
    // Exact equality pins the order of the operations, because another order may round
    // differently. The next check allows a few units in the last place and pins only the
    // mathematical value.
    EXPECT_EQ(*tag<TagKind::f64>(s[0], GroupId::Gyroscope, TagId::Scale), 0.5 * 3.141592653589793 / 180.0);
    EXPECT_DOUBLE_EQ(*tag<TagKind::f64>(s[0], GroupId::Gyroscope, TagId::Scale), 3.141592653589793 / 360.0);
    EXPECT_EQ(*tag<TagKind::f64>(s[0], GroupId::Accelerometer, TagId::Scale), 0.25);
    EXPECT_EQ(*tag<TagKind::f64>(s[0], GroupId::Magnetometer, TagId::Scale), 200.0);
    EXPECT_EQ(*tag<TagKind::String>(s[0], GroupId::Accelerometer, TagId::Orientation), "YXz");
    // A doubled quote inside a quoted field stands for one quote, so the name contains {"a"}.
    EXPECT_EQ(*tag<TagKind::String>(s[0], GroupId::Lens, TagId::Name), "My lens/{\"a\"}");
    // Header values stay text in the metadata, even those that were also read as numbers for the
    // scales.
    EXPECT_EQ(tag<TagKind::Json>(s[0], GroupId::Default, TagId::Metadata)->dump(),
              R"({"ascale":"4","extra":"a, b","gscale":"2","lensprofile":"My lens/{\"a\"}","mscale":"0.5","orientation":"YXz"})");
}

// A bad scale stops the parse with an error that quotes the key and the text. This differs from a
// bad readout time, which detection turns into 0, and from a bad axis value, which parsing turns
// into 0.
TEST(TcsvParse, ScalesThatAreNoNumbersFail) {
    for (std::string key : {"tscale", "gscale", "ascale", "mscale"}) {
        auto r = parse("TARVELON IMU LOG\n" + key + ",fast\nt,x,y,z\n1,2,3,4\n");
        ASSERT_FALSE(r.has_value()) << key;
        EXPECT_EQ(r.error(), IoError(IoErrorKind::Other, key + " is not a number: \"fast\""));
    }
}

TEST(TcsvParse, OptionsAndInvalidRows) {
    // Two shapes of filter are used together: one denies a whole group, the other denies one tag
    // wherever it occurs.
    InputOptions options;
    options.denied_tags.insert(TagFilter::whole_group(GroupId::Magnetometer));
    options.denied_tags.insert(TagFilter::tag_in_any_group(TagId::Metadata));
    const auto s = parse_ok("TARVELON IMU LOG\nt,x,y,z\n1,1,2,3\n2,\xFF,2,3\n3,1,2,3\n", options);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(gyro(s[0]).size(), 2u);  // the row that is not UTF-8 is skipped
    EXPECT_EQ(grouped_tag_map_get(*s[0].tag_map, GroupId::Magnetometer), nullptr);
    // Metadata was the only tag here, so the group itself is absent and not left behind empty.
    EXPECT_EQ(grouped_tag_map_get(*s[0].tag_map, GroupId::Default), nullptr);
    EXPECT_NE(tag<TagKind::f64>(s[0], GroupId::Accelerometer, TagId::Scale), nullptr);
}

TEST(TcsvParse, FromAFileAndThroughTheChain) {
    const std::string text = "TARVELON IMU LOG\nvendor,Acme\nid,Cam_1\nt,x,y,z\n1000,1,2,3\n";
    // The process id keeps test processes that run at the same time from sharing one path.
    const auto path = std::filesystem::temp_directory_path() / ("tcsv_test_" + std::to_string(::getpid()) + ".tcsv");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading.
    std::ofstream(path, std::ios::binary) << text;
    auto file = filesystem::FileStream::open(path.c_str());
    ASSERT_TRUE(file.has_value());
    auto in = detect_and_parse(**file, (*file)->size(), path.string(), {}, nullptr, {});
    // Removed before the assertions, so that a failed one does not leave the file behind. On POSIX
    // systems the open stream stays usable after the name is gone.
    std::filesystem::remove(path);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->kind(), FormatKind::Tcsv);
    // The model comes back with its underscore turned into a blank, which shows that the reader
    // held in the result was filled from the header.
    EXPECT_EQ(std::get<tarvelon::TcsvReader>(in->format).model, "Cam 1");
    ASSERT_TRUE(in->samples && in->samples->size() == 1u);
    EXPECT_EQ(gyro((*in->samples)[0]), (Series{{1.0, 1, 2, 3}}));
}

}  // namespace
