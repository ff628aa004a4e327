/*
 * Checks the Runcam reader from finding a gyro log beside a video to the samples read from its
 * rows. Detection yields a RuncamReader holding a model name and perhaps the companion's bytes;
 * parse then takes the rows from those bytes or, when they are empty, from the stream. The result
 * is one sample with gyroscope and accelerometer lists. The later tests hold the parser to slower,
 * general readers: reference builds the expected lists through CsvReader and number, and the
 * results are compared bit for bit. Streams that cannot seek, return short reads or report
 * interruptions must give the same lists as content in memory.
 */
#include "motion-meta/src/runcam/mod.h"

#include "motion-meta/src/detect.h"
#include "motion-meta/src/util/csv.h"
#include "motion-meta/src/util/text_log.h"
#include "support/number_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace runcam = motion_meta::runcam;
namespace fs = motion_meta::filesystem;
using motion_meta::GroupId;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using Bytes = std::vector<std::uint8_t>;
using Series = std::vector<motion_meta::TimeVector3<double>>;
using V = motion_meta::TimeVector3<double>;
using ::testing::ElementsAre;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A folder of its own per test, removed afterwards.
class RuncamFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run side by side out of each other's folders. A
        // leftover folder of the same name is cleared first, since a stray companion file would
        // change what is found.
        dir_ = std::filesystem::temp_directory_path() /
               ("runcam_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, std::string_view text) {
        const std::string path = (dir_ / name).string();
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

constexpr std::string_view kLog = "time,x,y,z,ax,ay,az\n1000,1,2,3,4,5,6\n";

TEST_F(RuncamFolder, CompanionNames) {
    struct Case {
        const char* video;
        std::vector<const char*> beside;
        const char* found;  // nullptr: none
    };
    // Both spellings, gyroData and gyroDate, are accepted, with gyroDate first when both are
    // there, and case counts. For RC_ names the number after the first underscore is used:
    // RC_0003_0001.MP4 looks for 0003. With no second number the extension stays in the name, so
    // RC_0003.MP4 matches RC_GyroData0003.MP4.csv and not the shorter form. In Thumb names each
    // .mp4, in any case, becomes .csv.
    for (const Case& c : {
             Case{"IF-RC_0007.MP4", {"gyroData0007.csv"}, "gyroData0007.csv"},
             Case{"IF-RC_0007.MP4", {"gyroData0007.csv", "gyroDate0007.csv"}, "gyroDate0007.csv"},
             Case{"IF-RC_0007.MP4", {"GYRODATA0007.csv"}, nullptr},
             Case{"RC_0003_0001.MP4", {"RC_GyroData0003.csv"}, "RC_GyroData0003.csv"},
             Case{"RC_0003.MP4", {"RC_GyroData0003.csv"}, nullptr},
             Case{"RC_0003.MP4", {"RC_GyroData0003.MP4.csv"}, "RC_GyroData0003.MP4.csv"},
             Case{"Thumb0001.MP4", {"Thumb0001.csv"}, "Thumb0001.csv"},
             Case{"Thumb0001.Mp4.mp4", {"Thumb0001.csv.csv"}, "Thumb0001.csv.csv"},
             Case{"VID_0001.MP4", {"VID_0001.csv", "RC_GyroData0001.csv"}, nullptr},
         }) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        for (const char* name : c.beside) write(name, kLog);
        // The video itself is not created; its name and the folder's contents decide.
        const auto found = runcam::find_gyro_csv(path(c.video), c.video);
        if (c.found == nullptr) {
            EXPECT_FALSE(found) << c.video;
        } else {
            EXPECT_EQ(found, path(c.found)) << c.video;
        }
    }
}

TEST_F(RuncamFolder, VideoFindsItsLogAndModel) {
    write("Thumb0001.csv", "time,x,y,z,ax,ay,az\n1500,1,2,3,4,5,6\n");
    const std::string video = write("Thumb0001.MP4", "not a log");
    auto reader = runcam::detect(bytes("not a log"), video, false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->model, "Thumb");
    EXPECT_EQ(reader->content, bytes("time,x,y,z,ax,ay,az\n1500,1,2,3,4,5,6\n"));
    // Forbidden to open other files, the video is not a log itself.
    EXPECT_FALSE(runcam::detect(bytes("not a log"), video, true));

    // Through format detection: the companion's samples, the model's scale and axes.
    fs::MemoryStream s(bytes("not a log"));
    auto r = motion_meta::detect_and_parse(s, 9, video, {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind(), motion_meta::FormatKind::Runcam);
    ASSERT_TRUE(r->samples);
    const auto& tags = *r->samples->at(0).tag_map;
    EXPECT_THAT(*motion_meta::get_t<TagKind::Vec_TimeVector3_f64>(tags.at(GroupId::Gyroscope), TagId::Data),
                ElementsAre(V{1.5, 1, 2, 3}));
    // The scale and axes belong to the model Thumb; without a model they would be 65.536 and xzY.
    EXPECT_EQ(*motion_meta::get_t<TagKind::f64>(tags.at(GroupId::Gyroscope), TagId::Scale), 32.768);
    EXPECT_EQ(tags.at(GroupId::Gyroscope).at(TagId::Orientation).value.to_string(), "Yxz");
}

TEST_F(RuncamFolder, CompanionThatCannotBeRead) {
    // A folder under the companion's name is listed but does not read.
    std::filesystem::create_directories(dir_ / "RC_GyroData0003.csv");
    const std::string video = write("RC_0003_0001.MP4", "");
    // The probe is a valid log, yet it is not used as a substitute once a companion by that name
    // is listed.
    EXPECT_FALSE(runcam::detect(bytes(kLog), video, false));
    // With no companion at all the probe is tested, as a log opened directly would be.
    const std::string other = write("RC_0004_0001.MP4", "");
    auto reader = runcam::detect(bytes(kLog), other, false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->model, "Runcam 5 Orange");
    // Empty content tells parse to read the log from the stream.
    EXPECT_TRUE(reader->content.empty());
}

TEST(RuncamDetect, HeadersAndModels) {
    struct Case {
        const char* text;
        const char* path;
        std::optional<std::string> model;  // "-": not recognised
    };
    // For RC_ paths the header decides between two cameras: a temp column means Mobius Maxi 4K,
    // its absence Runcam 5 Orange. A known header under an unknown name is still recognised,
    // without a model. A byte order mark, a header cut short and rx,ry,rz without the acceleration
    // columns are refused.
    for (const Case& c : {
             Case{"time,rx,ry,rz,ax,ay,az,temp\n", "/v/RC_x.csv", "Mobius Maxi 4K"},
             Case{"time,rx,ry,rz,ax,ay,az\n", "/v/RC_x.csv", "Runcam 5 Orange"},
             Case{"time,x,y,z\n", "/v/gyroData0001.csv", "iFlight GOCam GR"},
             Case{"time(ms),x,y,z\n", "/v/IF-RC.csv", "iFlight GOCam GR"},
             Case{"time,x,y,z,ax,ay,az", "Thumb.csv", "Thumb"},
             Case{"time,x,y,z\n", "/v/log.csv", std::nullopt},
             Case{"time,rx,ry,rz\n", "/v/log.csv", "-"},
             Case{"\xEF\xBB\xBFtime,x,y,z\n", "/v/log.csv", "-"},
             Case{"time,x,y", "/v/log.csv", "-"},
             Case{"", "/v/log.csv", "-"},
         }) {
        auto reader = runcam::detect(bytes(c.text), c.path, false);
        // An empty optional does not equal the marker text, so the case without a model goes on to
        // the checks below.
        if (c.model == "-") {
            EXPECT_FALSE(reader) << c.text;
            continue;
        }
        ASSERT_TRUE(reader) << c.text;
        EXPECT_EQ(reader->model, c.model) << c.text;
        EXPECT_TRUE(reader->content.empty());
    }
    // A path that is not UTF-8 counts as empty: no model from its name.
    auto r = runcam::detect(bytes("time,x,y,z\n"), "/v/RC_\xFF.csv", false);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->model);
}

struct Parsed {
    support::Expected<std::vector<SampleInfo>, motion_meta::IoError> r;
    // The parse must have succeeded before list or text is called, because both go straight to the
    // first sample. The list is returned by reference and lives as long as this Parsed.
    const Series& list(GroupId g) const {
        return *motion_meta::get_t<TagKind::Vec_TimeVector3_f64>(r->at(0).tag_map->at(g), TagId::Data);
    }
    std::string text(GroupId g, TagId t) const { return r->at(0).tag_map->at(g).at(t).value.to_string(); }
};

// The log as content, or (stream = true) read from the stream.
Parsed parse(std::string_view log, std::optional<std::string> model = std::nullopt, bool stream = false) {
    runcam::RuncamReader reader;
    reader.model = std::move(model);
    // The log is put in one place and the other is left empty, so a parse that looked in the wrong
    // place would come back without samples.
    if (!stream) reader.content = bytes(log);
    fs::MemoryStream s(stream ? bytes(log) : Bytes{});
    return {runcam::parse(reader, s, motion_meta::make_cancel_flag(), {})};
}

TEST(RuncamParse, Rows) {
    const Parsed p = parse("time,x,y,z\n1000,1,2,3\n");
    ASSERT_TRUE(p.r);
    ASSERT_EQ(p.r->size(), 1u);
    EXPECT_THAT(p.list(GroupId::Gyroscope), ElementsAre(V{1.0, 1, 2, 3}));
    EXPECT_TRUE(p.list(GroupId::Accelerometer).empty());
    // Walking the map in its own order checks the order of groups and tags too, not just their
    // values.
    std::vector<std::string> order;
    for (const auto& [g, m] : *p.r->at(0).tag_map) {
        for (const auto& [id, tag] : m) order.push_back(tag.description + "=" + tag.value.to_string());
    }
    EXPECT_THAT(order, ElementsAre("Gyroscope data=[TimeVector3 { t: 1.0, x: 1.0, y: 2.0, z: 3.0 }]",
                                   "Gyroscope unit=deg/s", "Gyroscope scale=65.536", "IMU orientation=xzY",
                                   "Accelerometer data=[]", "Accelerometer unit=g", "Accelerometer scale=16384.0",
                                   "IMU orientation=xzY"));
    EXPECT_EQ(p.r->at(0).timestamp_ms, 0.0);
    EXPECT_EQ(p.r->at(0).duration_ms, 0.0);

    // The row 250,1,2 has too few cells for a sample, and the blank line and the repeated header
    // are passed over. The last row shows a quoted time, an exponent (1e1 is 10) and an eighth
    // cell that is ignored.
    const std::string_view log = "time,x,y,z,ax,ay,az\r\n1500,1,2,3,4,5,6\r\n250,1,2\n\ntime,x,y,z\n\"2000\",1e1,-2,3,4,5,6,99\n";
    const Parsed orange = parse(log, "Runcam 5 Orange");
    ASSERT_TRUE(orange.r);
    EXPECT_THAT(orange.list(GroupId::Gyroscope), ElementsAre(V{1.5, 1, 2, 3}, V{2.0, 10, -2, 3}));
    // This model's accelerometer axes are turned: a row with 4, 5, 6 gives 5, 6, -4.
    EXPECT_THAT(orange.list(GroupId::Accelerometer), ElementsAre(V{1.5, 5, 6, -4}, V{2.0, 5, 6, -4}));
    const Parsed plain = parse(log, std::nullopt, true);
    ASSERT_TRUE(plain.r);
    EXPECT_THAT(plain.list(GroupId::Accelerometer), ElementsAre(V{1.5, 4, 5, 6}, V{2.0, 4, 5, 6}));
}

TEST(RuncamParse, ModelConstants) {
    struct Case {
        std::optional<std::string> model;
        const char* scale;
        const char* orientation;
    };
    for (const Case& c : {Case{"Thumb", "32.768", "Yxz"}, Case{"Mobius Maxi 4K", "65.536", "yxz"},
                          Case{"iFlight GOCam GR", "65.536", "xZy"}, Case{"Runcam 5 Orange", "65.536", "xzY"},
                          Case{std::nullopt, "65.536", "xzY"}}) {
        // A header without rows is enough; the one sample still carries scale and orientation.
        const Parsed p = parse("time,x,y,z\n", c.model);
        ASSERT_TRUE(p.r);
        EXPECT_EQ(p.text(GroupId::Gyroscope, TagId::Scale), c.scale);
        EXPECT_EQ(p.text(GroupId::Accelerometer, TagId::Orientation), c.orientation);
    }
}

TEST(RuncamParse, InvalidData) {
    // Empty cells fail too when they are used: 1000,,, has four cells, so all four must be
    // numbers. With seven cells the acceleration is used as well, which is why x in the sixth
    // place fails. One bad row rejects the whole log, even after a good one.
    for (const char* log : {"time,x,y,z\nabc\n", "time,x,y,z\n1000,,,\n", "time,x,y,z\n1,2,3,4,5,x,7\n",
                            "time,x,y,z\n1,2,3,4\n1 0,2,3,4\n"}) {
        const Parsed p = parse(log);
        ASSERT_FALSE(p.r) << log;
        EXPECT_EQ(p.r.error().kind, motion_meta::IoErrorKind::InvalidData);
        EXPECT_EQ(p.r.error().text(), "invalid data");
    }
    // Bytes that are not UTF-8 are passed over unread in fields not used.
    const Parsed latin = parse("time,x,y,z\n1,2,3,4,\xE9\n");
    ASSERT_TRUE(latin.r);
    EXPECT_EQ(latin.list(GroupId::Gyroscope).size(), 1u);
}

// Whole-number cells are read without the general number reader; every cell gives the
// general reader's value bit for bit, and one that is no number fails the log.
TEST(RuncamParse, CellsReadAsTheNumberReaderDoes) {
    // The cell is put in x, which is stored unscaled, so its bits can be compared directly. The
    // lengths surround the point where whole numbers stop being exact in a double: 999999999999999
    // lies below 2^53, while 9999999999999999 lies above it and has to be rounded. The bit
    // comparison also keeps -0 apart from 0.
    for (const char* cell : {"0", "-0", "+7", "-42", "0000000000000012", "999999999999999", "-999999999999999",
                             "9999999999999999", "12345678901234567890", "1.5", "-2e3", "+.5", "inf", "-Infinity"}) {
        const Parsed p = parse("time,x,y,z\n0," + std::string(cell) + ",0,0\n");
        ASSERT_TRUE(p.r) << cell;
        const auto expected = support::parse_decimal(cell);
        ASSERT_TRUE(expected.has_value()) << cell;
        ASSERT_EQ(p.list(GroupId::Gyroscope).size(), 1u) << cell;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(p.list(GroupId::Gyroscope)[0].x), std::bit_cast<std::uint64_t>(*expected))
            << cell;
    }
    // A sign needs digits and may appear once, hex is not read, and the last cell hides its bad
    // byte behind sixteen good digits.
    for (const char* cell : {"-", "+", "--1", "1-2", "12a", "0x10", "1234567890123456a"}) {
        const Parsed p = parse("time,x,y,z\n0," + std::string(cell) + ",0,0\n");
        ASSERT_FALSE(p.r) << cell;
        EXPECT_EQ(p.r.error().kind, motion_meta::IoErrorKind::InvalidData) << cell;
    }
}

// Digits of every length up to 17, every digit at every place, signed or not, each with
// the number reader's value; a byte next to the digits ('/', ':') or any other at any
// place fails the log.
TEST(RuncamParse, WholeNumberCellsOfEveryLength) {
    std::string log = "time,x,y,z\n";
    std::vector<double> expected;
    std::uint32_t seed = 1;
    for (std::size_t len = 1; len <= 17; ++len) {
        for (int k = 0; k < 40; ++k) {
            std::string cell;
            for (std::size_t i = 0; i < len; ++i) {
                // Unsigned arithmetic wraps, so the sequence is the same on each run. The first
                // ten cells of a length repeat one digit throughout, which puts each digit at each
                // place; the other thirty use the top eight bits of the seed.
                seed = seed * 1664525u + 1013904223u;
                cell += static_cast<char>('0' + (k < 10 ? k : static_cast<int>(seed >> 24) % 10));
            }
            const char* sign = k % 3 == 0 ? "" : k % 3 == 1 ? "-" : "+";
            log += "0," + (sign + cell) + ",0,0\n";
            expected.push_back(*support::parse_decimal(sign + cell));
        }
    }
    const Parsed p = parse(log);
    ASSERT_TRUE(p.r);
    const Series& gyro = p.list(GroupId::Gyroscope);
    ASSERT_EQ(gyro.size(), expected.size());
    for (std::size_t i = 0; i < gyro.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(gyro[i].x), std::bit_cast<std::uint64_t>(expected[i])) << i;
    }
    for (std::size_t len = 1; len <= 16; ++len) {
        for (std::size_t at = 0; at < len; ++at) {
            // The slash and the colon are the bytes just below 0 and just above 9, and 0xB0 is the
            // digit 0 with its top bit set, so a check that drops that bit would let it through.
            for (const char bad : {'/', ':', ' ', 'a', '\xB0'}) {
                std::string cell(len, '7');
                cell[at] = bad;
                if (bad == ' ' && (at == 0 || at + 1 == len)) continue;  // trimmed: a number again
                // A single bad cell fails a whole log, so each one needs a log of its own.
                const Parsed q = parse("time,x,y,z\n0," + cell + ",0,0\n");
                EXPECT_FALSE(q.r) << cell;
            }
        }
    }
}

// A stream that cannot seek is read once, the lists growing as they go: the same samples.
class NoSeek final : public fs::ReadSeek {
public:
    explicit NoSeek(std::string text) : text_(std::move(text)) {}
    support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override {
        // At the end of the text n is 0, which is how a stream reports its end.
        const std::size_t n = std::min(buf.size(), text_.size() - pos_);
        std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
        pos_ += n;
        return n;
    }
    support::Expected<std::uint64_t, motion_meta::IoError> seek(fs::SeekFrom, std::int64_t) override {
        return support::unexpected(motion_meta::IoError(motion_meta::IoErrorKind::Unsupported));
    }

private:
    std::string text_;
    std::size_t pos_ = 0;
};

TEST(RuncamParse, StreamsThatSeekOrNot) {
    // The header ends in a lone CR and the rows take turns with CR LF, LF and CR, so a reader that
    // knows fewer line ends would lose or merge rows.
    std::string log = "time,x,y,z,ax,ay,az\r";
    for (int i = 0; i < 3000; ++i) log += std::to_string(i) + ",1,2,3,4,5,6" + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    const Parsed content = parse(log);
    const Parsed seekable = parse(log, std::nullopt, true);
    NoSeek s(log);
    const Parsed once{runcam::parse({}, s, motion_meta::make_cancel_flag(), {})};
    for (const Parsed* p : {&content, &seekable, &once}) {
        ASSERT_TRUE(p->r);
        ASSERT_EQ(p->list(GroupId::Gyroscope).size(), 3000u);
        EXPECT_EQ(p->list(GroupId::Gyroscope), content.list(GroupId::Gyroscope));
        EXPECT_EQ(p->list(GroupId::Accelerometer), content.list(GroupId::Accelerometer));
        EXPECT_EQ(p->list(GroupId::Gyroscope)[2999], (V{2.999, 1, 2, 3}));
    }
}

// Blank lines and a run of commas after the last cell add no sample.
TEST(RuncamParse, BlankLinesAndTrailingCommas) {
    // The second row has its seven cells and then a thousand empty ones, which must not be taken
    // for bad numbers. It also ends without a line end.
    const std::string log =
        "time,x,y,z\n5,1,2,3,4,5,6\n" + std::string(100000, '\n') + "7,1,2,3,4,5,6" + std::string(1000, ',');
    for (const bool stream : {false, true}) {
        const Parsed p = parse(log, std::nullopt, stream);
        ASSERT_TRUE(p.r);
        EXPECT_THAT(p.list(GroupId::Gyroscope), ElementsAre(V{0.005, 1, 2, 3}, V{0.007, 1, 2, 3}));
    }
}

// The same samples bit for bit (-0 apart from 0).
bool same(const Series& a, const Series& b) {
    // The sizes are compared first because std::equal takes no end for b and would read past a
    // shorter list.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const V& x, const V& y) {
               return std::bit_cast<std::uint64_t>(x.t) == std::bit_cast<std::uint64_t>(y.t) &&
                      std::bit_cast<std::uint64_t>(x.x) == std::bit_cast<std::uint64_t>(y.x) &&
                      std::bit_cast<std::uint64_t>(x.y) == std::bit_cast<std::uint64_t>(y.y) &&
                      std::bit_cast<std::uint64_t>(x.z) == std::bit_cast<std::uint64_t>(y.z);
           });
}

// A stream of several MiB, denser or sparser after its first MiB, gives the same samples
// as its content.
TEST(RuncamParse, LongStreamReadsAsItsContent) {
    std::string lines;
    for (int i = 0; lines.size() < (std::size_t{3} << 20); ++i) lines += std::to_string(i) + ",1,-2,3,4,5,6\n";
    const std::string blank(std::size_t{3} << 20, '\n');
    // A guess at the number of rows taken from the first MiB would be far off in both logs: too
    // high when the blank lines come last, zero when they come first. Rows are at most 20 bytes
    // long here, so 3 MiB hold over 150000 of them.
    for (const std::string& log : {"time,x,y,z,ax,ay,az\n" + lines + blank, "time,x,y,z,ax,ay,az\n" + blank + lines}) {
        const Parsed content = parse(log);
        const Parsed stream = parse(log, std::nullopt, true);
        ASSERT_TRUE(content.r);
        ASSERT_TRUE(stream.r);
        for (const GroupId& g : {GroupId::Gyroscope, GroupId::Accelerometer}) {
            const Series& got = stream.list(g);
            EXPECT_TRUE(same(got, content.list(g)));
            EXPECT_GT(got.size(), 150000u);
        }
    }
}

// The reading the reader must give: every record through the CSV reader,
// every used field through the number reader; nothing when a used field is no number.
std::optional<std::pair<Series, Series>> reference(std::string_view log) {
    motion_meta::util::CsvOptions options;
    // Bytes that are not UTF-8 must not stop the reading, as they may stand in a cell that is not
    // used.
    options.invalid_utf8 = motion_meta::util::CsvInvalidUtf8::Keep;
    const Bytes text = bytes(log);
    motion_meta::util::CsvReader rows(std::span<const std::uint8_t>(text), options);
    Series gyro, accl;
    for (;;) {
        // An error from the CSV reader and the end of the log both end the loop, keeping the rows
        // read so far.
        auto row = rows.next();
        if (!row || !*row) break;
        const motion_meta::util::CsvRecord& r = **row;
        if (r[0] == "time" || r[0] == "time(ms)") continue;
        // Seven or more cells use seven, four to six use four, and fewer use just the time. So
        // 1,2,3,4,5,x is a good gyroscope row because x is not used, while 1,x,y gives no sample
        // but must still begin with a number.
        const std::size_t used = r.size() >= 7 ? 7 : r.size() >= 4 ? 4 : 1;
        std::vector<double> v;
        for (std::size_t i = 0; i < used; ++i) {
            const auto n = motion_meta::util::number(r[i]);
            if (!n) return std::nullopt;
            v.push_back(*n);
        }
        if (used >= 4) gyro.push_back({v[0] / 1000.0, v[1], v[2], v[3]});
        if (used == 7) accl.push_back({v[0] / 1000.0, v[4], v[5], v[6]});
    }
    return std::pair{gyro, accl};
}

// Reads of every size from 1 to 997 bytes, an Interrupted one between each two.
class Trickle final : public fs::ReadSeek {
public:
    explicit Trickle(std::string text) : text_(std::move(text)) {}
    support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override {
        // The second call and each even one after it fail with Interrupted and move nothing, so
        // the reader has to try again and must not take this for the end.
        if (++calls_ % 2 == 0) return support::unexpected(motion_meta::IoError(motion_meta::IoErrorKind::Interrupted));
        // The first call returns at most 8 bytes and the third at most 22, which lets reads end in
        // the middle of cells and line ends.
        const std::size_t n = std::min({buf.size(), text_.size() - pos_, 1 + calls_ * 7 % 997});
        std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
        pos_ += n;
        return n;
    }
    support::Expected<std::uint64_t, motion_meta::IoError> seek(fs::SeekFrom, std::int64_t) override {
        return support::unexpected(motion_meta::IoError(motion_meta::IoErrorKind::Unsupported));
    }

private:
    std::string text_;
    std::size_t pos_ = 0;
    std::size_t calls_ = 0;
};

// Each line of another shape than whole numbers, set among plain lines at the start,
// past 64 KiB and 1 MiB (where a stream's reads end) and at the very end, gives the
// reference's samples bit for bit, or its failure, as content and from streams.
TEST(RuncamParse, PlainLinesReadAsTheCsvReaderDoes) {
    // Some of these span lines: a quoted cell may hold the line end, so the record goes on after
    // it. Others need the general readers for spaces around a number, exponents or long digit
    // runs, and some are meant to fail.
    const std::vector<std::string> others = {
        "1,2,3,4,5,6,7,8",  "1,2,3,4,5,6,7,8,x,\xE9",  "\"1\",2,3,4", "1,2,3,\"4\"",  "1,2,3,4,5,6,7,\"x\ny\"",
        "1,2,3,4,5,\"\r\n6\",7", "1,2,3,4,5,6,7\"x\"", "1,2,3,4,5,6,7\"\n8,9\"", "\"unclosed,1,2", "12\"3,1,2,3", " 1,2,3,4",  "1,2,3,4 ", "\t1,2,3,4",
        "1\v,2,3,4",    "1.5,2,3,4",  "1e3,-2,+3,4",  "0000000000000012345,1,2,3", "123456789012345,-1,2,-0",
        "1234567890123456,1,2,3", "-99999999,+12345678,123456789,-1234567890", "1,2,3,4,",  "1,,3,4",  "1,2",
        "1",  "1,x,y",  "abc",  "1,2,3,4,5,x",  "1,2,3,4,5,6,x",  "time,x,y,z",  "time(ms) ,1,2,3",
        "\xEF\xBB\xBF" "1,2,3,4", "-,1,2,3",  "+,1,2,3",  "1-2,1,2,3",  ",1,2,3",  "1,2,3,4\r\r\n\n",
        std::string(300, '7') + ",1,2,3"};
    const auto plain = [](int i) {
        // Seven whole-number cells, the last six between -10000 and 10010, with the three line
        // ends mixed. These are the plain lines that surround the odd one.
        std::string line = std::to_string(i * 7 % 100003);
        for (int c = 0; c < 6; ++c) line += "," + std::to_string((i * 37 + c * 101) % 20011 - 10000);
        return line + (i % 5 == 0 ? "\r\n" : i % 7 == 0 ? "\r" : "\n");
    };
    std::string head = "time,x,y,z,ax,ay,az\n";
    for (int i = 0; head.size() < (std::size_t{1} << 20) + 100; ++i) head += plain(i);
    // Where the other line starts: after the header, before 64 KiB, before 1 MiB.
    const std::vector<std::size_t> at = {20, 65536 - 17, (std::size_t{1} << 20) - 5};
    for (const std::string& other : others) {
        std::vector<std::string> logs;
        for (const std::size_t a : at) {
            // The cut falls behind the first CR or LF. From byte 20 that is the CR of the first
            // row, whose line end is CR LF, so the inserted line follows a lone CR and the LF left
            // over makes a blank line after it.
            const std::size_t cut = head.find_first_of("\r\n", a) + 1;
            logs.push_back(head.substr(0, cut) + other + "\n" + head.substr(cut, 70000));
        }
        logs.push_back(head.substr(0, 70000) + other);          // last, without a line end
        // This cuts at byte 300 wherever that falls, so the inserted text may continue a plain
        // row. The reference reads the same bytes, and the two must agree either way.
        logs.push_back(head.substr(0, 300) + other + "\r" + "5,1,2,3");
        for (const std::string& log : logs) {
            const auto want = reference(log);
            runcam::RuncamReader reader;
            reader.content = bytes(log);
            fs::MemoryStream memory(bytes(log));
            Trickle trickle(log);
            // The first parse has the log as content, the second reads it from memory and the
            // third in small pieces. The elements are evaluated from left to right, so the second
            // parse comes after the one that is merely handed the same stream.
            const Parsed got[] = {{runcam::parse(reader, memory, motion_meta::make_cancel_flag(), {})},
                                  {runcam::parse({}, memory, motion_meta::make_cancel_flag(), {})},
                                  {runcam::parse({}, trickle, motion_meta::make_cancel_flag(), {})}};
            for (const Parsed& p : got) {
                ASSERT_EQ(p.r.has_value(), want.has_value()) << other << " in " << log.size();
                if (!want) {
                    EXPECT_EQ(p.r.error().kind, motion_meta::IoErrorKind::InvalidData);
                    continue;
                }
                EXPECT_TRUE(same(p.list(GroupId::Gyroscope), want->first)) << other << " in " << log.size();
                EXPECT_TRUE(same(p.list(GroupId::Accelerometer), want->second)) << other << " in " << log.size();
            }
        }
    }
}

// Cells of 0 to 17 bytes, signed or not, and cells with one byte that is no digit (the
// bytes beside '0' and '9' among them) at any place, in lines of 1 to 9 cells: the
// reference's samples bit for bit, or its failure, as content and from a stream.
TEST(RuncamParse, CellsOfEveryShapeReadAsTheNumberReaderDoes) {
    // The standard fixes what this engine yields for a seed, and taking remainders avoids the
    // distributions, whose results differ between libraries. A failure can therefore be repeated
    // anywhere.
    std::mt19937 rng(7);
    // The length is given because the text contains a zero byte, which would otherwise end it.
    const std::string odd("/:-+ .ex\0\xff", 10);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto number = [&]() {
        std::string c = pick(3) == 0 ? "" : pick(2) == 0 ? "-" : "+";
        // Three in four numbers have 1 to 8 digits, the others 9 to 16; a sign makes that up to 17
        // bytes.
        const std::size_t digits = pick(4) == 0 ? 9 + pick(8) : 1 + pick(8);
        for (std::size_t i = 0; i < digits; ++i) c += static_cast<char>('0' + (i == 0 && pick(4) == 0 ? 0 : pick(10)));
        return c;
    };
    const auto not_number = [&]() {
        // The result may still be a number, for instance when a point replaces a middle digit or a
        // minus the first one. That is why the reference, and not this function, decides whether
        // the log should fail.
        switch (pick(4)) {
            case 0: return std::string(pick(3) == 0 ? "-" : pick(2) == 0 ? "+" : "");
            case 1: return std::string(1 + pick(17), '1').replace(0, 1, 1, odd[pick(odd.size())]);
            default: {
                std::string c = number();
                c[pick(c.size())] = odd[pick(odd.size())];
                return c;
            }
        }
    };
    for (int n = 0; n < 600; ++n) {
        std::string log = "time,x,y,z,ax,ay,az\n";
        const std::size_t bad_line = n % 2 == 0 ? pick(30) : 30, bad_cell = pick(9);
        for (std::size_t line = 0; line < 30; ++line) {
            // Each fourth line has 1 to 9 cells, so short rows without a sample and cells past the
            // seventh occur among the full ones.
            const std::size_t cells = line % 4 == 3 ? 1 + pick(9) : 7;
            for (std::size_t c = 0; c < cells; ++c) {
                log += line == bad_line && c == bad_cell ? not_number() : number();
                if (c + 1 < cells) log += ',';
            }
            log += line % 3 == 0 ? "\r\n" : line % 3 == 1 ? "\n" : "\r";
        }
        const auto want = reference(log);
        for (const bool stream : {false, true}) {
            const Parsed p = parse(log, std::nullopt, stream);
            ASSERT_EQ(p.r.has_value(), want.has_value()) << log;
            if (!want) {
                EXPECT_EQ(p.r.error().kind, motion_meta::IoErrorKind::InvalidData);
                continue;
            }
            EXPECT_TRUE(same(p.list(GroupId::Gyroscope), want->first)) << log;
            EXPECT_TRUE(same(p.list(GroupId::Accelerometer), want->second)) << log;
        }
    }
}

TEST(RuncamParse, EveryPrefixGivesAResult) {
    const std::string log = "time,rx,ry,rz,ax,ay,az,temp\n0,1,2,3,4,5,6,7\n\"1\"\"\",2\n10,-1,-2,-3\n";
    // Nothing is asserted about the result; the parse just has to return for a log cut anywhere,
    // also inside the header, between the doubled quotes or after a comma. With n at 0 the log is
    // empty.
    for (std::size_t n = 0; n <= log.size(); ++n) (void)parse(log.substr(0, n));
}

}  // namespace
