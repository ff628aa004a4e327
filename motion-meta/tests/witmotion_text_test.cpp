/*
 * Checks the four WitMotion text readers and the helpers they share for times, numbers and cell
 * trimming. A test feeds a log built from row() through run() or one(), then picks the readings
 * out of the sample's grouped tags with accel(), gyro(), angle(), magnetic() and quats(). The
 * fixture logs mix good rows with damaged cells and times, so the expected list lengths show what
 * a bad cell costs. Log constants are built from header constants during start-up, which works
 * because the headers are defined above them in the same file.
 */
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/util/utf8_text.h"
#include "motion-meta/src/witmotion/text_values.h"
#include "motion-meta/src/witmotion/txt.h"
#include "motion-meta/src/witmotion/txt2.h"
#include "motion-meta/src/witmotion/txt3.h"
#include "motion-meta/src/witmotion/txt4.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using ::testing::ElementsAre;
using Vectors = std::vector<TimeVector3<double>>;
using Result = support::Expected<std::vector<SampleInfo>, IoError>;
using Reader = std::function<Result(filesystem::ReadSeek&, std::uint64_t)>;
namespace wd = witmotion::detail;

// These wrappers give the four readers one signature, so helpers can take any of them. Txt's parse
// takes no size, so its wrapper ignores that argument. All four pass default options; a test that
// needs others calls parse itself.
const Reader kTxt = [](filesystem::ReadSeek& s, std::uint64_t) { return witmotion::txt::parse(s, {}); };
const Reader kTxt2 = [](filesystem::ReadSeek& s, std::uint64_t n) { return witmotion::txt2::parse(s, n, {}); };
const Reader kTxt3 = [](filesystem::ReadSeek& s, std::uint64_t n) { return witmotion::txt3::parse(s, n, {}); };
const Reader kTxt4 = [](filesystem::ReadSeek& s, std::uint64_t n) { return witmotion::txt4::parse(s, n, {}); };

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Builds a new stream per call, so readings do not affect one another, and gives the length of
// `text` as the file size.
Result run(const Reader& read, std::string_view text) {
    filesystem::MemoryStream s(bytes_of(text));
    return read(s, text.size());
}

// Returns the sample of a reading that must give exactly one. Failures are recorded without
// stopping the test, because a function that returns a value cannot use the fatal assertions.
SampleInfo one(const Reader& read, std::string_view text) {
    auto r = run(read, text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    if (!r || r->size() != 1u) {
        ADD_FAILURE() << "not one sample";
        SampleInfo empty;
        empty.tag_map.emplace();
        return empty;
    }
    return std::move((*r)[0]);
}

// Gives the Data list of a group, or an empty list when the group or its Data tag is absent. An
// empty result therefore does not show that the tag exists; tag_count() covers that. The reference
// points into `s` unless the list was missing, so it must not outlive the sample.
template <TagKind K>
const kind_type_t<K>& list(const SampleInfo& s, const GroupId& group) {
    // Static, because a reference to it is returned; there is one per kind.
    static const kind_type_t<K> kEmpty{};
    const TagMap* m = grouped_tag_map_get(*s.tag_map, group);
    const auto* v = m ? get_t<K>(*m, TagId::Data) : nullptr;
    return v ? *v : kEmpty;
}
const Vectors& accel(const SampleInfo& s) { return list<TagKind::Vec_TimeVector3_f64>(s, GroupId::Accelerometer); }
const Vectors& gyro(const SampleInfo& s) { return list<TagKind::Vec_TimeVector3_f64>(s, GroupId::Gyroscope); }
const Vectors& angle(const SampleInfo& s) { return list<TagKind::Vec_TimeVector3_f64>(s, GroupId::custom("Angle")); }
// Its axes are whole numbers and its times are doubles, so it is another kind than the lists above
// and magnetic cells follow stricter number rules.
const auto& magnetic(const SampleInfo& s) { return list<TagKind::Vec_TimeVector3_i64f64>(s, GroupId::Magnetometer); }
const auto& quats(const SampleInfo& s) { return list<TagKind::Vec_TimeArray4_f64>(s, GroupId::Quaternion); }

// Counts tags over all groups, so that a tag that is missing can be told from one whose list is
// empty.
std::size_t tag_count(const SampleInfo& s) {
    std::size_t n = 0;
    for (const auto& [g, m] : *s.tag_map) n += m.size();
    return n;
}

// A log without readings still gives a full set of 11 tags with empty lists, and both times stay
// at zero.
void expect_empty(const SampleInfo& s) {
    EXPECT_EQ(tag_count(s), 11u);
    EXPECT_TRUE(accel(s).empty());
    EXPECT_TRUE(gyro(s).empty());
    EXPECT_TRUE(angle(s).empty());
    EXPECT_TRUE(magnetic(s).empty());
    EXPECT_TRUE(quats(s).empty());
    EXPECT_EQ(s.timestamp_ms, 0.0);
    EXPECT_EQ(s.duration_ms, 0.0);
}

// Joins the cells into one line ended by LF, with no separator after the last cell. A row with
// fewer cells than the header is thus really short, not padded with empty cells.
std::string row(std::initializer_list<std::string_view> cells, std::string_view sep = "\t") {
    std::string out;
    // A flag rather than a look at `out`, because the first cell may itself be empty: {"", "1"}
    // has to give a tab before the 1.
    bool first = true;
    for (const std::string_view c : cells) {
        if (!first) out.append(sep);
        first = false;
        out.append(c);
    }
    return out + "\n";
}

// A stream that fails on its first read.
class Broken final : public filesystem::ReadSeek {
public:
    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t>) override {
        return support::unexpected(IoError(IoErrorKind::PermissionDenied, "no"));
    }
    // Seeking succeeds, so an error that reaches the caller comes from read().
    support::Expected<std::uint64_t, IoError> seek(filesystem::SeekFrom, std::int64_t) override { return 0; }
};

// --- shared values -------------------------------------------------------------------

TEST(WitmotionTextValues, PointTimes) {
    // Parts may lack their leading zeros, but date and time are parted by exactly one space. A
    // point must be followed by digits, and these are cut, not rounded, to milliseconds: .2 is
    // 200, .2509 is 250. Impossible dates such as 30 February and the hour 24 give no time instead
    // of rolling over.
    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"2024-03-05 14:07:09.250", 1709647629250},
        {"2024-03-05 14:07:09", 1709647629000},
        {"2024-03-05 14:07:09.2509", 1709647629250},
        {"2024-03-05 14:07:09.2", 1709647629200},
        {"2024-03-05 14:07:09.123456789123", 1709647629123},
        {"2024-3-5 4:7:9.250", 1709611629250},
        {"2024-03-05 14:07:09.", std::nullopt},
        {"2024-03-05 14:07:09,250", std::nullopt},
        {"2024-03-05 14:07:09.25x", std::nullopt},
        {"2024-03-05  14:07:09", std::nullopt},
        {"05-03-2024 14:07:09", std::nullopt},
        {"2024-02-30 00:00:00", std::nullopt},
        {"2024-03-05 24:00:00", std::nullopt},
        {"2024-03-05 14:07:09:250", std::nullopt},
        {"word", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, ms] : cases) {
        EXPECT_EQ(wd::parse_point_time_ms(text), ms) << text;
        // Apart at the first space, as Txt2's Date and Time columns give them.
        const std::size_t space = text.find(' ');
        // Texts without a space have no second half to pass. For the case with two spaces the
        // second half keeps one in front, and it must still be refused.
        if (space == std::string_view::npos) continue;
        EXPECT_EQ(wd::parse_point_time_ms(text.substr(0, space), text.substr(space + 1)), ms) << text;
    }
    EXPECT_EQ(wd::parse_point_time_ms("2024-03-05", ""), std::nullopt);
    EXPECT_EQ(wd::parse_point_time_ms("", "14:07:09"), std::nullopt);
}

TEST(WitmotionTextValues, ColonTimes) {
    // Here a third colon comes before the milliseconds, which must be exactly three digits: 089 is
    // read, 08 and 0890 are not. The other parts may be one digit long, but a three-digit hour is
    // refused, as is a trailing space.
    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"2021-3-4 5:6:7:089", 1614834367089},      {"2021-03-04 05:06:07:089", 1614834367089},
        {"2023-07-14 9:05:3:042", 1689325503042},   {"1970-01-01 0:00:00:000", 0},
        {"2021-03-04 05:06:07.089", std::nullopt},  {"2021-03-04 05:06:07:08", std::nullopt},
        {"2021-03-04 05:06:07:0890", std::nullopt}, {"2021-03-04 05:06:07", std::nullopt},
        {"2021-02-30 05:06:07:089", std::nullopt},  {"2021-03-04 05:06:07:089 ", std::nullopt},
        {"2021-03-04 005:06:07:089", std::nullopt},
    };
    for (const auto& [text, ms] : cases) EXPECT_EQ(wd::parse_colon_time_ms(text), ms) << text;
}

TEST(WitmotionTextValues, Numbers) {
    EXPECT_EQ(wd::read_float("0,981"), 0.981);
    EXPECT_EQ(wd::read_float("-1.5e2"), -150.0);
    EXPECT_EQ(wd::read_float(".5"), 0.5);
    // 80 zeros and a 1 after the comma are 1e-81, and the exponent brings that back to 1. At 86
    // characters the text also shows that a long cell is neither cut nor refused.
    EXPECT_EQ(wd::read_float("0," + std::string(80, '0') + "1e81"), 1.0);
    // A comma stands for the decimal point once and never groups thousands. Two commas, or a point
    // and a comma together, are no number.
    EXPECT_EQ(wd::read_float("1,234,5"), std::nullopt);
    EXPECT_EQ(wd::read_float("1.234,5"), std::nullopt);
    EXPECT_EQ(wd::read_float(""), std::nullopt);
    // Words for infinity and not-a-number are refused, so such a cell counts as unreadable and
    // does not put a non-finite value in a list.
    EXPECT_EQ(wd::read_float("inf"), std::nullopt);
    EXPECT_EQ(wd::read_float("-NaN"), std::nullopt);
    EXPECT_EQ(wd::read_float("Infinity"), std::nullopt);
    EXPECT_EQ(wd::read_int("-12"), -12);
    EXPECT_EQ(wd::read_int("+12"), 12);
    EXPECT_EQ(wd::read_int("-9223372036854775808"), INT64_MIN);
    // Fractions are refused, not truncated, and 9223372036854775808, one above the largest 64-bit
    // value, is refused, not wrapped.
    for (const std::string_view bad : {"12.5", "12,5", "", "1e3", "9223372036854775808", "+", "- 1"}) {
        EXPECT_EQ(wd::read_int(bad), std::nullopt) << bad;
    }
}

TEST(WitmotionTextValues, CellTrimMatchesTheUnicodeTrim) {
    // The two trims must agree on no-break and ideographic spaces, on the vertical tab and on
    // broken UTF-8. "\x0B" stands as a literal of its own because a hex escape would otherwise
    // swallow the 0 that follows it.
    for (const std::string_view cell : {"", "1.5", " 1.5", "1.5 ",
                                        "\x0B"
                                        "0,5",
                                        "0,5\x0B", "\xC2\xA0x\xC2\xA0", "x\xC2\xA0", "\xE3\x80\x80", "a b", "\x7F",
                                        "\xFF", "\xC2", " ", "\t\r", "AsX(\xC2\xB0/s)", "\xEF\xBB\xBFtime"}) {
        EXPECT_EQ(wd::trim_cell(cell), util::trim_white_space(cell)) << cell;
    }
}

// --- Txt -----------------------------------------------------------------------------

const std::string kTxtHeader =
    row({"Time(s)", "ChipTime", "ax(g)", "ay(g)", "az(g)", "wx(deg/s)", "wy(deg/s)", "wz(deg/s)", "AngleX(deg)",
         "AngleY(deg)", "AngleZ(deg)", "hx", "hy", "hz", "q0", "q1", "q2", "q3"});

// Three lines come before the header, one of them blank. The second row has an empty time and a
// quoted 1,5; the third has an unreadable ax. Both carry a magnetic x that is not a whole number.
const std::string kTxtLog =
    "WitMotion data\n\nSession\t1\t2\n" + kTxtHeader +
    row({"0.0", "2024-03-05 14:07:09.250", "0,981", "0.5", "-1", "1", "2", "3", "10", "20", "30", "-12", "5", "6", "1",
         "0", "0", "0"}) +
    row({"0.1", "", "\"1,5\"", "0", "0", "1", "2", "3", "10", "20", "30", "12.5", "5", "6", "1", "0", "0", "0"}) +
    row({"0.2", "2024-03-05 14:07:10.000", "1,234,5", "0", "0", "1", "2", "3", "10", "20", "30", "12,5", "5", "6",
         "0,5", "0,5", "0,5", "0,5"});

// An unreadable cell costs its own vector and nothing else: the third row loses its acceleration
// through "1,234,5" but keeps gyroscope, angle and quaternion. The empty time of the second row
// becomes the previous time plus 5 ms, 29.250 to 29.255. Only the first row has a whole magnetic
// x, hence one magnetic reading against three quaternions.
TEST(WitmotionTxt, ReadsTheRows) {
    const SampleInfo s = one(kTxt, kTxtLog);
    EXPECT_EQ(tag_count(s), 11u);
    EXPECT_THAT(accel(s), ElementsAre(TimeVector3<double>{1709647629.25, 0.981, 0.5, -1.0},
                                      TimeVector3<double>{1709647629.255, 1.5, 0.0, 0.0}));
    ASSERT_EQ(gyro(s).size(), 3u);
    EXPECT_EQ(gyro(s)[2], (TimeVector3<double>{1709647630.0, 1.0, 2.0, 3.0}));
    EXPECT_EQ(angle(s).size(), 3u);
    EXPECT_THAT(magnetic(s), ElementsAre(TimeVector3I64F64{1709647629.25, -12, 5, 6}));
    EXPECT_THAT(quats(s), ElementsAre(TimeArray4{1709647629.25, {1, 0, 0, 0}}, TimeArray4{1709647629.255, {1, 0, 0, 0}},
                                      TimeArray4{1709647630.0, {0.5, 0.5, 0.5, 0.5}}));
    EXPECT_EQ(s.timestamp_ms, 1709647629.25);
    EXPECT_EQ(s.duration_ms, 1709647630.0 - 1709647629.25);
}

TEST(WitmotionTxt, ByteOrderMarkIsSkipped) {
    const SampleInfo plain = one(kTxt, kTxtLog);
    // The log is cut at its header so that the mark stands directly before the first column name.
    // The comparison with `plain` then also shows that the lines before the header change nothing.
    const SampleInfo marked = one(kTxt, "\xEF\xBB\xBF" + kTxtLog.substr(kTxtLog.find("Time(s)")));
    EXPECT_EQ(accel(marked), accel(plain));
    EXPECT_EQ(marked.timestamp_ms, plain.timestamp_ms);
}

TEST(WitmotionTxt, NamesMatchWholeAndTheRightmostWins) {
    const std::string text =
        row({"ChipTime", " ax(g) ", "ay(g)", "az(g)", "AX(g)", "ax (g)", "ax", "q0", "q1", "q2", "q3", "q0"}) +
        row({"2024-03-05 14:07:09.250", "1", "2", "3", "9", "9", "9", "7", "0", "0", "0", "8"}) +
        // Short of the second q0: its first one counts.
        row({"2024-03-05 14:07:09.300", "1", "2", "3", "9", "9", "9", "7", "0", "0", "0"});
    const SampleInfo s = one(kTxt, text);
    EXPECT_EQ(accel(s).size(), 2u);
    // Spaces around a name are trimmed, so " ax(g) " is the column. "AX(g)", "ax (g)" and "ax"
    // hold 9 and must not be taken for it.
    EXPECT_EQ(accel(s)[0].x, 1.0);
    ASSERT_EQ(quats(s).size(), 2u);
    // The header has q0 at cells 7 and 11. The first row reaches both and gives the right one, 8;
    // the second row ends at cell 10, so its 7 is used.
    EXPECT_EQ(quats(s)[0].v[0], 8.0);
    EXPECT_EQ(quats(s)[1].v[0], 7.0);
}

TEST(WitmotionTxt, RowsWithoutAReadableTimeArePassedOver) {
    const std::string text = row({"ChipTime", "ax(g)", "ay(g)", "az(g)", "q0"}) +
                             row({"2024-03-05 14:07:09,250", "1", "2", "3"}) +  // decimal comma: no time
                             row({"not a date", "1", "2", "3"}) + row({"2024-03-05 14:07:09.250", "4", "5", "6"}) +
                             "\t\t\t\t\n" +  // all empty: 5 ms later, nothing read
                             "   \n";  // one blank field, under ChipTime here: 5 ms more
    const SampleInfo s = one(kTxt, text);
    // The first two rows have text under ChipTime that is no time. They are dropped whole and do
    // not move the clock, unlike an empty cell, which adds 5 ms.
    EXPECT_THAT(accel(s), ElementsAre(TimeVector3<double>{1709647629.25, 4, 5, 6}));
    EXPECT_EQ(s.timestamp_ms, 1709647629.25);
    // Added in two steps of 0.005, as the rows do it, so that the rounding is the same and the
    // doubles compare equal.
    EXPECT_EQ(s.duration_ms, (1709647629.25 + 0.005 + 0.005) - 1709647629.25);
}

TEST(WitmotionTxt, TrailingLineOfSpacesHasNoTime) {
    // One field each, short of the ChipTime column.
    const std::string text = kTxtLog + "      \n \xC2\xA0 \n";
    // ChipTime is the second column in this log, so a line with one field has no time cell at all.
    // That differs from an empty cell: the clock stays still and the duration is that of the log
    // alone.
    const SampleInfo s = one(kTxt, text);
    EXPECT_EQ(accel(s).size(), 2u);
    EXPECT_EQ(s.duration_ms, 1709647630.0 - 1709647629.25);
}

TEST(WitmotionTxt, NothingToRead) {
    expect_empty(one(kTxt, ""));
    expect_empty(one(kTxt, "title\n\na\tb\tc\n"));
    expect_empty(one(kTxt, kTxtHeader));
}

// The clock begins at zero and an empty time adds 5 ms even to the first row, so that row gets
// 0.005 and not 0.
TEST(WitmotionTxt, FirstEmptyTimeStartsAt5Ms) {
    const SampleInfo s = one(kTxt, row({"ChipTime", "ax(g)", "ay(g)", "az(g)"}) + row({"", "1", "2", "3"}));
    EXPECT_EQ(s.timestamp_ms, 0.005);
    EXPECT_EQ(accel(s)[0].t, 0.005);
}

TEST(WitmotionTxt, ReadErrorIsOther) {
    Broken b;
    auto r = witmotion::txt::parse(b, {});
    ASSERT_FALSE(r.has_value());
    // The stream reported PermissionDenied; the reader keeps the text and replaces the kind.
    EXPECT_EQ(r.error(), IoError(IoErrorKind::Other, "no"));
}

// --- Txt2 ----------------------------------------------------------------------------

const std::string kTxt2Header = row({"Date", "Time", "ax", "ay", "az", "wx", "wy", "wz", "AngleX", "AngleY", "AngleZ",
                                     "hx", "hy", "hz", "q0", "q1", "q2", "q3"});

// The first line is longer than 40 bytes and is passed over for its "Start time"; the second is
// passed over as too short. Of the four rows, the second has an unreadable ax and a fractional
// magnetic x, the third ends its time in a bare point, and the last stops after ay.
const std::string kTxt2Log =
    "Start time: 2024-01-02 03:04:05, device WT901 and more words\n" + std::string("short title\n") + kTxt2Header +
    row({"2024-01-02", "03:04:05.678", "0,25", "1", "2", "3", "4", "5", "6", "7", "8", "+12", "-1", "0", "1", "0", "0",
         "0"}) +
    row({"2024-01-02", "03:04:05.6789", "1,234.5", "1", "2", "3", "4", "5", "6", "7", "8", "12.5", "-1", "0", "1", "0",
         "0", "0"}) +
    row({"2024-01-02", "03:04:05.", "1", "1", "2", "3", "4", "5", "6", "7", "8", "1", "2", "3", "1", "0", "0", "0"}) +
    row({"2024-01-02", "03:04:06", "1", "1"});

// The third row is dropped with its time. The last row has a time but no complete vector, so it
// adds to the duration and to no list.
TEST(WitmotionTxt2, ReadsTheRows) {
    const SampleInfo s = one(kTxt2, kTxt2Log);
    EXPECT_THAT(accel(s), ElementsAre(TimeVector3<double>{1704164645.678, 0.25, 1, 2}));
    EXPECT_EQ(gyro(s).size(), 2u);
    EXPECT_EQ(gyro(s)[1].t, 1704164645.678);  // .6789 keeps whole milliseconds
    EXPECT_THAT(magnetic(s), ElementsAre(TimeVector3I64F64{1704164645.678, 12, -1, 0}));
    EXPECT_EQ(quats(s).size(), 2u);
    EXPECT_EQ(s.timestamp_ms, 1704164645.678);
    EXPECT_EQ(s.duration_ms, 1704164646.0 - 1704164645.678);  // the short last row still times
}

TEST(WitmotionTxt2, LineEnds) {
    std::string crlf;
    for (const char c : kTxt2Log) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const SampleInfo lf = one(kTxt2, kTxt2Log);
    // If the CR stayed, it would cling to the last cell of a line; equal results show that it does
    // not matter to the values.
    const SampleInfo with_cr = one(kTxt2, crlf);
    EXPECT_EQ(accel(with_cr), accel(lf));
    EXPECT_EQ(with_cr.duration_ms, lf.duration_ms);
    std::string cr_only = kTxt2Header + row({"2024-01-02", "03:04:05.678", "1", "2", "3"});
    // CR alone ends no line, so header and row become one long line, which leaves no row to read.
    std::replace(cr_only.begin(), cr_only.end(), '\n', '\r');
    expect_empty(one(kTxt2, cr_only));
}

TEST(WitmotionTxt2, PreambleLengths) {
    const std::string data = row({"2024-01-02", "03:04:05.678", "1", "2", "3"});
    // Without the padding the names take 18 bytes and the line would pass for a title.
    const std::string header = row({"Date", "Time", "ax", "ay", "az", "padding_to_reach_41_bytes"});
    // 40 bytes is a title; 41 bytes is the header, whatever it holds.
    EXPECT_EQ(accel(one(kTxt2, std::string(40, '=') + "\n" + header + data)).size(), 1u);
    expect_empty(one(kTxt2, std::string(41, '=') + "\n" + header + data));
    // "Start time" is passed over only before the header.
    const std::string start = "Start time" + std::string(40, '.') + "\n";
    EXPECT_EQ(accel(one(kTxt2, start + header + start + data)).size(), 1u);
    // A byte-order mark stays in the first line: "Date" is then no column.
    expect_empty(one(kTxt2, "\xEF\xBB\xBF" + header + data));
}

TEST(WitmotionTxt2, TokensSplitAtWhiteSpaceButNotVerticalTab) {
    const std::string header = row({"Date", "Time", "ax", "ay", "az", "wx", "wy", "wz", "padding_to_reach_41_bytes"});
    // Separators in runs count once; an empty cell between two tabs shifts the values left.
    const std::string text = header +
                             "2024-01-02  03:04:05.678 \t 1\t\t2 3 \x0B"
                             "0,5\x0B 4 5 6\n" +
                             "2024-01-02 03:04:05.678 1\x0B"
                             "2 3 4 5 6 7\n";
    // In the first row the tokens after the time are 1, 2, 3, 0.5, 4, 5 and 6, and the 6 falls
    // under the padding column. In the second row "1\v2" fills ax and is unreadable, so that
    // acceleration is lost; 3 and 4 fall under ay and az, and 5, 6, 7 under the gyroscope.
    const SampleInfo s = one(kTxt2, text);
    EXPECT_THAT(accel(s), ElementsAre(TimeVector3<double>{1704164645.678, 1, 2, 3}));
    // The vertical tab is trimmed from a token's edge but joins "1\v2" into one token.
    EXPECT_THAT(gyro(s), ElementsAre(TimeVector3<double>{1704164645.678, 0.5, 4, 5},
                                     TimeVector3<double>{1704164645.678, 5, 6, 7}));
}

// The bad byte comes after rows that read well, and still no sample is returned.
TEST(WitmotionTxt2, InvalidUtf8FailsTheFile) {
    auto r = run(kTxt2, kTxt2Log + "\xB0\n");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
}

TEST(WitmotionTxt2, DenyMagnetometerDropsItsTwoTags) {
    InputOptions options;
    // Denying the group removes its tags altogether, 11 down to 9, instead of leaving an empty
    // list. The time range does not depend on it.
    options.denied_tags.insert(TagFilter::whole_group(GroupId::Magnetometer));
    filesystem::MemoryStream s(bytes_of(kTxt2Log));
    auto r = witmotion::txt2::parse(s, kTxt2Log.size(), options);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(tag_count(r->front()), 9u);
    EXPECT_FALSE(grouped_tag_map_get(*r->front().tag_map, GroupId::Magnetometer));
    EXPECT_EQ(r->front().timestamp_ms, 1704164645.678);
}

TEST(WitmotionTxt2, NothingToRead) {
    expect_empty(one(kTxt2, ""));
    // Neither line exceeds 40 bytes, so no header is found.
    expect_empty(one(kTxt2, "short\nlines\n"));
}

// --- Txt3 ----------------------------------------------------------------------------

const std::string kTxt3Header = row({"time", "AccX(g)", "AccY(g)", "AccZ(g)", "AsX(\xC2\xB0/s)", "AsY(\xC2\xB0/s)",
                                     "AsZ(\xC2\xB0/s)", "AngleX(\xC2\xB0)", "AngleY(\xC2\xB0)", "AngleZ(\xC2\xB0)",
                                     "HX(uT)", "HY(uT)", "HZ(uT)", "Q0()", "Q1()", "Q2()", "Q3()"});

// The first line is passed over for its "Start time". The second row has a point before its
// milliseconds, which this layout does not read as a time; the third has 12,5 as magnetic x; the
// last is too short for a vector.
const std::string kTxt3Log =
    "Start time\t2021-3-4 5:6:7 and a line long enough to count\n" + kTxt3Header +
    row({"2021-3-4 5:6:7:089", "0,5", "1", "2", "3", "4", "5", "6", "7", "8", "-37", "1", "2", "1", "0", "0", "0"}) +
    row({"2021-03-04 05:06:07.090", "1", "1", "2", "3", "4", "5", "6", "7", "8", "1", "1", "2", "1", "0", "0", "0"}) +
    row({"2021-03-04 05:06:07:090", "1", "1", "2", "3", "4", "5", "6", "7", "8", "12,5", "1", "2", "1", "0", "0",
         "0"}) +
    row({"2021-03-04 05:06:07:091", "1", "1"});

TEST(WitmotionTxt3, ReadsTheRows) {
    const SampleInfo s = one(kTxt3, kTxt3Log);
    EXPECT_EQ(accel(s).size(), 2u);
    EXPECT_EQ(accel(s)[0], (TimeVector3<double>{1614834367.089, 0.5, 1, 2}));
    EXPECT_EQ(gyro(s)[1].t, 1614834367.09);
    EXPECT_THAT(magnetic(s), ElementsAre(TimeVector3I64F64{1614834367.089, -37, 1, 2}));
    EXPECT_EQ(angle(s).size(), 2u);
    EXPECT_EQ(quats(s).size(), 2u);
    EXPECT_EQ(s.timestamp_ms, 1614834367.089);
    // Written as a difference, not as 0.002: doubles of this size lie about 2.4e-7 apart, so the
    // subtraction does not give exactly 0.002.
    EXPECT_EQ(s.duration_ms, 1614834367.091 - 1614834367.089);
}

TEST(WitmotionTxt3, LoneDegreeByteFailsTheFile) {
    std::string text = kTxt3Log;
    // Leaves the first degree sign of the header as the single byte 0xB0, which is not valid
    // UTF-8.
    text.replace(text.find("\xC2\xB0"), 2, "\xB0");
    auto r = run(kTxt3, text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
}

TEST(WitmotionTxt3, HeaderRules) {
    const std::string data = row({"2021-3-4 5:6:7:089", "1", "2", "3"});
    EXPECT_EQ(accel(one(kTxt3, std::string(40, '=') + "\n" + kTxt3Header + data)).size(), 1u);
    // The 41-byte line is taken as the header, the real header becomes a row without a time, and
    // no column is known for the data.
    expect_empty(one(kTxt3, std::string(41, '=') + "\n" + kTxt3Header + data));
    expect_empty(one(kTxt3, "\xEF\xBB\xBF" + kTxt3Header + data));
    // After the header a "Start time" line is a row like any other.
    const SampleInfo s = one(kTxt3, kTxt3Header + "Start time" + std::string(40, '.') + "\n" + data);
    EXPECT_EQ(accel(s).size(), 1u);
    // A first row at the very start of 1970 leaves the first time to the next one.
    const SampleInfo epoch = one(kTxt3, kTxt3Header + row({"1970-01-01 0:0:0:000", "1", "2", "3"}) + data);
    EXPECT_EQ(epoch.timestamp_ms, 1614834367.089);
    // The row at time zero still gives its reading; zero just does not count as a first time that
    // has been set.
    EXPECT_EQ(accel(epoch).size(), 2u);
}

// --- Txt4 ----------------------------------------------------------------------------

std::string txt4_header(std::string_view degree, std::string_view micro_tesla) {
    const std::string d(degree), u(micro_tesla);
    return row({"Chip Time()", "Acceleration X(g)", "Acceleration Y(g)", "Acceleration Z(g)",
                "Angular velocity X(" + d + "/s)", "Angular velocity Y(" + d + "/s)", "Angular velocity Z(" + d + "/s)",
                "Angle X(" + d + ")", "Angle Y(" + d + ")", "Angle Z(" + d + ")", "Magnetic field X(" + u + ")",
                "Magnetic field Y(" + u + ")", "Magnetic field Z(" + u + ")", "Quaternions 0()", "Quaternions 1()",
                "Quaternions 2()", "Quaternions 3()"});
}

// Two of the five filled rows have a readable time. The others fail on two-digit milliseconds, on
// a point before the milliseconds and on a letter after them. The last readable row has an
// unreadable ax and a fractional magnetic x, and a blank line ends the log.
const std::string kTxt4Rows =
    row({"2023-07-14 9:05:3:042", "0,25", "1", "2", "3", "4", "5", "6", "7", "8", "+12", "1", "2", "1", "0", "0",
         "0"}) +
    row({"2023-07-14 9:05:3:04", "1", "1", "2", "3", "4", "5", "6", "7", "8", "1", "1", "2", "1", "0", "0", "0"}) +
    row({"2023-07-14 9:05:3.043", "1", "1", "2", "3", "4", "5", "6", "7", "8", "1", "1", "2", "1", "0", "0", "0"}) +
    row({"2023-07-14 9:05:3:043x", "1", "1", "2", "3", "4", "5", "6", "7", "8", "1", "1", "2", "1", "0", "0", "0"}) +
    row({"2023-07-14 9:05:3:044", "1,2.5", "1", "2", "3", "4", "5", "6", "7", "8", "12.5", "1", "2", "1", "0", "0",
         "0"}) +
    "\n";

const std::string kTxt4Log = "Device\tWT901\n" + txt4_header("\xC2\xB0", "uT") + kTxt4Rows;

TEST(WitmotionTxt4, ReadsTheRows) {
    const SampleInfo s = one(kTxt4, kTxt4Log);
    EXPECT_THAT(accel(s), ElementsAre(TimeVector3<double>{1689325503.042, 0.25, 1, 2}));
    ASSERT_EQ(gyro(s).size(), 2u);
    EXPECT_EQ(gyro(s)[1].t, 1689325503.044);
    EXPECT_THAT(magnetic(s), ElementsAre(TimeVector3I64F64{1689325503.042, 12, 1, 2}));
    EXPECT_EQ(quats(s).size(), 2u);
    EXPECT_EQ(s.timestamp_ms, 1689325503.042);
    // Runs from the first readable time to the last; the three refused rows between them have no
    // part in it.
    EXPECT_EQ(s.duration_ms, 1689325503.044 - 1689325503.042);
}

TEST(WitmotionTxt4, GbkDegreeSignsAndMicroTeslaAreMended) {
    const SampleInfo plain = one(kTxt4, kTxt4Log);
    // In GBK these two byte pairs are the degree sign and the degree Celsius sign. Both are to
    // become the UTF-8 degree sign, or the column names would not match.
    for (const std::string_view degree : {std::string_view("\xA1\xE3"), std::string_view("\xA1\xE6")}) {
        const SampleInfo mended = one(kTxt4, "Device\tWT901\n" + txt4_header(degree, "?t") + kTxt4Rows);
        EXPECT_EQ(gyro(mended), gyro(plain));
        EXPECT_EQ(angle(mended), angle(plain));
        EXPECT_EQ(magnetic(mended), magnetic(plain));
    }
    // "?t" is mended only where the two characters are neighbours: the later question mark and t
    // have a degree sign between them and stay. Two bytes replace two bytes throughout, so the
    // length does not change.
    std::string bytes = "a?t\xA1\xE3\xA1\xE6?\xA1\xE3t";
    witmotion::txt4::repair(bytes);
    EXPECT_EQ(bytes, "auT\xC2\xB0\xC2\xB0?\xC2\xB0t");
}

TEST(WitmotionTxt4, OtherGbkTextFailsWithItsOffset) {
    const std::string text = "Device\t\xC4\xE3\n" + txt4_header("\xC2\xB0", "uT");
    auto r = run(kTxt4, text);
    ASSERT_FALSE(r.has_value());
    // "Device" and the tab take seven bytes, so the bad byte is at index 7. 0xC4 opens a two-byte
    // character, but 0xE3 cannot continue it, so one byte is invalid.
    EXPECT_EQ(r.error(), IoError(IoErrorKind::InvalidData, "invalid utf-8 sequence of 1 bytes from index 7"));
    // 0xE2 0x82 is the start of a three-byte character that the end of the text cuts off, which is
    // reported as incomplete, not invalid.
    auto cut = run(kTxt4, "Device\t\xE2\x82");
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), IoError(IoErrorKind::InvalidData, "incomplete utf-8 byte sequence from index 7"));
}

TEST(WitmotionTxt4, HeaderByLengthOnly) {
    expect_empty(one(kTxt4, ""));
    expect_empty(one(kTxt4, "Device\tWT901\n"));
    // A long title becomes the header; the real one is a row without a time.
    expect_empty(one(kTxt4, std::string(41, '=') + "\n" + kTxt4Log));
    // A "Start time" line is not passed over here: long enough, it is the header.
    expect_empty(one(kTxt4, "Start time" + std::string(40, '.') + "\n" + kTxt4Log));
    // CR LF: the header's last cell is matched without its CR.
    std::string crlf;
    for (const char c : kTxt4Log) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // Quaternions 3() is the last column, the one next to the CR, so a CR left in its name or its
    // cells would lose the quaternions.
    EXPECT_EQ(quats(one(kTxt4, crlf)), quats(one(kTxt4, kTxt4Log)));
}

// The text layouts' quaternions are arrays in seconds; the magnetic field whole numbers.
TEST(WitmotionText, ListTexts) {
    // The empty cells give no acceleration, gyroscope or angle readings, yet the magnetic and
    // quaternion cells of the same row are still read.
    const SampleInfo s = one(kTxt3, kTxt3Header + row({"2021-3-4 5:6:7:089", "", "", "", "", "", "", "", "", "", "-37",
                                                       "1", "2", "0,5", "0", "0", "-0,5"}));
    const TagMap& q = *grouped_tag_map_get(*s.tag_map, GroupId::Quaternion);
    EXPECT_EQ(q.at(TagId::Data).value.kind(), TagKind::Vec_TimeArray4_f64);
    EXPECT_EQ(q.at(TagId::Data).value.to_string(), "[TimeArray4 { t: 1614834367.089, v: [0.5, 0.0, 0.0, -0.5] }]");
    const TagMap& m = *grouped_tag_map_get(*s.tag_map, GroupId::Magnetometer);
    EXPECT_EQ(m.at(TagId::Data).value.to_string(), "[TimeVector3 { t: 1614834367.089, x: -37, y: 1, z: 2 }]");
    // The unit is written with the Greek letter mu in UTF-8, whatever spelling the column names
    // use.
    EXPECT_EQ(m.at(TagId::Unit).value.to_string(), "\xCE\xBCT");
}

// --- every layout --------------------------------------------------------------------

TEST(WitmotionText, EveryPrefixReads) {
    const std::pair<const Reader*, const std::string*> fixtures[] = {
        {&kTxt, &kTxtLog}, {&kTxt2, &kTxt2Log}, {&kTxt3, &kTxt3Log}, {&kTxt4, &kTxt4Log}};
    for (const auto& [reader, text] : fixtures) {
        for (std::size_t n = 0; n <= text->size(); ++n) {
            // A cut inside a degree sign is no UTF-8 for the layouts that check.
            auto r = run(*reader, std::string_view(*text).substr(0, n));
            if (r) {
                EXPECT_EQ(r->size(), 1u) << n;
            }
        }
    }
}

}  // namespace
